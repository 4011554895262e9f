// The command and option records, the argument walk over them, and the help
// texts and the man page made from them.
#include "command_records.h"

#include "arguments.h"
#include "command_common.h"
#include "formats.h"
#include "parvilune_version.h"

#include <algorithm>
#include <sstream>

namespace cli {
namespace {

// Drives the command line from tables: one record per option and command feeds the argument walk,
// the help texts and the man page, so they agree on what exists. Each record carries a mask of
// command bits, and the lookups and listings filter by it. walkArguments takes the arguments in
// order, resolves each option through the table and hands it to the command's callback, which
// stores the value. When a lookup fails, the other commands' options are searched first, then the
// closest spelling. The tables are constant, so pointers and references into them stay valid while
// the program runs.
constexpr unsigned kMeshCommands = kMirror | kInfo | kView;
constexpr unsigned kEvery = kMirror | kInfo | kOptions | kView;

// The order here is the order in the help and the man page. A spelling may appear more than once
// as long as the command masks do not overlap: --erase is a flag with an opposite for mirror, but
// takes on|off and has another id for options. A null value name marks an option without a value,
// and a null second spelling means that there is none. A new option also needs a case in the
// callback of each command in its mask, or that command answers "unexpected option".
const std::vector<OptionRecord> kOptionTable = {
    {Opt::Output, "--output", "-o", "FILE", kMirror,
     "the result; '-' writes standard output, in the input's format unless --format names one"},
    {Opt::Output, "--output", "-o", "FILE", kView,
     "Save writes the current object here, whole or not at all; without it the page offers the result as "
     "a download"},
    {Opt::Face, "--face", nullptr, "N", kMirror, "pick face N (from 0, in order) of the newest object"},
    {Opt::FaceAt, "--face-at", nullptr, "X,Y,Z", kMirror,
     "pick the face nearest the point (the least distance to its polygon; the lower number among equals)"},
    {Opt::Plane, "--plane", nullptr, "A=V", kMirror,
     "mirror at the plane A = V (A is x, y or z; --plane x=0): what lies in it becomes one face that the "
     "plug-in picks: an open boundary running around in the plane (a half model's seam) is closed, faces in "
     "the plane are merged as --side merges them, holes joined in; nothing in the plane creates nothing"},
    {Opt::Tolerance, "--tolerance", nullptr, "D", kMirror | kInfo,
     "how far from a plane a vertex may lie and still count as in it, for --side, --plane, --sides and the "
     "warnings; by default 1e-5 of the mesh's size (its bounding box's largest extent or coordinate); 0 "
     "compares exactly"},
    {Opt::Side, "--side", nullptr, nullptr, kMirror,
     "take each picked face's whole flat side: the faces joined to it in its mirror plane become one face "
     "along their boundary before the pick, so the mirror drops them all (a side with a hole or a pinch is "
     "refused)"},
    {Opt::Erase, "--erase", "--no-erase", nullptr, kMirror,
     "delete (keep) each source after its mirror, this run only"},
    {Opt::Selected, "--selected", "--no-selected", nullptr, kMirror,
     "select (do not select) the new points at deactivation, this run only"},
    {Opt::Format, "--format", "--output-format", "F", kMirror | kView,
     "the output's format; without it the output's extension decides"},
    {Opt::InputFormat, "--input-format", nullptr, "F", kMeshCommands,
     "the input's format; without it the extension decides, or for standard input ('-') and unknown "
     "extensions the content"},
    {Opt::AllSlots, "--all-slots", nullptr, nullptr, kMirror,
     "write every vertex slot of the result, spare ones too"},
    {Opt::All, "--all", nullptr, nullptr, kInfo,
     "list every face, with its centroid (every side with --sides)"},
    {Opt::Sides, "--sides", nullptr, nullptr, kInfo,
     "list the flat sides instead: the faces that lie together in one axis-aligned plane, largest area "
     "first, with the face to pick and whether --side can take the side whole"},
    {Opt::Reset, "--reset", nullptr, nullptr, kOptions,
     "store the plug-in's defaults again, in place of stored options that cannot be loaded (then the other "
     "options apply)"},
    {Opt::StoreSelected, "--selected", nullptr, "on|off", kOptions,
     "select the points a mirror added when the tool is deactivated"},
    {Opt::StoreErase, "--erase", nullptr, "on|off", kOptions, "delete the source object after each mirror"},
    {Opt::TempDir, "--temp-dir", nullptr, "DIR", kOptions,
     "directory for the backup files; a Linux path is stored as Z:\\path, as wine names it (/ is Z:\\); "
     "drive C: is $XDG_CACHE_HOME/parvilune/c (~/.cache/parvilune/c). The backup names, "
     "DIR\\qbrXXXX.TMP.cob, must fit 259 characters, and a Linux name must not hold a backslash"},
    {Opt::Port, "--port", nullptr, "N", kView, "listen on this port (default: a free one)"},
    {Opt::NoOpen, "--no-open", nullptr, nullptr, kView,
     "do not open the page in a browser (xdg-open is used when a display is there, with a file only you "
     "can read that leads to the page, so that the token is on no command line)"},
    {Opt::Force, "--force", "-f", nullptr, kMirror | kView,
     "replace OUTPUT even when it is write-protected or the user may not write it (as cp --force does)"},
    {Opt::Threads, "--threads", nullptr, "N", kMirror | kInfo | kView,
     "share the work out over N threads, 1 for none beside the main one (default: PARVILUNE_THREADS, else "
     "the cores, at most 8); the output is the same either way"},
    {Opt::Quiet, "--quiet", "-q", nullptr, kMirror, "no summary"},
    {Opt::Help, "--help", "-h", nullptr, kEvery, "this text"},
    {Opt::Version, "--version", nullptr, nullptr, kEvery, "the version"},
};

// Each bit must match the one its command passes to walkArguments, which finds its own record by
// it. The about texts are broken by hand, since the help prints them as they stand, and the last
// field may be null.
const std::vector<CommandRecord> kCommandTable = {
    {"mirror", kMirror, "INPUT -o OUTPUT (--face N | --face-at X,Y,Z | --plane A=V)... [OPTIONS]",
     "mirror a mesh file across faces, as the tool does in the modeller",
     "Loads INPUT as a polyhedron into the simulated modeller, activates the Parvilune\n"
     "tool on it and picks each face in turn. Every pick mirrors the newest object\n"
     "across the axis-aligned plane through the picked face, so repeated picks chain.\n"
     "The tool is then deactivated and the last object created is written to OUTPUT:\n"
     "its vertices in slot order and its faces in the polyhedron's order, with the\n"
     "vertex indices the host has. Spare slots at the end of the vertex array, which\n"
     "the mirror left empty and no face uses, are left out unless --all-slots is given.",
     "Without --erase or --selected the stored options apply (see 'parvilune options')."},
    {"info", kInfo, "INPUT [--all] [--sides] [--tolerance D] [--input-format F]",
     "counts, closedness and how each face would be picked",
     "Prints the vertex and face counts of a mesh, whether it is closed (every edge\n"
     "used exactly twice, in opposite directions; faces lying on others with the\n"
     "opposite winding are counted), and for each face the side it looks out to, the\n"
     "mirror plane a pick would give, or why the face cannot be picked. \"+x\" is a\n"
     "face that looks out towards +x: for a closed mesh the sign of its volume tells\n"
     "outside from inside whatever the winding, otherwise the file convention\n"
     "(counter-clockwise seen from outside) does; the output says which rule it\n"
     "used. The first 10 faces are listed unless --all is given.",
     nullptr},
    {"options", kOptions, "[--reset] [--selected on|off] [--erase on|off] [--temp-dir DIR]",
     "show or change the plug-in's stored options",
     "Shows the plug-in's three stored options; with any option, changes them through\n"
     "the plug-in's own options dialog (ticks the boxes, types the directory, presses\n"
     "OK) and stores them. The options live in the registry store of the simulated\n"
     "host, kept in $XDG_DATA_HOME/parvilune/registry (~/.local/share/parvilune/registry).\n"
     "Runs that change the options at the same time take turns, so no change is lost.\n"
     "A store that another user owns, or that others can write to, is not read.",
     nullptr},
    {"view", kView, "INPUT [-o OUTPUT [--force]] [--port N] [--no-open]",
     "look at a mesh in the browser and mirror it with the mouse",
     "Loads INPUT as a polyhedron into the simulated modeller, activates the Parvilune\n"
     "tool on it and serves a page on 127.0.0.1 that shows the object: point at a\n"
     "face to see how a pick would mirror it, click to mirror (picks chain), use the\n"
     "plug-in's options dialog and its Revert to Original, undo and redo single picks\n"
     "(Ctrl-Z, Ctrl-Shift-Z), and save. The page's URL, printed as one line, carries a\n"
     "random token that every request must show. Ctrl-C, SIGTERM or the page's Quit\n"
     "switch the tool off (its backups go) and end; picks not saved are lost, and\n"
     "Ctrl-C says so.",
     nullptr},
};

// Spellings still accepted with a warning. The new name must be in the option table for the same
// command, because the walk looks it up right after the exchange.
const std::vector<OldSpelling> kOldSpellings = {
    {kInfo, "--format", "--input-format"},
};

constexpr const char* kSummary = "mirror a polyhedron across one of its faces with the Parvilune plug-in";
constexpr size_t kWidth = 80;

// The words of `text` in lines of at most kWidth, the first after `first`
// (already that long), the others indented by `hanging`.
std::string wrapped(const std::string& text, size_t first, size_t hanging) {
    // Reading word by word drops the line breaks and runs of spaces of the text, so just the
    // wrapping decides the layout.
    std::istringstream words(text);
    std::string word, out;
    size_t column = first;
    bool lineEmpty = true;
    while (words >> word) {
        // The 1 is the space before the word. At column 70 a word of 9 letters ends at 80 and
        // fits; one of 10 goes to the next line. A word too long for any line still gets a line to
        // itself, because an empty line is not broken again.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(hanging, ' ');
            column = hanging;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out;
}

// The second character of the other spelling tells a short form, which goes in front, from a
// second long name, which goes behind.
std::string spellings(const OptionRecord& r) {
    std::string s;
    if (r.other && r.other[1] != '-') s = std::string(r.other) + ", "; // "-o, --output"
    s += r.name;
    if (r.other && r.other[1] == '-') s += std::string(", ") + r.other; // "--erase, --no-erase"
    if (r.value) s += std::string(" ") + r.value;
    return s;
}

// Decides whether a command's help ends with the list of formats. The options command has neither
// option, so its help goes without.
bool takesFormats(unsigned command) {
    for (const OptionRecord& r : kOptionTable)
        if ((r.commands & command) && (r.id == Opt::Format || r.id == Opt::InputFormat)) return true;
    return false;
}

// Both spellings of each option the command takes, as the candidates for a suggestion. Options of
// other commands are left out, so a suggestion is one the command accepts.
std::vector<std::string> optionNames(unsigned command) {
    std::vector<std::string> names;
    for (const OptionRecord& r : kOptionTable) {
        if (!(r.commands & command)) continue;
        names.emplace_back(r.name);
        if (r.other) names.emplace_back(r.other);
    }
    return names;
}

// Exact match on either spelling, within the command's own records; null when there is none. The
// mask test is what keeps the two meanings of --erase and --selected apart.
const OptionRecord* findOption(std::string_view spelling, unsigned command) {
    for (const OptionRecord& r : kOptionTable)
        if ((r.commands & command) && (spelling == r.name || (r.other && spelling == r.other))) return &r;
    return nullptr;
}

// The names of the other commands that take an option of that spelling.
std::string commandsTaking(std::string_view spelling) {
    std::vector<std::string> names;
    // Searches all commands, the current one too. The walk calls this after its own lookup has
    // failed, so the current command cannot be among the names.
    for (const CommandRecord& c : kCommandTable)
        if (findOption(spelling, c.bit)) names.emplace_back(c.name);
    std::string text;
    // Joins the names as a sentence does: --threads given to options yields "mirror, info and
    // view".
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// Optimal string alignment distance: insertions, deletions, substitutions and
// swaps of neighbours, each 1.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
    // row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Reducing i characters to nothing takes i deletions; the next line is the same for
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            // The three ways to reach this cell: delete a character of a, insert one of b, or go
            // on along the diagonal, which is free when the characters match.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours swapped cost 1 in place of two substitutions. For "form" and "from"
            // at i = 3 and j = 3, the cell takes d[1][1] + 1 = 1. The bounds on i and j keep the
            // look two steps back inside the table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// An empty name means that nothing was close enough, and then the message gets no addition.
std::string didYouMean(const std::string& closest) {
    return closest.empty() ? std::string() : " (did you mean " + closest + "?)";
}

// roff: the text with its backslashes and dashes escaped, and no line that
// starts as a request.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // A line that begins with a dot or an apostrophe would be read as a request and vanish
        // from the page; the zero-width \& in front makes it text.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // True after a newline, so each line of a longer text is guarded, not just the first.
        lineStart = c == '\n';
    }
    return out;
}

// Paragraphs ("\n\n" between them) as roff paragraphs.
std::string roffParagraphs(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        out += ".PP\n" + roff(text.substr(start, end - start)) + "\n";
        // Skips the blank line between paragraphs. After the last one, start lies beyond the text
        // and the loop ends; an empty text gives no paragraph at all.
        start = end + 2;
    }
    return out;
}

} // namespace

// The tables are filled when the program starts, so these accessors must not be called from the
// static initializers of another source file, whose order against this one is not fixed.
const std::vector<OptionRecord>& optionRecords() { return kOptionTable; }
const std::vector<CommandRecord>& commandRecords() { return kCommandTable; }
const std::vector<OldSpelling>& oldSpellings() { return kOldSpellings; }

// Matches the exact name, case included, and returns null for anything else. That includes "help",
// which the main help lists but the table does not hold.
const CommandRecord* findCommand(std::string_view name) {
    for (const CommandRecord& c : kCommandTable)
        if (name == c.name) return &c;
    return nullptr;
}

// Returns the candidate with the fewest edits, or an empty string when none is close. The strict
// comparison keeps the first of several equally close ones, so the order of the candidates settles
// ties.
std::string closestName(std::string_view typed, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = SIZE_MAX;
    // The distance table grows with the product of both lengths, so an overlong argument is turned
    // away before any is built.
    if (typed.size() > 64) return {}; // no name is that long
    for (const std::string& c : candidates) {
        const size_t d = editDistance(typed, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    // close: at most 2 edits, and fewer than a third of the name's letters
    const size_t letters = std::max(typed.size(), best.size());
    // Dashes count as letters. "--qiet" is 1 edit from "--quiet", and 3 < 7 lets it through; "-x"
    // is 1 edit from "-o", but 3 >= 2 refuses it. Two edits need a name of at least 7 characters.
    // With no candidates best is empty, and the test stops before the multiplication.
    if (best.empty() || bestDistance > 2 || bestDistance * 3 >= letters) return {};
    return best;
}

// Goes through the arguments once, in order, and stops at the first code other than kExitOk.
// Returns that code, kParsedAnswered when help or the version was printed, or kExitOk at the end.
// Missing operands and required options are for the caller to check afterwards, since the walk
// sees one argument at a time.
int walkArguments(Arguments& a, CommandBit command, std::ostream& out,
                  const std::function<int(const OptionRecord&, const std::string& value)>& onOption,
                  const std::function<int(const std::string& operand)>& onOperand) {
    // Used for the help text alone, and dereferenced there without a test, so the command must be
    // one that has a record in kCommandTable.
    const CommandRecord* self = nullptr;
    for (const CommandRecord& c : kCommandTable)
        if (c.bit == command) self = &c;
    while (a.more()) {
        // A copy, because an old spelling is exchanged in it below. a.current keeps what was
        // typed, and mirror's callback compares that with the record's name to tell --erase from
        // --no-erase.
        std::string arg = a.take();
        // A lone "-" is too short to be an option, so it reaches the operand callback as the name
        // of standard input.
        if (!a.isOption()) {
            if (int code = onOperand(arg); code != kExitOk) return code;
            continue;
        }
        // Must come before the lookup: info has no --format of its own, so without the exchange it
        // would be refused as an option of mirror and view.
        for (const OldSpelling& old : kOldSpellings)
            if ((old.commands & command) && arg == old.old) {
                // Goes to the error stream, so a report that is piped on stays free of it.
                a.err << "parvilune " << a.command << ": warning: " << old.old << " is now " << old.now
                      << " here (" << old.old << " names the output's format in the other commands)\n";
                arg = old.now;
            }
        const OptionRecord* r = findOption(arg, command);
        if (!r) {
            // An exact name from another command says more than a guess at a typing mistake, so it
            // is tried first.
            const std::string elsewhere = commandsTaking(arg);
            if (!elsewhere.empty())
                return a.usage(arg + " is an option of " + elsewhere + ", not of " + a.command);
            return a.usage("unknown option " + arg + didYouMean(closestName(arg, optionNames(command))));
        }
        // Answered where it stands: what came before has already been handled, so an earlier
        // mistake is reported instead, and what follows is not looked at.
        if (r->id == Opt::Help) {
            out << commandHelpText(*self);
            return kParsedAnswered;
        }
        if (r->id == Opt::Version) {
            out << versionText();
            return kParsedAnswered;
        }
        std::string value;
        // A value is fetched just for options that take one, so the argument after a flag remains
        // an operand or the next option. "--quiet=1" is refused here rather than having its value
        // dropped.
        if (r->value) {
            if (!a.value(&value)) return kExitUsage;
        } else if (a.inlineValue) {
            return a.usage(arg + " takes no value");
        }
        // A flag arrives with an empty value. The callback checks the value's form and prints its
        // own usage message.
        if (int code = onOption(*r, value); code != kExitOk) return code;
    }
    return kExitOk;
}

std::string mainHelpText() {
    std::string text = std::string("parvilune - ") + kSummary +
                       "\n"
                       "\n"
                       "Usage: parvilune COMMAND [OPTIONS]\n"
                       "\n"
                       "Commands:\n";
    // Pads the names to 9 columns, in line with the "help" entry below: "mirror" gets 3 spaces,
    // "options" 2. A name longer than 9 would make the unsigned subtraction wrap around, so a
    // longer command needs a wider column.
    for (const CommandRecord& c : kCommandTable)
        text += "  " + std::string(c.name) + std::string(9 - std::string_view(c.name).size(), ' ') +
                c.summary + "\n";
    text += "  help     this text; 'parvilune help COMMAND' for a command's options\n"
            "\n"
            "Run 'parvilune COMMAND --help' for the options of a command, 'parvilune --version'\n"
            "for the version.\n"
            "\n"
            "Mesh formats, and what each keeps:\n" +
            formatHelp("  ") + "\n" + kExitCodes;
    return text;
}

// Builds the help of one command from its record and the options whose mask includes it, then adds
// the formats, the closing remark and the exit codes where they apply.
std::string commandHelpText(const CommandRecord& c) {
    std::string text = "Usage: parvilune " + std::string(c.name) + " " + c.usage + "\n\n" + c.about +
                       "\n\nOptions:\n";
    // The column where the descriptions begin, counted from 0, for the first line and the wrapped
    // ones alike.
    constexpr size_t kColumn = 27;
    for (const OptionRecord& r : kOptionTable) {
        if (!(r.commands & c.bit)) continue;
        std::string line = "  " + spellings(r);
        // At least one space must separate the spellings from the description. "  -o, --output
        // FILE" is 19 long and gets 8 spaces; "  --format, --output-format F" is 29 long, so its
        // description starts on the next line.
        if (line.size() + 1 > kColumn)
            line += "\n" + std::string(kColumn, ' ');
        else
            line.append(kColumn - line.size(), ' ');
        text += line + wrapped(r.help, kColumn, kColumn) + "\n";
    }
    if (takesFormats(c.bit)) text += "\nFormats (F), by name in any case:\n" + formatHelp("  ");
    if (c.after) text += std::string("\n") + c.after + "\n";
    return text + "\n" + kExitCodes;
}

// The version is joined at compile time, so PARVILUNE_VERSION has to be a macro for a string
// literal.
std::string versionText() { return "parvilune " PARVILUNE_VERSION "\n"; }

// The markup is written out here, while the usage, descriptions and option texts pass through
// roff(), so their dashes and backslashes print as typed. Text added from the tables needs the
// same escaping.
std::string manPage() {
    std::string page = ".TH PARVILUNE 1 \"\" \"parvilune " PARVILUNE_VERSION "\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "parvilune \\- " +
                       roff(kSummary) +
                       "\n"
                       ".SH SYNOPSIS\n";
    for (const CommandRecord& c : kCommandTable)
        page += ".B parvilune " + std::string(c.name) + "\n" + roff(c.usage) + "\n.br\n";
    page += ".B parvilune help\n[COMMAND]\n.br\n.B parvilune \\-\\-version\n"
            ".SH DESCRIPTION\n"
            "Parvilune is a tool plug-in for the trueSpace 3D modeller that reflects a polyhedron across one "
            "of its own faces. The\n.B parvilune\ncommand runs that plug-in in a simulated modeller on mesh "
            "files.\n";
    page += ".SH COMMANDS\n";
    for (const CommandRecord& c : kCommandTable) {
        // The name goes in unescaped, here and in the synopsis, so a command's name must stay a
        // plain word without dashes or backslashes.
        page += ".SS " + std::string(c.name) + "\n";
        page += ".B parvilune " + std::string(c.name) + "\n" + roff(c.usage) + "\n";
        page += roffParagraphs(c.about);
        for (const OptionRecord& r : kOptionTable) {
            if (!(r.commands & c.bit)) continue;
            // .TP takes the next line as the tag and the text after it as the indented body, so
            // the spellings must stay on one line.
            page += ".TP\n.B " + roff(spellings(r)) + "\n" + roff(r.help) + "\n";
        }
        if (c.after) page += roffParagraphs(c.after);
    }
    // .nf turns filling off so that the list keeps its line breaks. Its text must end with a
    // newline, because .fi counts as a request just at the start of a line; the exit codes below
    // follow the same rule.
    page += ".SH FORMATS\nF names a format, in any case:\n.PP\n.nf\n" + roff(formatHelp("")) + ".fi\n";
    page += ".SH EXIT STATUS\n.nf\n" + roff(kExitCodes) + ".fi\n";
    page += ".SH FILES\n.TP\n$XDG_DATA_HOME/parvilune/registry\nthe stored options "
            "(~/.local/share/parvilune/registry)\n.TP\n$XDG_CACHE_HOME/parvilune/c\ndrive C: of the "
            "simulated host (~/.cache/parvilune/c)\n";
    return page;
}

// The operand callback of the commands that take one mesh file. It holds a reference to the
// arguments and the pointer to the caller's string, so both must outlive the returned function.
std::function<int(const std::string& operand)> inputOperand(Arguments& a, std::string* input) {
    return [&a, input](const std::string& arg) -> int {
        // A string that is already filled marks a second operand, which is refused. An empty
        // argument leaves the string empty, so the caller's later test treats it as no input.
        if (!input->empty()) return a.usage("unexpected argument '" + arg + "'");
        *input = arg;
        return kExitOk;
    };
}

} // namespace cli
