// What every request to the view's server must show before it is served:
// the run's token, a Host header that names this server on the loopback
// address (a page of another site that rebinds its name to 127.0.0.1 sends
// its own name) and, from a browser, the page's own Origin.
#ifndef PARVILUNE_CLI_VIEW_REQUEST_GUARD_H
#define PARVILUNE_CLI_VIEW_REQUEST_GUARD_H

#include <cstddef>
#include <string>

namespace cli::view {

// The most bytes a request body may have; the page sends small JSON only.
constexpr size_t kMaxRequestBody = 64 * 1024;

// 128 random bits from the kernel as 32 lower-case hex digits; empty when the
// kernel gives none.
std::string makeToken();

// "127.0.0.1:PORT" or "localhost:PORT" (the name in any case), nothing else.
bool hostAllowed(const std::string& host, int port);

// An Origin header, when a request has one, must be the page's own:
// "http://127.0.0.1:PORT" or "http://localhost:PORT" (the name in any case).
bool originAllowed(const std::string& origin, int port);

// A Content-Type that says JSON: application/json, parameters allowed.
bool isJsonType(const std::string& contentType);

// The token, compared in time that does not depend on where they differ.
bool tokenMatches(const std::string& given, const std::string& token);

} // namespace cli::view

#endif
