// parvilune view: the model in a browser, faces picked with the mouse.
#include "command_common.h"

#include "server.h"
#include "view_session.h"

#include <charconv>
#include <iostream>

namespace cli {
namespace {

std::string viewHelp() {
    return "Usage: parvilune view INPUT [-o OUTPUT] [--port N] [--no-open]\n"
           "\n"
           "Loads INPUT as a polyhedron into the simulated modeller, activates the Parvilune\n"
           "tool on it and serves a page on 127.0.0.1 that shows the object: point at a\n"
           "face to see how a pick would mirror it, click to mirror (picks chain), use the\n"
           "plug-in's options dialog and its Revert to Original, undo and redo single picks\n"
           "(Ctrl-Z, Ctrl-Shift-Z), and save. The page's URL, printed as one line, carries a\n"
           "random token that every request must show. Ctrl-C, SIGTERM or the page's Quit\n"
           "switch the tool off (its backups go) and end; picks not saved are lost, and\n"
           "Ctrl-C says so.\n"
           "\n"
           "Options:\n"
           "  -o, --output FILE   Save writes the current object here, whole or not at all;\n"
           "                      without it the page offers the result as a download\n"
           "  --format F          the output's format (also --output-format F)\n"
           "  --input-format F    the input's format\n"
           "  --port N            listen on this port (default: a free one)\n"
           "  --no-open           do not open the page in a browser (xdg-open is used when\n"
           "                      a display is there, with a file only you can read that\n"
           "                      leads to the page, so that the token is on no command line)\n" +
           threadsHelp(22) +
           "  -h, --help          this text\n"
           "\n";
}

} // namespace

int runView(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env) {
    view::ViewSettings settings;
    view::ServeSettings serve;
    Format named = Format::Unknown;
    unsigned threadOption = 0;
    while (a.more()) {
        const std::string& arg = a.take();
        std::string v;
        if (arg == "-h" || arg == "--help") {
            out << viewHelp() << kExitCodes;
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (!a.value(&settings.output)) return kExitUsage;
            if (settings.output == "-") return a.usage("the view saves to a file, not to standard output");
        } else if (arg == "--format" || arg == "--output-format") {
            if (!parseFormat(a, &named)) return kExitUsage;
        } else if (arg == "--input-format") {
            if (!parseFormat(a, &settings.inputFormat)) return kExitUsage;
        } else if (arg == "--port") {
            if (!a.value(&v)) return kExitUsage;
            int port = 0;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), port);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port < 1 || port > 65535)
                return a.usage("--port takes a port number from 1 to 65535, not '" + v + "'");
            serve.port = port;
        } else if (arg == "--no-open") {
            serve.open = false;
        } else if (arg == "--threads") {
            if (!parseThreads(a, &threadOption)) return kExitUsage;
        } else if (a.isOption()) {
            return a.usage("unknown option " + arg);
        } else if (settings.input.empty()) {
            settings.input = arg;
        } else {
            return a.usage("unexpected argument '" + arg + "'");
        }
    }
    if (settings.input.empty()) return a.usage("no INPUT file");
    if (settings.input == "-") return a.usage("the view reads a file, not standard input");
    unsigned threads = 0;
    if (!runThreads(a, threadOption, &threads)) return kExitUsage;
    const ThreadsFor runOn(threads);
    if (!settings.output.empty()) {
        settings.outputFormat = outputFormat(named, settings.output);
        settings.outputFormatNamed = named != Format::Unknown;
        if (settings.outputFormat == Format::Unknown)
            return a.usage("unknown output format for '" + settings.output + "': name it " + extensionList() +
                           ", or give --format " + formatNameList());
    }

    // the stop signals go to the server from here on: blocked before the
    // session starts its first thread (the host's page warmer, the readers'
    // and checks' helpers), so that none of them takes one
    view::StopSignals signals;
    // a bad input still gets its page, which shows what is wrong with it
    view::ViewSession session(settings, env, err);
    session.open();
    return view::serveView(session, serve, signals, out, err);
}

} // namespace cli
