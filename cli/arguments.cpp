// The argument walk and the option values.
#include "arguments.h"

#include "commands.h"
#include "terminal_text.h"
#include "text_scan.h"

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
    const std::string name = terminalText(command);
    err << "parvilune " << name << ": " << terminalText(message) << "\n"
        << "Run 'parvilune " << name << " --help' for its options.\n";
    return kExitUsage;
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
