// Output through a small local buffer appended to a string in chunks, so that
// writers never zero-fill or over-allocate the whole file.
#ifndef PARVILUNE_CLI_TEXT_OUT_H
#define PARVILUNE_CLI_TEXT_OUT_H

#include <cstring>
#include <string>
#include <string_view>

namespace cli {

class ChunkedOut {
public:
    static constexpr size_t kChunk = 1 << 16;

    explicit ChunkedOut(std::string* out) : out_(out) {}
    ~ChunkedOut() { flush(); }
    ChunkedOut(const ChunkedOut&) = delete;
    ChunkedOut& operator=(const ChunkedOut&) = delete;

    // A place for at most n bytes (n well below kChunk); pass the end to commit.
    char* room(size_t n) {
        if (static_cast<size_t>(buffer_ + kChunk - at_) < n) flush();
        return at_;
    }
    void commit(char* end) { at_ = end; }

    void bytes(const char* data, size_t n) {
        if (n > kChunk / 2) {
            flush();
            out_->append(data, n);
            return;
        }
        char* p = room(n);
        std::memcpy(p, data, n);
        at_ = p + n;
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }

    void flush() {
        out_->append(buffer_, static_cast<size_t>(at_ - buffer_));
        at_ = buffer_;
    }

private:
    std::string* out_;
    char buffer_[kChunk];
    char* at_ = buffer_;
};

struct Mesh;

// Vertex lines "x y z" and face lines "n i j k ...", as OFF and text PLY have them.
void writeTextBody(const Mesh& mesh, ChunkedOut& o);

} // namespace cli

#endif
