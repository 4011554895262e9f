// The host's object file: a polyhedron saved by tsxObjectSaveAs and restored by
// tsxObjectLoad.
//
// Layout, little-endian, no padding:
//   "PVOB", uint32 version (1)
//   uint32 vertexCount, then per vertex three float32 (x, y, z)
//   16 float32: the vertices-to-world matrix, row by row
//   uint32 materialCount, then per material uint32 nameLength, the name's
//     bytes, three float32 (r, g, b)
//   uint32 faceCount, then per face int16 cornerCount (not negative),
//     three uint8 normalCorners, int16 materialIndex, and per corner
//     int32 vertexIndex, the host's 8 bytes, uint32 attribute
// Nothing may follow the last face. The reader checks every count against the
// bytes that remain and refuses vertex indices outside the vertex array.
#include "host_internal.h"
#include "own_files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#ifdef __EMSCRIPTEN__
#include <fcntl.h>
#endif
#include <memory>

#include "thresholds.h"

// A target without threads (the browser's module) saves in the foreground too.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__) && PARVILUNE_WITH_THREADS
#define SIM_BACKGROUND_SAVES 1
#include <thread>
#include <vector>
#else
#define SIM_BACKGROUND_SAVES 0
#endif

namespace sim {
namespace internal {
namespace {

constexpr uint8_t kMagic[4] = {'P', 'V', 'O', 'B'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxMaterials = 32767;
constexpr size_t kFaceFixedBytes = 7; // cornerCount, normalCorners, materialIndex
constexpr size_t kCornerBytes = 16;
constexpr size_t kMaterialFixedBytes = 16;
constexpr long kMaxFileBytes = 0x7FFFFFFF;

// Writes into a buffer sized beforehand (see headBytes and faceBytes), or into
// a small buffer that goes to a file whenever the next record would not fit.
class Writer {
public:
    explicit Writer(uint8_t* at) : p_(at) {}
    Writer(std::FILE* file, uint8_t* buffer, size_t size)
        : p_(buffer), start_(buffer), end_(buffer + size), file_(file) {}

    // Room for the next n bytes, n at most the buffer's size.
    void need(size_t n) {
        if (file_ && size_t(end_ - p_) < n) drain();
    }
    // Whether every byte so far reached the file (always true for a buffer).
    bool finish() {
        if (file_) drain();
        return ok_;
    }
    bool ok() const { return ok_; }

    void bytes(const void* data, size_t n) {
        if (file_ && size_t(end_ - start_) < n) {
            // longer than the buffer (a material name): straight to the file
            drain();
            ok_ = ok_ && std::fwrite(data, 1, n, file_) == n;
            return;
        }
        need(n);
        if (n) std::memcpy(p_, data, n);
        p_ += n;
    }
    void u32(uint32_t v) {
        p_[0] = uint8_t(v);
        p_[1] = uint8_t(v >> 8);
        p_[2] = uint8_t(v >> 16);
        p_[3] = uint8_t(v >> 24);
        p_ += 4;
    }
    void i16(int16_t v) {
        uint16_t u = uint16_t(v);
        p_[0] = uint8_t(u);
        p_[1] = uint8_t(u >> 8);
        p_ += 2;
    }
    void f32(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
    }

private:
    void drain() {
        const size_t n = size_t(p_ - start_);
        ok_ = ok_ && std::fwrite(start_, 1, n, file_) == n;
        p_ = start_; // after a failure the bytes go nowhere
    }

    uint8_t* p_;
    uint8_t* start_ = nullptr;
    uint8_t* end_ = nullptr;
    std::FILE* file_ = nullptr;
    bool ok_ = true;
};

// The file buffer's size: a face record of the most corners fits.
constexpr size_t kFileBufferBytes = size_t(1) << 20;
static_assert(kFaceFixedBytes + 32767 * kCornerBytes <= kFileBufferBytes, "a face fits the buffer");

// Everything up to and including the face count.
size_t headBytes(size_t vertexCount, const std::vector<MaterialDesc>& materials) {
    size_t n = 8 + 4 + vertexCount * 12 + 64 + 4 + 4;
    for (const MaterialDesc& m : materials) n += 4 + m.name.size() + 12;
    return n;
}

size_t faceBytes(size_t corners) { return kFaceFixedBytes + corners * kCornerBytes; }

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    size_t left() const { return left_; }
    bool take(void* to, size_t n) {
        if (n > left_) return false;
        if (n) std::memcpy(to, p_, n);
        p_ += n;
        left_ -= n;
        return true;
    }
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!take(b, 4)) return false;
        *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool i16(int16_t* v) {
        uint8_t b[2];
        if (!take(b, 2)) return false;
        *v = int16_t(uint16_t(b[0] | b[1] << 8));
        return true;
    }
    bool f32(float* f) {
        uint32_t bits;
        if (!u32(&bits)) return false;
        std::memcpy(f, &bits, 4);
        return true;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// `stop` is asked between runs of vertices whether to end the writing there;
// true when it did.
template <typename Stop>
bool writeHeadUnless(Writer& w, const Vec3f* vertices, int32_t vertexCount, const Txmx& toWorld,
                     const std::vector<MaterialDesc>& materials, int32_t faceCount, const Stop& stop) {
    w.need(12);
    w.bytes(kMagic, 4);
    w.u32(kVersion);
    w.u32(uint32_t(vertexCount));
    for (int32_t i = 0; i < vertexCount; ++i) {
        if ((i & 65535) == 0 && stop()) return true;
        w.need(12);
        w.f32(vertices[i].x);
        w.f32(vertices[i].y);
        w.f32(vertices[i].z);
    }
    w.need(64 + 4);
    for (const auto& row : toWorld.m)
        for (float f : row) w.f32(f);
    w.u32(uint32_t(materials.size()));
    for (const MaterialDesc& m : materials) {
        w.need(4);
        w.u32(uint32_t(m.name.size()));
        w.bytes(m.name.data(), m.name.size());
        w.need(12);
        for (float c : m.color) w.f32(c);
    }
    w.need(4);
    w.u32(uint32_t(faceCount));
    return false;
}

void writeHead(Writer& w, const Vec3f* vertices, int32_t vertexCount, const Txmx& toWorld,
               const std::vector<MaterialDesc>& materials, int32_t faceCount) {
    writeHeadUnless(w, vertices, vertexCount, toWorld, materials, faceCount, [] { return false; });
}

void writeFaceHead(Writer& w, int16_t cornerCount, const uint8_t* normalCorners, int16_t materialIndex) {
    w.i16(cornerCount);
    w.bytes(normalCorners, 3);
    w.i16(materialIndex);
}

void writeCorner(Writer& w, int32_t vertexIndex, const uint8_t* hostBytes, uint32_t attribute) {
    w.u32(uint32_t(vertexIndex));
    w.bytes(hostBytes, 8);
    w.u32(attribute);
}

bool readMaterials(Reader& r, std::vector<MaterialDesc>* out) {
    uint32_t count;
    if (!r.u32(&count) || count > kMaxMaterials || count > r.left() / kMaterialFixedBytes) return false;
    out->resize(count);
    for (MaterialDesc& m : *out) {
        uint32_t length;
        if (!r.u32(&length) || length > r.left()) return false;
        m.name.resize(length);
        if (!r.take(&m.name[0], length)) return false;
        for (float& c : m.color)
            if (!r.f32(&c)) return false;
    }
    return true;
}

bool readFace(Reader& r, int32_t vertexCount, FaceDesc* face, std::vector<uint8_t>* hostBytes) {
    int16_t corners;
    if (!r.i16(&corners) || corners < 0 || !r.take(face->normalCorners, 3) || !r.i16(&face->materialIndex) ||
        size_t(corners) > r.left() / kCornerBytes)
        return false;
    face->vertices.resize(size_t(corners));
    face->attributes.resize(size_t(corners));
    if (hostBytes) hostBytes->resize(size_t(corners) * 8);
    for (int16_t l = 0; l < corners; ++l) {
        uint32_t index;
        uint8_t host[8];
        if (!r.u32(&index) || !r.take(host, 8) || !r.u32(&face->attributes[size_t(l)])) return false;
        if (int32_t(index) < 0 || int32_t(index) >= vertexCount) return false;
        face->vertices[size_t(l)] = int32_t(index);
        if (hostBytes) std::memcpy(&(*hostBytes)[size_t(l) * 8], host, 8);
    }
    return true;
}

bool readFile(const std::string& file, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxFileBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            out->resize(size_t(size));
        } catch (...) {
            std::fclose(f); // the caller's guard answers the failure
            throw;
        }
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

// Whether faces [first, last) can be written as the reader accepts them.
bool facesWritable(const Polyhedron& p, int32_t first, int32_t last) {
    for (int32_t i = first; i < last; ++i) {
        const PolyFace* face = p.faces[i];
        if (!isLiveFace(face) || face->cornerCount < 0) return false;
        if (face->cornerCount > 0 && blockSize(face->corners) < int64_t(face->cornerCount) * 16) return false;
        for (int16_t l = 0; l < face->cornerCount; ++l) {
            int32_t v = face->corners[l].vertexIndex;
            if (v < 0 || v >= p.vertexCount) return false;
        }
    }
    return true;
}

// Whether the records can be written as a file the reader accepts. The check
// reads every face and corner array while the caller waits: a large object's
// faces are shared out over the cores (the records are only read).
bool recordsWritable(const Polyhedron& p) {
#if SIM_BACKGROUND_SAVES
    const unsigned threads = std::min(
        {speed::kMostCheckThreads, hostThreads(), unsigned(p.faceCount / speed::kCheckFacesPerThread)});
    if (threads >= 2) {
        const int32_t per = p.faceCount / int32_t(threads) + 1;
        std::atomic<bool> writable{true};
        auto check = [&p, &writable, per](unsigned t) {
            const int32_t first = std::min(p.faceCount, int32_t(t) * per);
            if (!facesWritable(p, first, std::min(p.faceCount, first + per)))
                writable.store(false, std::memory_order_relaxed);
        };
        std::vector<std::thread> helpers;
        unsigned t = 1;
        try {
            helpers.reserve(threads - 1);
            for (; t < threads; ++t) helpers.emplace_back(check, t);
        } catch (const std::exception&) {
            // no more threads to be had (or no room to keep them): this one checks the rest
        }
        check(0);
        for (; t < threads; ++t) check(t);
        for (std::thread& h : helpers) h.join();
        return writable.load();
    }
#endif
    return facesWritable(p, 0, p.faceCount);
}

// What a save writes, taken from the polyhedron when the save starts: the
// arrays stay the polyhedron's, the matrix and the material table are copied.
struct Records {
    const Vec3f* vertices;
    int32_t vertexCount;
    PolyFace* const* faces;
    int32_t faceCount;
    Txmx toWorld;
    std::vector<MaterialDesc> materials;
};

Records recordsOf(const Polyhedron& p) {
    return Records{p.vertices, p.vertexCount, p.faces, p.faceCount, p.toWorld, p.materials.entries};
}

// Stops a save early when it is set (checked between faces); may be null.
using CancelFlag = std::atomic<bool>;

// The records of a writable polyhedron, through the writer.
void writeRecords(const Records& r, Writer& w, const CancelFlag* cancel) {
    // the vertices of a large object take a while: a deletion stops them too
    if (writeHeadUnless(w, r.vertices, r.vertexCount, r.toWorld, r.materials, r.faceCount,
                        [cancel] { return cancel && cancel->load(std::memory_order_relaxed); }))
        return;
    for (int32_t i = 0; i < r.faceCount && w.ok(); ++i) {
        if (cancel && (i & 4095) == 0 && cancel->load(std::memory_order_relaxed)) return;
        const PolyFace* face = r.faces[i];
        w.need(faceBytes(size_t(face->cornerCount)));
        writeFaceHead(w, face->cornerCount, face->normalCorners, face->materialIndex);
        for (int16_t l = 0; l < face->cornerCount; ++l) {
            const FaceCorner& c = face->corners[l];
            writeCorner(w, c.vertexIndex, c.hostReserved, c.attribute);
        }
    }
}

// Writes the records to an open file through the buffer and closes it; a
// failed file is removed. True when every byte reached the file.
bool writeAndClose(const Records& r, std::FILE* f, const std::string& file, uint8_t* buffer,
                   const CancelFlag* cancel) {
#ifdef __EMSCRIPTEN__
    // The browser's memory file system grows a file by copying it whole into
    // a larger array: the file's full size is taken at once instead, so that
    // the buffers written fill it in place. The file is exactly that long when
    // every byte is written, and removed below when not.
    size_t total = headBytes(size_t(r.vertexCount), r.materials);
    for (int32_t i = 0; i < r.faceCount; ++i) total += faceBytes(size_t(r.faces[i]->cornerCount));
    if (total <= size_t(kMaxFileBytes) && posix_fallocate(fileno(f), 0, off_t(total)) != 0) {
        std::fclose(f);
        removeOwnFile(file);
        return false;
    }
#endif
    Writer w(f, buffer, kFileBufferBytes);
    writeRecords(r, w, cancel);
    bool ok = w.finish();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) removeOwnFile(file);
    return ok;
}

// Writes the polyhedron's file to a host file through one small buffer, kept
// for the next save; no file is left on failure, and none is made for records
// that cannot be written.
bool savePolyhedron(const Polyhedron& p, const std::string& file) {
    if (!recordsWritable(p)) return false;
    // what may fail for lack of memory comes before the file exists
    static uint8_t* const buffer = new uint8_t[kFileBufferBytes];
    const Records records = recordsOf(p);
    std::FILE* f = createOwnFile(file); // a new file only: a taken name or a link fails
    if (!f) return false;
    return writeAndClose(records, f, file, buffer, nullptr);
}

// ---- saves in the background -----------------------------------------------------
//
// With background saves on, tsxObjectSaveAs checks the records and creates
// the file as before, answers, and leaves the writing to a thread of its own,
// so that the caller goes on at once. Whatever would change or free the
// records first waits for the writing to end (settleSaves), and deleting the
// file stops its writing where it is (deleteSavedFile). The files in the end
// are those the saves would have left; only a write that fails after the
// answer (a full disk) shows differently: the file is removed as before, but
// the answer was already 1. Windows builds save in the foreground.

struct SaveJob {
    Records records;
    std::FILE* file; // open while the job was stopped before its end
    std::string path;
    CancelFlag cancel{false};
#if SIM_BACKGROUND_SAVES
    std::thread worker;
#endif
};

struct SaveQueue {
    bool background = false;
    std::vector<std::unique_ptr<SaveJob>> jobs; // started, not yet waited for
};

SaveQueue& saveQueue() {
    static SaveQueue q;
    return q;
}

// A stopped job leaves its file open, for the deletion to decide on.
void runJob(SaveJob* job) {
    // nothing may throw on the worker: without a buffer the save fails as a full disk would
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFileBufferBytes]);
    if (!buffer) {
        std::fclose(job->file);
        job->file = nullptr;
        removeOwnFile(job->path);
        return;
    }
    Writer w(job->file, buffer.get(), kFileBufferBytes);
    writeRecords(job->records, w, &job->cancel);
    if (job->cancel.load()) return;
    bool ok = w.finish();
    ok = std::fclose(job->file) == 0 && ok;
    job->file = nullptr;
    if (!ok) removeOwnFile(job->path);
}

void waitFor(SaveJob& job) {
#if SIM_BACKGROUND_SAVES
    if (job.worker.joinable()) job.worker.join();
#else
    (void)job;
#endif
}

bool startSave(const Polyhedron& p, const std::string& file) {
    SaveQueue& q = saveQueue();
    if (!q.background || !hostHelpersAllowed()) return savePolyhedron(p, file);
    if (!recordsWritable(p)) return false;
    std::FILE* f = createOwnFile(file);
    if (!f) return false;
    try {
        auto job = std::make_unique<SaveJob>();
        job->records = recordsOf(p);
        job->file = f;
        job->path = file;
        q.jobs.reserve(q.jobs.size() + 1); // the push below cannot fail once the worker runs
#if SIM_BACKGROUND_SAVES
        job->worker = std::thread(runJob, job.get());
#else
        runJob(job.get());
#endif
        q.jobs.push_back(std::move(job));
    } catch (...) {
        // no worker was started: the file goes, and the caller's guard answers the failure
        std::fclose(f);
        removeOwnFile(file);
        throw;
    }
    blockRegistry.savesRunning = true;
    return true;
}

void dropFinished(SaveQueue& q) {
    q.jobs.erase(std::remove(q.jobs.begin(), q.jobs.end(), nullptr), q.jobs.end());
    blockRegistry.savesRunning = !q.jobs.empty();
}

} // namespace

void settleSavesNow(const Polyhedron* p) {
    SaveQueue& q = saveQueue();
    for (auto& job : q.jobs)
        if (!p || job->records.faces == p->faces || job->records.vertices == p->vertices) {
            waitFor(*job);
            job.reset();
        }
    dropFinished(q);
}

bool savesRead(const void* block) {
    for (const auto& job : saveQueue().jobs)
        if (block == job->records.vertices || block == job->records.faces) return true;
    return false;
}

bool deleteSavedFile(const std::string& file) {
    SaveQueue& q = saveQueue();
    std::vector<std::unique_ptr<SaveJob>> stopped;
    for (auto& job : q.jobs)
        if (job->path == file) {
            job->cancel.store(true);
            waitFor(*job);
            stopped.push_back(std::move(job));
        }
    dropFinished(q);
    const bool deleted = deleteHostFile(file);
    for (auto& job : stopped) {
        if (!job->file) continue;
        if (deleted) {
            std::fclose(job->file);
            continue;
        }
        // the file stays: it gets the whole of what its save was to write
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kFileBufferBytes]);
        if (std::fseek(job->file, 0, SEEK_SET) == 0) {
            writeAndClose(job->records, job->file, file, buffer.get(), nullptr);
        } else {
            std::fclose(job->file);
            removeOwnFile(file);
        }
    }
    return deleted;
}

bool decodeWithHostBytes(const uint8_t* data, size_t size, MeshDesc* out,
                         std::vector<std::vector<uint8_t>>* hostBytes) {
    if (!data && size > 0) return false;
    Reader r(data, size);
    uint8_t magic[4];
    uint32_t version, vertexCount, faceCount;
    if (!r.take(magic, 4) || std::memcmp(magic, kMagic, 4) != 0 || !r.u32(&version) || version != kVersion)
        return false;
    MeshDesc mesh;
    // vertices
    if (!r.u32(&vertexCount) || vertexCount > r.left() / 12) return false;
    mesh.vertices.resize(vertexCount);
    for (Vec3f& v : mesh.vertices)
        if (!r.f32(&v.x) || !r.f32(&v.y) || !r.f32(&v.z)) return false;
    // matrix and materials
    for (auto& row : mesh.vertexToWorld.m)
        for (float& f : row)
            if (!r.f32(&f)) return false;
    if (!readMaterials(r, &mesh.materials)) return false;
    // faces
    if (!r.u32(&faceCount) || faceCount > r.left() / kFaceFixedBytes) return false;
    mesh.faces.resize(faceCount);
    std::vector<std::vector<uint8_t>> host(hostBytes ? faceCount : 0);
    for (uint32_t i = 0; i < faceCount; ++i)
        if (!readFace(r, int32_t(vertexCount), &mesh.faces[i], hostBytes ? &host[i] : nullptr)) return false;
    if (r.left() != 0) return false;
    *out = std::move(mesh);
    if (hostBytes) *hostBytes = std::move(host);
    return true;
}

} // namespace internal

// ---- control surface -----------------------------------------------------------

void setBackgroundSaves(bool on) {
    internal::settleSaves();
    internal::saveQueue().background = on;
}

bool writeObjectFile(const std::string& hostFile, ObjectHandle polyh) {
    internal::Polyhedron* p = internal::findPolyhedron(polyh);
    return p && internal::savePolyhedron(*p, hostFile);
}

// Writes the description as it stands, also one the reader refuses (vertex
// indices out of range), so that tests can build such files; empty when a
// count does not fit the format.
std::vector<uint8_t> encodeObject(const MeshDesc& mesh) {
    std::vector<uint8_t> out;
    if (mesh.vertices.size() > size_t(INT32_MAX) || mesh.materials.size() > 32767 ||
        mesh.faces.size() > size_t(INT32_MAX))
        return out;
    for (const FaceDesc& f : mesh.faces)
        if (f.vertices.size() > 32767) return out;
    size_t total = internal::headBytes(mesh.vertices.size(), mesh.materials);
    for (const FaceDesc& f : mesh.faces) total += internal::faceBytes(f.vertices.size());
    out.resize(total);
    internal::Writer w(out.data());
    internal::writeHead(w, mesh.vertices.data(), int32_t(mesh.vertices.size()), mesh.vertexToWorld,
                        mesh.materials, int32_t(mesh.faces.size()));
    const uint8_t zeros[8] = {};
    for (const FaceDesc& f : mesh.faces) {
        internal::writeFaceHead(w, int16_t(f.vertices.size()), f.normalCorners, f.materialIndex);
        for (size_t l = 0; l < f.vertices.size(); ++l)
            internal::writeCorner(w, f.vertices[l], zeros, l < f.attributes.size() ? f.attributes[l] : 0);
    }
    return out;
}

bool decodeObject(const uint8_t* data, size_t size, MeshDesc* out) {
    return out && internal::decodeWithHostBytes(data, size, out, nullptr);
}

} // namespace sim

// ---- host functions --------------------------------------------------------------

extern "C" {

TSXAPI_IMPORT int32_t TSXCALL tsxObjectSaveAs(ObjectHandle object, const char* path) try {
    SIM_RECORD("tsxObjectSaveAs", object, path);
    sim::internal::Polyhedron* p = sim::internal::findPolyhedron(object);
    std::string file;
    if (!p || !sim::hostPath(path, &file)) return 0;
    return sim::internal::startSave(*p, file) ? 1 : 0;
}
SIM_ENTRY_FAILS_WITH(0)

// A new polyhedron from the file, added to the scene and selected; 0 for a
// file that is missing, malformed, truncated or too large.
TSXAPI_IMPORT ObjectHandle TSXCALL tsxObjectLoad(const char* path) try {
    SIM_RECORD("tsxObjectLoad", path);
    std::string file;
    std::vector<uint8_t> bytes;
    sim::MeshDesc mesh;
    std::vector<std::vector<uint8_t>> hostBytes;
    sim::internal::settleSaves();
    if (!sim::hostPath(path, &file) || !sim::internal::readFile(file, &bytes) ||
        !sim::internal::decodeWithHostBytes(bytes.data(), bytes.size(), &mesh, &hostBytes))
        return 0;
    ObjectHandle h = sim::internal::createPolyhedron();
    if (!sim::internal::buildPolyhedron(*sim::internal::findPolyhedron(h), mesh, &hostBytes)) {
        sim::internal::discardObject(h);
        return 0;
    }
    sim::internal::addToScene(h);
    return h;
}
SIM_ENTRY_FAILS_WITH(0)

} // extern "C"
