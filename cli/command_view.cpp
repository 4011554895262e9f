// parvilune view: the model in a browser, faces picked with the mouse.
#include "command_common.h"

#include "terminal_text.h"

#include "server.h"
#include "view_session.h"

#include <charconv>
#include <iostream>

namespace cli {
int runView(Arguments& a, std::ostream& out, std::ostream& err, const Environment& env) {
    view::ViewSettings settings;
    view::ServeSettings serve;
    Format named = Format::Unknown;
    unsigned threadOption = 0;
    const auto option = [&](const OptionRecord& r, const std::string& v) -> int {
        switch (r.id) {
        case Opt::Output:
            if (v == "-") return a.usage("the view saves to a file, not to standard output");
            settings.output = v;
            break;
        case Opt::Format:
            if (!parseFormat(a, v, &named)) return kExitUsage;
            break;
        case Opt::InputFormat:
            if (!parseFormat(a, v, &settings.inputFormat)) return kExitUsage;
            break;
        case Opt::Port: {
            int port = 0;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), port);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || port < 1 || port > 65535)
                return a.usage("--port takes a port number from 1 to 65535, not '" + v + "'");
            serve.port = port;
            break;
        }
        case Opt::NoOpen:
            serve.open = false;
            break;
        case Opt::Force:
            settings.force = true;
            break;
        case Opt::Threads:
            if (!parseThreads(a, v, &threadOption)) return kExitUsage;
            break;
        default:
            return a.usage("unexpected option " + a.current);
        }
        return kExitOk;
    };
    if (int code = walkArguments(a, kView, out, option, inputOperand(a, &settings.input)); code != kExitOk)
        return code == kParsedAnswered ? kExitOk : code;
    if (settings.input.empty()) return a.usage("no INPUT file");
    if (settings.input == "-") return a.usage("the view reads a file, not standard input");
    unsigned threads = 0;
    if (!runThreads(a, threadOption, &threads)) return kExitUsage;
    const ThreadsFor runOn(threads);
    if (!settings.output.empty()) {
        if (const std::string problem = outputPathProblem(settings.output); !problem.empty()) {
            err << "parvilune: " << terminalText(problem) << "\n";
            return kExitOutput;
        }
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
