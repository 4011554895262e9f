// The local web server of `parvilune view`: the page and the /api over one
// session, on 127.0.0.1 only.
#ifndef PARVILUNE_CLI_VIEW_SERVER_H
#define PARVILUNE_CLI_VIEW_SERVER_H

#include "view_session.h"

#include <csignal>
#include <ostream>

namespace cli::view {

struct ServeSettings {
    int port = 0;     // 0: a free one
    bool open = true; // hand the URL to xdg-open when a display is there, through a file
};

// SIGINT, SIGTERM and SIGHUP (and SIGPIPE) blocked in the calling thread,
// and so in every thread started after it, while this lives: the server
// takes them as its stop. Made before the session starts any thread; a stop
// signal that arrives meanwhile waits for the server. Those still pending at
// the end are dropped.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();
    const sigset_t& set() const { return set_; }

private:
    sigset_t set_, previous_;
};

// Prints the page's URL as one line on out and serves until Ctrl-C, SIGTERM
// or the page's Quit; then closes the session. The command's exit code:
// the session's, or kExitOutput when the server cannot listen. `signals`
// must be alive (made before the session was opened).
int serveView(ViewSession& session, const ServeSettings& settings, const StopSignals& signals,
              std::ostream& out, std::ostream& err);

} // namespace cli::view

#endif
