// Token and Host checks of the view's server.
#include "request_guard.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace cli::view {

// Makes the run's token and holds the string tests that a request's head is judged by. The tests
// depend on their arguments alone and report by bool, leaving the answer to the caller.
// originAllowed strips its scheme and hands the rest to hostAllowed, so an origin and a Host pass
// with the same names and port.
std::string makeToken() {
    unsigned char bits[16];
    size_t got = 0;
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        // An interrupted call is repeated; a short one goes on at bits + got.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bits) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool hostAllowed(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // With <=, a bare ":8080" without a name is refused too.
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string name = host.substr(0, host.size() - suffix.size());
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == "127.0.0.1" || name == "localhost";
}

bool originAllowed(const std::string& origin, int port) {
    const std::string scheme = "http://";
    if (origin.size() <= scheme.size() || origin.compare(0, scheme.size(), scheme) != 0) return false;
    return hostAllowed(origin.substr(scheme.size()), port);
}

bool isJsonType(const std::string& contentType) {
    // Without a semicolon find gives npos and the whole text is taken.
    std::string type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    for (char& c : type)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return type == "application/json";
}

bool tokenMatches(const std::string& given, const std::string& token) {
    // An empty token, makeToken's failure, matches nothing, not even an empty one given.
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

} // namespace cli::view
