// The argument walk and the option values.
#include "arguments.h"

#include "commands.h"
#include "terminal_text.h"
#include "text_scan.h"
#include "threads.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace cli {

// Walks the command line one argument at a time and turns option values into checked numbers,
// formats and switches. take() and value() share a cursor, next, so value() must follow the take()
// that read its option. take() checks no bounds: the caller makes sure an argument is left. Bad
// input ends in false: some parsers print the usage error themselves, while those with a why
// parameter hand back a reason for their caller to word.
const std::string& Arguments::take() {
    current = args[next++];
    inlineValue.reset();
    const size_t eq = current.find('=');
    // Only names starting with two dashes are split, at the first '=': --face=0 leaves --face in
    // current and 0 in inlineValue, while -o=x stays whole.
    if (current.rfind("--", 0) == 0 && eq != std::string::npos) {
        inlineValue = current.substr(eq + 1);
        current.resize(eq);
    }
    return current;
}

bool Arguments::value(std::string* out) {
    // An attached value wins even when it is empty, and the cursor stays put.
    if (inlineValue) {
        *out = *inlineValue;
        return true;
    }
    // The next argument is taken as it stands, leading dash or not, so negative numbers get
    // through.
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

bool parseThreads(Arguments& a, const std::string& v, unsigned* n) {
    if (parseThreadCount(v, n)) return true;
    a.usage("--threads takes a number of threads from 1 to " + std::to_string(speed::kMostThreads) +
            ", not '" + v + "'");
    return false;
}

bool runThreads(Arguments& a, unsigned option, unsigned* n) {
    *n = option;
    // 0 stands for no option given; only then is the environment asked.
    if (option != 0) return true;
    std::string text;
    if (threadsFromEnvironment(n, &text)) return true;
    a.usage("PARVILUNE_THREADS holds a number of threads from 1 to " + std::to_string(speed::kMostThreads) +
            ", not '" + terminalText(text) + "'");
    return false;
}

bool parseFormat(Arguments& a, const std::string& name, Format* format) {
    std::string lower = name;
    // tolower is undefined for negative char values, hence the cast through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    *format = formatFromName(lower);
    if (*format == Format::Unknown) {
        a.usage("unknown format '" + name + "': use " + formatNameList());
        return false;
    }
    return true;
}

bool parseOnOff(Arguments& a, const std::string& v, bool* on) {
    if (v == "on" || v == "1" || v == "yes")
        *on = true;
    else if (v == "off" || v == "0" || v == "no")
        *on = false;
    else {
        // current still names the option here, since value() leaves it alone.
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
        // Exactly two commas pass: 1,2 fails at the second number, 1,2,3,4 at the third.
        if ((comma == end && i < 2) || (i == 2 && std::find(p, end, ',') != end)) {
            *why = "it needs three numbers X,Y,Z";
            return false;
        }
        const std::string number(p, comma);
        // The number must fill its whole field, so trailing characters are refused. The point is
        // written only once all three have passed.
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

bool parsePlane(const std::string& text, int* axis, float* value, std::string* why) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        *why = "it needs an axis, '=' and a value";
        return false;
    }
    const std::string name = text.substr(0, eq);
    // The length test comes first, so name[0] is never read from an empty name.
    if (name.size() != 1 || std::string("xyzXYZ").find(name[0]) == std::string::npos) {
        *why = "the axis is x, y or z";
        return false;
    }
    *axis = (name[0] | 0x20) - 'x';
    const char* p = text.data() + eq + 1;
    const char* end = text.data() + text.size();
    if (p == end || !scan::parseFloat(p, end, value) || p != end) {
        *why = "'" + text.substr(eq + 1) + "' is not a number";
        return false;
    }
    // By now the axis and value are already stored, so the caller must ignore both on false.
    if (!std::isfinite(*value)) {
        *why = "'" + text.substr(eq + 1) + "' is not a finite float32 number";
        return false;
    }
    return true;
}

bool parseDistance(const std::string& text, double* distance, std::string* why) {
    float d = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || !scan::parseFloat(p, end, &d) || p != end) {
        *why = "it is not a number";
        return false;
    }
    // NaN compares false with 0, so the sign test alone would let it through. The distance is read
    // as a float and then widened, so it carries float32 precision.
    if (!std::isfinite(d) || d < 0) {
        *why = "it must be a finite number of 0 or more";
        return false;
    }
    *distance = d;
    return true;
}

} // namespace cli
