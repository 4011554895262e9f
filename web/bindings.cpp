// The module's calls, as the page's engine (web/module_engine.js) makes them:
// each answer a JSON text {"status": N, "body": {...}}, binary answers as
// bytes the page copies out at once.
#include "page_session.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <string>

namespace web {
namespace {

PageSession& session() {
    static PageSession s;
    return s;
}

// The bytes of the last binary answer, kept until the next one.
std::string& lastBytes() {
    static std::string bytes;
    return bytes;
}

std::string reply(const Answer& answer) {
    return nlohmann::json{{"status", answer.status}, {"body", answer.body}}.dump();
}

std::string open(const std::string& directory, const std::string& name, const std::string& format) {
    return reply(session().open(directory, name, format));
}
std::string state() { return reply(session().state()); }
std::string face(const std::string& index) { return reply(session().face(index)); }
std::string side(const std::string& index) { return reply(session().side(index)); }
std::string pick(const std::string& body) { return reply(session().pick(body)); }
std::string plane(const std::string& axis, const std::string& value) {
    return reply(session().plane(axis, value));
}
std::string options() { return reply(session().options()); }
std::string setOptions(const std::string& body) { return reply(session().setOptions(body)); }
std::string undo() { return reply(session().undo()); }
std::string redo() { return reply(session().redo()); }
std::string revert() { return reply(session().revert()); }
void close() { session().close(); }
std::string registryFile() { return moduleEnvironment().registryFile(); }

std::string sideFaces(const std::string& index) {
    lastBytes().clear();
    return reply(session().sideFaces(index, &lastBytes()));
}

std::string texture(const std::string& index) {
    lastBytes().clear();
    return reply(session().texture(index, &lastBytes()));
}

std::string download(const std::string& format) {
    lastBytes().clear();
    return reply(session().download(format, &lastBytes()));
}

// A view of the module's memory: valid until the module's next call.
emscripten::val bytesView(const std::string& bytes) {
    return emscripten::val(
        emscripten::typed_memory_view(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())));
}

// The buffer is held until the next call, while the page copies it out.
emscripten::val geometry() {
    static std::shared_ptr<const std::string> held;
    static const std::string none;
    held = session().geometry();
    return bytesView(held ? *held : none);
}
emscripten::val lastBinary() { return bytesView(lastBytes()); }

} // namespace
} // namespace web

EMSCRIPTEN_BINDINGS(parvilune) {
    emscripten::function("open", &web::open);
    emscripten::function("state", &web::state);
    emscripten::function("geometry", &web::geometry);
    emscripten::function("face", &web::face);
    emscripten::function("side", &web::side);
    emscripten::function("sideFaces", &web::sideFaces);
    emscripten::function("pick", &web::pick);
    emscripten::function("plane", &web::plane);
    emscripten::function("options", &web::options);
    emscripten::function("setOptions", &web::setOptions);
    emscripten::function("undo", &web::undo);
    emscripten::function("redo", &web::redo);
    emscripten::function("revert", &web::revert);
    emscripten::function("texture", &web::texture);
    emscripten::function("download", &web::download);
    emscripten::function("lastBinary", &web::lastBinary);
    emscripten::function("close", &web::close);
    emscripten::function("registryFile", &web::registryFile);
}
