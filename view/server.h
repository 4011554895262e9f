// The local web server of `parvilune view`: the page and the /api over one
// session, on 127.0.0.1 only.
#ifndef PARVILUNE_CLI_VIEW_SERVER_H
#define PARVILUNE_CLI_VIEW_SERVER_H

#include "view_session.h"

#include <ostream>

namespace cli::view {

struct ServeSettings {
    int port = 0;     // 0: a free one
    bool open = true; // hand the URL to xdg-open when a display is there
};

// Prints the page's URL as one line on out and serves until Ctrl-C, SIGTERM
// or the page's Quit; then closes the session. The command's exit code:
// the session's, or kExitOutput when the server cannot listen.
int serveView(ViewSession& session, const ServeSettings& settings, std::ostream& out, std::ostream& err);

} // namespace cli::view

#endif
