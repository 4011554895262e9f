// The view's HTTP server: checks, routes, and the end of a run.
#include "server.h"

#include "api_values.h"

#include "exit_codes.h"
#include "page_asset.h"
#include "http_server.h"
#include "interrupt.h"
#include "request_guard.h"


#include <atomic>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <cstdlib>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

// Puts one ViewSession behind the local HTTP server. serveView makes the token, builds the server
// around two callbacks, listens, prints the URL and then blocks in run() until a stop. screen
// judges a request by its head on the poll thread; route then turns method and path into a session
// call on the handler thread and fills the response with JSON or bytes. The session is closed
// after run() has returned. The caller's StopSignals must already have the signals blocked,
// because serveView reads them through a signalfd made from that set.
extern char** environ;

namespace cli::view {
namespace {

using nlohmann::json;

const char* const kJson = "application/json";
const char* const kBinary = "application/octet-stream";
// The page is one file with its script and style inline; it talks to this
// server only.
const char* const kPagePolicy = "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                                "connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; "
                                "form-action 'none'; frame-ancestors 'none'";

void sendJson(HttpResponse& res, int status, const json& body) {
    res.status = status;
    res.contentType = kJson;
    // Texts here can hold file names in any encoding. With the replace handler, bytes that are not
    // UTF-8 become the replacement character; the default handler would throw.
    res.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendAnswer(HttpResponse& res, const Answer& answer) { sendJson(res, answer.status, answer.body); }

void sendError(HttpResponse& res, int status, const std::string& error) {
    sendJson(res, status, json{{"error", error}});
}

// A number from 0 in the query's index.
bool indexParam(const HttpRequest& req, int64_t* index) { return indexValue(req.param("index"), index); }

// The JSON object of a request body, or the 400 sent.
bool bodyObject(const HttpRequest& req, HttpResponse& res, json* body) {
    std::string error;
    if (objectBody(req.body, body, &error)) return true;
    sendError(res, 400, error);
    return false;
}

// Only letters, digits, dot, dash and underscore reach a download's name.
std::string safeFileName(const std::string& name) {
    // Characters are replaced one by one, so "my cube.obj" becomes "my_cube.obj", and no quote or
    // line break can end the quoted file name in the header early.
    std::string safe;
    for (char c : name)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return safe.empty() ? "mirrored.obj" : safe;
}

// What the handler needs of serveView's locals. The server pointer is filled in afterwards, since
// the handler that refers to this struct is passed to the server's constructor.
struct Served {
    ViewSession& session;
    std::atomic<bool>& quit;
    HttpServer* server = nullptr;
};

void servePage(HttpResponse& res) {
    const PageAsset& page = viewPage();
    res.contentType = "text/html; charset=utf-8";
    res.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    // The response points at the asset's bytes, so the page is not copied for a request.
    res.fixed = page.data;
    res.fixedSize = page.size;
}

// One request, on the handler thread (one at a time: the session needs no lock).
void route(Served& served, const HttpRequest& req, HttpResponse& res) {
    ViewSession& session = served.session;
    const std::string& path = req.path;
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (path == "/" && get) return servePage(res);
    if (get && path == "/api/state") return sendAnswer(res, session.state());
    if (get && path == "/api/geometry") {
        // The response shares ownership of the buffer: a later pick may replace the session's
        // geometry while this one is still being written.
        std::shared_ptr<const std::string> bytes = session.geometry();
        if (!bytes) return sendAnswer(res, {409, json{{"error", "there is no object"}}});
        res.contentType = kBinary;
        res.shared = std::move(bytes);
        return;
    }
    if (get && (path == "/api/face" || path == "/api/side" || path == "/api/side/faces")) {
        int64_t index;
        if (!indexParam(req, &index)) return sendError(res, 400, "index takes a face number from 0");
        if (path == "/api/face") return sendAnswer(res, session.describeFace(index));
        if (path == "/api/side") return sendAnswer(res, session.describeSide(index));
        std::string bytes;
        if (!session.sideFaces(index, &bytes)) return sendError(res, 404, "no such face");
        res.contentType = kBinary;
        res.body = std::move(bytes);
        return;
    }
    if (get && path == "/api/plane") {
        int axis = -1;
        float value = 0;
        std::string error;
        if (!planeQuery(req.param("axis"), req.param("value"), &axis, &value, &error))
            return sendError(res, 400, error);
        return sendAnswer(res, session.describePlane(axis, value));
    }
    if (get && path == "/api/texture") {
        int64_t index;
        if (!indexParam(req, &index)) return sendError(res, 400, "index takes a texture number from 0");
        std::string bytes, type, error;
        // texture() sets the status along with the error: 404 for no such texture, 403 for a file
        // not read, 415 for data that is no image.
        int status = 0;
        if (!session.texture(index, &bytes, &type, &status, &error)) return sendError(res, status, error);
        res.contentType = type;
        res.body = std::move(bytes);
        return;
    }
    if (post && path == "/api/pick") {
        json body;
        // On false the 400 is already in res, so there is nothing left to send.
        if (!bodyObject(req, res, &body)) return;
        PickCall call;
        std::string error;
        if (!pickBody(body, &call, &error)) return sendError(res, 400, error);
        return sendAnswer(res, call.byPlane ? session.pickPlane(call.axis, call.value)
                                            : session.pick(call.face, call.side));
    }
    if (get && path == "/api/options") return sendAnswer(res, session.options());
    if (post && path == "/api/options") {
        json body;
        if (!bodyObject(req, res, &body)) return;
        // A field missing from the body stays nullopt, which is different from false or an empty
        // directory.
        std::optional<bool> selected, erase;
        std::optional<std::string> directory;
        std::string error;
        if (!optionalFlag(body, "selected", &selected, &error) ||
            !optionalFlag(body, "erase", &erase, &error))
            return sendError(res, 400, error);
        if (body.contains("tempDirectory")) {
            if (!body["tempDirectory"].is_string())
                return sendError(res, 400, "tempDirectory must be a string");
            directory = body["tempDirectory"].get<std::string>();
        }
        return sendAnswer(res, session.setOptions(selected, erase, directory));
    }
    if (post && path == "/api/undo") return sendAnswer(res, session.undo());
    if (post && path == "/api/redo") return sendAnswer(res, session.redo());
    if (post && path == "/api/revert") return sendAnswer(res, session.revert());
    if (post && path == "/api/save") return sendAnswer(res, session.save());
    if (get && path == "/api/download") {
        // ?format=F: a --format name; without it the input's format
        Format format = Format::Unknown;
        // param() gives an empty string for an absent parameter, so "?format=" means the same as
        // no format at all.
        const std::string named = req.param("format");
        if (!named.empty()) {
            format = formatFromName(named);
            if (format == Format::Unknown)
                return sendError(res, 400, "unknown format '" + named + "': " + formatNameList());
        }
        std::string bytes, name, error;
        std::vector<std::string> warnings;
        if (!session.download(&bytes, &name, &error, format, &warnings)) return sendError(res, 409, error);
        res.headers.emplace_back("Content-Disposition",
                                 "attachment; filename=\"" + safeFileName(name) + "\"");
        // what the format could not keep, as JSON in ASCII
        if (!warnings.empty())
            res.headers.emplace_back("X-Parvilune-Warnings", json(warnings).dump(-1, ' ', true));
        res.contentType = kBinary;
        res.body = std::move(bytes);
        return;
    }
    if (post && path == "/api/quit") {
        served.quit = true;
        // stop() may come before the answer is filled in: the server still sends the answer in
        // progress.
        served.server->stop();
        return sendJson(res, 200, json{{"quit", true}});
    }
    // Reached when no route took the request. POST on "/" gets 405 with "not with POST", while GET
    // on "/favicon.ico" gets 404.
    const bool known = path == "/" || path.rfind("/api/", 0) == 0;
    sendError(res, known ? 405 : 404, known ? "not with " + req.method : "no such thing");
}

// Before the body is read: the Host, the token, the Origin, and a JSON type
// for a body.
bool screen(const HttpRequest& req, HttpResponse* refusal, const std::string& token, int port) {
    const std::string* host = req.header("host");
    if (!host || !hostAllowed(*host, port)) {
        sendError(*refusal, 403,
                  "this server answers only to 127.0.0.1:" + std::to_string(port) +
                      " and localhost:" + std::to_string(port));
        return false;
    }
    // The header wins when it is present: a wrong one is not made good by a right token in the
    // query. The query serves the first load of the page, where the browser follows a URL and
    // cannot add a header.
    const std::string* header = req.header("x-parvilune-token");
    if (!tokenMatches(header ? *header : req.param("token"), token)) {
        sendError(*refusal, 403, "this request does not carry the run's token");
        return false;
    }
    // A missing Origin passes, as browsers leave it out of plain navigation and other clients need
    // not send it; the token has been checked by then.
    const std::string* origin = req.header("origin");
    if (origin && !originAllowed(*origin, port)) {
        sendError(*refusal, 403, "this server answers only its own page, not one from " + *origin);
        return false;
    }
    const std::string* length = req.header("content-length");
    // A chunked body has no length in the head, so Transfer-Encoding alone counts as a body. A
    // POST with Content-Length 0, as for undo or save, needs no Content-Type.
    const bool hasBody = req.header("transfer-encoding") || (length && *length != "0");
    const std::string* type = req.header("content-type");
    if (hasBody && (!type || !isJsonType(*type))) {
        sendError(*refusal, 415, "a request body must be JSON (Content-Type: application/json)");
        return false;
    }
    return true;
}

// The browser gets a file of the user's own that sends it on to the page, so
// that the token is on no command line: in a directory made for it under
// $XDG_RUNTIME_DIR (or $TMPDIR, /tmp), mode 0600, removed at the end.
struct OpenerFile {
    // Empty strings and slot -1 mean that there is nothing to remove; slot is what
    // removeOnInterrupt returned for the file.
    std::string dir, file;
    int slot = -1;

    bool make(const std::string& url) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const char* temp = std::getenv("TMPDIR");
        // A variable that is set but empty counts as unset, so the order is XDG_RUNTIME_DIR,
        // TMPDIR, /tmp.
        std::string base = runtime && *runtime ? runtime : temp && *temp ? temp : "/tmp";
        std::string pattern = base + "/parvilune-view-XXXXXX";
        // mkdtemp writes the chosen name over the six X's in place and makes the directory with
        // mode 0700. dir is set only after it succeeds, so remove() leaves alone a directory that
        // was not made here.
        if (!::mkdtemp(pattern.data())) return false;
        dir = pattern;
        file = dir + "/open.html";
        // O_EXCL makes the open fail if the name exists already, so the token is written only to a
        // file created by this call.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            remove();
            return false;
        }
        // Registered before the page is written, so the file is already known to the interrupt
        // clean-up when the token goes into it.
        slot = removeOnInterrupt(file);
        // The URL goes into the attributes unescaped: it is a fixed address, a decimal port and a
        // token of hex digits. The link is there for a browser that does not follow the refresh.
        const std::string page =
            "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
            "<meta http-equiv=\"refresh\" content=\"0;url=" +
            url +
            "\">"
            "<title>Parvilune</title><a href=\"" +
            url + "\">Parvilune</a>\n";
        // A short write counts as a failure, since half a page could hold a cut URL.
        const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
        ::close(fd);
        if (!written) remove();
        return written;
    }
    void remove() {
        // The file goes first because rmdir takes only an empty directory, and its slot is given
        // back after the unlink. Clearing the fields makes a second call, such as the
        // destructor's, do nothing.
        if (!file.empty()) ::unlink(file.c_str());
        if (slot >= 0) keepOnInterrupt(slot);
        if (!dir.empty()) ::rmdir(dir.c_str());
        file.clear();
        dir.clear();
        slot = -1;
    }
    ~OpenerFile() { remove(); }
};

// Opens the file in the user's browser, without waiting for it.
pid_t openInBrowser(const std::string& file) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The browser's input and output go to /dev/null, which keeps its messages out of the
    // terminal.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the signal mask, and StopSignals has SIGINT, SIGTERM, SIGHUP and SIGPIPE
    // blocked here. Without the empty mask the browser would start with them blocked as well.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = "xdg-open";
    std::string argument = file;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, 0 for success. A failure becomes pid 0, which
    // serveView takes as no child to reap.
    if (posix_spawnp(&pid, "xdg-open", &files, &attributes, argv, environ) != 0) pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

bool haveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

} // namespace

StopSignals::StopSignals() {
    sigemptyset(&set_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set_, signal);
    // Blocked signals stay pending instead of ending the process. The old mask is kept for the
    // destructor.
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
}

StopSignals::~StopSignals() {
    // what came after the server stopped is not delivered on the way out
    const timespec now{0, 0};
    // The zero timeout makes this a poll that takes one pending signal per turn and ends when none
    // is left. It has to run before the old mask is restored, because unblocking would deliver
    // what is still pending.
    while (sigtimedwait(&set_, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int serveView(ViewSession& session, const ServeSettings& settings, const StopSignals& signals,
              std::ostream& out, std::ostream& err) {
    const std::string token = makeToken();
    if (token.empty()) {
        err << "parvilune view: the kernel gave no random bytes for the token\n";
        session.close();
        return kExitOutput;
    }

    std::atomic<bool> quit{false};
    Served served{session, quit};
    // The screen captures port by reference: with settings.port 0 the number is known only after
    // listen(), and it is set below before run() serves anything. token, served and port are
    // declared ahead of the server and so outlive it.
    int port = 0;
    HttpServer server(
        HttpLimits{},
        [&](const HttpRequest& req, HttpResponse* refusal) { return screen(req, refusal, token, port); },
        [&](const HttpRequest& req, HttpResponse* res) { route(served, req, *res); },
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"},
         {"Cross-Origin-Resource-Policy", "same-origin"}});
    served.server = &server;
    std::string problem;
    if (!server.listen(settings.port, &problem)) {
        err << "parvilune view: cannot listen on 127.0.0.1"
            << (settings.port != 0 ? ":" + std::to_string(settings.port) : std::string()) << ": " << problem
            << "\n";
        session.close();
        return kExitOutput;
    }
    port = server.port();

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    out << "parvilune view: " << url << "\n";
    // Flushed at once, because run() blocks next and a program reading the line through a pipe
    // would wait for it.
    out.flush();
    // Lives until serveView returns, so the file stays in place while the browser starts up.
    OpenerFile opener;
    pid_t browser = 0;
    if (settings.open && haveDisplay()) {
        if (opener.make(url))
            browser = openInBrowser(opener.file);
        else
            err << "parvilune view: could not write the file that opens the page; open the URL above\n";
    }

    // SIGPIPE stays blocked and ignored: a reader of stderr that went away stops nothing
    sigset_t stops = signals.set();
    sigdelset(&stops, SIGPIPE);
    // A signalfd receives only signals that are blocked, which is why StopSignals must exist
    // before. If this fails, run() gets -1 for no descriptor and the page's Quit still ends it.
    const int signalFd = signalfd(-1, &stops, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd < 0)
        err << "parvilune view: signals cannot reach the server (" << std::strerror(errno) << "): use Quit\n";
    const int signal = server.run(signalFd);
    if (signalFd >= 0) ::close(signalFd);

    // the tool off (its backups go), then the scene
    const size_t unsaved = session.unsavedPicks();
    session.close();
    // signal is 0 after Quit, so the unsaved picks are reported only when a signal ended the run.
    if (signal != 0 && unsaved > 0)
        err << "parvilune view: stopped by " << (signal == SIGINT ? "Ctrl-C" : strsignal(signal)) << ": "
            << unsaved << (unsaved == 1 ? " pick was" : " picks were") << " not saved\n";
    // Reaps the opener if it has ended; WNOHANG keeps a browser that is still running from holding
    // up the exit.
    if (browser > 0) waitpid(browser, nullptr, WNOHANG);
    return session.exitCode();
}

} // namespace cli::view
