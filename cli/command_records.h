// The commands and their options as records: each option once, with its
// value, its help and the commands that take it. The argument walk, the help
// texts, the "did you mean" of a mistyped name and the man page are all made
// from these tables.
#ifndef PARVILUNE_CLI_COMMAND_RECORDS_H
#define PARVILUNE_CLI_COMMAND_RECORDS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Arguments;

// The commands, as bits of OptionRecord::commands.
enum CommandBit : unsigned {
    kMirror = 1u << 0,
    kInfo = 1u << 1,
    kOptions = 1u << 2,
    kView = 1u << 3,
};

enum class Opt {
    Help,
    Version,
    Output,
    Face,
    FaceAt,
    Plane,
    Side,
    Tolerance,
    Erase,    // mirror: --erase or --no-erase, this run only
    Selected, // mirror: --selected or --no-selected, this run only
    Format,
    InputFormat,
    AllSlots,
    Force,
    Threads,
    Quiet,
    All,
    Sides,
    Reset,
    StoreSelected, // options: --selected on|off
    StoreErase,    // options: --erase on|off
    TempDir,
    Port,
    NoOpen,
};

struct OptionRecord {
    Opt id;
    const char* name;  // "--face"
    const char* other; // another spelling shown beside it ("-o", "--no-erase"), or null
    const char* value; // the value's name ("N", "on|off"), or null for a switch
    unsigned commands; // CommandBit
    const char* help;  // one paragraph, wrapped where it is printed
};

struct CommandRecord {
    const char* name;
    CommandBit bit;
    const char* usage;   // what follows "parvilune NAME "
    const char* summary; // one line, for the list of commands
    const char* about;   // paragraphs, "\n\n" between them, wrapped where printed
    const char* after;   // paragraphs after the options, or null
};

// A spelling still taken, with a warning, for the one that replaced it.
struct OldSpelling {
    unsigned commands;
    const char* old;
    const char* now;
};

const std::vector<OptionRecord>& optionRecords();
const std::vector<CommandRecord>& commandRecords();
const std::vector<OldSpelling>& oldSpellings();
// The command of that name, or null.
const CommandRecord* findCommand(std::string_view name);

// The closest of the candidates to a mistyped name, or empty when none is close.
std::string closestName(std::string_view typed, const std::vector<std::string>& candidates);

// Walks a command's arguments: each option is looked up in the records (with
// a "did you mean" when it is not there, and a word when another command takes
// it), its value taken, and `onOption` called with the record and the value;
// other arguments go to `onOperand`. --help and --version are answered here.
// kExitOk when the walk ended; kParsedAnswered when --help or --version was
// answered on `out`; else the usage error's code, the message printed.
constexpr int kParsedAnswered = -1;
int walkArguments(Arguments& a, CommandBit command, std::ostream& out,
                  const std::function<int(const OptionRecord&, const std::string& value)>& onOption,
                  const std::function<int(const std::string& operand)>& onOperand);

// The `onOperand` of a command that reads one INPUT file: the first operand
// is it, a second is refused.
std::function<int(const std::string& operand)> inputOperand(Arguments& a, std::string* input);

// Texts made from the records.
std::string mainHelpText();
std::string commandHelpText(const CommandRecord& command);
std::string versionText();
// The man page, parvilune.1, in roff.
std::string manPage();

} // namespace cli

#endif
