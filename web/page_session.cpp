// The page's calls on the session, checked as the view's server checks them.
#include "page_session.h"

#include "api_values.h"
#include "formats.h"

#include <optional>
#include <unistd.h>

namespace web {
namespace {

using nlohmann::json;

const char kHome[] = "/home/web_user";

// A one-pair initializer list becomes a JSON object, so failure(409, "no file is open") gives
// status 409 with the body {"error": "no file is open"}.
Answer failure(int status, const std::string& error) { return {status, json{{"error", error}}}; }

const char kBadIndex[] = "index takes a face number from 0";

// The JSON object of a request body, or the 400 answer.
bool bodyObject(const std::string& text, json* body, Answer* refused) {
    std::string error;
    // *refused is written only on failure, so a caller may return it only after a false result.
    if (cli::view::objectBody(text, body, &error)) return true;
    *refused = failure(400, error);
    return false;
}

// A field of the body that must be a boolean when present, or the 400 answer.
bool optionalFlag(const json& body, const char* name, std::optional<bool>* out, Answer* refused) {
    std::string error;
    if (cli::view::optionalFlag(body, name, out, &error)) return true;
    *refused = failure(400, error);
    return false;
}

} // namespace

cli::Environment moduleEnvironment() {
    cli::Environment env;
    // Becomes /home/web_user/.local/share; the cache and the default working directory sit under
    // the same home.
    env.dataHome = std::string(kHome) + "/.local/share";
    env.cacheHome = std::string(kHome) + "/.cache";
    env.workingDir = kHome;
    return env;
}

std::string PageSession::takeLog() {
    std::string text = log_.str();
    // Emptying the buffer after the copy means each line is reported in one answer only.
    log_.str("");
    return text;
}

Answer PageSession::withLog(Answer answer) {
    const std::string log = takeLog();
    // An answer with nothing logged has no log key, so the page must treat the key as optional
    // here, while open() sets it even when empty.
    if (!log.empty()) answer.body["log"] = log;
    return answer;
}

Answer PageSession::noFile() const { return failure(409, "no file is open"); }

Answer PageSession::open(const std::string& directory, const std::string& name, const std::string& format) {
    close();
    // From here until the new session is made, an early return leaves no file open: a bad format
    // name also ends the previous session, and state() then gives its no-file answer.
    session_.reset();
    // Drops what the old session wrote, up to and including its destruction, so that the new
    // file's log starts empty.
    takeLog();
    cli::Format named = cli::Format::Unknown;
    if (!format.empty()) {
        named = cli::formatFromName(format);
        // Unknown reaches the settings only for an empty format; a name that maps to it is refused
        // with the list of names.
        if (named == cli::Format::Unknown)
            return failure(400, "unknown format '" + format + "': " + cli::formatNameList());
    }
    // the file's name as the messages give it, relative to its directory
    if (::chdir(directory.c_str()) != 0) return failure(500, "the module cannot enter " + directory);
    cli::Environment env = moduleEnvironment();
    // Matches the directory entered above, so a relative name means the same file through the
    // environment as through the process.
    env.workingDir = directory;
    cli::view::ViewSettings settings;
    settings.input = name;
    settings.inputFormat = named;
    session_ = std::make_unique<cli::view::ViewSession>(settings, env, log_);
    session_->open();
    Answer answer = session_->state();
    answer.body["log"] = takeLog();
    return answer;
}

Answer PageSession::state() const {
    // Having no file is a normal state for the page, so this answers 200 with the error in the
    // body, where the other calls answer 409.
    if (!session_)
        return {200, json{{"input", nullptr},
                          {"output", nullptr},
                          {"picks", json::array()},
                          {"canRevert", false},
                          {"error", "no file is open"}}};
    return session_->state();
}

std::shared_ptr<const std::string> PageSession::geometry() {
    return session_ ? session_->geometry() : nullptr;
}

Answer PageSession::face(const std::string& index) {
    int64_t i;
    // The index is checked before the session, so a malformed one gets 400 even with no file open;
    // i is read only after this succeeds.
    if (!cli::view::indexValue(index, &i)) return failure(400, kBadIndex);
    return session_ ? session_->describeFace(i) : noFile();
}

Answer PageSession::side(const std::string& index) {
    int64_t i;
    if (!cli::view::indexValue(index, &i)) return failure(400, kBadIndex);
    return session_ ? session_->describeSide(i) : noFile();
}

Answer PageSession::sideFaces(const std::string& index, std::string* bytes) {
    int64_t i;
    if (!cli::view::indexValue(index, &i)) return failure(400, kBadIndex);
    if (!session_) return noFile();
    if (!session_->sideFaces(i, bytes)) return failure(404, "no such face");
    // The body is empty on success because the faces travel in *bytes.
    return {200, json::object()};
}

Answer PageSession::texture(const std::string& index, std::string* bytes) {
    int64_t i;
    if (!cli::view::indexValue(index, &i)) return failure(400, kBadIndex);
    if (!session_) return noFile();
    std::string type, error;
    int status = 0;
    // The session chooses the status of a refusal as well as its text.
    if (!session_->texture(i, bytes, &type, &status, &error)) return failure(status, error);
    return {200, json{{"contentType", type}}};
}

Answer PageSession::pick(const std::string& text) {
    json body;
    Answer refused;
    if (!bodyObject(text, &body, &refused)) return refused;
    cli::view::PickCall call;
    std::string error;
    if (!cli::view::pickBody(body, &call, &error)) return failure(400, error);
    if (!session_) return noFile();
    // The pick runs while the argument is evaluated, before withLog takes the log, so the lines it
    // writes are in its own answer.
    return withLog(call.byPlane ? session_->pickPlane(call.axis, call.value)
                                : session_->pick(call.face, call.side));
}

Answer PageSession::plane(const std::string& axis, const std::string& value) {
    int a = -1;
    float v = 0;
    std::string error;
    if (!cli::view::planeQuery(axis, value, &a, &v, &error)) return failure(400, error);
    return session_ ? session_->describePlane(a, v) : noFile();
}

Answer PageSession::options() const { return session_ ? session_->options() : noFile(); }

Answer PageSession::setOptions(const std::string& text) {
    json body;
    Answer refused;
    if (!bodyObject(text, &body, &refused)) return refused;
    // An unset optional means the field was absent, which the session can tell apart from false.
    std::optional<bool> selected, erase;
    std::optional<std::string> directory;
    // Stops at the first bad flag: if both are wrong, only selected is reported.
    if (!optionalFlag(body, "selected", &selected, &refused) ||
        !optionalFlag(body, "erase", &erase, &refused))
        return refused;
    if (body.contains("tempDirectory")) {
        // A null value counts as present, so {"tempDirectory": null} gets 400; leaving the key out
        // passes no directory.
        if (!body["tempDirectory"].is_string()) return failure(400, "tempDirectory must be a string");
        directory = body["tempDirectory"].get<std::string>();
    }
    return session_ ? session_->setOptions(selected, erase, directory) : noFile();
}

Answer PageSession::undo() {
    if (!session_) return noFile();
    return withLog(session_->undo());
}

Answer PageSession::redo() {
    if (!session_) return noFile();
    return withLog(session_->redo());
}

Answer PageSession::revert() {
    if (!session_) return noFile();
    return withLog(session_->revert());
}

Answer PageSession::download(const std::string& format, std::string* bytes) {
    cli::Format chosen = cli::Format::Unknown;
    if (!format.empty()) {
        chosen = cli::formatFromName(format);
        if (chosen == cli::Format::Unknown)
            return failure(400, "unknown format '" + format + "': " + cli::formatNameList());
    }
    if (!session_) return noFile();
    std::string name, error;
    std::vector<std::string> warnings;
    if (!session_->download(bytes, &name, &error, chosen, &warnings)) return failure(409, error);
    // The body carries only the size; the content itself is in *bytes.
    json answer{{"fileName", name}, {"bytes", bytes->size()}};
    if (!warnings.empty()) answer["warnings"] = warnings;
    return {200, answer};
}

void PageSession::close() {
    // The session object stays after this, so later calls still reach it and do not get noFile();
    // only open() and destruction release it.
    if (session_) session_->close();
}

} // namespace web
