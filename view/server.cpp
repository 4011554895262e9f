// The view's HTTP server: checks, routes, and the end of a run.
#include "server.h"

#include "exit_codes.h"
#include "page_asset.h"
#include "request_guard.h"

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>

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

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
}

void sendAnswer(httplib::Response& res, const Answer& answer) { sendJson(res, answer.status, answer.body); }

void sendError(httplib::Response& res, int status, const std::string& error) {
    sendJson(res, status, json{{"error", error}});
}

// A face number from the query: digits only, at most what an int64 holds.
bool indexParam(const httplib::Request& req, int64_t* index) {
    const std::string text = req.get_param_value("index");
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *index);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size() && *index >= 0;
}

// The JSON object of a request body; an empty body is an empty object.
bool bodyObject(const httplib::Request& req, httplib::Response& res, json* body) {
    if (req.body.empty()) {
        *body = json::object();
        return true;
    }
    *body = json::parse(req.body, nullptr, false);
    if (body->is_discarded() || !body->is_object()) {
        sendError(res, 400, "the body is not a JSON object");
        return false;
    }
    return true;
}

// A field of the body that must be a boolean when present.
bool optionalFlag(const json& body, const char* name, std::optional<bool>* out, std::string* error) {
    if (!body.contains(name)) return true;
    if (!body[name].is_boolean()) {
        *error = std::string(name) + " must be true or false";
        return false;
    }
    *out = body[name].get<bool>();
    return true;
}

// Only letters, digits, dot, dash and underscore reach a download's name.
std::string safeFileName(const std::string& name) {
    std::string safe;
    for (char c : name)
        safe += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    return safe.empty() ? "mirrored.obj" : safe;
}

void routes(httplib::Server& server, ViewSession& session, std::mutex& lock, std::atomic<bool>& quit) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        const PageAsset& page = viewPage();
        res.set_header("Content-Security-Policy", kPagePolicy);
        // from memory as it stands: a sized provider is sent without the
        // library's compression, which costs a second for this page
        res.set_content_provider(page.size, "text/html; charset=utf-8",
                                 [data = page.data](size_t offset, size_t length, httplib::DataSink& sink) {
                                     sink.write(data + offset, length);
                                     return true;
                                 });
    });
    server.Get("/api/state", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.state());
    });
    server.Get("/api/geometry", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        const std::string& bytes = session.geometry();
        if (bytes.empty()) return sendAnswer(res, {409, json{{"error", "there is no object"}}});
        res.set_content(bytes, kBinary);
    });
    server.Get("/api/face", [&](const httplib::Request& req, httplib::Response& res) {
        int64_t index;
        if (!indexParam(req, &index)) return sendError(res, 400, "index takes a face number from 0");
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.describeFace(index));
    });
    server.Get("/api/side", [&](const httplib::Request& req, httplib::Response& res) {
        int64_t index;
        if (!indexParam(req, &index)) return sendError(res, 400, "index takes a face number from 0");
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.describeSide(index));
    });
    server.Get("/api/side/faces", [&](const httplib::Request& req, httplib::Response& res) {
        int64_t index;
        if (!indexParam(req, &index)) return sendError(res, 400, "index takes a face number from 0");
        std::lock_guard<std::mutex> hold(lock);
        std::string bytes;
        if (!session.sideFaces(index, &bytes)) return sendError(res, 404, "no such face");
        res.set_content(bytes, kBinary);
    });
    server.Post("/api/pick", [&](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!bodyObject(req, res, &body)) return;
        if (!body.contains("face") || !body["face"].is_number_integer() || body["face"].get<int64_t>() < 0)
            return sendError(res, 400, "face takes a face number from 0");
        std::optional<bool> side;
        std::string error;
        if (!optionalFlag(body, "side", &side, &error)) return sendError(res, 400, error);
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.pick(body["face"].get<int64_t>(), side.value_or(false)));
    });
    server.Get("/api/options", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.options());
    });
    server.Post("/api/options", [&](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!bodyObject(req, res, &body)) return;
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
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.setOptions(selected, erase, directory));
    });
    server.Post("/api/revert", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.revert());
    });
    server.Post("/api/save", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        sendAnswer(res, session.save());
    });
    server.Get("/api/download", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> hold(lock);
        std::string bytes, name, error;
        if (!session.download(&bytes, &name, &error)) return sendError(res, 409, error);
        res.set_header("Content-Disposition", "attachment; filename=\"" + safeFileName(name) + "\"");
        res.set_content(bytes, kBinary);
    });
    server.Post("/api/quit", [&](const httplib::Request&, httplib::Response& res) {
        quit = true;
        sendJson(res, 200, json{{"quit", true}});
    });
}

// Every request: a loopback Host header naming this port, and the token.
void guard(httplib::Server& server, const std::string& token, const int& port) {
    server.set_pre_routing_handler([&token, &port](const httplib::Request& req, httplib::Response& res) {
        if (!hostAllowed(req.get_header_value("Host"), port)) {
            sendError(res, 403,
                      "this server answers only to 127.0.0.1:" + std::to_string(port) +
                          " and localhost:" + std::to_string(port));
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string given = req.has_header("X-Parvilune-Token")
                                      ? req.get_header_value("X-Parvilune-Token")
                                      : req.get_param_value("token");
        if (!tokenMatches(given, token)) {
            sendError(res, 403, "this request does not carry the run's token");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            sendError(res, res.status,
                      res.status == 413   ? "the request body is too large"
                      : res.status == 404 ? "no such thing"
                                          : "bad request");
    });
    server.set_payload_max_length(kMaxRequestBody);
    server.set_keep_alive_timeout(1);
    server.set_default_headers({{"Cache-Control", "no-store"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"}});
}

// Opens the URL in the user's browser, without waiting for it.
pid_t openInBrowser(const std::string& url) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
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

int serveView(ViewSession& session, const ServeSettings& settings, std::ostream& out, std::ostream& err) {
    const std::string token = makeToken();
    if (token.empty()) {
        err << "parvilune view: the kernel gave no random bytes for the token\n";
        session.close();
        return kExitOutput;
    }

    // Ctrl-C, SIGTERM and SIGHUP wait for the watcher below, which ends the
    // run as Quit does: blocked in every thread the server starts, taken by
    // sigtimedwait (the command's own handlers never see them)
    sigset_t stopSignals, previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

    httplib::Server server;
    std::mutex lock;
    std::atomic<bool> quit{false};
    int port = 0;
    guard(server, token, port);
    routes(server, session, lock, quit);
    port = settings.port != 0 ? (server.bind_to_port("127.0.0.1", settings.port) ? settings.port : -1)
                              : server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        err << "parvilune view: cannot listen on 127.0.0.1"
            << (settings.port != 0 ? ":" + std::to_string(settings.port) : std::string()) << "\n";
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        session.close();
        return kExitOutput;
    }

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    out << "parvilune view: " << url << "\n";
    out.flush();
    const pid_t browser = settings.open && haveDisplay() ? openInBrowser(url) : 0;

    std::atomic<bool> stopped{false};
    std::thread watcher([&] {
        const timespec tick{0, 100 * 1000 * 1000};
        while (!stopped) {
            const int signal = sigtimedwait(&stopSignals, nullptr, &tick);
            if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP || quit) {
                server.stop();
                return;
            }
        }
    });
    server.listen_after_bind();
    stopped = true;
    watcher.join();

    // the tool off (its backups go), then the scene
    {
        std::lock_guard<std::mutex> hold(lock);
        session.close();
    }
    if (browser > 0) waitpid(browser, nullptr, WNOHANG);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return session.exitCode();
}

} // namespace cli::view
