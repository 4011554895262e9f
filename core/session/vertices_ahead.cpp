// The source's v lines, formatted beside the mirror into the output's temporary.
#include "vertices_ahead.h"

#include "parallel_format.h"

#include <cstring>
#include <sys/stat.h>

namespace cli {

VerticesAhead::~VerticesAhead() { thread_.join(); }

void VerticesAhead::start(const std::string& path, std::vector<Vec3f> vertices, bool force) {
    // the mirror keeps one thread; the lines need at least one more (below
    // the threshold the lines take less time than the thread's start)
    if (vertices.size() < speed::kVerticesAheadFrom || workThreads() < 2 || path == "-" ||
        isStandardOutput(path))
        return;
    // a file that exists is written ahead only when it is a regular one (a
    // link to one included): nothing is opened that could wait for a reader
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
    std::string error;
    file_.setForce(force);
    if (!file_.open(path, &error) || file_.inPlace()) {
        file_.drop();
        return;
    }
    vertices_ = std::move(vertices);
    const bool running = thread_.start([this] {
        try {
            writeObjVertexLines(vertices_, &file_);
        } catch (...) {
            failed_ = true; // out of memory: the file is written whole after the mirror
        }
    });
    if (!running) {
        file_.drop(); // no thread to be had: the lines are written with the rest
        std::vector<Vec3f>().swap(vertices_);
        return;
    }
    started_ = true;
}

void VerticesAhead::settle(const Vec3f* vertices, size_t count) {
    thread_.join();
    if (!started_ || matched_ > 0) return;
    const size_t n = vertices_.size();
    if (!failed_ && vertices && count >= n && std::memcmp(vertices, vertices_.data(), n * sizeof(Vec3f)) == 0)
        matched_ = n;
    else
        failed_ = true;
    std::vector<Vec3f>().swap(vertices_);
}

AtomicFile* VerticesAhead::take(const Mesh& mesh, size_t* written) {
    settle(mesh.vertices.data(), mesh.vertices.size());
    if (!started_) return nullptr;
    started_ = false;
    if (!failed_ && mesh.vertices.size() >= matched_ && objStartsWithVertexLines(mesh)) {
        *written = matched_;
        return &file_;
    }
    file_.drop();
    return nullptr;
}

} // namespace cli
