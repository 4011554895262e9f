// The argument walk shared by the commands: options as "--name value" or
// "--name=value", usage errors with the command's name, and the values the
// options take (formats, on/off, points).
#ifndef PARVILUNE_CLI_ARGUMENTS_H
#define PARVILUNE_CLI_ARGUMENTS_H

#include "formats.h"
#include "frame/host_api.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

struct Arguments {
    const std::vector<std::string>& args;
    size_t next = 1; // args[0] is the command
    std::string current;
    std::optional<std::string> inlineValue;
    std::ostream& err;
    std::string command;

    bool more() const { return next < args.size(); }
    // The next argument; for "--name=value" the name, keeping the value for value().
    const std::string& take();
    // The value of the current option: its inline part or the next argument.
    bool value(std::string* out);
    bool isOption() const { return current.size() > 1 && current[0] == '-'; }
    // Prints the message with a pointer to the command's help; kExitUsage.
    int usage(const std::string& message);
};

// The value of a format option, in any case, checked against the format table.
bool parseFormat(Arguments& a, const std::string& name, Format* format);
// on/off, 1/0, yes/no.
bool parseOnOff(Arguments& a, const std::string& value, bool* on);
// The value of --threads: a count from 1 to speed::kMostThreads.
bool parseThreads(Arguments& a, const std::string& value, unsigned* n);
// The run's thread count: the option's (0: not given), else PARVILUNE_THREADS's
// (0: unset, the cores). False, with the usage message printed, when the
// environment's value is no count and the option does not override it.
bool runThreads(Arguments& a, unsigned option, unsigned* n);
// "X,Y,Z" as three finite float32 numbers; false with *why saying what is wrong.
bool parsePoint(const std::string& text, Vec3f* point, std::string* why);

// "x=0", "Y=-1.5": an axis letter (x, y or z, either case), '=' and a finite
// float32 number; *axis 0, 1 or 2. False with *why saying what is wrong.
bool parsePlane(const std::string& text, int* axis, float* value, std::string* why);
// A finite distance of 0 or more.
bool parseDistance(const std::string& text, double* distance, std::string* why);

} // namespace cli

#endif
