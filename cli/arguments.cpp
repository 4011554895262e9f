// The argument walk and the option values.
#include "arguments.h"

#include "commands.h"
#include "text_scan.h"
#include "threads.h"

#include <algorithm>
#include <cmath>

namespace cli {

const std::string& Arguments::take() {
    current = args[next++];
    inlineValue.reset();
    const size_t eq = current.find('=');
    if (current.rfind("--", 0) == 0 && eq != std::string::npos) {
        inlineValue = current.substr(eq + 1);
        current.resize(eq);
    }
    return current;
}

bool Arguments::value(std::string* out) {
    if (inlineValue) {
        *out = *inlineValue;
        return true;
    }
    if (next >= args.size()) {
        usage(current + " needs a value");
        return false;
    }
    *out = args[next++];
    return true;
}

int Arguments::usage(const std::string& message) {
    err << "parvilune " << command << ": " << message << "\n"
        << "Run 'parvilune " << command << " --help' for its options.\n";
    return kExitUsage;
}

std::string threadsHelp(size_t column) {
    const char* const lines[] = {"share the work out over N threads, 1 for none beside",
                                 "the main one (default: PARVILUNE_THREADS, else the",
                                 "cores, at most 8); the output is the same either way"};
    std::string help = "  --threads N";
    help.resize(std::max(column, help.size() + 1), ' ');
    for (const char* line : lines) {
        if (line != lines[0]) help += std::string(column, ' ');
        help += line;
        help += '\n';
    }
    return help;
}

bool parseThreads(Arguments& a, unsigned* n) {
    std::string v;
    if (!a.value(&v)) return false;
    if (parseThreadCount(v, n)) return true;
    a.usage("--threads takes a number of threads from 1 to " + std::to_string(speed::kMostThreads) +
            ", not '" + v + "'");
    return false;
}

bool runThreads(Arguments& a, unsigned option, unsigned* n) {
    *n = option;
    if (option != 0) return true;
    std::string text;
    if (threadsFromEnvironment(n, &text)) return true;
    a.usage("PARVILUNE_THREADS holds a number of threads from 1 to " + std::to_string(speed::kMostThreads) +
            ", not '" + text + "'");
    return false;
}

bool parseFormat(Arguments& a, Format* format) {
    std::string name;
    if (!a.value(&name)) return false;
    *format = formatFromName(name);
    if (*format == Format::Unknown) {
        a.usage("unknown format '" + name + "': use " + formatNameList());
        return false;
    }
    return true;
}

bool parseOnOff(Arguments& a, bool* on) {
    std::string v;
    if (!a.value(&v)) return false;
    if (v == "on" || v == "1" || v == "yes")
        *on = true;
    else if (v == "off" || v == "0" || v == "no")
        *on = false;
    else {
        a.usage(a.current + " takes on or off, not '" + v + "'");
        return false;
    }
    return true;
}

bool parsePoint(const std::string& text, Vec3f* point, std::string* why) {
    float xyz[3];
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
        const char* comma = i < 2 ? std::find(p, end, ',') : end;
        const char* q = p;
        if ((comma == end && i < 2) || (i == 2 && std::find(p, end, ',') != end)) {
            *why = "it needs three numbers X,Y,Z";
            return false;
        }
        const std::string number(p, comma);
        if (!scan::parseFloat(q, comma, &xyz[i]) || q != comma) {
            *why = "'" + number + "' is not a number";
            return false;
        }
        if (!std::isfinite(xyz[i])) {
            *why = "'" + number + "' is not a finite float32 number";
            return false;
        }
        p = comma + 1;
    }
    *point = {xyz[0], xyz[1], xyz[2]};
    return true;
}

} // namespace cli
