// The view's HTTP server: a poll loop that owns the sockets and a handler
// thread that answers admitted requests one at a time.
#include "http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace cli::view {
namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The size of the stack buffer that readSome receives into, and also the slack it grants above the
// head and body limits before it stops to let the input be parsed.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxChunkLine = 1024; // a chunk's size line with its extensions
constexpr size_t kMaxTrailer = 4096;   // the trailer fields after the last chunk
constexpr int kLingerMs = 2000;        // reading what a refused client still sends
// 8 MiB. A lingering connection is closed by whichever comes first, this many dropped bytes or
// kLingerMs.
constexpr size_t kMaxLingerBytes = 8 << 20;
// Bounds the wait for answers being written. A handler that is still running is waited for beyond
// it.
constexpr int kDrainMs = 1000; // answers finished after a stop

// Answers made without memory: what a handler that ran out of it gets.
const char kOutOfMemory[] = "{\"error\":\"the server ran out of memory answering this request; "
                            "nothing was changed, and it goes on serving\"}";
// Both texts are arrays, not pointers, so that sizeof gives their length. The callers take off one
// for the terminating zero.
const char kHandlerFailed[] = "{\"error\":\"the server failed answering this request\"}";

// A status without a case still goes out with its number, under the phrase "Unknown". A handler
// that starts to use a new status needs a case here for a proper phrase.
const char* reasonOf(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Unknown";
    }
}

// Changes ASCII letters only, whatever the locale, and leaves bytes from 0x80 up as they are.
// Header names are stored in this form, and header values pass through it before they are
// compared.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isTokenChar(char c) {
    // isalnum is undefined for negative values, which a signed char holds for bytes from 0x80 up,
    // hence the cast.
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// The value of one hex digit in either case, or -1 for any other character, which callers must
// test before they do arithmetic with it.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value of a query, not a whole query: a decoded "&" or "=" could no longer be
// told from a separator. For "%41" at the start, 4 * 16 + 1 gives 65, an "A", and i moves on past
// both digits. An escape that is cut short or has a wrong digit is kept as plain text, so "%zz"
// stays "%zz".
std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The request line and header fields; false with the status to answer.
bool parseHead(const std::string& head, HttpRequest* req, int* status) {
    *status = 400;
    size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces must divide the line into method, target and version. A third one, or a
    // missing version, is malformed.
    if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return false;
    req->method = line.substr(0, sp1);
    req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);
    if (req->method.empty() || !std::all_of(req->method.begin(), req->method.end(), isTokenChar))
        return false;
    // A version of another HTTP, such as "HTTP/2.0", gets 501, while text that is no HTTP version
    // at all keeps the 400 set at the start. beginRequest picks its error text by that difference.
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        *status = version.rfind("HTTP/", 0) == 0 ? 501 : 400;
        return false;
    }
    // Only targets that begin with a slash are taken, so "*" and full URLs are refused.
    if (req->target.empty() || req->target[0] != '/') return false;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would fail
    // this test as control characters.
    for (char c : req->target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    // Path and query are stored as they were sent, escapes included. param decodes the query only
    // after splitting it, and a handler that compares paths sees the raw form.
    const size_t q = req->target.find('?');
    req->path = req->target.substr(0, q);
    req->query = q == std::string::npos ? "" : req->target.substr(q + 1);
    req->headers.clear();
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        const std::string field = head.substr(at, end - at);
        at = end + 2;
        if (field.empty()) break;
        const size_t colon = field.find(':');
        // no folded lines, no space before the colon
        if (colon == std::string::npos || colon == 0 || field[0] == ' ' || field[0] == '\t') return false;
        const std::string name = field.substr(0, colon);
        // This also enforces the rule about a space before the colon, since a space is no token
        // character.
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false;
        const std::string value = trimmed(field.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
        // Repeated fields stay separate entries in the order they came. beginRequest relies on
        // that to count Content-Length fields.
        req->headers.emplace_back(lower(name), value);
    }
    return true;
}

} // namespace

// The name must be given in lower case, because stored names are lower case and the comparison is
// exact. The first of several equal fields is returned, or null if there is none. The pointer
// leads into headers and is good only until that list changes or the request is replaced.
const std::string* HttpRequest::header(const char* lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return &value;
    return nullptr;
}

// Splits at "&" first and decodes afterwards, so with the query "a=1&b=x%26y" the name "b" yields
// "x&y". The first match wins. A missing name and one without a value both give an empty string,
// so callers can't tell them apart.
std::string HttpRequest::param(const std::string& name) const {
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (percentDecoded(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? "" : percentDecoded(pair.substr(eq + 1));
        at = end + 1;
    }
    return "";
}

// ---- connections ---------------------------------------------------------------------

struct Connection {
    // The usual way is Head, Body, Handling, Writing, then back to Head when the connection is
    // kept or on to Lingering when it is not. A refusal jumps from Head or Body straight to
    // Writing. During Handling the request and response belong to the handler thread, and the loop
    // neither reads the socket nor applies the deadline.
    enum class Phase { Head, Body, Handling, Writing, Lingering };
    // Set to -1 on closing, because others may still hold a pointer to the connection after it has
    // left the map.
    int fd = -1;
    uint64_t id = 0;
    Phase phase = Phase::Head;
    bool admitted = false; // some request on it passed the screen
    bool started = false;  // the current request's first byte has come
    // What it limits depends on the phase: a head, a whole body, a stalled write, idling or
    // lingering. Each change of phase that needs a new limit must set it.
    Clock::time_point deadline;
    std::string in;
    size_t scanned = 0; // of in, searched for the end of the head
    HttpRequest request;
    // the body
    bool chunked = false;
    size_t length = 0;
    // Where readBody resumes in a chunked body. Size, Data and DataEnd repeat for each chunk, and
    // a chunk of size zero leads to Trailer, which ends the body.
    enum class Chunk { Size, Data, DataEnd, Trailer } chunk = Chunk::Size;
    size_t chunkLeft = 0;
    size_t trailerBytes = 0;
    bool keepAlive = true;
    // the answer
    HttpResponse response;
    std::string head;
    size_t written = 0; // of head + body
    size_t lingered = 0;
};

// The thread inside run owns the connections map and the sockets, and uses them without a lock.
// The member named lock guards the two rings with their counters, handling and workerStop.
// countLock guards openCount alone, and stopping is atomic so that another thread can set it.
struct HttpServer::Impl {
    HttpLimits limits;
    HttpScreen screen;
    HttpHandler handler;
    std::vector<std::pair<std::string, std::string>> defaultHeaders;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    // Ids only grow and are not reused, so the map's order is the order of arrival and a stale id
    // can't find a newer connection.
    uint64_t nextId = 1;
    std::map<uint64_t, std::shared_ptr<Connection>> connections;
    mutable std::mutex countLock;
    size_t openCount = 0;

    // the handler thread's queue, and its answers; the rings are made once
    // with room for every connection, so that handing on never allocates
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::shared_ptr<Connection>> todo, done;
    size_t todoHead = 0, todoSize = 0, doneHead = 0, doneSize = 0;
    bool handling = false;
    bool workerStop = false;
    std::thread worker;

    // Takes no locks, so the handler thread must have ended first, which ~HttpServer sees to.
    // After a completed run only wakeFd is left to close here.
    ~Impl() {
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
        for (auto& [id, c] : connections)
            if (c->fd >= 0) ::close(c->fd);
    }

    // Makes wakeFd readable so that poll returns. Several wakes before the loop reads add up in
    // the counter and are cleared by one read. The result can be ignored: a nonblocking write is
    // turned away only when the counter is nearly full, and then the descriptor is readable
    // anyway.
    void wakeLoop() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // The caller holds lock. With 5 slots, head 4 and size 2, the new entry goes to (4 + 2) % 5 =
    // 1. Fullness is not checked: the rings have more slots than there may be connections, and a
    // connection waits in one ring at a time.
    static void push(std::vector<std::shared_ptr<Connection>>& ring, size_t head, size_t* size,
                     std::shared_ptr<Connection> c) {
        ring[(head + *size) % ring.size()] = std::move(c);
        ++*size;
    }
    // The caller holds lock and has checked that the size is not zero. Moving the pointer out
    // leaves the slot null, so a used slot does not keep a closed connection alive.
    static std::shared_ptr<Connection> pop(std::vector<std::shared_ptr<Connection>>& ring, size_t* head,
                                           size_t* size) {
        std::shared_ptr<Connection> c = std::move(ring[*head]);
        *head = (*head + 1) % ring.size();
        --*size;
        return c;
    }

    // Body of the handler thread. It holds lock except while the handler runs, so the loop can go
    // on serving sockets and queueing requests during a slow answer.
    void work() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [this] { return workerStop || todoSize > 0; });
            // Tested before the queue, so a stop abandons requests that are still waiting.
            if (workerStop) return;
            std::shared_ptr<Connection> c = pop(todo, &todoHead, &todoSize);
            handling = true;
            hold.unlock();
            answer(*c);
            hold.lock();
            handling = false;
            // Done under the same hold of the lock that clears handling. Otherwise workerIdle
            // could see nothing running and nothing finished, and a drain would end without this
            // answer.
            push(done, doneHead, &doneSize, std::move(c));
            wakeLoop();
            // Besides this thread, the end of a drain waits on the same condition variable for
            // handling to become false.
            wake.notify_all();
        }
    }

    // Runs on the handler thread without the lock. No exception of the handler gets out, since one
    // would end the thread and with it the program. A half-filled response is replaced in full by
    // a fixed answer.
    void answer(Connection& c) {
        try {
            c.response = HttpResponse();
            handler(c.request, &c.response);
            return;
        } catch (const std::bad_alloc&) {
            fixedAnswer(&c.response, 503, kOutOfMemory, sizeof kOutOfMemory - 1);
        } catch (...) {
            fixedAnswer(&c.response, 500, kHandlerFailed, sizeof kHandlerFailed - 1);
        }
    }

    // An answer that needs no memory but what the response already holds.
    static void fixedAnswer(HttpResponse* r, int status, const char* body, size_t size) {
        r->status = status;
        r->body.clear();
        // clear alone keeps the capacity. Asking for it back gives memory to the rest of the
        // server just when it has run short.
        r->body.shrink_to_fit();
        r->shared.reset();
        r->headers.clear();
        r->headers.shrink_to_fit();
        // Only the pointer is kept, so the text must outlive the sending, as the constant arrays
        // do. A set fixed takes precedence over shared and body when the answer is written.
        r->fixed = body;
        r->fixedSize = size;
        // The assignment may allocate. If it fails, the answer goes out with the content type it
        // had before.
        try {
            r->contentType = "application/json";
        } catch (...) {
        }
    }

    // An unknown id is ignored. The id is taken by value because callers pass the map's own key or
    // the connection's member, either of which the erase may destroy. openCount is brought up to
    // date here and in acceptAll, the two places where the map changes.
    void closeConnection(uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) return;
        if (it->second->fd >= 0) ::close(it->second->fd);
        it->second->fd = -1;
        connections.erase(it);
        std::lock_guard<std::mutex> hold(countLock);
        openCount = connections.size();
    }

    void acceptAll() {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                // The process or the system is out of descriptors. Closing an idle connection
                // frees one, and the accept is tried again. Without that, the waiting client would
                // keep the listening socket readable and poll would return at once each time.
                if ((errno == EMFILE || errno == ENFILE) && evictOne()) continue;
                return; // EAGAIN, or nothing left to give
            }
            // At the limit the newcomer takes the place of the oldest connection that may be
            // evicted. If there is none, the newcomer is closed without an answer.
            if (connections.size() >= limits.maxConnections && !evictOne()) {
                ::close(fd);
                continue;
            }
            // Connection has no destructor that closes its descriptor, so when memory runs out the
            // descriptor must be closed by hand.
            try {
                auto c = std::make_shared<Connection>();
                c->fd = fd;
                c->id = nextId++;
                c->deadline = Clock::now() + Ms(limits.headMs);
                connections.emplace(c->id, std::move(c));
            } catch (const std::bad_alloc&) {
                ::close(fd);
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> hold(countLock);
            openCount = connections.size();
        }
    }

    // Makes room: the oldest connection that never had a request admitted
    // and waits for nothing of ours.
    bool evictOne() {
        // The map runs in order of id, so the first match is the oldest. The return right after
        // closing matters, because the erase has invalidated the iterator of this loop.
        for (auto& [id, c] : connections)
            if (!c->admitted && c->phase != Connection::Phase::Handling &&
                c->phase != Connection::Phase::Writing) {
                closeConnection(id);
                return true;
            }
        return false;
    }

    // ---- reading ---------------------------------------------------------------------

    // Reads what there is; false when the connection is to close.
    bool readSome(Connection& c) {
        char buffer[kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // Lingering input is counted but not stored, so a client that keeps sending costs
                // no memory.
                if (c.phase == Connection::Phase::Lingering) {
                    c.lingered += static_cast<size_t>(n);
                    if (c.lingered > kMaxLingerBytes) return false;
                    continue;
                }
                c.in.append(buffer, static_cast<size_t>(n));
                // Stopping here bounds the buffer. What is left stays in the socket, and poll
                // reports it again on the next round.
                if (c.in.size() > limits.maxHead + limits.maxBody + kReadChunk) return true; // parse first
                continue;
            }
            // The peer has finished sending. Bytes received before that are already in the buffer,
            // and the loop still parses them before it decides about closing.
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    // Only prepares the answer; the loop sends it. The text goes into the JSON as it stands, so it
    // must hold nothing that needs escaping. The connection closes afterwards because the rest of
    // the input can't be relied on to start at a new request.
    void refuse(Connection& c, int status, const std::string& error) {
        c.response = HttpResponse();
        c.response.status = status;
        c.response.body = "{\"error\":\"" + error + "\"}";
        c.response.close = true;
        startWriting(c);
    }

    // Moves the connection on as far as its bytes allow.
    void advance(Connection& c) {
        // One call can go from a head through its body to the queue. It stops as soon as bytes are
        // missing or an answer is due, so a following request already received waits in the buffer
        // until writeSome calls this again.
        for (;;) {
            if (c.phase == Connection::Phase::Head) {
                if (!c.started) {
                    // blank lines before a request are allowed
                    size_t skip = 0;
                    while (skip + 1 < c.in.size() && c.in[skip] == '\r' && c.in[skip + 1] == '\n') skip += 2;
                    if (skip) c.in.erase(0, skip);
                    // A lone CR may be the first half of a blank line, so it does not start a
                    // request yet.
                    if (c.in.empty() || (c.in.size() == 1 && c.in[0] == '\r')) return;
                    c.started = true;
                    // The first byte shortens an idle wait to the time allowed for a head, and the
                    // minimum means it can't lengthen it. As this happens once per request, a
                    // client that trickles single bytes gains no time.
                    c.deadline = std::min(c.deadline, Clock::now() + Ms(limits.headMs));
                }
                // The end mark may straddle two reads, so the search steps back three bytes. With
                // scanned at 10 and CR LF CR in positions 7 to 9, it starts at 7 and finds the
                // mark when the last LF arrives. The part before is not searched again.
                const size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
                const size_t end = c.in.find("\r\n\r\n", from);
                if (end == std::string::npos) {
                    c.scanned = c.in.size();
                    if (c.in.size() > limits.maxHead) refuse(c, 431, "the request's head is too large");
                    return;
                }
                // Needed besides the check above, because a head that is too long may arrive
                // together with its end mark.
                if (end + 4 > limits.maxHead) return refuse(c, 431, "the request's head is too large");
                // Keeps the CRLF of the last line and drops the blank line. The version test in
                // beginRequest needs a CRLF to exist even when there are no fields.
                const std::string head = c.in.substr(0, end + 2);
                c.in.erase(0, end + 4);
                c.scanned = 0;
                if (!beginRequest(c, head)) return;
                continue;
            }
            if (c.phase == Connection::Phase::Body) {
                if (!readBody(c)) return;
                // in full: to the handler
                c.phase = Connection::Phase::Handling;
                {
                    // The phase is already Handling when the queue gets the connection, and from
                    // here the loop leaves its request and response alone until takeAnswers. The
                    // ring shares ownership, so the connection outlives its entry in the map.
                    std::lock_guard<std::mutex> hold(lock);
                    push(todo, todoHead, &todoSize, connections.at(c.id));
                }
                wake.notify_all();
                return;
            }
            return;
        }
    }

    // The head is in: screen it and set up its body. False when answered.
    bool beginRequest(Connection& c, const std::string& head) {
        int status = 400;
        c.request = HttpRequest();
        if (!parseHead(head, &c.request, &status)) {
            refuse(c, status,
                   status == 501 ? "this server speaks HTTP/1.0 and 1.1" : "the request is malformed");
            return false;
        }
        const std::string* connection = c.request.header("connection");
        // The request does not store its version, so it is read from the end of the first line.
        // For "GET / HTTP/1.0" the CRLF is at 14 and the comparison covers positions 11 to 13.
        const bool http10 = head.compare(head.find("\r\n") - 3, 3, "1.0") == 0;
        // HTTP/1.1 keeps the connection unless the client says close. HTTP/1.0 closes it unless
        // the client says keep-alive, and close wins if both are named.
        c.keepAlive = connection ? lower(*connection).find("close") == std::string::npos &&
                                       (!http10 || lower(*connection).find("keep-alive") != std::string::npos)
                                 : !http10;
        HttpResponse refusal;
        // The screen sees the request line and fields before any of the body is taken, so a
        // refused request costs no body memory. The connection must then close, as the unread body
        // would otherwise be parsed as the next request.
        if (!screen(c.request, &refusal)) {
            c.response = std::move(refusal);
            c.response.close = true;
            startWriting(c);
            return false;
        }
        // Stays set for the life of the connection. It exempts the connection from eviction and
        // earns it the idle time between requests.
        c.admitted = true;
        // the body: by its length, or chunked; never both
        const std::string* te = c.request.header("transfer-encoding");
        const std::string* cl = c.request.header("content-length");
        size_t lengths = 0;
        // header returns only the first match, so repeats have to be counted separately.
        for (const auto& [name, value] : c.request.headers) lengths += name == "content-length";
        c.chunked = false;
        c.length = 0;
        if (te) {
            // With both given, two readers could disagree on where the body ends and take part of
            // it for another request. refuse returns nothing, so the comma supplies the false.
            if (cl) return refuse(c, 400, "a request has a length or a chunked body, not both"), false;
            if (lower(*te) != "chunked")
                return refuse(c, 501, "only chunked transfer coding is understood"), false;
            c.chunked = true;
            c.chunk = Connection::Chunk::Size;
        } else if (cl) {
            // Eighteen digits always fit an unsigned long long, so stoull can't overflow. Signs
            // and blanks, which stoull would accept, are ruled out by the digit test.
            if (lengths > 1 || cl->empty() || cl->size() > 18 ||
                !std::all_of(cl->begin(), cl->end(), [](char d) { return d >= '0' && d <= '9'; }))
                return refuse(c, 400, "Content-Length is not one number"), false;
            c.length = std::stoull(*cl);
            if (c.length > limits.maxBody) return refuse(c, 413, "the request body is too large"), false;
        } else if (c.request.method == "POST" || c.request.method == "PUT" || c.request.method == "PATCH") {
            return refuse(c, 400, "a POST needs a Content-Length (0 for none) or a chunked body"), false;
        }
        // A request with neither field, such as a plain GET, keeps a length of 0. readBody then
        // finds it complete at once, and it reaches the queue in the same call of advance.
        c.request.body.clear();
        c.phase = Connection::Phase::Body;
        // One limit for the whole body, which arriving bytes do not extend.
        c.deadline = Clock::now() + Ms(limits.bodyMs);
        const std::string* expect = c.request.header("expect");
        // If part of the body has already arrived, the client is not waiting and the interim
        // answer is left out.
        if (expect && lower(*expect) == "100-continue" && (c.chunked || c.length > 0) && c.in.empty()) {
            // the client waits for this before it sends the body
            const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            while (::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
            }
        }
        return true;
    }

    // True once the body is in full; false for more bytes, or when answered.
    bool readBody(Connection& c) {
        if (!c.chunked) {
            // Takes no more than the length asks for, so the subtraction can't wrap, and bytes
            // beyond it stay in the buffer as the start of the next request.
            const size_t need = c.length - c.request.body.size();
            const size_t take = std::min(need, c.in.size());
            c.request.body.append(c.in, 0, take);
            c.in.erase(0, take);
            return c.request.body.size() == c.length;
        }
        // Counts what has been consumed. The buffer is cut once at the end instead of after each
        // chunk, which would move the remaining bytes every time.
        size_t at = 0;
        bool complete = false;
        bool refused = false;
        while (!complete && !refused) {
            if (c.chunk == Connection::Chunk::Size || c.chunk == Connection::Chunk::Trailer) {
                const size_t end = c.in.find("\r\n", at);
                if (end == std::string::npos) {
                    // A line without its end is normally just waiting for more bytes. Its length
                    // is checked even so, or a client could grow the buffer with a line that never
                    // ends.
                    const size_t pending = c.in.size() - at;
                    if (c.chunk == Connection::Chunk::Size ? pending > kMaxChunkLine
                                                           : c.trailerBytes + pending > kMaxTrailer) {
                        refuse(c, 400, "a chunk's size line is malformed");
                        refused = true;
                    }
                    break;
                }
                const std::string line = c.in.substr(at, end - at);
                at = end + 2;
                if (c.chunk == Connection::Chunk::Trailer) {
                    // Trailer fields count towards the limit, with 2 for each CRLF, and are then
                    // dropped: the handler does not see them. An empty line completes the body.
                    c.trailerBytes += line.size() + 2;
                    if (c.trailerBytes > kMaxTrailer) {
                        refuse(c, 400, "the chunked body's trailer is too large");
                        refused = true;
                    } else if (line.empty()) {
                        complete = true;
                    }
                    continue;
                }
                // The size line "1a;x=1" gives 1 * 16 + 10 = 26 and stops at the semicolon.
                // Fifteen hex digits make 60 bits, which a 64-bit size holds. Zero digits
                // afterwards means malformed, which covers both an empty number and a wrong or
                // surplus digit.
                size_t size = 0, digits = 0;
                for (char ch : line) {
                    if (ch == ';' || ch == ' ' || ch == '\t') break;
                    const int h = hexValue(ch);
                    if (h < 0 || digits >= 15) {
                        digits = 0;
                        break;
                    }
                    size = size * 16 + static_cast<size_t>(h);
                    ++digits;
                }
                if (digits == 0 || line.size() > kMaxChunkLine) {
                    refuse(c, 400, "a chunk's size line is malformed");
                    refused = true;
                } else if (size > limits.maxBody - c.request.body.size()) {
                    // Compared with the room left rather than by adding, so a huge size can't wrap
                    // around. The room can't be negative, because this very check keeps the body
                    // within maxBody.
                    refuse(c, 413, "the request body is too large");
                    refused = true;
                } else if (size == 0) {
                    c.chunk = Connection::Chunk::Trailer;
                    c.trailerBytes = 0;
                } else {
                    c.chunk = Connection::Chunk::Data;
                    c.chunkLeft = size;
                }
            } else if (c.chunk == Connection::Chunk::Data) {
                const size_t take = std::min(c.chunkLeft, c.in.size() - at);
                c.request.body.append(c.in, at, take);
                at += take;
                c.chunkLeft -= take;
                // The input ran out inside the chunk. chunkLeft keeps the rest for the next call.
                if (c.chunkLeft > 0) break;
                c.chunk = Connection::Chunk::DataEnd;
            } else {
                // The CRLF after the data may itself be split between reads, so nothing is judged
                // until both bytes are there.
                if (c.in.size() - at < 2) break;
                if (c.in.compare(at, 2, "\r\n") != 0) {
                    refuse(c, 400, "a chunk does not end with CRLF");
                    refused = true;
                    break;
                }
                at += 2;
                c.chunk = Connection::Chunk::Size;
            }
        }
        // An unfinished line stays in the buffer for the next call, as does a following request.
        // After a refusal the input no longer matters, as it is cleared before lingering.
        if (!refused) c.in.erase(0, at);
        return complete && !refused;
    }

    // ---- writing ---------------------------------------------------------------------

    void startWriting(Connection& c) {
        HttpResponse& r = c.response;
        // A response can end a connection but can't keep one open that the client wants closed.
        if (r.close) c.keepAlive = false;
        // The order fixed, shared, body must be the same as in writeSome. Otherwise Content-Length
        // would not match the bytes sent, and the client would misread where the next answer
        // starts.
        const size_t bodySize = r.fixed ? r.fixedSize : r.shared ? r.shared->size() : r.body.size();
        c.head.clear();
        c.head += "HTTP/1.1 " + std::to_string(r.status) + " " + reasonOf(r.status) + "\r\n";
        c.head += "Content-Type: " + r.contentType + "\r\n";
        c.head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
        for (const auto& [name, value] : defaultHeaders) c.head += name + ": " + value + "\r\n";
        for (const auto& [name, value] : r.headers) c.head += name + ": " + value + "\r\n";
        c.head += c.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        c.written = 0;
        c.phase = Connection::Phase::Writing;
        c.deadline = Clock::now() + Ms(limits.writeMs);
    }

    // Sends what the socket takes; false when the connection is to close.
    bool writeSome(Connection& c) {
        const HttpResponse& r = c.response;
        const char* body = r.fixed ? r.fixed : r.shared ? r.shared->data() : r.body.data();
        const size_t bodySize = r.fixed ? r.fixedSize : r.shared ? r.shared->size() : r.body.size();
        // One counter runs over head and body together. With a head of 200 bytes and a body of
        // 1000, a first send of 500 leaves the next one to start at 300 in the body with 700 to
        // go.
        const size_t total = c.head.size() + bodySize;
        bool progressed = false;
        while (c.written < total) {
            iovec parts[2];
            int count = 0;
            if (c.written < c.head.size()) {
                // Head and body go out in one call without being copied together. The casts are
                // there because iovec has no const pointer; sendmsg only reads.
                parts[count++] = {const_cast<char*>(c.head.data() + c.written), c.head.size() - c.written};
                if (bodySize) parts[count++] = {const_cast<char*>(body), bodySize};
            } else {
                const size_t at = c.written - c.head.size();
                parts[count++] = {const_cast<char*>(body + at), bodySize - at};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<size_t>(count);
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the process.
            const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
            if (n > 0) {
                c.written += static_cast<size_t>(n);
                progressed = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return false;
        }
        // Any progress renews the time, so a slow reader is kept as long as it goes on taking
        // bytes.
        if (progressed) c.deadline = Clock::now() + Ms(limits.writeMs);
        if (c.written < total) return true;
        // sent in full
        c.response = HttpResponse();
        c.head.clear();
        c.head.shrink_to_fit();
        if (!c.keepAlive) {
            // what the client still sends is read and dropped for a while,
            // so that the answer is not lost to a reset
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Connection::Phase::Lingering;
            c.in.clear();
            c.deadline = Clock::now() + Ms(kLingerMs);
            return true;
        }
        c.phase = Connection::Phase::Head;
        c.started = false;
        c.scanned = 0;
        // The next request may already be in the buffer. poll won't report bytes that were read
        // earlier, so without the call to advance that follows, such a request would wait for
        // further input.
        c.deadline = Clock::now() + Ms(c.admitted ? limits.idleMs : limits.headMs);
        advance(c);
        return true;
    }

    // ---- the loop ----------------------------------------------------------------------

    void takeAnswers() {
        // Answers are collected under the lock and written after it is released, so socket calls
        // don't hold up the handler thread. Each write is tried at once, which often saves a round
        // of poll.
        std::vector<std::shared_ptr<Connection>> ready;
        {
            std::lock_guard<std::mutex> hold(lock);
            while (doneSize > 0) ready.push_back(pop(done, &doneHead, &doneSize));
        }
        for (auto& c : ready) {
            if (c->fd < 0) continue; // closed meanwhile
            startWriting(*c);
            if (!writeSome(*c)) closeConnection(c->id);
        }
    }

    // All three are read under one lock, so a request moving from one state to the next can't slip
    // between the tests. A finished answer not yet collected counts as work.
    bool workerIdle() {
        std::lock_guard<std::mutex> hold(lock);
        return !handling && todoSize == 0 && doneSize == 0;
    }

    // Returns the signal that ended the loop, or 0 after stop. Each round waits in poll, collects
    // finished answers, serves the sockets, closes what is late and then accepts. A negative
    // signalFd means that no signals are watched.
    int loop(int signalFd) {
        std::vector<pollfd> fds;
        std::vector<uint64_t> ids;
        int signal = 0;
        Clock::time_point drainUntil{};
        for (;;) {
            const bool draining = stopping.load() || signal != 0;
            if (draining) {
                // A zero time means the drain has not begun, so the queue is emptied once only.
                // The dropped connections stay in Handling and are closed at the end of run.
                if (drainUntil == Clock::time_point{}) {
                    drainUntil = Clock::now() + Ms(kDrainMs);
                    // requests not yet taken by the handler are dropped
                    std::lock_guard<std::mutex> hold(lock);
                    while (todoSize > 0) pop(todo, &todoHead, &todoSize);
                }
                bool writing = false;
                for (auto& [id, c] : connections) writing |= c->phase == Connection::Phase::Writing;
                if ((!writing && workerIdle()) || Clock::now() >= drainUntil) {
                    // a handler still running is waited for: it holds the session
                    std::unique_lock<std::mutex> hold(lock);
                    wake.wait(hold, [this] { return !handling; });
                    return signal;
                }
            }
            try {
                fds.clear();
                ids.clear();
                // The first three places are fixed, and connection i follows at i + 3, matching
                // ids[i]. poll ignores negative descriptors, so an absent signalFd or a listener
                // switched off by a drain still holds its place.
                fds.push_back({wakeFd, POLLIN, 0});
                fds.push_back({signalFd, static_cast<short>(signalFd >= 0 ? POLLIN : 0), 0});
                fds.push_back({draining ? -1 : listenFd, POLLIN, 0});
                Clock::time_point next = Clock::now() + Ms(1000);
                for (auto& [id, c] : connections) {
                    short events = 0;
                    if (c->phase == Connection::Phase::Writing)
                        events = POLLOUT;
                    else if (c->phase != Connection::Phase::Handling && !draining)
                        events = POLLIN;
                    if (c->phase != Connection::Phase::Handling) next = std::min(next, c->deadline);
                    fds.push_back({c->fd, events, 0});
                    ids.push_back(id);
                }
                if (draining) next = std::min(next, Clock::now() + Ms(20));
                // The conversion to milliseconds cuts off the fraction, so one is added: 3.7 ms
                // left becomes 3 and then 4. Without it poll could return just before a deadline
                // and spin until it passed.
                const auto wait = std::chrono::duration_cast<Ms>(next - Clock::now()).count();
                const int ready = ::poll(fds.data(), fds.size(),
                                         static_cast<int>(std::max<int64_t>(wait, 0) + 1));
                if (ready < 0 && errno != EINTR) return signal;
                if (fds[0].revents & POLLIN) {
                    // Cleared before takeAnswers empties the ring. In the other order, an answer
                    // finished in between would lose its wake and wait for a later round.
                    uint64_t count;
                    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
                }
                if (signalFd >= 0 && (fds[1].revents & POLLIN)) {
                    signalfd_siginfo info;
                    // The first signal is the one reported; later ones are read and ignored.
                    if (::read(signalFd, &info, sizeof info) == sizeof info && signal == 0)
                        signal = static_cast<int>(info.ssi_signo);
                }
                takeAnswers();
                for (size_t i = 0; i < ids.size(); ++i) {
                    // Looked up again because an earlier step of this round may have closed it.
                    // The map itself can't be walked here, since closing erases from it.
                    auto it = connections.find(ids[i]);
                    if (it == connections.end()) continue;
                    // The copy keeps the object alive when closeConnection removes it from the
                    // map.
                    std::shared_ptr<Connection> c = it->second;
                    const short got = fds[i + 3].revents;
                    if (!got) continue;
                    bool keep = true;
                    try {
                        if (c->phase == Connection::Phase::Writing) {
                            keep = (got & (POLLERR | POLLHUP)) ? false : writeSome(*c);
                        } else if (c->phase != Connection::Phase::Handling) {
                            keep = readSome(*c);
                            if (c->phase != Connection::Phase::Lingering) {
                                // Runs even when the read saw the end of input, because a client
                                // may send a full request and then shut its sending side.
                                advance(*c);
                                if (c->phase == Connection::Phase::Writing && keep) keep = writeSome(*c);
                            }
                            // a peer that closed its side may still read an answer of ours
                            if (!keep && c->phase == Connection::Phase::Writing) keep = writeSome(*c);
                        }
                    } catch (const std::bad_alloc&) {
                        keep = false; // this connection goes; the server stays
                    }
                    // A half-closed client whose request is with the handler is kept, and its
                    // answer is written when it is ready.
                    if (!keep && c->phase != Connection::Phase::Handling) closeConnection(c->id);
                }
                // deadlines: a head or body too slow, an idle connection, an answer not read
                const Clock::time_point now = Clock::now();
                // Collected first and closed afterwards, as erasing during the walk would
                // invalidate its iterator.
                std::vector<uint64_t> late;
                for (auto& [id, c] : connections)
                    if (c->phase != Connection::Phase::Handling && now >= c->deadline) late.push_back(id);
                for (uint64_t id : late) closeConnection(id);
                // Accepting comes last, so places freed in this round are open to newcomers.
                if (fds[2].revents & POLLIN) acceptAll();
            } catch (const std::bad_alloc&) {
                // the loop's own lists: try again in a moment
                std::this_thread::sleep_for(Ms(10));
            }
        }
    }
};

HttpServer::HttpServer(HttpLimits limits, HttpScreen screen, HttpHandler handler,
                       std::vector<std::pair<std::string, std::string>> defaultHeaders)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->screen = std::move(screen);
    impl_->handler = std::move(handler);
    impl_->defaultHeaders = std::move(defaultHeaders);
    // push and pop take the remainder by the ring's size, and the extra slot keeps that from being
    // zero even with a limit of zero. The rings must keep this size, since wrapped positions
    // depend on it.
    impl_->todo.resize(limits.maxConnections + 1);
    impl_->done.resize(limits.maxConnections + 1);
}

// run joins the handler thread itself, so this matters when run was left by an exception.
// Destroying a thread that is still joinable would end the program.
HttpServer::~HttpServer() {
    if (impl_->worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(impl_->lock);
            impl_->workerStop = true;
        }
        impl_->wake.notify_all();
        impl_->worker.join();
    }
}

// Port 0 lets the system choose a port, and port_ then holds the one it chose. It must succeed
// before run or stop is used, since both rely on descriptors made here.
bool HttpServer::listen(int port, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    // SO_REUSEADDR only: a port in TIME_WAIT is taken again, one that any
    // socket listens on is not (no SO_REUSEPORT, which would share it)
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to the loopback address, so other machines can't connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, because close may change errno.
        const int e = errno;
        ::close(fd);
        *error = e == EADDRINUSE ? "port " + std::to_string(port) + " is in use by another program"
                 : e == EACCES   ? "port " + std::to_string(port) + " needs privileges"
                                 : std::strerror(e);
        return false;
    }
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // From here ~Impl closes the socket, which is why the failure below need not.
    impl_->listenFd = fd;
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl_->wakeFd < 0) {
        *error = std::string("no eventfd: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Blocks until stop is called or a watched signal arrives. Without a listening socket it returns 0
// at once.
int HttpServer::run(int signalFd) {
    if (impl_->listenFd < 0) return 0;
    impl_->worker = std::thread([this] { impl_->work(); });
    const int signal = impl_->loop(signalFd);
    // the clients see the end at once
    while (!impl_->connections.empty()) impl_->closeConnection(impl_->connections.begin()->first);
    ::close(impl_->listenFd);
    // Keeps ~Impl from closing the same number again, which might by then belong to something
    // else, and makes a further run return at once.
    impl_->listenFd = -1;
    {
        // Set under the lock, so the handler thread can't miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->workerStop = true;
    }
    impl_->wake.notify_all();
    impl_->worker.join();
    return signal;
}

// The flag is set before the wake, so the loop finds it when poll returns. It is not reset: a stop
// before run makes run drain and return straight away.
void HttpServer::stop() {
    impl_->stopping = true;
    impl_->wakeLoop();
}

// Reads the copied count instead of the map, which the loop may be changing, so other threads can
// call it.
size_t HttpServer::connections() const {
    std::lock_guard<std::mutex> hold(impl_->countLock);
    return impl_->openCount;
}

} // namespace cli::view
