// The registry store in a file, for the command-line tool: a small versioned
// text format, read all-or-nothing and written atomically.
//
//   parvilune-registry 1
//   key "Software\Quibrant\Parvilune"
//   value "Erase" 4 00000000
//   value "TempDirectory" 1 433A5C00
//   end 1 2
//
// One line per key, parents before children, each followed by its values:
// name, type in decimal, data as upper-case hexadecimal ("-" when empty).
// Inside quotes, bytes below 0x20 or above 0x7E and the characters '"' and '%'
// are written %XX. The closing line counts keys and values, so a file cut
// short anywhere is refused.
#include "registry_store.h"
#include "signals_held.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim::win32 {
namespace {

constexpr const char* kMagic = "parvilune-registry";
// decodeStore accepts this version alone, so a change to the format needs a new number here.
constexpr int kVersion = 1;

const char kHexDigits[] = "0123456789ABCDEF";

// ---- writing ------------------------------------------------------------------------

void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        // The unsigned type matters: as a signed char, a byte such as 0xE9 would be negative and
        // give a wrong digit index. It is written %E9, a newline %0A and a percent sign %25, so no
        // name can break the line or end its quotes early.
        if (c < 0x20 || c > 0x7E || c == '"' || c == '%') {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Writes the map in its own order, so equal stores give equal text. Original spellings are
// written, not the folded names that serve as map keys.
std::string encodeStore(const KeyMap& keys) {
    std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    size_t valueCount = 0;
    // folded paths sort each parent before its children
    for (const auto& [folded, key] : keys) {
        out += "key ";
        appendQuoted(out, key.path);
        out += '\n';
        for (const auto& [foldedName, value] : key.values) {
            out += "value ";
            appendQuoted(out, value.name);
            out += ' ' + std::to_string(value.value.type) + ' ';
            // An empty field would be refused on reading, as hexBytes wants at least one pair of
            // digits or this mark.
            if (value.value.bytes.empty()) out += '-';
            for (uint8_t b : value.value.bytes) {
                out += kHexDigits[b >> 4];
                out += kHexDigits[b & 15];
            }
            out += '\n';
            ++valueCount;
        }
    }
    out += "end " + std::to_string(keys.size()) + " " + std::to_string(valueCount) + "\n";
    return out;
}

// Takes the reason from errno, so it belongs close behind the call that failed.
std::string systemError(const std::string& what, const std::string& file) {
    return what + " " + file + ": " + std::strerror(errno);
}

// write may take part of the data, so the loop goes on from what is done. An interrupted call is
// repeated, and a result of 0 counts as failure rather than looping for ever.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// "a/b.reg" gives "a", "/b.reg" gives "/" and a bare "b.reg" gives ".", so the result can always
// be opened as a directory name.
std::string directoryOf(const std::string& file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return file.substr(0, slash);
}

// ---- reading ------------------------------------------------------------------------

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Lower-case digits are accepted on reading although the writer produces upper case.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A reader over one line; each step answers false at the first mismatch and
// leaves a description of what was expected.
struct LineReader {
    explicit LineReader(const std::string& text) : line(text) {}
    // A reference, so the string must outlive the reader; decodeStore keeps each line in a local
    // variable for this.
    const std::string& line;
    // Never moves past the end of the line. On a mismatch it stays at the offending place, which
    // the error message reports as the column.
    size_t pos = 0;
    std::string expected;

    // Returns false so that a step can record what it wanted and give up in one statement.
    bool fail(const char* what) {
        expected = what;
        return false;
    }
    bool word(const char* w) {
        size_t n = std::strlen(w);
        if (line.compare(pos, n, w) != 0) return fail(w);
        pos += n;
        return true;
    }
    bool space() { return pos < line.size() && line[pos] == ' ' ? (++pos, true) : fail("a space"); }
    // Reads decimal digits up to max and leaves *out alone on failure. Leading zeros are accepted,
    // signs are not.
    bool number(uint64_t* out, uint64_t max) {
        size_t start = pos;
        uint64_t v = 0;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
            v = v * 10 + static_cast<uint64_t>(line[pos] - '0');
            // Checked after each digit, so v cannot overflow with the 32-bit limits used here:
            // 4294967296 against 0xFFFFFFFF is refused at its last digit.
            if (v > max) return fail("a smaller number");
            ++pos;
        }
        if (pos == start) return fail("a decimal number");
        *out = v;
        return true;
    }
    // Undoes appendQuoted. A bare quote ends the text, while one inside a name arrives as %22 and
    // is decoded without ending it.
    bool quotedText(std::string* out) {
        if (pos >= line.size() || line[pos] != '"') return fail("a quoted name");
        ++pos;
        out->clear();
        while (pos < line.size() && line[pos] != '"') {
            char c = line[pos];
            if (c == '%') {
                // Both digits must lie within the line before they are read. For %25 hi is 2 and
                // lo is 5, giving 37, the percent sign; %2 followed by the closing quote leaves lo
                // at -1 and is refused.
                int hi = pos + 2 < line.size() ? hexValue(line[pos + 1]) : -1;
                int lo = hi >= 0 ? hexValue(line[pos + 2]) : -1;
                if (lo < 0) return fail("%XX with two hexadecimal digits");
                out->push_back(static_cast<char>(hi * 16 + lo));
                pos += 3;
            } else {
                out->push_back(c);
                ++pos;
            }
        }
        if (pos >= line.size()) return fail("a closing quote");
        ++pos;
        return true;
    }
    // Reads pairs of digits until something else appears: 433A5C00 gives the four bytes 43, 3A, 5C
    // and 00. What follows the data is for atEnd to refuse.
    bool hexBytes(std::vector<uint8_t>* out) {
        out->clear();
        if (pos < line.size() && line[pos] == '-') {
            ++pos;
            return true;
        }
        size_t start = pos;
        while (pos < line.size() && hexValue(line[pos]) >= 0) {
            // A digit without a partner is an error, not half a byte: 433 gives one byte and then
            // fails at the third digit.
            int lo = pos + 1 < line.size() ? hexValue(line[pos + 1]) : -1;
            if (lo < 0) return fail("hexadecimal digits in pairs");
            out->push_back(static_cast<uint8_t>(hexValue(line[pos]) * 16 + lo));
            pos += 2;
        }
        if (pos == start) return fail("hexadecimal data or -");
        return true;
    }
    bool atEnd() { return pos == line.size() ? true : fail("the end of the line"); }
};

// Reads line by line and stops at the first problem, with file and line number in *error. On
// failure *keys may be partly filled, so the caller passes a map it can throw away.
bool decodeStore(const std::string& text, const std::string& file, KeyMap* keys, std::string* error) {
    size_t lineNumber = 0;
    size_t start = 0;
    // The key that value lines belong to. Keys added later do not invalidate the pointer, since
    // map nodes stay in place.
    StoredKey* current = nullptr;
    // Kept apart from the map because ensureKey also adds parents that have no line of their own.
    // Such a parent does not count towards the total in the end line, and its own line may still
    // follow.
    std::set<std::string> listed; // folded paths of the key lines read
    size_t valueCount = 0;
    bool ended = false;
    // Returns false so that each check can report and leave in one statement.
    auto refuse = [&](const std::string& message) {
        *error = file + ":" + std::to_string(lineNumber) + ": " + message;
        return false;
    };

    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        ++lineNumber;
        // Even the last line needs its newline. A file cut just before it would otherwise pass, or
        // a shortened number in the end line could be taken as whole.
        if (newline == std::string::npos) return refuse("line not terminated (file cut short?)");
        const std::string line = text.substr(start, newline - start);
        start = newline + 1;
        LineReader in(line);
        // Describes the first step that failed: the conditions below stop at it, so expected and
        // pos are still those of that step. Columns count from 1, and at most 20 characters are
        // quoted.
        auto found = [&]() {
            return "expected " + in.expected + " at column " + std::to_string(in.pos + 1) + ", found \"" +
                   line.substr(in.pos, 20) + "\"";
        };

        if (ended) return refuse("text after the end line");
        if (lineNumber == 1) {
            uint64_t version = 0;
            // A version above 1000000 fails in number and is reported as a bad header, not as an
            // unsupported version.
            if (!in.word(kMagic) || !in.space() || !in.number(&version, 1000000) || !in.atEnd())
                return refuse("not a registry file: " + found());
            if (version != kVersion)
                return refuse("unsupported version " + std::to_string(version) + " (expected " +
                              std::to_string(kVersion) + ")");
            continue;
        }
        // The prefix only selects the kind of line; the reader starts at column 1 again and steps
        // over the word itself.
        if (line.compare(0, 4, "key ") == 0) {
            std::string path;
            std::vector<std::string> components;
            if (!in.word("key ") || !in.quotedText(&path) || !in.atEnd()) return refuse(found());
            // splitKeyPath lets a trailing backslash through, but a file may not hold one:
            // ensureKey would drop it, and the path would not be stored as written.
            if (!splitKeyPath(path, &components) || components.empty() || path.back() == '\\')
                return refuse("malformed key path \"" + path + "\"");
            current = &ensureKey(*keys, components);
            // Compared in folded form, so "Software" and "SOFTWARE" are the same key listed twice.
            if (!listed.insert(foldName(current->path)).second)
                return refuse("key \"" + path + "\" listed twice");
            continue;
        }
        if (line.compare(0, 6, "value ") == 0) {
            std::string name;
            uint64_t type = 0;
            RegValue value;
            if (!in.word("value ") || !in.quotedText(&name) || !in.space() ||
                !in.number(&type, 0xFFFFFFFFu) || !in.space() || !in.hexBytes(&value.bytes) || !in.atEnd())
                return refuse(found());
            // Checked after the line is parsed, so a malformed value line is reported as malformed
            // first.
            if (current == nullptr) return refuse("value before any key");
            value.type = static_cast<DWORD>(type);
            // Names are unique within a key regardless of case; an empty name is valid and stands
            // for the unnamed value.
            auto [it, inserted] = current->values.try_emplace(foldName(name));
            if (!inserted) return refuse("value \"" + name + "\" listed twice in its key");
            it->second.name = name;
            it->second.value = std::move(value);
            ++valueCount;
            continue;
        }
        if (line.compare(0, 4, "end ") == 0) {
            uint64_t keyTotal = 0, valueTotal = 0;
            if (!in.word("end ") || !in.number(&keyTotal, UINT32_MAX) || !in.space() ||
                !in.number(&valueTotal, UINT32_MAX) || !in.atEnd())
                return refuse(found());
            // Compares with the lines read, not with the size of the map, which may include
            // parents that were not listed.
            if (keyTotal != listed.size() || valueTotal != valueCount)
                return refuse("end line counts " + std::to_string(keyTotal) + " keys and " +
                              std::to_string(valueTotal) + " values, the file holds " +
                              std::to_string(listed.size()) + " and " + std::to_string(valueCount));
            ended = true;
            continue;
        }
        return refuse("expected a key, value or end line, found \"" + line.substr(0, 20) + "\"");
    }
    // A file without any byte never enters the loop, so it gets a message without a line number.
    if (lineNumber == 0) {
        *error = file + ": empty file (expected the header line)";
        return false;
    }
    if (!ended) {
        ++lineNumber;
        return refuse("no end line (file cut short?)");
    }
    return true;
}


// ---- trust ---------------------------------------------------------------------------

std::string octalMode(mode_t mode) {
    // The mask leaves at most four octal digits, which fit with the terminator: mode 0100644 is
    // printed as 0644.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// A file or directory is trusted when this user owns it and no one else may
// write to it, as ssh treats its files.
bool trusted(const struct stat& st, const std::string& what, const std::string& path, std::string* error) {
    const char* const untrusted = ": not trusted, nothing was read from it";
    if (st.st_uid != ::geteuid()) {
        *error = what + " " + path + " belongs to user " + std::to_string(st.st_uid) + ", not to you (user " +
                 std::to_string(::geteuid()) + ")" + untrusted;
        return false;
    }
    // 022 joins the write bits of group (020) and others (002). Mode 0644 passes, 0664 is refused
    // naming the group, 0602 naming others; with both bits set, as in 0666, the group is named.
    if ((st.st_mode & 022) != 0) {
        *error = what + " " + path + " can be written by " + ((st.st_mode & 020) ? "its group" : "others") +
                 " (mode " + octalMode(st.st_mode) + ")" + untrusted +
                 "; make it writable by you alone (chmod go-w)";
        return false;
    }
    return true;
}

// The store's directory, when it exists.
bool directoryTrusted(const std::string& file, std::string* error) {
    const std::string directory = directoryOf(file);
    struct stat st;
    // A directory that does not exist passes, so a store that was never saved can still be loaded
    // as empty.
    if (::stat(directory.c_str(), &st) != 0) return errno == ENOENT;
    return trusted(st, "the directory", directory, error);
}

} // namespace
} // namespace sim::win32

namespace sim {

// Replaces the store in memory with the file's contents, or leaves it as it was when false is
// returned. error may be null.
bool registryLoadFile(const std::string& file, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!win32::directoryTrusted(file, error)) return false;
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer, so that the
    // check for a regular file is reached.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is an empty store, not an error, as on a first run.
        if (errno == ENOENT) {
            win32::registryKeys().clear();
            return true;
        }
        *error = win32::systemError("cannot open", file);
        return false;
    }
    // Examines the open descriptor, so the checks apply to the very file that is read, even if the
    // path is renamed over in the meantime.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = file + ": not a regular file: nothing was read from it";
        ::close(fd);
        return false;
    }
    if (!win32::trusted(st, "the file", file, error)) {
        ::close(fd);
        return false;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure it still has to
    // be closed here.
    FILE* in = ::fdopen(fd, "rb");
    if (!in) {
        *error = win32::systemError("cannot read", file);
        ::close(fd);
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end and on an error, and the stream has to be asked before it is
    // closed.
    const bool readFailed = std::ferror(in) != 0;
    std::fclose(in);
    if (readFailed) {
        *error = win32::systemError("cannot read", file);
        return false;
    }

    // parse into a fresh map; the store changes only when the whole file is sound
    win32::KeyMap keys;
    if (!win32::decodeStore(text, file, &keys, error)) return false;
    // Loaded keys carry new serials, so handles opened before the load now answer kErrorKeyDeleted
    // even where the path exists again.
    win32::registryKeys().swap(keys);
    return true;
}

// Makes the same ownership and mode checks as loading but opens nothing and leaves the store
// alone. A missing directory or file passes.
bool registryCheckTrust(const std::string& file, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    if (!win32::directoryTrusted(file, error)) return false;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return errno == ENOENT;
    return win32::trusted(st, "the file", file, error);
}

// Waits until it holds the lock and returns its descriptor, or -1 with *error set. The caller
// passes the descriptor to registryUnlockFile.
int registryLockFile(const std::string& file, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // The lock needs a file of its own: registrySaveFile replaces the store by renaming, and a
    // lock on the old file would not hold off a process that opens the new one.
    const std::string lock = file + ".lock";
    // Mode 0600 lets a newly created lock file pass the check below whatever the umask. O_NOFOLLOW
    // refuses a symbolic link in its place, and O_CLOEXEC keeps the lock from passing to a program
    // started by exec.
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = win32::systemError("cannot open the lock file", lock);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !win32::trusted(st, "the lock file", lock, error)) {
        if (error->empty()) *error = lock + ": not a regular file";
        ::close(fd);
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        // A signal can interrupt the wait, which is then simply resumed.
        if (errno == EINTR) continue;
        *error = win32::systemError("cannot lock", lock);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closing the descriptor releases the lock. The lock file stays on disk for the next user, and -1
// from a failed registryLockFile is ignored.
void registryUnlockFile(int lock) {
    if (lock >= 0) ::close(lock);
}

bool registrySaveFile(const std::string& file, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    const std::string data = win32::encodeStore(win32::registryKeys());
    const std::string directory = win32::directoryOf(file);
    std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    // In the same directory because rename cannot cross file systems. For "a/b.reg" the pattern is
    // "a/.b.reg.XXXXXX".
    std::string temp = directory + "/." + base + ".XXXXXX";

    // write a temporary file beside the target, flush it to disk, rename it
    // over; a signal waits until that is done, so no temporary is left
    sim::SignalsHeld held;
    // mkstemp fills in the X's within temp itself, so temp then holds the real name for unlink and
    // rename. It creates the file for this user alone, which the mode check on the next load
    // requires.
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *error = win32::systemError("cannot create a temporary file in", directory);
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. The message is built before close and unlink, which can change errno.
    if (!win32::writeAll(fd, data) || ::fsync(fd) != 0) {
        *error = win32::systemError("cannot write", temp);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    // Some file systems report a failed write only at close, so its result decides whether the
    // target may be replaced.
    if (::close(fd) != 0) {
        *error = win32::systemError("cannot write", temp);
        ::unlink(temp.c_str());
        return false;
    }
    // The switch is a single step: a reader that opens the path gets the old contents or the new,
    // never a mixture. If it fails, the old file is still in place.
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        *error = win32::systemError("cannot replace", file);
        ::unlink(temp.c_str());
        return false;
    }

    // make the rename itself durable
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    // A failure here does not fail the save, since the new file is already in place under its
    // name.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace sim
