// A small HTTP/1.1 server for the view: one thread polls every connection and
// reads each request's head and body itself, with deadlines for the whole
// head and body (not per read) and a bound on the connections held, so that
// slow or idle clients cost a file descriptor each and never a worker; a
// request is screened (token, Host, Origin) as soon as its head is in, before
// its body is read; handlers run one at a time on a thread of their own.
#ifndef PARVILUNE_CLI_VIEW_HTTP_SERVER_H
#define PARVILUNE_CLI_VIEW_HTTP_SERVER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cli::view {

struct HttpRequest {
    std::string method, target, path, query;                  // target = path [? query]
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;                                         // chunked bodies decoded

    // The first header of that name (lower case), or null.
    const std::string* header(const char* lowerName) const;
    // The query parameter, percent-decoded; empty when absent.
    std::string param(const std::string& name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // a body shared with its owner instead (the page, a geometry buffer)
    std::shared_ptr<const std::string> shared;
    const char* fixed = nullptr; // or bytes that outlive the server
    size_t fixedSize = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false; // close the connection after this answer
};

struct HttpLimits {
    size_t maxHead = 16 * 1024;  // request line and headers
    size_t maxBody = 64 * 1024;  // after chunked decoding
    int headMs = 2000;           // a request's head in full, from its first byte or the connection's start
    int bodyMs = 5000;           // its body in full, from the end of the head
    int idleMs = 5000;           // between requests on a connection whose requests were admitted
    int writeMs = 10000;         // an answer's bytes: at most this long without progress
    size_t maxConnections = 128; // beyond: the oldest never admitted one goes
};

// Runs on the poll thread once a request's head is in. True admits the
// request (its body is read, then the handler answers); false answers with
// *refusal and closes the connection.
using HttpScreen = std::function<bool(const HttpRequest&, HttpResponse* refusal)>;
// Runs on the handler thread; exceptions it lets out become a 500 (a
// bad_alloc a 503) and the server goes on.
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse*)>;

class HttpServer {
public:
    HttpServer(HttpLimits limits, HttpScreen screen, HttpHandler handler,
               std::vector<std::pair<std::string, std::string>> defaultHeaders);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    ~HttpServer();

    // Binds and listens on 127.0.0.1:port (0: a free one), refusing a port
    // that any other socket holds. False with the reason.
    bool listen(int port, std::string* error);
    int port() const { return port_; }

    // Serves until stop(), or until a signal can be read from signalFd
    // (a signalfd, -1 for none): then answers that signal's number, else 0.
    // Answers already being written are finished first, for a short while.
    int run(int signalFd);
    // From any thread, also a handler (the answer in progress is still sent).
    void stop();

    // Connections open now (for tests).
    size_t connections() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

} // namespace cli::view

#endif
