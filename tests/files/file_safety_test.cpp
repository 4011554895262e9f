// The command harms no file it was not asked to write: output targets that
// are not regular files, links, modes and owners, planted and stale backup
// names, the options store (its trust, its lock, --reset, --temp-dir), and
// runs ended by a signal or killed outright. Every file is made in a scratch
// directory of the test's own; device nodes are made there with mknod.
#include "commands.h"
#include "mesh_io.h"

#include "cli_meshes.h"
#include "command_common.h"
#include "view_session.h"
#include "scratch_dir.h"
#include "sim_host.h"
#include "win32_sim.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fixtures::kCubeObj;
// The key under which storeOptionsWith plants a value in the simulated registry, and from which
// the "Z:\" case reads the stored directory back.
const char* const kOptionsKey = "Software\\Quibrant\\Parvilune";
// World hands this to the command as env.firstTempNumber, and its hex digits reappear in the
// planted name: 0x1234 gives "qbr1234.TMP.cob". Change it together with `backup` in
// TargetsAndAttacks, or the planted files would no longer stand where the run wants its first
// backup.
const unsigned kTempNumber = 0x1234; // the host's first backup number in these runs

using fixtures::slurp;

using fixtures::spit;

// What a run inside the test process answered. Runs started with spawn have no Outcome: their exit
// status comes from waitFor and their text from a log file.
struct Outcome {
    int code;
    std::string out, err;
};

// Uses lstat, so a symbolic link is described as itself and not as the file it names. The zeroed
// struct means that a failed lstat answers zeros, which match no file type, and not leftover stack
// bytes.
struct stat statOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

// Names in the directory that are the command's temporaries.
std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> found;
    // The prefix alone decides, so a planted ".parvilune-notes.tmp" is counted too. This iterator
    // is given no error code and throws when the directory cannot be read, unlike the one in
    // namesIn.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".parvilune-", 0) == 0) found.push_back(e.path().filename());
    return found;
}

// A directory that is absent or cannot be opened gives an empty list, since the error goes into
// ec. Checks that the backups or runs directory is empty therefore also hold when it was not made
// at all. The names are sorted because directory order is unspecified and callers compare the
// result with literal vectors.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) found.push_back(e.path().filename());
    std::sort(found.begin(), found.end());
    return found;
}

// One run's world: a scratch directory holding the data and cache homes, the
// input and whatever the case plants.
struct World {
    // Declared first and so destroyed last: the destructor body has joined the reader before the
    // scratch directory goes.
    testsupport::ScratchDir dir{"safety"};
    cli::Environment env;
    std::thread reader; // drains a FIFO, socket or pipe target
    // Appended to by the reader thread without a lock, so a check has to join the reader before it
    // looks at this.
    std::string received;
    // The test's own write end of the pipe in the /dev/fd case, or -1 when there is none to close.
    int pipeEnd = -1;

    // Points the data home, the cache home and the working directory into the scratch directory,
    // so that the store and the backups land there. The two homes are only named here, not
    // created; cases that plant something in them make the directories first.
    World() {
        env.dataHome = (dir / "data").string();
        env.cacheHome = (dir / "cache").string();
        env.workingDir = dir.string();
        env.firstTempNumber = kTempNumber;
        spit(dir / "cube.obj", kCubeObj);
    }
    // The write end must be closed before the join. The pipe's reader loops until end of file,
    // which comes only once no write end is open, so the other order would wait for good if a
    // check had not closed it.
    ~World() {
        if (pipeEnd >= 0) ::close(pipeEnd);
        if (reader.joinable()) reader.join();
        sim::reset();
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // The host directory behind the default backup directory C:\Windows\Temp: the drive letter
    // becomes the directory "c" under the command's cache.
    fs::path backups() const { return dir / "cache" / "parvilune" / "c" / "Windows" / "Temp"; }
    fs::path store() const { return dir / "data" / "parvilune" / "registry"; }

    // Runs the command inside the test process with an empty standard input and both output
    // streams captured. No child is started, so simulated registry state and the umask are shared
    // with the test.
    Outcome run(std::vector<std::string> args) {
        std::istringstream in;
        std::ostringstream out, err;
        const int code = cli::runCli(args, in, out, err, env);
        return {code, out.str(), err.str()};
    }
    // The format is given by name because some targets, such as "null" or "fifo", have no
    // extension. TargetsAndAttacks compares bytes against a run of this, so these arguments and
    // those of mirrorTo there have to stay the same.
    Outcome mirror(const std::string& output) {
        return run({"mirror", path("cube.obj"), "-o", output, "--face", "1", "--format", "obj", "-q"});
    }
    // The stored options with one value replaced, as another writer left them.
    void storeOptionsWith(const std::string& name, DWORD type, const std::vector<uint8_t>& bytes) {
        // The reset run leaves a store the command itself wrote. The simulated registry is then
        // emptied and loaded from that file, so that the file saved at the end differs from it in
        // the one planted value. A failed ASSERT here returns from this helper only; the calling
        // case goes on.
        ASSERT_EQ(run({"options", "--reset"}).code, cli::kExitOk);
        sim::registryReset();
        std::string error;
        ASSERT_TRUE(sim::registryLoadFile(store().string(), &error)) << error;
        sim::registrySet(kOptionsKey, name, type, bytes);
        ASSERT_TRUE(sim::registrySaveFile(store().string(), &error)) << error;
    }
};

// The bytes a mirror of the cube writes to a plain file.
std::string mirroredCube() {
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void. The caller checks that the result is not empty before it relies on it.
    World w;
    EXPECT_EQ(w.mirror(w.path("out.obj")).code, cli::kExitOk);
    return slurp(w.dir / "out.obj");
}

// Making a device node takes privilege, so rows that call this are marked needsRoot. False means
// that mknod failed.
bool makeNode(const fs::path& p, unsigned major, unsigned minor) {
    return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
}

// One row of the table in TargetsAndAttacks. The loop calls plant, runs the command with the
// arguments plant returned, compares the exit code and then calls check, all on the same World.
struct Attack {
    const char* name;
    bool needsRoot; // mknod, chown
    // plants what the case needs; answers the command's arguments
    std::function<std::vector<std::string>(World&)> plant;
    // The exit code of the run made with the planted arguments. Runs that plant or check make on
    // their own are judged where they are made.
    int code;
    std::function<void(World&, const Outcome&)> check;
};

// Each row gets a World of its own, so nothing planted for one case reaches the next. The lambdas
// capture `expected`, `mirrorTo` and `backup` by reference, so these have to be declared ahead of
// the table and outlive the loop.
TEST(FileSafety, TargetsAndAttacks) {
    const std::string expected = mirroredCube();
    ASSERT_FALSE(expected.empty());
    // The same arguments as World::mirror, returned and not run, since plant hands its arguments
    // to the loop. A case can still add to them, as the --force one does.
    const auto mirrorTo = [](World& w, const std::string& output) {
        return std::vector<std::string>{"mirror", w.path("cube.obj"), "-o",  output, "--face",
                                        "1",      "--format",         "obj", "-q"};
    };
    const std::string backup = "qbr1234.TMP.cob"; // the name the activation's backup takes
    const Attack attacks[] = {
        {"a character device is written in place", true,
         [&](World& w) {
             EXPECT_TRUE(makeNode(w.dir / "null", 1, 3));
             return mirrorTo(w, w.path("null"));
         },
         cli::kExitOk,
         [](World& w, const Outcome&) {
             // A temporary renamed over the node would leave a regular file, so the node's type
             // and its device numbers together show that the run wrote into it and did not replace
             // it.
             const struct stat st = statOf(w.dir / "null");
             EXPECT_TRUE(S_ISCHR(st.st_mode));
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"a full device: the write error is reported, the node stays", true,
         [&](World& w) {
             // This device can be opened, but writes to it fail with ENOSPC, so the error appears
             // while writing and not at the open.
             EXPECT_TRUE(makeNode(w.dir / "full", 1, 7));
             return mirrorTo(w, w.path("full"));
         },
         cli::kExitOutput,
         [](World& w, const Outcome& r) {
             EXPECT_NE(r.err.find("cannot write '" + w.path("full") + "': " + std::strerror(ENOSPC)),
                       std::string::npos)
                 << r.err;
             EXPECT_TRUE(S_ISCHR(statOf(w.dir / "full").st_mode));
         }},
        {"a FIFO is streamed to its reader", false,
         [&](World& w) {
             EXPECT_EQ(::mkfifo(w.path("fifo").c_str(), 0600), 0);
             // The reader has to be running before the command starts, because opening a FIFO for
             // writing blocks until some process has it open for reading. slurp then ends when the
             // last writer closes.
             w.reader = std::thread([&w] { w.received = slurp(w.dir / "fifo"); });
             return mirrorTo(w, w.path("fifo"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             w.reader.join();
             EXPECT_EQ(w.received, expected);
             EXPECT_TRUE(S_ISFIFO(statOf(w.dir / "fifo").st_mode));
         }},
        {"a descriptor named as a file (/dev/fd/N, as a process substitution gives) is written in place",
         false,
         [&](World& w) {
             int ends[2];
             EXPECT_EQ(::pipe(ends), 0);
             w.pipeEnd = ends[1];
             // The read end is captured by value because `ends` is a local of this lambda, which
             // returns while the thread is still reading.
             w.reader = std::thread([&w, in = ends[0]] {
                 char buffer[4096];
                 // Ends on 0, the end of file, and on -1, an error. End of file needs the test's
                 // own write end closed as well, which the check does before it joins.
                 for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;)
                     w.received.append(buffer, size_t(n));
                 ::close(in);
             });
             return mirrorTo(w, "/dev/fd/" + std::to_string(ends[1]));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             ::close(w.pipeEnd); // the command wrote through its own copy
             // Cleared so that ~World does not close the same number a second time, when it may
             // already belong to another open file.
             w.pipeEnd = -1;
             w.reader.join();
             EXPECT_EQ(w.received, expected);
         }},
        {"a socket is connected to and written", false,
         [&](World& w) {
             const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copying at most one byte less than the array holds leaves the last byte of the
             // zeroed struct as terminator. A longer path would be cut, so the scratch directory's
             // path has to be short enough for sun_path.
             std::strncpy(address.sun_path, w.path("socket").c_str(), sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             // The socket listens before the command starts, so its connect is queued even if the
             // thread has not yet reached accept.
             EXPECT_EQ(::listen(listener, 1), 0);
             w.reader = std::thread([&w, listener] {
                 const int c = ::accept(listener, nullptr, nullptr);
                 char buffer[4096];
                 for (ssize_t n; c >= 0 && (n = ::read(c, buffer, sizeof buffer)) > 0;)
                     w.received.append(buffer, size_t(n));
                 ::close(c);
                 ::close(listener);
             });
             return mirrorTo(w, w.path("socket"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             // The reader returns once the command has closed its connection, so the text is
             // complete when it is compared.
             w.reader.join();
             EXPECT_EQ(w.received, expected);
             EXPECT_TRUE(S_ISSOCK(statOf(w.dir / "socket").st_mode));
         }},
        {"a link is followed, its file replaced in its own directory, the link kept", false,
         [&](World& w) {
             fs::create_directory(w.dir / "elsewhere");
             spit(w.dir / "elsewhere" / "real.obj", "old\n");
             ::chmod(w.path("elsewhere/real.obj").c_str(), 0640);
             // The target is relative, so it is resolved from the directory that holds the link.
             // The check compares this text exactly, which would fail if the link had been
             // rewritten with an absolute path.
             fs::create_symlink("elsewhere/real.obj", w.dir / "link.obj");
             return mirrorTo(w, w.path("link.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             EXPECT_TRUE(fs::is_symlink(w.dir / "link.obj"));
             EXPECT_EQ(fs::read_symlink(w.dir / "link.obj"), "elsewhere/real.obj");
             EXPECT_EQ(slurp(w.dir / "elsewhere" / "real.obj"), expected);
             // The mask 07777 strips the file type bits and leaves the permissions. The
             // replacement has to carry 0640 over from the old file, as a new file would get its
             // mode from the umask.
             EXPECT_EQ(statOf(w.dir / "elsewhere" / "real.obj").st_mode & 07777, 0640u);
             EXPECT_TRUE(temporariesIn(w.dir / "elsewhere").empty());
         }},
        {"a dangling link makes the file it names", false,
         [&](World& w) {
             // No "made.obj" exists at this point. The output has to appear under that name, with
             // the link still a link.
             fs::create_symlink("made.obj", w.dir / "link.obj");
             return mirrorTo(w, w.path("link.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             EXPECT_TRUE(fs::is_symlink(w.dir / "link.obj"));
             EXPECT_EQ(slurp(w.dir / "made.obj"), expected);
         }},
        {"a file's mode, owner and group are kept", true,
         [&](World& w) {
             spit(w.dir / "out.obj", "old\n");
             EXPECT_EQ(::chown(w.path("out.obj").c_str(), 4321, 4322), 0);
             EXPECT_EQ(::chmod(w.path("out.obj").c_str(), 0604), 0);
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             const struct stat st = statOf(w.dir / "out.obj");
             EXPECT_EQ(st.st_mode & 07777, 0604u);
             // The test runs as root here, so a replacement that did not copy the owner would
             // belong to user 0 and not to 4321.
             EXPECT_EQ(st.st_uid, 4321u);
             EXPECT_EQ(st.st_gid, 4322u);
             EXPECT_EQ(slurp(w.dir / "out.obj"), expected);
         }},
        {"a write-protected file is not replaced without --force, and the message says so", false,
         [&](World& w) {
             spit(w.dir / "out.obj", "old\n");
             EXPECT_EQ(::chmod(w.path("out.obj").c_str(), 0444), 0);
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOutput,
         [&](World& w, const Outcome& r) {
             // Root passes the permission check whatever the mode, so it is told of the write
             // protection itself. For other users the expected text stops before the closing
             // bracket, because the message may go on with the owner, as in "(mode 0444, owner uid
             // 0)".
             const std::string why = ::geteuid() == 0 ? "it is write-protected (mode 0444)"
                                                      : "you may not write it (mode 0444";
             EXPECT_NE(r.err.find("not replacing '" + w.path("out.obj") + "': " + why), std::string::npos)
                 << r.err;
             EXPECT_NE(r.err.find("--force replaces it"), std::string::npos) << r.err;
             EXPECT_EQ(slurp(w.dir / "out.obj"), "old\n");
             EXPECT_TRUE(temporariesIn(w.dir).empty());
         }},
        {"--force replaces a write-protected file, which keeps its mode", false,
         [&](World& w) {
             spit(w.dir / "out.obj", "old\n");
             EXPECT_EQ(::chmod(w.path("out.obj").c_str(), 0444), 0);
             std::vector<std::string> args = mirrorTo(w, w.path("out.obj"));
             args.push_back("--force");
             return args;
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             EXPECT_EQ(slurp(w.dir / "out.obj"), expected);
             // Forcing does not loosen the result: the new contents are in place, yet the file is
             // as write-protected as before.
             EXPECT_EQ(statOf(w.dir / "out.obj").st_mode & 07777, 0444u);
         }},
        {"root replaces a file with any write bit, another user's too", true,
         [&](World& w) {
             spit(w.dir / "out.obj", "old\n");
             EXPECT_EQ(::chown(w.path("out.obj").c_str(), 4321, 4321), 0);
             // 0420 lets the owner read and the group write. The one write bit, although not the
             // owner's, is enough for the file not to count as write-protected, so root needs no
             // --force.
             EXPECT_EQ(::chmod(w.path("out.obj").c_str(), 0420), 0);
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             EXPECT_EQ(slurp(w.dir / "out.obj"), expected);
             EXPECT_EQ(statOf(w.dir / "out.obj").st_uid, 4321u);
         }},
        {"a new file gets 0666 less the umask; a 255-byte name works", false,
         [&](World& w) {
             ::umask(027);
             // 251 letters and ".obj" make 255 bytes, the longest name common Linux file systems
             // take. The umask belongs to the whole process, so it stays in force for the run and
             // is set to 022 again in the check.
             return mirrorTo(w, w.path(std::string(251, 'n') + ".obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             ::umask(022);
             // 0666 without the bits of 027 is 0640: the group loses write, and others lose both
             // read and write.
             EXPECT_EQ(statOf(w.dir / (std::string(251, 'n') + ".obj")).st_mode & 07777, 0640u);
             EXPECT_TRUE(temporariesIn(w.dir).empty());
         }},
        {"a directory is refused", false, [&](World& w) { return mirrorTo(w, w.dir.string()); },
         cli::kExitOutput,
         [](World& w, const Outcome& r) {
             EXPECT_NE(r.err.find(std::strerror(EISDIR)), std::string::npos) << r.err;
             EXPECT_TRUE(fs::is_directory(w.dir.path()));
         }},
        {"a dead run's temporary goes, a live one's and another's stay", false,
         [&](World& w) {
             // A child that exits at once and has been waited for yields a process number that no
             // longer names a running process.
             const pid_t child = ::fork();
             if (child == 0) ::_exit(0);
             ::waitpid(child, nullptr, 0); // gone now
             char dead[64], live[64];
             // The name carries the number of the process that made it, padded to seven digits:
             // process 42 would give ".parvilune-0000042-0badf00d.tmp".
             std::snprintf(dead, sizeof dead, ".parvilune-%07d-0badf00d.tmp", int(child));
             // The parent of the test process stands for a live run, since it exists for as long
             // as the test is running under it.
             std::snprintf(live, sizeof live, ".parvilune-%07d-0badf00d.tmp", int(::getppid()));
             spit(w.dir / dead, "left by a kill");
             spit(w.dir / live, "still being written");
             spit(w.dir / ".parvilune-notes.tmp", "not a name the command makes");
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             char live[64];
             std::snprintf(live, sizeof live, ".parvilune-%07d-0badf00d.tmp", int(::getppid()));
             // The two left are the live run's file and the notes file. The dead run's file is
             // gone, and so is the temporary of this run's own output.
             EXPECT_EQ(temporariesIn(w.dir).size(), 2u);
             EXPECT_TRUE(fs::exists(w.dir / live));
             EXPECT_TRUE(fs::exists(w.dir / ".parvilune-notes.tmp"));
         }},
        {"a link planted at the backup name is not followed, nor removed", false,
         [&](World& w) {
             fs::create_directories(w.backups());
             spit(w.dir / "victim", "precious");
             fs::create_symlink(w.dir / "victim", w.backups() / backup);
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             EXPECT_EQ(slurp(w.dir / "victim"), "precious");
             EXPECT_TRUE(fs::is_symlink(w.backups() / backup));
             // The link is the one name left, so whatever the run put in this directory it has
             // also taken away again. The victim's contents show that nothing was written through
             // the link.
             EXPECT_EQ(namesIn(w.backups()), std::vector<std::string>{backup});
             EXPECT_EQ(slurp(w.dir / "out.obj"), expected);
         }},
        {"a stale file at the backup name is neither truncated nor removed", false,
         [&](World& w) {
             fs::create_directories(w.backups());
             spit(w.backups() / backup, "stale");
             return mirrorTo(w, w.path("out.obj"));
         },
         cli::kExitOk,
         [&](World& w, const Outcome&) {
             // The contents show that the file was not opened for truncation, and the list of
             // names that the run neither removed it nor left a file of its own beside it.
             EXPECT_EQ(slurp(w.backups() / backup), "stale");
             EXPECT_EQ(namesIn(w.backups()), std::vector<std::string>{backup});
         }},
        {"a store owned by another user is not read", true,
         [&](World& w) {
             // A first run makes the store, so that there is a file whose owner can be changed.
             EXPECT_EQ(w.run({"options", "--erase", "on"}).code, cli::kExitOk);
             EXPECT_EQ(::chown(w.store().c_str(), 4321, 4321), 0);
             return std::vector<std::string>{"options"};
         },
         cli::kExitPlugin,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.err.find(w.store().string() + " belongs to user 4321"), std::string::npos) << r.err;
             EXPECT_EQ(r.out, "");
             // A second command on the same store: the mirror fails with the same code and makes
             // no output, so the refusal is not confined to the options command.
             EXPECT_EQ(w.mirror(w.path("out.obj")).code, cli::kExitPlugin)
                 << "the mirror does not read it either";
             EXPECT_FALSE(fs::exists(w.dir / "out.obj"));
         }},
        {"a store directory others can write is not read", false,
         [&](World& w) {
             EXPECT_EQ(w.run({"options", "--erase", "on"}).code, cli::kExitOk);
             // Only the directory is opened up; the store file keeps the mode the command gave it.
             // The refusal therefore comes from the directory's mode alone.
             EXPECT_EQ(::chmod(w.store().parent_path().c_str(), 0777), 0);
             return std::vector<std::string>{"options", "--selected", "on"};
         },
         cli::kExitPlugin,
         [&](World&, const Outcome& r) {
             EXPECT_NE(r.err.find("can be written by its group (mode 0777)"), std::string::npos) << r.err;
             EXPECT_NE(r.err.find("not trusted"), std::string::npos) << r.err;
         }},
        {"an unloadable store names the value; --reset repairs it", false,
         [&](World& w) {
             // Eight bytes where the message allows four. The failing run is made and checked
             // here, ahead of the repair, so that the later success is known to start from a store
             // that could not be loaded.
             w.storeOptionsWith("Selected", REG_BINARY, std::vector<uint8_t>(8, 1));
             const Outcome broken = w.run({"options"});
             EXPECT_EQ(broken.code, cli::kExitPlugin);
             EXPECT_NE(
                 broken.err.find("could not load its options from " + w.store().string() +
                                 ": the value \"Selected\" is REG_BINARY of 8 bytes, more than the 4 bytes"),
                 std::string::npos)
                 << broken.err;
             EXPECT_NE(broken.err.find("'parvilune options --reset'"), std::string::npos) << broken.err;
             // Reset and change in one run: the check finds "Selected" back at off and "Erase" at
             // the value given beside --reset.
             return std::vector<std::string>{"options", "--reset", "--erase", "on"};
         },
         cli::kExitOk,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.out.find("Selected: off\nErase: on\nTempDirectory: C:\\Windows\\Temp"),
                       std::string::npos)
                 << r.out;
             // A plain run afterwards prints the same text, which shows that the repaired options
             // were saved and not just displayed.
             EXPECT_EQ(w.run({"options"}).out, r.out);
         }},
        {"--reset repairs a store that cannot be parsed", false,
         [&](World& w) {
             fs::create_directories(w.store().parent_path());
             ::chmod(w.store().parent_path().c_str(), 0700);
             // The quote that opens the key name is not closed, so the line cannot be parsed. The
             // directory was set to 0700 just before, so that the failure cannot come from the
             // check on the directory's mode.
             spit(w.store(), "parvilune-registry 1\nkey \"Software\n");
             EXPECT_EQ(w.run({"options"}).code, cli::kExitPlugin);
             return std::vector<std::string>{"options", "--reset"};
         },
         cli::kExitOk,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.out.find("Selected: off\nErase: off\n"), std::string::npos) << r.out;
             EXPECT_EQ(w.run({"options"}).code, cli::kExitOk);
         }},
        {"a second \"Erase\" larger than the stored \"Selected\" is named", false,
         [&](World& w) {
             // "Selected" is stored with 2 bytes, and the message bounds "Erase" by that size: its
             // usual 4 bytes are more than 2, so "Erase" is the value named although "Selected" is
             // the one altered.
             w.storeOptionsWith("Selected", REG_BINARY, {1, 0});
             return std::vector<std::string>{"options"};
         },
         cli::kExitPlugin,
         [&](World&, const Outcome& r) {
             EXPECT_NE(
                 r.err.find("the value \"Erase\" is REG_DWORD of 4 bytes, more than the 2 bytes the plug-in "
                            "reads after the 2 bytes \"Selected\""),
                 std::string::npos)
                 << r.err;
         }},
        {"--temp-dir refuses a backslash in a name", false,
         [&](World& w) {
             // The literal is a single backslash. Linux allows it within a name, but in the
             // Windows form of the path it would read as a separator.
             return std::vector<std::string>{"options", "--temp-dir", w.path("a\\b")};
         },
         cli::kExitUsage,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.err.find("has a backslash in a name"), std::string::npos) << r.err;
             // No store exists, so the argument was refused before anything was written.
             EXPECT_FALSE(fs::exists(w.store()));
         }},
        {"--temp-dir takes a directory whose backup names fit 260 bytes, and no longer", false,
         [&](World& w) {
             // "Z:\" + the rest: 243 characters is the most
             const std::string fits = "/" + std::string(240, 'd');
             // "/" becomes "Z:\", so 240 letters give 243 characters. The backup name with its
             // leading backslash adds 16 and the terminating NUL one more: 243 + 16 + 1 = 260,
             // which just fits.
             const Outcome ok = w.run({"options", "--temp-dir", fits});
             EXPECT_EQ(ok.code, cli::kExitOk) << ok.err;
             EXPECT_NE(ok.out.find("TempDirectory: Z:\\" + std::string(240, 'd') + "  ("), std::string::npos)
                 << ok.out;
             return std::vector<std::string>{"options", "--temp-dir", fits + "e"};
         },
         cli::kExitUsage,
         [&](World&, const Outcome& r) {
             // One letter more gives 244 + 16 + 1 = 261, a single byte over the limit. The earlier
             // run succeeded with the same letters, so length is the only difference.
             EXPECT_NE(
                 r.err.find("has 244 characters: with the backup name \\qbrXXXX.TMP.cob it needs 261 bytes"),
                 std::string::npos)
                 << r.err;
         }},
        {"--temp-dir refuses a NUL, which the plug-in's paths would cut the directory at", false,
         [&](World& w) {
             // The NUL is added as a std::string of one character, because a string literal
             // converted from a pointer would end there and the "y" would be lost.
             return std::vector<std::string>{"options", "--temp-dir",
                                             w.path("x") + std::string(1, '\0') + "y"};
         },
         cli::kExitUsage,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.err.find("holds a NUL character"), std::string::npos) << r.err;
             // The message shows the character as the four visible characters \x00 and still
             // prints the "y" behind it, so the name is quoted whole and not cut.
             EXPECT_NE(r.err.find("x\\x00y'"), std::string::npos) << r.err;
             EXPECT_EQ(r.err.find('\0'), std::string::npos) << "the NUL itself is not printed";
             EXPECT_FALSE(fs::exists(w.store()));
         }},
        {"--temp-dir / is stored as Z:\\", false,
         [&](World&) {
             return std::vector<std::string>{"options", "--temp-dir", "/"};
         },
         cli::kExitOk,
         [&](World& w, const Outcome& r) {
             EXPECT_NE(r.out.find("TempDirectory: Z:\\  (/)\n"), std::string::npos) << r.out;
             sim::RegValue stored;
             // Emptied first, so that the value read below must come from the store file and not
             // from what the run left in the simulated registry.
             sim::registryReset();
             ASSERT_TRUE(sim::registryLoadFile(w.store().string(), nullptr));
             ASSERT_TRUE(sim::registryGet(kOptionsKey, "TempDirectory", &stored));
             // The root alone is stored as "Z:\" with its terminating zero, four bytes in all,
             // without a second backslash.
             EXPECT_EQ(stored.bytes, (std::vector<uint8_t>{'Z', ':', '\\', 0}));
         }},
    };
    // Rows that need root are passed over one by one below. GTEST_SKIP would leave the whole test
    // and lose the rows that can run without it.
    const bool root = ::geteuid() == 0;
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.name);
        if (a.needsRoot && !root) continue;
        World w;
        const std::vector<std::string> args = a.plant(w);
        const Outcome r = w.run(args);
        EXPECT_EQ(r.code, a.code) << r.err;
        a.check(w, r);
        // A check that stopped early or did not concern the reader may leave the thread running,
        // so it is joined before the directories are examined.
        if (w.reader.joinable()) w.reader.join();
        // the backups of every run went with it, whatever was planted there
        for (const std::string& name : namesIn(w.backups())) EXPECT_EQ(name, backup);
        // Holds both for an empty directory and for one that was not made, since namesIn answers
        // an empty list for each.
        EXPECT_TRUE(namesIn(w.dir / "cache" / "parvilune" / "runs").empty());
    }
}

// The view's options take the directory from the page as JSON, where a NUL
// is one more character: refused as the command line refuses it, and the
// stored directory stays as it was.
TEST(FileSafety, TheViewRefusesANulInTheBackupDirectory) {
    World w;
    std::ostringstream log;
    cli::view::ViewSettings settings;
    settings.input = w.path("cube.obj");
    cli::view::ViewSession session(settings, w.env, log);
    session.open();
    // The options as shown before the refused change, kept as text so that one comparison at the
    // end covers all of them.
    const std::string before = session.options().body.dump();
    // The first two arguments are left unset, so the directory is the only change asked for and
    // the only possible cause of the refusal.
    const cli::view::Answer answer = session.setOptions(std::nullopt, std::nullopt,
                                                        w.path("x") + std::string(1, '\0') + "y");
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.value("error", "").find("holds a NUL character"), std::string::npos)
        << answer.body.dump();
    EXPECT_EQ(session.options().body.dump(), before);
    EXPECT_FALSE(fs::exists(w.store()));
}

// Another user who may write the directory, but not the file root left there
// write-protected: the file stays, and its owner, unless that user says --force.
TEST(FileSafety, AnotherUsersWriteProtectedFileIsReplacedOnlyWithForce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the command as another user";
    World w;
    const uid_t user = 4321;
    // Write permission on the directory is what lets the other user put a new file in place of
    // root's. Without it the forced run below could not succeed.
    ASSERT_EQ(::chmod(w.dir.string().c_str(), 0777), 0); // a directory everyone may write
    // A place the user owns, needed for the store, the backups and err.txt, which that user could
    // not create under root's directories.
    fs::create_directories(w.dir / "user");
    ASSERT_EQ(::chown(w.path("user").c_str(), user, user), 0);
    spit(w.dir / "out.obj", "root's\n");
    ASSERT_EQ(::chmod(w.path("out.obj").c_str(), 0444), 0);
    // the command as that user, in a child of its own; it works in the
    // scratch directory by relative names, since a parent of it may be one
    // that only root may enter
    const auto runAs = [&](bool force) {
        // The change of user is made in a child because it cannot be undone. The child leaves with
        // _exit on all paths, so it does not run ~World and remove the scratch directory under the
        // parent.
        const pid_t child = ::fork();
        if (child == 0) {
            // The order matters: the directory is entered while still root, and the group is
            // changed before the user, because after setuid the process may no longer change its
            // group. Code 97 tells a failed setup from an answer of the command.
            if (::chdir(w.dir.string().c_str()) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(97);
            cli::Environment env = w.env;
            env.dataHome = "user/data";
            env.cacheHome = "user/cache";
            env.workingDir = ".";
            std::vector<std::string> args{"mirror", "cube.obj", "-o", "out.obj", "--face", "1", "-q"};
            if (force) args.push_back("--force");
            std::istringstream in;
            std::ostringstream out, err;
            const int code = cli::runCli(args, in, out, err, env);
            // The stream is a temporary, closed at the end of this statement. That matters because
            // _exit flushes no C++ streams, and the parent reads this file afterwards.
            std::ofstream("user/err.txt") << err.str();
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal gives -1, which matches none of the exit codes expected below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(runAs(false), cli::kExitOutput);
    const std::string said = slurp(w.dir / "user" / "err.txt");
    EXPECT_NE(said.find("you may not write it (mode 0444, owner uid 0); --force replaces it"),
              std::string::npos)
        << said;
    EXPECT_EQ(slurp(w.dir / "out.obj"), "root's\n");
    EXPECT_EQ(statOf(w.dir / "out.obj").st_uid, 0u);
    EXPECT_TRUE(temporariesIn(w.dir).empty());

    EXPECT_EQ(runAs(true), cli::kExitOk) << slurp(w.dir / "user" / "err.txt");
    EXPECT_NE(slurp(w.dir / "out.obj"), "root's\n");
    // Without root's rights the user cannot give a file to uid 0, so the replacement belongs to
    // whoever made it. This differs from the case where root runs the command and the old owner is
    // kept.
    EXPECT_EQ(statOf(w.dir / "out.obj").st_uid, user) << "a file made anew is the user's, as with cp --force";
}

// ---- file attributes (chattr) -----------------------------------------------------------------

// Sets or clears one attribute flag of a file or directory; false where the
// file system keeps none (the test then skips).
bool setAttribute(const fs::path& p, int flag, bool on) {
    // O_RDONLY is enough for the two ioctls and also opens directories; O_NONBLOCK keeps the open
    // from waiting should the path be a FIFO.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The flags are read, changed in one bit and written back, so the file's other attributes
    // survive. If the read fails, `done` is false and the write is not attempted. It is also false
    // for a user without the right to set these flags.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The flag on `p` for the guard's life, cleared again however the test ends,
// so that the scratch directory can go.
struct AttributeHeld {
    // `held` records whether the flag was really set, and the destructor clears it only then.
    // Tests look at it to decide whether to skip.
    AttributeHeld(const fs::path& p, int flag) : path(p), flag(flag), held(setAttribute(p, flag, true)) {}
    ~AttributeHeld() {
        if (held) setAttribute(path, flag, false);
    }
    fs::path path;
    int flag;
    bool held;
};

// A directory that lets no name go: no temporary may be made there, since it
// could be neither renamed over the output nor removed after a failure.
TEST(FileSafety, AnAppendOnlyOrImmutableDirectoryIsRefusedBeforeTheTemporary) {
    struct Case {
        const char* name;
        int flag;
        bool existing; // an output there already
        const char* says;
    };
    const Case cases[] = {
        {"append-only, a new output", FS_APPEND_FL, false, "is append-only (chattr +a)"},
        {"append-only, an output replaced", FS_APPEND_FL, true, "is append-only (chattr +a)"},
        {"immutable, an output replaced", FS_IMMUTABLE_FL, true, "is immutable (chattr +i)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        fs::create_directory(w.dir / "kept");
        // Written before the attribute is set, since afterwards an immutable directory would take
        // no new name.
        if (c.existing) spit(w.dir / "kept" / "out.obj", "old\n");
        // Declared after the World and so destroyed before it: the flag is cleared by the time the
        // scratch directory is removed, which would otherwise fail.
        const AttributeHeld held(w.dir / "kept", c.flag);
        if (!held.held) GTEST_SKIP() << "this file system keeps no attributes (chattr) in " << w.dir.string();
        const Outcome r = w.mirror(w.path("kept/out.obj"));
        EXPECT_EQ(r.code, cli::kExitOutput) << r.err;
        EXPECT_NE(r.err.find("its directory '" + w.path("kept") + "' " + c.says), std::string::npos) << r.err;
        // The directory holds exactly what it held before the run, so no temporary was made there,
        // not even one that stayed behind because it could not be removed.
        EXPECT_EQ(namesIn(w.dir / "kept"),
                  c.existing ? std::vector<std::string>{"out.obj"} : std::vector<std::string>{});
        if (c.existing) {
            EXPECT_EQ(slurp(w.dir / "kept" / "out.obj"), "old\n");
        }
    }
}

// An output that is itself append-only or immutable cannot be renamed over:
// said before the temporary is made.
TEST(FileSafety, AnAppendOnlyOutputIsRefusedBeforeTheTemporary) {
    World w;
    spit(w.dir / "out.obj", "old\n");
    // Here the flag is on the file and its directory is an ordinary one, so the message speaks of
    // "it" and not of "its directory".
    const AttributeHeld held(w.dir / "out.obj", FS_APPEND_FL);
    if (!held.held) GTEST_SKIP() << "this file system keeps no attributes (chattr) in " << w.dir.string();
    const Outcome r = w.mirror(w.path("out.obj"));
    EXPECT_EQ(r.code, cli::kExitOutput);
    EXPECT_NE(r.err.find("it is append-only (chattr +a), so it cannot be replaced"), std::string::npos)
        << r.err;
    EXPECT_TRUE(temporariesIn(w.dir).empty());
    EXPECT_EQ(slurp(w.dir / "out.obj"), "old\n");
}

// No backup can be made (the backup directory takes no new name): the run
// goes on, and says so once, naming the directory.
TEST(FileSafety, ABackupThatCannotBeMadeIsWarnedOfOnce) {
    World w;
    fs::create_directories(w.backups());
    // The directory exists but takes no new name, so the attempt to create a backup fails while
    // the output's directory is unaffected.
    const AttributeHeld held(w.backups(), FS_IMMUTABLE_FL);
    if (!held.held) GTEST_SKIP() << "this file system keeps no attributes (chattr) in " << w.dir.string();
    // Two --face arguments, so that there is more than one step that could warn and the check for
    // a single warning means something.
    const Outcome r = w.run(
        {"mirror", w.path("cube.obj"), "-o", w.path("out.obj"), "--face", "1", "--face", "1"});
    EXPECT_EQ(r.code, cli::kExitOk) << r.err;
    const std::string warning = "parvilune: warning: no backup of the original object could be made in "
                                "C:\\Windows\\Temp (" +
                                w.backups().string() + ")";
    const size_t at = r.err.find(warning);
    EXPECT_NE(at, std::string::npos) << r.err;
    // The search starts just past the first warning, so a hit would be a second one.
    EXPECT_EQ(r.err.find("no backup", at + warning.size()), std::string::npos) << "once: " << r.err;
    EXPECT_TRUE(fs::exists(w.dir / "out.obj"));
}

// Backups made: not a word about them.
TEST(FileSafety, BackupsMadeAreNotMentioned) {
    World w;
    // Run without -q, so silence about backups is not owed to the quiet option.
    const Outcome r = w.run({"mirror", w.path("cube.obj"), "-o", w.path("out.obj"), "--face", "1"});
    EXPECT_EQ(r.code, cli::kExitOk) << r.err;
    EXPECT_EQ(r.err.find("backup"), std::string::npos) << r.err;
}

// ---- the executable, as a child process ------------------------------------------------------

std::string executable() {
    // Finds the command relative to the running test binary: from <build>/<dir>/<test> up two
    // levels, then cli/parvilune. An empty answer makes the tests below skip.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path candidate = self.parent_path().parent_path() / "cli" / "parvilune";
    return fs::exists(candidate) ? candidate.string() : "";
}

// Starts the command with the world's homes; its output and errors go to files
// in the world.
pid_t spawn(const World& w, const std::vector<std::string>& args, const std::string& log) {
    // These strings are built before the fork, and the child's argv and envp point into its copies
    // of them until execve replaces the process.
    const std::string exe = executable();
    const std::string data = "XDG_DATA_HOME=" + w.env.dataHome, cache = "XDG_CACHE_HOME=" + w.env.cacheHome;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened in the child, so the parent's own output is untouched. Standard output and errors
        // share one open file and appear in the log in the order they were written.
        const int out = ::open(w.path(log).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (::chdir(w.dir.string().c_str()) != 0) ::_exit(99);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The child's whole environment is these two variables. Settings in the tester's shell,
        // PARVILUNE_THREADS among them, do not reach it.
        char* envp[] = {const_cast<char*>(data.c_str()), const_cast<char*>(cache.c_str()), nullptr};
        ::execve(exe.c_str(), argv.data(), envp);
        ::_exit(98);
    }
    return pid;
}

// Answers the raw wait status, which callers take apart with WIFEXITED and WEXITSTATUS. It also
// reaps the child, so it can be called once per process.
int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Waits until the predicate holds or the child ends; true when it held.
bool waitUntil(pid_t child, const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked before the child is looked at, so a condition that is already met counts even if
        // the child has just ended.
        if (holds()) return true;
        int status;
        // A child found ended here is reaped as well, so after a false answer its number must not
        // be signalled or waited for again. False is also the answer when the 60 seconds run out,
        // with the child possibly still running.
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// Non-empty files named <prefix>...<suffix> in the directory.
size_t filesLike(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
    size_t found = 0;
    // Taken by file_size below, so that a file removed between the listing and the size query does
    // not throw.
    std::error_code ec;
    for (const std::string& name : namesIn(dir))
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            fs::file_size(dir / name, ec) > 0)
            ++found;
    return found;
}

// A grid of quads large enough that its mirror and its writing take a while.
void writeLargeMesh(const fs::path& file, int n = 320) {
    std::string text;
    cli::Report report;
    cli::writeMesh(fixtures::quadGrid(n), cli::Format::Ply, "large.ply", &text, &report);
    spit(file, text);
}

// Each of three processes changes a different option of the same store at once. If one of them
// saved a copy read before another's change, that change would be gone from the options shown at
// the end.
TEST(FileSafety, ParallelOptionsRunsLoseNoChange) {
    if (executable().empty()) GTEST_SKIP() << "the parvilune executable is not built";
    World w;
    fs::create_directory(w.dir / "backups");
    // Whether the runs overlap is a matter of timing, so the race is tried several times.
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Back to the defaults each time, or a value left by the trial before would hide a lost
        // change.
        ASSERT_EQ(w.run({"options", "--reset"}).code, cli::kExitOk);
        const pid_t runs[] = {spawn(w, {"options", "--selected", "on"}, "a.log"),
                              spawn(w, {"options", "--erase", "on"}, "b.log"),
                              spawn(w, {"options", "--temp-dir", "backups"}, "c.log")};
        for (pid_t pid : runs) {
            const int status = waitFor(pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const Outcome shown = w.run({"options"});
        EXPECT_NE(shown.out.find("Selected: on\nErase: on\nTempDirectory: Z:"), std::string::npos)
            << shown.out;
        // The relative "backups" was resolved against the child's working directory, which spawn
        // sets to the scratch directory.
        EXPECT_NE(shown.out.find("\\backups  (" + (w.dir / "backups").string() + ")"), std::string::npos)
            << shown.out;
    }
}

// Runs sharing one backup directory each write and delete only their own
// backups; a file that is no run's stays.
TEST(FileSafety, ParallelMirrorsShareABackupDirectory) {
    if (executable().empty()) GTEST_SKIP() << "the parvilune executable is not built";
    World w;
    writeLargeMesh(w.dir / "large.ply", 120);
    fs::create_directories(w.backups());
    // Has the "qbr" beginning and the ".TMP.cob" ending of a backup, but no run made it, so it has
    // to outlast all of them.
    spit(w.backups() / "qbr1.TMP.cob", "not the command's");
    std::vector<pid_t> runs;
    for (int i = 0; i < 10; ++i)
        runs.push_back(spawn(w,
                             {"mirror", "large.ply", "-o", "out" + std::to_string(i) + ".ply", "--face", "0",
                              "--face", "0", "-q"},
                             "run" + std::to_string(i) + ".log"));
    for (size_t i = 0; i < runs.size(); ++i) {
        const int status = waitFor(runs[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << slurp(w.dir / ("run" + std::to_string(i) + ".log"));
    }
    // The runs differ only in the name of the output, so the first result serves as the reference.
    // A run that had picked up or lost another's backup could show here as different bytes.
    const std::string first = slurp(w.dir / "out0.ply");
    EXPECT_FALSE(first.empty());
    for (int i = 1; i < 10; ++i) EXPECT_EQ(slurp(w.dir / ("out" + std::to_string(i) + ".ply")), first) << i;
    EXPECT_EQ(namesIn(w.backups()), std::vector<std::string>{"qbr1.TMP.cob"});
    EXPECT_EQ(slurp(w.backups() / "qbr1.TMP.cob"), "not the command's");
}

// A signal while the backups exist, or while the output is being written:
// the run ends as a failed run with 128 + the signal, and leaves nothing.
TEST(FileSafety, ASignalEndsTheRunAndLeavesNothing) {
    if (executable().empty()) GTEST_SKIP() << "the parvilune executable is not built";
    struct Case {
        const char* name;
        int signal;
        bool duringWrite; // else while the plug-in's backups exist
    };
    const Case cases[] = {
        {"SIGINT during the mirror", SIGINT, false},
        {"SIGTERM during the mirror", SIGTERM, false},
        {"SIGHUP during the write", SIGHUP, true},
        {"SIGTERM during the write", SIGTERM, true},
    };
    // One World for all cases. Each run is expected to leave it as it was, with the old output in
    // place, so the next case starts from the same state.
    World w;
    writeLargeMesh(w.dir / "large.ply");
    spit(w.dir / "out.obj", "the old output\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = spawn(w, {"mirror", "large.ply", "-o", "out.obj", "--face", "0", "--face", "0"},
                                  "run.log");
        // Waits for something visible on disk instead of sleeping: a non-empty temporary beside
        // the output, or a non-empty backup. The signal then arrives in the intended phase
        // whatever the speed of the machine.
        const bool reached = c.duringWrite
                                 ? waitUntil(child,
                                             [&] { return filesLike(w.dir, ".parvilune-", ".tmp") > 0; })
                                 : waitUntil(child,
                                             [&] { return filesLike(w.backups(), "qbr", ".cob") > 0; });
        // Must stop the test here, because waitUntil may already have reaped the child and its
        // number could by then belong to another process.
        ASSERT_TRUE(reached) << "the run ended before the moment to stop it: " << slurp(w.dir / "run.log");
        ::kill(child, c.signal);
        const int status = waitFor(child);
        // The process has to exit by itself and not die of the signal, so WIFEXITED holds and the
        // code is 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(slurp(w.dir / "out.obj"), "the old output\n");
        EXPECT_TRUE(temporariesIn(w.dir).empty());
        EXPECT_TRUE(namesIn(w.backups()).empty()) << namesIn(w.backups()).size();
        EXPECT_TRUE(namesIn(w.dir / "cache" / "parvilune" / "runs").empty());
    }
}

// SIGKILL cannot be caught: the next run removes what the killed one left,
// its temporary output and its backups, and nothing else.
TEST(FileSafety, TheNextRunRemovesWhatAKilledRunLeft) {
    if (executable().empty()) GTEST_SKIP() << "the parvilune executable is not built";
    World w;
    writeLargeMesh(w.dir / "large.ply");
    fs::create_directories(w.backups());
    // Counts as one match for filesLike and one name for namesIn, which is why the conditions
    // below ask for more than one.
    spit(w.backups() / "qbrFFFF.TMP.cob", "not the command's");
    for (bool duringWrite : {false, true}) {
        SCOPED_TRACE(duringWrite ? "killed while writing" : "killed while its backups exist");
        const pid_t child = spawn(w, {"mirror", "large.ply", "-o", "out.obj", "--face", "0", "--face", "0"},
                                  "run.log");
        const bool reached = duringWrite
                                 ? waitUntil(child,
                                             [&] { return filesLike(w.dir, ".parvilune-", ".tmp") > 0; })
                                 : waitUntil(child,
                                             [&] { return filesLike(w.backups(), "qbr", ".cob") > 1; });
        ASSERT_TRUE(reached) << slurp(w.dir / "run.log");
        ::kill(child, SIGKILL);
        // Reaped before the next run starts. Until then the killed process would still hold its
        // number, while the next run has to find that its owner is gone.
        waitFor(child);
        // Confirms that the kill really left something behind; otherwise the checks after the next
        // run would pass with nothing to clean up.
        if (duringWrite)
            EXPECT_FALSE(temporariesIn(w.dir).empty()) << "the kill left its temporary";
        else
            EXPECT_GT(namesIn(w.backups()).size(), 1u) << "the kill left its backups";

        // Run inside the test process on the small cube, with the same output directory and cache
        // home as the killed run, so it comes across both kinds of remains.
        EXPECT_EQ(w.mirror(w.path("out.obj")).code, cli::kExitOk);
        EXPECT_TRUE(temporariesIn(w.dir).empty());
        EXPECT_EQ(namesIn(w.backups()), std::vector<std::string>{"qbrFFFF.TMP.cob"});
        EXPECT_TRUE(namesIn(w.dir / "cache" / "parvilune" / "runs").empty());
    }
}

} // namespace
