// The view's HTTP server on 127.0.0.1: requests as clients send them, bad and
// good; signals that interrupt its calls and its clients'; slow and idle
// clients that must not keep the page from being served;
// a port held by another program; a handler that runs out of memory.
#include "http_server.h"
#include "loopback_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli::view {
namespace {

using Clock = std::chrono::steady_clock;

// A socket connected to 127.0.0.1:port, or -1.
int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On success the descriptor passes to the caller, who must close it. A failed connect closes
    // it here, so a return of -1 leaves nothing open.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Loops because send may take only part of the bytes; `at` counts those already taken.
// MSG_NOSIGNAL turns a write to a connection the server has closed into an error return, where
// SIGPIPE would end the whole test program. False means the rest was not sent, which exchange
// ignores because a server may refuse and close before it has read everything.
bool sendAll(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// What the server sends until it closes or `ms` pass without a byte.
std::string readAnswer(int fd, int ms, size_t enough = SIZE_MAX) {
    std::string got;
    char buffer[65536];
    for (;;) {
        // The timeout starts afresh with each wait, so `ms` bounds the silence between two pieces,
        // not the whole answer.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        // Checked only after a whole recv, so the result may be longer than `enough`. With enough
        // = 1 the call returns whatever the first recv brought.
        if (got.size() >= enough) break;
    }
    return got;
}

int statusOf(const std::string& answer) {
    // The prefix "HTTP/1.1 " is 9 characters and the code the next 3, hence the minimum of 12:
    // "HTTP/1.1 200" gives 200. Anything shorter or different gives 0, which equals no real status
    // and so fails the comparisons.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// One whole answer to one request on a fresh connection: its status and body.
struct Exchange {
    int status = 0;
    std::string body;
};
// A failed connect gives status 0 and an empty body, the same as no answer at all. The writing
// side is shut after the request, so the server can see that nothing more will come while its
// answer can still be read. A server that kept the connection open regardless would cost a wait of
// `ms`.
Exchange exchange(int port, const std::string& request, int ms = 5000) {
    const int fd = connectTo(port);
    if (fd < 0) return {};
    sendAll(fd, request);
    ::shutdown(fd, SHUT_WR);
    const std::string answer = readAnswer(fd, ms);
    ::close(fd);
    // The body is everything after the first blank line, taken as it came: no length is checked
    // and no chunks are decoded.
    const size_t split = answer.find("\r\n\r\n");
    return {statusOf(answer), split == std::string::npos ? "" : answer.substr(split + 4)};
}

// A server whose screen wants the header "X-Key: k" and whose handler echoes
// the method, path and body; /oom runs out of memory, /stop stops it.
class ServerRun {
public:
    // The handler captures `this` and may use server_, which works because it is first called from
    // run(), after the members are built.
    explicit ServerRun(HttpLimits limits = HttpLimits{})
        : server_(
              limits,
              [](const HttpRequest& req, HttpResponse* refusal) {
                  // The pointer is tested before it is read, so a request without the header is
                  // refused like one with a wrong key.
                  const std::string* key = req.header("x-key");
                  if (key && *key == "k") return true;
                  refusal->status = 403;
                  refusal->body = "{\"error\":\"no key\"}";
                  return false;
              },
              [this](const HttpRequest& req, HttpResponse* res) {
                  if (req.path == "/oom") throw std::bad_alloc();
                  if (req.path == "/stop") server_.stop();
                  res->contentType = "text/plain";
                  // Puts each parsed part in a fixed place, so one string shows how the request
                  // was understood: "GET /a?q=1%202&r" comes back as "GET /a [] q=1 2", with the
                  // query cut from the path, the escape decoded and the body empty between the
                  // brackets.
                  res->body = req.method + " " + req.path + " [" + req.body + "] q=" + req.param("q");
              },
              {{"X-Served-By", "test"}}) {
        std::string error;
        // Port 0 lets the system choose a free port, which port() then reports, so tests need no
        // fixed number. A failure is reported with EXPECT because gtest's ASSERT macros cannot be
        // used in a constructor.
        listening_ = server_.listen(0, &error);
        EXPECT_TRUE(listening_) << error;
        if (listening_) thread_ = std::thread([this] { server_.run(-1); });
    }
    ~ServerRun() {
        // Stop comes before join, since the thread stays in run() until told to leave. When listen
        // failed no thread was started, hence the joinable test.
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return server_.port(); }
    HttpServer& server() { return server_; }
    std::thread& thread() { return thread_; } // the one that polls

private:
    HttpServer server_;
    bool listening_ = false;
    std::thread thread_;
};

// `extra` must be whole header lines, each with its own line end, because the blank line that
// closes the head follows it directly.
std::string get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: h\r\nX-Key: k\r\n" + extra + "\r\n";
}

TEST(ViewHttpServer, RequestsAsClientsSendThem) {
    ServerRun run;
    // Sixteen chunks of hex 10000 = 65536 bytes, 16 * 65536 = 1048576 in all, then the empty chunk
    // that ends the body. No single chunk line announces the full size.
    const std::string chunked1MiB = [] {
        std::string body;
        const std::string piece(64 * 1024, 'x');
        for (int i = 0; i < 16; ++i) body += "10000\r\n" + piece + "\r\n";
        return body + "0\r\n\r\n";
    }();
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* body; // the start of the answer's body, when it matters
    };
    // Stops short of the blank line, so that each case can add its own length or coding headers
    // and then close the head itself.
    const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nX-Key: k\r\n";
    // In the decoded case the size line "3;x=y" carries an extension that must not reach the body,
    // and "T: 1" after the last chunk is a trailer: "hel" and "lo" join to "hello". The huge chunk
    // size has more hex digits than 64 bits can hold, so it also checks that the number does not
    // wrap round to a small one.
    const Case cases[] = {
        {"a plain GET", get("/a?q=1%202&r"), 200, "GET /a [] q=1 2"},
        {"HTTP/1.0", "GET /a HTTP/1.0\r\nX-Key: k\r\n\r\n", 200, "GET /a"},
        {"blank lines before the request", "\r\n\r\n" + get("/b"), 200, "GET /b"},
        {"a body by its length", post + "Content-Length: 5\r\n\r\nhello", 200, "POST /p [hello]"},
        {"a chunked body, decoded",
         post + "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nT: 1\r\n\r\n", 200,
         "POST /p [hello]"},
        {"no key: refused before the body is read", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 403,
         "{\"error\":\"no key\"}"},
        {"a chunked body of 1 MiB", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked1MiB, 413, nullptr},
        {"a chunk that says it is huge", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
         400, nullptr},
        {"a length over the limit", post + "Content-Length: 65537\r\n\r\n", 413, nullptr},
        {"a length that is no number", post + "Content-Length: 5x\r\n\r\nhello", 400, nullptr},
        {"two lengths", post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nh", 400, nullptr},
        {"a length and chunks", post + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400, nullptr},
        {"another transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n", 501, nullptr},
        {"a POST without a length", post + "\r\n", 400, nullptr},
        {"a head over 16 KiB", get("/", "X-Pad: " + std::string(17000, 'p') + "\r\n"), 431, nullptr},
        {"a folded header line", get("/", "X-A: 1\r\n  2\r\n"), 400, nullptr},
        {"a request line of two words", "GET /\r\nX-Key: k\r\n\r\n", 400, nullptr},
        {"a target that is no path", "GET http://h/ HTTP/1.1\r\nX-Key: k\r\n\r\n", 400, nullptr},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nX-Key: k\r\n\r\n", 501, nullptr},
    };
    for (const Case& c : cases) {
        const Exchange e = exchange(run.port(), c.request);
        EXPECT_EQ(e.status, c.status) << c.name << ": " << e.body;
        // Compares only the start of the body, so "GET /a" also accepts "GET /a [] q=". A null
        // body leaves it unchecked.
        if (c.body) {
            EXPECT_EQ(e.body.rfind(c.body, 0), 0u) << c.name << ": " << e.body;
        }
    }
}

TEST(ViewHttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder) {
    ServerRun run;
    const int fd = connectTo(run.port());
    ASSERT_GE(fd, 0);
    // Both requests go out together, so the second can already be waiting while the first is
    // answered.
    ASSERT_TRUE(sendAll(fd, get("/one") + get("/two")));
    std::string answers;
    while (answers.find("GET /two") == std::string::npos) {
        // Asking for one byte returns after the first recv. The connection stays open, so reading
        // to the end would sit out the full 2000 ms of silence each time.
        const std::string more = readAnswer(fd, 2000, 1);
        if (more.empty()) break;
        answers += more;
    }
    EXPECT_LT(answers.find("GET /one"), answers.find("GET /two")) << answers;
    EXPECT_NE(answers.find("X-Served-By: test"), std::string::npos);
    EXPECT_NE(answers.find("Connection: keep-alive"), std::string::npos);
    // and a third on the same connection
    ASSERT_TRUE(sendAll(fd, get("/three", "Connection: close\r\n")));
    // The request asks for a close, so this read ends when the server closes and needs no
    // `enough`.
    EXPECT_NE(readAnswer(fd, 2000).find("GET /three"), std::string::npos);
    ::close(fd);
}

// The statuses of the answers in a client's bytes, each one's body sized by
// its Content-Length; a 0 where the bytes are no whole answer.
std::vector<int> statusesIn(const std::string& bytes) {
    std::vector<int> statuses;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t end = bytes.find("\r\n\r\n", at);
        const size_t length = bytes.find("Content-Length: ", at);
        // A Content-Length found beyond the end of this head belongs to a later answer, so this
        // one has no length and the next start cannot be worked out.
        if (end == std::string::npos || length == std::string::npos || length > end) {
            statuses.push_back(0);
            break;
        }
        statuses.push_back(statusOf(bytes.substr(at, 12)));
        // The 16 is the length of "Content-Length: ". stoul stops at the first character that is
        // no digit, so headers after the number do no harm. With the head ending at 60 and a
        // length of 5, the next answer starts at 60 + 4 + 5 = 69.
        at = end + 4 + std::stoul(bytes.substr(length + 16, end - length - 16));
    }
    return statuses;
}

// A signal that interrupts a call (EINTR) costs no answer: a handler installed
// without SA_RESTART, as libFuzzer's alarm is, keeps hitting the thread that
// polls (poll, accept, recv, send) and the client's own thread (its poll and
// recv), and every exchange still ends whole, within its deadline, in order.
TEST(ViewHttpServer, SignalsThatInterruptItsCallsAndTheClientsLoseNoAnswer) {
    struct sigaction interrupting {
    }, before{};
    // The handler does nothing, but it has to exist: an ignored signal interrupts no call, and the
    // default action of SIGUSR2 ends the process.
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    interrupting.sa_flags = 0; // no SA_RESTART: an interrupted call returns EINTR
    ASSERT_EQ(::sigaction(SIGUSR2, &interrupting, &before), 0);
    // Declared before the server and the storm, so it is destroyed after both, also when an ASSERT
    // leaves the test early. Putting the old action back while signals were still being sent could
    // end the process.
    struct Restore {
        struct sigaction* before;
        ~Restore() { ::sigaction(SIGUSR2, before, nullptr); }
    } restore{&before};

    ServerRun run;
    // Declared after `run`, so its thread is joined before the server's thread ends. The other
    // order could send a signal to a thread already joined, which is undefined.
    struct Storm {
        std::atomic<bool> over{false};
        std::thread thread;
        ~Storm() {
            over = true;
            if (thread.joinable()) thread.join();
        }
    } storm;
    // Both handles are taken here because pthread_self inside the lambda would name the storm's
    // own thread.
    const pthread_t client = ::pthread_self(), server = run.thread().native_handle();
    storm.thread = std::thread([&storm, client, server] {
        while (!storm.over) {
            ::pthread_kill(client, SIGUSR2);
            ::pthread_kill(server, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    const std::string post = "POST /p HTTP/1.1\r\nHost: h\r\nX-Key: k\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        {"a plain GET", get("/a"), {200}},
        {"three pipelined, the last one closing",
         get("/1") + get("/2") + get("/3", "Connection: close\r\n"),
         {200, 200, 200}},
        {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", {200}},
        {"refused by the screen after one admitted", get("/1") + "GET /2 HTTP/1.1\r\n\r\n", {200, 403}},
        {"malformed after one admitted", get("/1") + "GET /2\r\n\r\n", {200, 400}},
        {"a body of 200 KiB over the limit",
         post + "Content-Length: 204800\r\n\r\n" + std::string(204800, 'b'),
         {413}},
    };
    // until both threads were surely interrupted many times, and at least a while
    int interrupted = 0, rounds = 0;
    const Clock::time_point start = Clock::now();
    // Runs at least 20 rounds, then goes on until 100 interruptions are counted or 20 seconds have
    // passed. After 20 rounds with 40 interruptions in 5 seconds, for example, it continues. Only
    // the client's interruptions can be counted.
    while (rounds < 20 || (interrupted < 100 && Clock::now() - start < std::chrono::seconds(20))) {
        ++rounds;
        for (const Case& c : cases) {
            const testsupport::LoopbackExchange got = testsupport::loopbackExchange(
                run.port(), c.request.data(), c.request.size(), 5000);
            interrupted += got.interrupted;
            ASSERT_TRUE(got.ok) << c.name << " (round " << rounds << "): " << got.failure;
            ASSERT_EQ(statusesIn(got.answer), c.statuses)
                << c.name << " (round " << rounds << "): " << got.answer;
        }
    }
    // Without this the test could pass although no signal ever landed in a call.
    EXPECT_GT(interrupted, 0) << "no call of the client was interrupted in " << rounds << " rounds";
}

TEST(ViewHttpServer, SlowAndIdleClientsDoNotKeepTheRealOnesWaiting) {
    ServerRun run;
    // 200 idle connections (more than the server holds) and 14 that send
    // their heads a byte at a time
    std::vector<int> idle, slow;
    for (int i = 0; i < 200; ++i) idle.push_back(connectTo(run.port()));
    for (int i = 0; i < 14; ++i) {
        slow.push_back(connectTo(run.port()));
        sendAll(slow.back(), "GET / HTTP/1.1\r\n");
    }
    const auto until = Clock::now() + std::chrono::milliseconds(3000);
    int answered = 0, late = 0;
    size_t step = 0;
    while (Clock::now() < until) {
        // The text is 12 characters long, so step % 12 goes round it without reaching the
        // terminating zero: step 12 sends 'X' again. Each round of 12 completes one more header
        // line but never the blank line that would end the head. Once the server has closed,
        // sendAll merely returns false.
        for (int fd : slow) sendAll(fd, std::string(1, "Xx-Slow: 1\r\n"[step % 12]));
        ++step;
        // a real request, answered within the second
        const Exchange e = exchange(run.port(), get("/page"), 1000);
        // Any status but 200 counts as late, including the 0 of a timeout or a refused connection.
        ++(e.status == 200 ? answered : late);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(late, 0);
    // the slow heads ran out of time: the server closed them
    size_t closed = 0;
    for (int fd : slow) {
        char c;
        pollfd p{fd, POLLIN, 0};
        // Looks without waiting. A recv of 0 is an orderly close and a negative one a reset; a
        // byte of answer still unread would not count as closed.
        if (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) ++closed;
    }
    EXPECT_EQ(closed, slow.size());
    // 214 connections were opened besides the real requests, so this shows that the limit held
    // under pressure.
    EXPECT_LE(run.server().connections(), HttpLimits{}.maxConnections);
    for (int fd : idle)
        if (fd >= 0) ::close(fd);
    for (int fd : slow)
        if (fd >= 0) ::close(fd);
}

TEST(ViewHttpServer, AHandlerOutOfMemoryGets503AndTheServerGoesOn) {
    ServerRun run;
    const Exchange failed = exchange(run.port(), get("/oom"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_NE(failed.body.find("out of memory"), std::string::npos) << failed.body;
    // A fresh connection proves that the polling thread survived; an exception leaving a thread's
    // function would have ended the program.
    EXPECT_EQ(exchange(run.port(), get("/after")).status, 200);
}

TEST(ViewHttpServer, StopFromAHandlerStillSendsItsAnswer) {
    // The handler refers to `server` inside its own initialiser, which is fine because it runs
    // only once run() is called. The screen admits everyone, so the request needs no key.
    HttpServer server(
        HttpLimits{}, [](const HttpRequest&, HttpResponse*) { return true; },
        [&server](const HttpRequest&, HttpResponse* res) {
            server.stop();
            res->body = "{\"quit\":true}";
        },
        {});
    std::string error;
    ASSERT_TRUE(server.listen(0, &error)) << error;
    // Here the roles are swapped: the server runs on the test's thread and the client on another.
    // The client may connect before run() starts, since a listening socket queues connections.
    std::thread client([port = server.port()] {
        const Exchange e = exchange(port, "POST /quit HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.body, "{\"quit\":true}");
    });
    EXPECT_EQ(server.run(-1), 0);
    client.join();
}

TEST(ViewHttpServer, APortHeldByAnyoneIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        in_addr_t address;
    };
    const Case cases[] = {{"a listener on 127.0.0.1", htonl(INADDR_LOOPBACK)},
                          {"a listener on every address", htonl(INADDR_ANY)}};
    for (const Case& c : cases) {
        const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        // The port is left at 0, so bind picks a free one; getsockname then writes the real number
        // into `address`, and that is the port the server is asked to take.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = c.address;
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << c.name;
        ASSERT_EQ(::listen(holder, 4), 0);
        socklen_t size = sizeof address;
        ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
        const int port = ntohs(address.sin_port);
        HttpServer server(
            HttpLimits{}, [](const HttpRequest&, HttpResponse*) { return true; },
            [](const HttpRequest&, HttpResponse*) {}, {});
        std::string error;
        EXPECT_FALSE(server.listen(port, &error)) << c.name;
        EXPECT_EQ(error, "port " + std::to_string(port) + " is in use by another program") << c.name;
        ::close(holder);
    }
    // and one held by another server of ours
    ServerRun first;
    HttpServer second(
        HttpLimits{}, [](const HttpRequest&, HttpResponse*) { return true; },
        [](const HttpRequest&, HttpResponse*) {}, {});
    std::string error;
    // The port is held by a running server of the same class; only the refusal is checked here,
    // not its wording.
    EXPECT_FALSE(second.listen(first.port(), &error));
}

} // namespace
} // namespace cli::view
