// Output through a small local buffer handed on in chunks, to a string or to a
// sink such as a file, so that writers never zero-fill or over-allocate the
// whole file.
#ifndef PARVILUNE_CLI_TEXT_OUT_H
#define PARVILUNE_CLI_TEXT_OUT_H

#include "mesh_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace cli {

// The decimal digits of `value`, as std::to_chars writes them; needs 10
// bytes. Returns the end.
inline char* writeUnsigned(char* p, uint32_t value) {
    struct Pairs {
        char digits[200];
        constexpr Pairs() : digits() {
            for (int i = 0; i < 100; ++i) {
                digits[2 * i] = char('0' + i / 10);
                digits[2 * i + 1] = char('0' + i % 10);
            }
        }
    };
    static constexpr Pairs kPairs{};
    const uint32_t v = value;
    const int n = v < 10           ? 1
                  : v < 100        ? 2
                  : v < 1000       ? 3
                  : v < 10000      ? 4
                  : v < 100000     ? 5
                  : v < 1000000    ? 6
                  : v < 10000000   ? 7
                  : v < 100000000  ? 8
                  : v < 1000000000 ? 9
                                   : 10;
    char* const end = p + n;
    char* q = end;
    // two digits at a time from the right
    while (value >= 100) {
        const uint32_t r = value % 100;
        value /= 100;
        q -= 2;
        std::memcpy(q, kPairs.digits + 2 * r, 2);
    }
    if (value >= 10)
        std::memcpy(q - 2, kPairs.digits + 2 * value, 2);
    else
        q[-1] = char('0' + value);
    return end;
}

class ChunkedOut {
public:
    static constexpr size_t kChunk = 1 << 16;

    explicit ChunkedOut(std::string* out) : string_(out) {}
    explicit ChunkedOut(ByteSink* sink) : sink_(sink) {}
    // Room for bytes that a ChunkedOut writes into straight, with no chunk
    // in between; it grows as needed and is not cleared first.
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        void reserve(size_t n) {
            if (n <= size) return;
            std::unique_ptr<char[]> grown(new char[n]);
            if (size > 0) std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            size = n;
        }
    };
    // Straight into *block from its start; written() tells how much of it
    // holds the bytes.
    explicit ChunkedOut(Block* block) : block_(block) {
        block_->reserve(kChunk);
        at_ = start_ = block_->data.get();
        end_ = start_ + block_->size;
    }
    // What is left is handed on, but not while an exception unwinds the
    // write: its output is dropped then, and handing it on could throw again.
    // A writer that must see the last bytes' failure calls flush itself.
    ~ChunkedOut() {
        if (std::uncaught_exceptions() == unwinding_) flush();
    }
    ChunkedOut(const ChunkedOut&) = delete;
    ChunkedOut& operator=(const ChunkedOut&) = delete;

    // A place for at most n bytes (n well below kChunk); pass the end to commit.
    char* room(size_t n) {
        if (static_cast<size_t>(end_ - at_) < n) makeRoom(n);
        return at_;
    }
    void commit(char* end) { at_ = end; }

    void bytes(const char* data, size_t n) {
        if (n > kChunk / 2 && !block_) {
            flush();
            put(data, n);
            return;
        }
        char* p = room(n);
        std::memcpy(p, data, n);
        at_ = p + n;
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }

    void flush() {
        if (block_) return;
        if (at_ != buffer_) put(buffer_, static_cast<size_t>(at_ - buffer_));
        at_ = buffer_;
    }

    // The bytes written straight into the block.
    size_t written() const { return static_cast<size_t>(at_ - start_); }

private:
    void makeRoom(size_t n) {
        if (!block_) {
            flush();
            return;
        }
        const size_t used = written();
        block_->reserve(std::max(2 * block_->size, used + n)); // keeps what is written
        start_ = block_->data.get();
        at_ = start_ + used;
        end_ = start_ + block_->size;
    }
    void put(const char* data, size_t n) {
        if (sink_)
            sink_->put(data, n);
        else
            string_->append(data, n);
    }

    std::string* string_ = nullptr;
    ByteSink* sink_ = nullptr;
    Block* block_ = nullptr;
    char buffer_[kChunk];
    char* start_ = buffer_; // where the bytes begin: the chunk, or the block
    char* at_ = buffer_;
    char* end_ = buffer_ + kChunk;
    int unwinding_ = std::uncaught_exceptions(); // exceptions in flight at construction
};

// Numbers written after each vertex's "x y z" and after each face's indices:
// `vertexWidth` values per vertex, `faceWidth` per face, in element order.
struct TextExtras {
    std::vector<float> vertexValues;
    size_t vertexWidth = 0;
    std::vector<float> faceValues;
    size_t faceWidth = 0;
};

// Vertex lines "x y z" and face lines "n i j k ...", as OFF and text PLY have them.
void writeTextBody(const Mesh& mesh, ChunkedOut& o, const TextExtras& extras = TextExtras());

// The attributes of a mesh one per vertex, for formats that hold them so;
// each is empty when the mesh has none. Where corners of a vertex differ,
// the first face's value is taken and `report` is warned once per attribute.
struct PerVertex {
    std::vector<Vec3f> normals;
    std::vector<Colour> colours;
    std::vector<Vec2f> uvs;
};
PerVertex perVertexAttributes(const Mesh& mesh, const std::string& name, const char* format, Report* report);

// 0 to 255 for a colour component from 0 to 1.
float colourByte(float c);

// How a format writes a colour among the numbers: its components from 0 to 1,
// or as bytes from 0 to 255 (colourByte), with or without alpha.
struct ColourForm {
    bool bytes = false;
    bool alpha = true;
};

// What follows each vertex's x y z and each face's indices: the vertex's
// normal, colour and texture point, those that `per` holds, in that order,
// and each face's colour.
TextExtras textExtras(const Mesh& mesh, const PerVertex& per, ColourForm vertexColour, ColourForm faceColour);

// The writers proper, for a string or a sink alike.
// `name` and `report` for the warnings about what a format cannot hold.
void writeObj(const Mesh& mesh, const std::string& name, ChunkedOut& o, Report* report);
// The OBJ file without the v lines of the first `verticesWritten` vertices
// (written ahead by writeObjVertexLines), and then without the mtllib lines.
void writeObjFrom(const Mesh& mesh, size_t verticesWritten, const std::string& name, ChunkedOut& o,
                  Report* report);
void writeOff(const Mesh& mesh, const std::string& name, ChunkedOut& o, Report* report);
void writePly(const Mesh& mesh, bool binary, const std::string& name, ChunkedOut& o, Report* report);

// "N vertices have ... at different corners" when a per-vertex format must
// choose one value: the first corner's.
void warnPerVertex(const std::string& name, const char* what, const char* format, size_t conflicts,
                   Report* report);
void writeStl(const Mesh& mesh, bool binary, const std::string& name, ChunkedOut& o, Report* report);

} // namespace cli

#endif
