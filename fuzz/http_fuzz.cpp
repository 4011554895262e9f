// Arbitrary bytes sent to the view's HTTP server on 127.0.0.1, the client's
// side closed after them: every answer must be a whole HTTP/1.1 answer of a
// known status, a body the handler saw must be within the limit, the
// handler must see only requests the screen admitted, and the server must
// still answer a plain request afterwards.
#include "http_server.h"
#include "loopback_client.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using cli::view::HttpLimits;
using cli::view::HttpRequest;
using cli::view::HttpResponse;
using cli::view::HttpServer;

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "http_fuzz: %s %s\n", what, detail.c_str());
    std::abort();
}

HttpLimits limits() {
    HttpLimits l;
    l.maxBody = 4096;
    l.maxHead = 2048;
    l.headMs = 500;
    l.bodyMs = 500;
    l.idleMs = 500;
    return l;
}

// One server for the whole run, stopped when the process ends.
struct Served {
    HttpServer server{limits(),
                      [](const HttpRequest& req, HttpResponse* refusal) {
                          if (req.header("x-refuse")) {
                              refusal->status = 403;
                              refusal->body = "{}";
                              return false;
                          }
                          return true;
                      },
                      [](const HttpRequest& req, HttpResponse* res) {
                          if (req.header("x-refuse")) fail("the handler saw a refused request");
                          if (req.body.size() > limits().maxBody)
                              fail("a body over the limit reached the handler");
                          res->contentType = "text/plain";
                          res->body = req.method + " " + req.path;
                      },
                      {}};
    std::thread thread;
    int port = 0;

    Served() {
        std::string error;
        if (!server.listen(0, &error)) fail("cannot listen:", error);
        port = server.port();
        thread = std::thread([this] { server.run(-1); });
    }
    ~Served() {
        server.stop();
        thread.join();
    }
};

Served& served() {
    static Served s;
    return s;
}

// Sends the bytes, closes the sending side, and reads until the server
// closes. The wait rides out libFuzzer's own -timeout alarm (a SIGALRM that
// interrupts this thread's calls every few seconds); a busy machine may keep
// the server's thread from its deadlines a while, and libFuzzer's limit for
// one input is 10 s.
std::string exchange(const uint8_t* data, size_t size) {
    const testsupport::LoopbackExchange got = testsupport::loopbackExchange(served().port, data, size, 8000);
    if (!got.ok) fail(got.failure.c_str());
    return got.answer;
}

// Every answer in the bytes: a status line of a known status, headers, and
// as many body bytes as Content-Length says.
void checkAnswers(const std::string& got) {
    size_t at = 0;
    while (at < got.size()) {
        if (got.compare(at, 9, "HTTP/1.1 ") != 0) fail("not an answer:", got.substr(at, 40));
        const int status = std::atoi(got.c_str() + at + 9);
        if (status == 100) { // before a body the client said it would wait to send
            const size_t end = got.find("\r\n\r\n", at);
            if (end == std::string::npos) fail("a 100 Continue is cut");
            at = end + 4;
            continue;
        }
        static const int kKnown[] = {200, 400, 403, 413, 431, 501, 503};
        bool known = false;
        for (int k : kKnown) known |= k == status;
        if (!known) fail("unexpected status", std::to_string(status));
        const size_t end = got.find("\r\n\r\n", at);
        if (end == std::string::npos) fail("an answer's head is cut");
        const size_t length = got.find("Content-Length: ", at);
        if (length == std::string::npos || length > end) fail("an answer without Content-Length");
        const size_t body = std::strtoul(got.c_str() + length + 16, nullptr, 10);
        if (end + 4 + body > got.size()) fail("an answer's body is cut");
        at = end + 4 + body;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkAnswers(exchange(data, size));
    // and it goes on serving
    static const char kPlain[] = "GET /still HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const std::string after = exchange(reinterpret_cast<const uint8_t*>(kPlain), sizeof kPlain - 1);
    if (after.find("GET /still") == std::string::npos)
        fail("no answer after the input:", after.substr(0, 60));
    return 0;
}
