// glTF 2.0 in and out. tinygltf parses and serialises the JSON and the GLB
// container; everything it leaves unchecked is checked here before a byte is
// read: the GLB chunk layout, the nesting depth of the JSON, the buffer views
// against their buffers, every accessor against its view, every index against
// its vertices, the node hierarchy for cycles. External buffers are read only
// as plain relative file names inside the input's directory.
#include "mesh_gltf.h"
#include "newell.h"

#include "gltf_compression.h"
#include "text_out.h"
#include "tiny_gltf_config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {
namespace {

// Deeper JSON than this is refused before parsing: the parser's value
// conversion recurses once per level. Real files nest a dozen levels or so.
constexpr int kMaxJsonDepth = 64;

// The tags are written as loadU32 reads them, lowest address in the lowest byte: 'g' (0x67) is the
// first byte of the file and ends up as the last two hex digits, 'F' (0x46) as the first two.
constexpr uint32_t kGlbMagic = 0x46546C67; // "glTF"
constexpr uint32_t kGlbJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kGlbBin = 0x004E4942;   // "BIN\0"

// The bytes are copied because a position in the file or in a buffer view need not be aligned for
// a 32-bit load. The caller must already know that four bytes exist at p.
uint32_t loadU32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v; // the machine is little-endian, as the format is
}

// ---- file access ------------------------------------------------------------------

// What tinygltf's file callbacks know: the one directory they may read from,
// and why the last name was refused, for the error message.
struct FileAccess {
    std::string directory; // empty: the input has none (standard input)
    // resolveInside sets this; readGltf prefers it to tinygltf's own message when loading fails,
    // since it names the file and the reason.
    std::string refusal;
};

// The name that a URI gave, checked: a relative path that stays below the
// directory. tinygltf has already decoded %-escapes and joined the name to ""
// or "."; both mean the input's directory here, never the working directory.
bool safeRelativeName(const std::string& name, std::string* why) {
    if (name.empty()) {
        *why = "it is empty";
        return false;
    }
    // realpath takes a C string and would stop at the NUL, so the name that was checked and the
    // name that was opened could differ.
    if (name.find('\0') != std::string::npos) {
        *why = "it holds a NUL character";
        return false;
    }
    if (name[0] == '/' || name[0] == '\\') {
        *why = "it is an absolute path";
        return false;
    }
    // a scheme ("http:", "file:") or a drive letter ("C:")
    const size_t colon = name.find(':');
    if (colon != std::string::npos && name.find_first_of("/\\") > colon) {
        *why = "it is not a plain file name (only files next to the input are read)";
        return false;
    }
    size_t start = 0;
    // The name is taken segment by segment, with both kinds of slash as separators. "a/../b" gives
    // "a" and then "..", which is refused, while "..a" passes because whole segments are compared.
    // When no separator is left, end is the size and start becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) {
            *why = "it leads out of the input's directory";
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

// Turns a name taken from a file into a canonical path below `directory`, or gives an empty string
// with *why set. The name is checked as text first; then the directory and the file are both
// resolved by realpath, so that symbolic links are followed before the two paths are compared.
std::string fileBelowDirectory(const std::string& directory, const std::string& name, std::string* why) {
    if (directory.empty()) {
        *why = "input from standard input cannot name other files";
        return std::string();
    }
    if (!safeRelativeName(name, why)) return std::string();
    const std::string full = directory + "/" + name;
    char dirReal[PATH_MAX];
    char fileReal[PATH_MAX];
    // realpath needs the file to exist, so a missing file ends here too, with errno giving the
    // reason. The second call is not made when the first fails, so errno belongs to the call that
    // failed.
    if (!realpath(directory.c_str(), dirReal) || !realpath(full.c_str(), fileReal)) {
        *why = std::string("it cannot be opened: ") + std::strerror(errno);
        return std::string();
    }
    // The closing slash makes the comparison stop at a segment boundary: without it the directory
    // "/data/in" would also match "/data/input2/x". The root directory already ends in a slash,
    // and "//" would match no resolved path.
    const std::string root = std::string(dirReal) == "/" ? "/" : std::string(dirReal) + "/";
    // rfind with position 0 can match at the very start only, so this is a prefix test that does
    // not search the rest of the path.
    if (std::string(fileReal).rfind(root, 0) != 0) {
        *why = "it leads out of the input's directory through a link";
        return std::string();
    }
    return fileReal;
}

// Reads a whole regular file of at most `limit` bytes into a string or a byte vector. The file is
// opened first and then examined through its descriptor, so type and size belong to the file that
// is read, even if the path is replaced meanwhile. *openErrno is set for cannotOpen alone; the
// other results leave it untouched.
template <typename Bytes>
NamedFileRead readNamedFile(const std::string& path, uint64_t limit, Bytes* bytes, int* openErrno) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; such a file
    // is then turned away by the S_ISREG test. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *openErrno = errno;
        return NamedFileRead::cannotOpen;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NamedFileRead::notRegular;
    }
    // The size is compared before the buffer is made, so the limit bounds the memory used as well
    // as the bytes read. A file of exactly `limit` bytes is accepted.
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        return NamedFileRead::tooLarge;
    }
    // The size seen by fstat fixes how much is read: bytes appended to the file after that are
    // left out.
    bytes->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        // One read may return fewer bytes than asked for, so the loop goes on from `done`. A call
        // that a signal interrupted before it moved data is repeated.
        const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // A file that got shorter after fstat gives fewer bytes than the buffer was made for; this
    // cuts off the tail that was never filled.
    bytes->resize(done);
    return NamedFileRead::done;
}

// The template's body stands in this source file, so these two instantiations are what other files
// can link against. A further container type needs a line here.
template NamedFileRead readNamedFile(const std::string&, uint64_t, std::string*, int*);
template NamedFileRead readNamedFile(const std::string&, uint64_t, std::vector<unsigned char>*, int*);

namespace {

// The file a callback's path names, below the input's directory, or empty
// with access->refusal set.
std::string resolveInside(FileAccess* access, const std::string& path) {
    std::string name = path;
    // tinygltf may have joined the name to ".", and without that prefix the error message shows
    // the name as the file gave it. One prefix is removed; further "." segments are left for
    // realpath to resolve.
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    std::string why;
    const std::string real = fileBelowDirectory(access->directory, name, &why);
    if (real.empty()) access->refusal = "'" + name + "' is not read: " + why;
    return real;
}

// The path goes back unchanged: "~" and environment variables in a URI are not expanded, so such a
// name is looked up literally below the input's directory.
std::string expandPath(const std::string& path, void*) { return path; }

// The question is answered by resolving the name, since realpath fails on a file that is missing.
// A name that was refused looks the same to tinygltf as one that does not exist; the difference is
// kept in the FileAccess record.
bool fileExists(const std::string& path, void* user) {
    return !resolveInside(static_cast<FileAccess*>(user), path).empty();
}

// Resolves the name again and does not build on an earlier answer of fileExists. The bytes are
// read through the resolved path, so links have already been followed when the file is opened.
bool readFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
    auto* access = static_cast<FileAccess*>(user);
    const std::string real = resolveInside(access, path);
    if (real.empty()) {
        *err = access->refusal;
        return false;
    }
    int openErrno = 0;
    // With UINT64_MAX as the limit no size can exceed it, so tooLarge does not occur in this call;
    // its case is there to complete the switch and shares the message below.
    switch (readNamedFile(real, UINT64_MAX, out, &openErrno)) {
    case NamedFileRead::done:
        return true;
    case NamedFileRead::cannotOpen:
        *err = std::strerror(openErrno);
        return false;
    case NamedFileRead::notRegular:
    case NamedFileRead::tooLarge:
        break;
    }
    *err = "not a regular file";
    return false;
}

// Fills the write slot of the callback set that readGltf and carryMaterials hand to tinygltf. A
// call would report an error and create nothing.
bool neverWrite(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    *err = "the reader writes no files";
    return false;
}

// Images are not decoded: their bytes are kept for writing back.
bool keepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
    // A negative size would put the end of the range before its start, so it counts as zero. The
    // field holds the encoded file (PNG, JPEG and so on), not pixels; textureUri and carryImage
    // rely on that when they write it back.
    image->image.assign(bytes, bytes + std::max(size, 0));
    return true;
}

// ---- checks before tinygltf parses ------------------------------------------------

// The deepest nesting of arrays and objects, strings skipped; stops counting
// past the limit.
int jsonDepth(const char* p, size_t size) {
    // Works on the raw text with a counter, without recursion, so depth is known before the parser
    // runs. {"a":[{}]} gives 3, and {"a":"[["} gives 1 because brackets inside a string do not
    // count.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (const char* end = p + size; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // The caller asks just whether the limit is passed, so one level beyond it, 65, is
            // enough and the rest of the text need not be scanned.
            if (deepest > kMaxJsonDepth) break;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets can take the count below zero. That does not matter to the
            // result, since the parser refuses such text afterwards.
            --depth;
        }
    }
    return deepest;
}

// An absent member counts as success and gives the fallback, so a caller for whom the member is
// mandatory must test contains() itself. The JSON library stores whole numbers from zero up as
// unsigned, so -1, 1.5, 1.0 and "1" make this return false.
bool unsignedMember(const nlohmann::json& object, const char* key, uint64_t fallback, uint64_t* value) {
    auto it = object.find(key);
    if (it == object.end()) {
        *value = fallback;
        return true;
    }
    if (!it->is_number_unsigned()) return false;
    *value = it->get<uint64_t>();
    return true;
}

// The extensions a file may require: those of the geometry that the reader
// decodes, and those of materials and textures that it carries to the
// writer untouched (they change how the mesh looks, not where it is).
bool extensionUnderstood(const std::string& ext) {
    static const char* const kUnderstood[] = {
        "KHR_mesh_quantization", "KHR_draco_mesh_compression", "EXT_meshopt_compression",
        "KHR_texture_transform", "KHR_texture_basisu",         "EXT_texture_webp",
        "EXT_texture_avif",      "KHR_materials_unlit",
    };
    for (const char* known : kUnderstood)
        if (ext == known) return true;
    // Material extensions are accepted by prefix, since the material's JSON is carried whole.
    // KHR_materials_variants is the exception: it attaches alternative materials to primitives,
    // and the reader takes one material index from each primitive.
    return ext.rfind("KHR_materials_", 0) == 0 && ext != "KHR_materials_variants";
}

// What the file says of itself that tinygltf does not check: compression it
// cannot decode, and buffer views that reach past their buffer (tinygltf
// hands such views to the image loader unchecked).
bool screenJson(const char* text, size_t size, const std::string& name, Report* report, nlohmann::json* out) {
    // The depth comes first because the next step, parsing and then converting the JSON, is the
    // one that deep nesting would exhaust.
    if (jsonDepth(text, size) > kMaxJsonDepth) {
        report->error = name + ": the JSON nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    nlohmann::json& doc = *out;
    try {
        doc = nlohmann::json::parse(text, text + size);
    } catch (const std::exception& e) {
        report->error = name + ": not valid JSON: " + e.what();
        return false;
    }
    if (!doc.is_object()) {
        report->error = name + ": the JSON is not an object, so it is not a glTF file";
        return false;
    }
    // glTF 1.0 gives its version as a string "1.0" or as the number 1
    auto asset = doc.find("asset");
    if (asset != doc.end() && asset->is_object()) {
        auto version = asset->find("version");
        // A string such as "2.0" passes here, and so does a missing version; readGltf tests the
        // version once more after tinygltf has parsed the file. Catching 1.x at this point gives a
        // message that says what to do about it.
        if (version != asset->end() &&
            (version->is_number() ||
             (version->is_string() && version->get<std::string>().rfind("1", 0) == 0))) {
            const std::string given = version->is_string() ? version->get<std::string>() : version->dump();
            report->error =
                name + ": glTF version " + given +
                " (glTF 1.0) is not supported; only glTF 2.x is read: convert the file to glTF 2.0";
            return false;
        }
    }
    auto required = doc.find("extensionsRequired");
    if (required != doc.end() && required->is_array()) {
        // An extension listed as required that is not understood ends the read. One that is merely
        // listed in extensionsUsed does not: noteDropped names it in a warning instead.
        for (const nlohmann::json& e : *required) {
            const std::string ext = e.is_string() ? e.get<std::string>() : e.dump();
            if (!extensionUnderstood(ext)) {
                report->error = name + ": the file requires the extension " + ext +
                                ", which this reader does not know: without it the mesh would be read wrong";
                return false;
            }
        }
    }
    // The declared length of each buffer by its index, gathered before the views because each view
    // is measured against the buffer it names.
    std::vector<uint64_t> bufferLengths;
    auto buffers = doc.find("buffers");
    if (buffers != doc.end() && buffers->is_array()) {
        for (size_t i = 0; i < buffers->size(); ++i) {
            const nlohmann::json& b = (*buffers)[i];
            uint64_t length = 0;
            if (!b.is_object() || !b.contains("byteLength") || !unsignedMember(b, "byteLength", 0, &length)) {
                report->error = name + ": buffer " + std::to_string(i) + " has no valid byteLength";
                return false;
            }
            bufferLengths.push_back(length);
        }
    }
    auto views = doc.find("bufferViews");
    if (views != doc.end() && views->is_array()) {
        for (size_t i = 0; i < views->size(); ++i) {
            const nlohmann::json& v = (*views)[i];
            uint64_t buffer = 0, offset = 0, length = 0;
            const std::string what = name + ": buffer view " + std::to_string(i);
            // The contains() tests are needed because unsignedMember accepts an absent member.
            // byteOffset has no such test: glTF lets it be left out, and it is then 0.
            if (!v.is_object() || !v.contains("buffer") || !v.contains("byteLength") ||
                !unsignedMember(v, "buffer", 0, &buffer) || !unsignedMember(v, "byteOffset", 0, &offset) ||
                !unsignedMember(v, "byteLength", 0, &length)) {
                report->error = what +
                                " needs a buffer, a byteLength and a byteOffset that are whole numbers";
                return false;
            }
            if (buffer >= bufferLengths.size()) {
                report->error = what + " names buffer " + std::to_string(buffer) + ", which does not exist";
                return false;
            }
            // The length is compared with what remains after the offset, so no sum can wrap
            // around. With a buffer of 100 bytes, offset 60 and length 50, the first test passes
            // and the second finds 50 > 40 and refuses the view.
            if (offset > bufferLengths[buffer] || length > bufferLengths[buffer] - offset) {
                report->error = what + " (bytes " + std::to_string(offset) + " to " +
                                std::to_string(offset + length) + ") reaches past the end of buffer " +
                                std::to_string(buffer) + " (" + std::to_string(bufferLengths[buffer]) +
                                " bytes)";
                return false;
            }
        }
    }
    return true;
}

// The GLB container: 12-byte header, a JSON chunk, an optional BIN chunk,
// each chunk 8 bytes of length and type before its data. On success *jsonAt
// and *jsonSize locate the JSON and *total is the length that the header gives.
bool checkGlb(const char* data, size_t size, const std::string& name, Report* report, size_t* jsonAt,
              size_t* jsonSize, size_t* total) {
    auto fail = [&](const std::string& message) {
        report->error = name + ": " + message;
        return false;
    };
    // 20 bytes are the 12-byte file header and the 8-byte header of the JSON chunk. From here on
    // the fixed fields up to byte 19 can be read without further tests.
    if (size < 20) return fail("the file ends inside the GLB header");
    const uint32_t version = loadU32(data + 4);
    if (version != 2)
        return fail("GLB version " + std::to_string(version) + " is not supported; only glTF 2.0 is read");
    // The lengths are 32-bit in the file but held in 64 bits here, so that sums such as 20 + json
    // cannot wrap around.
    const uint64_t length = loadU32(data + 8);
    if (length > size)
        return fail("the file is cut short: its header gives " + std::to_string(length) + " bytes, it has " +
                    std::to_string(size));
    // Bytes after the declared end are tolerated with a warning. *total then gives the declared
    // length, and readGltf passes that many bytes on, not the size of the input.
    if (length < size)
        report->warnings.push_back(name + ": " + std::to_string(size - length) +
                                   " bytes after the end that the GLB header gives are ignored");
    const uint64_t json = loadU32(data + 12);
    if (loadU32(data + 16) != kGlbJson) return fail("the first GLB chunk is not JSON");
    // This also catches a header whose total length is below 20, since 20 + json is then greater
    // than it.
    if (json == 0 || 20 + json > length) return fail("the GLB's JSON chunk runs past the end of the file");
    const uint64_t afterJson = 20 + json;
    // Nothing after the JSON chunk is valid too: a GLB may hold no binary data. With a JSON chunk
    // of 100 bytes, the second chunk's header stands at byte 120 and its data at 128.
    if (afterJson < length) {
        if (afterJson + 8 > length) return fail("the GLB's second chunk header is cut short");
        const uint64_t bin = loadU32(data + afterJson);
        if (loadU32(data + afterJson + 4) == kGlbBin && afterJson + 8 + bin > length)
            return fail("the GLB's binary chunk (" + std::to_string(bin) +
                        " bytes) runs past the end of the file");
    }
    *jsonAt = 20;
    *jsonSize = static_cast<size_t>(json);
    *total = static_cast<size_t>(length);
    return true;
}

// ---- transforms ---------------------------------------------------------------------

// Column-major 4x4, as glTF stores it: m[column * 4 + row].
using Mat4 = std::array<double, 16>;

constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product applies b first and then a, so walkScene passes the parent's matrix as `a` and the
// node's own as `b`. Swapping them would place children wrongly as soon as a parent rotates or
// scales.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

bool allFinite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// The node's local matrix: its matrix, or translation * rotation * scale.
bool localMatrix(const tinygltf::Node& node, Mat4* out, std::string* why) {
    // tinygltf leaves the vector empty when the node has no matrix. When there is one it decides
    // alone, and translation, rotation and scale are not looked at.
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16 || !allFinite(node.matrix)) {
            *why = "its matrix is not 16 finite numbers";
            return false;
        }
        std::copy(node.matrix.begin(), node.matrix.end(), out->begin());
        return true;
    }
    // Each of the three may be missing on its own, which shows as an empty vector; one that is
    // present must have its exact length and finite values before the code below indexes it.
    const bool badT = !node.translation.empty() &&
                      (node.translation.size() != 3 || !allFinite(node.translation));
    const bool badR = !node.rotation.empty() && (node.rotation.size() != 4 || !allFinite(node.rotation));
    const bool badS = !node.scale.empty() && (node.scale.size() != 3 || !allFinite(node.scale));
    if (badT || badR || badS) {
        *why = "its translation, rotation or scale does not have 3, 4 and 3 finite numbers";
        return false;
    }
    const double t[3] = {node.translation.empty() ? 0 : node.translation[0],
                         node.translation.empty() ? 0 : node.translation[1],
                         node.translation.empty() ? 0 : node.translation[2]};
    const double s[3] = {node.scale.empty() ? 1 : node.scale[0], node.scale.empty() ? 1 : node.scale[1],
                         node.scale.empty() ? 1 : node.scale[2]};
    // The quaternion is stored x, y, z, w with the scalar last, and 0, 0, 0, 1 is no rotation. It
    // is used as given; the matrix below is a pure rotation when its length is 1, as glTF demands.
    double x = 0, y = 0, z = 0, w = 1;
    if (!node.rotation.empty()) {
        x = node.rotation[0];
        y = node.rotation[1];
        z = node.rotation[2];
        w = node.rotation[3];
    }
    // The entries run down the columns, to match Mat4. For a quarter turn about z (z = w = 0.7071)
    // the first three come out as 1 - 2 * 0.5 = 0, 2 * 0.5 = 1 and 0, so the x axis turns into the
    // y axis.
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
    Mat4 m = kIdentity;
    // Column c is multiplied by s[c], which means that scale acts first, then rotation. The
    // translation goes into the last column and is therefore not scaled or rotated by this node.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * s[c];
    m[12] = t[0];
    m[13] = t[1];
    m[14] = t[2];
    *out = m;
    return true;
}

// What a node's world matrix does to points, to normals (the cofactor matrix,
// with the sign of the determinant so that normals keep their side) and to the
// winding (a negative determinant turns front faces into back faces).
struct Placement {
    Mat4 m;
    double normal[9]; // column-major 3x3
    bool flips;
};

// The cofactor matrix is the inverse transpose times the determinant. It has the directions that
// normals need, without a division, so a flattening matrix is no special case here. Scaling by (2,
// 1, 1) gives the cofactors (1, 2, 2) on the diagonal: the normal (1, 1, 0) becomes (1, 2, 0),
// which placeNormal then brings to unit length.
Placement placementOf(const Mat4& m) {
    Placement p;
    p.m = m;
    auto a = [&](int row, int col) { return m[col * 4 + row]; };
    double cof[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Taking the next two rows and columns cyclically builds the alternating sign of the
            // cofactors into the order of the factors, so no separate sign by row + col is
            // applied. For row 0 and column 1 it yields a(1,2) * a(2,0) - a(1,0) * a(2,2), already
            // negated.
            const int r1 = (row + 1) % 3, r2 = (row + 2) % 3, c1 = (col + 1) % 3, c2 = (col + 2) % 3;
            cof[row][col] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    const double det = a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1] + a(0, 2) * cof[0][2];
    p.flips = det < 0;
    // For a mirror in x (diagonal -1, 1, 1) the determinant is -1 and the cofactors are 1, -1, -1.
    // Multiplied by the sign they become -1, 1, 1, so a normal along +x turns to -x and one along
    // y stays as it was.
    const double sign = det < 0 ? -1 : 1;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) p.normal[col * 3 + row] = sign * cof[row][col];
    return p;
}

// The sums are made in double and narrowed at the end. A coordinate too large for a float becomes
// infinite there, which is why primitive() tests the placed point again.
Vec3f placePoint(const Placement& p, const float v[3]) {
    const Mat4& m = p.m;
    Vec3f out;
    out.x = static_cast<float>(m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12]);
    out.y = static_cast<float>(m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13]);
    out.z = static_cast<float>(m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14]);
    return out;
}

Vec3f placeNormal(const Placement& p, const float v[3]) {
    const double* n = p.normal;
    const double x = n[0] * v[0] + n[3] * v[1] + n[6] * v[2];
    const double y = n[1] * v[0] + n[4] * v[1] + n[7] * v[2];
    const double z = n[2] * v[0] + n[5] * v[1] + n[8] * v[2];
    const double len = std::sqrt(x * x + y * y + z * z);
    // Written as !(len > 0) so that NaN is caught along with zero. A normal that the matrix
    // collapses, or that was zero in the file, is kept as the file gave it, not divided by zero.
    if (!(len > 0) || !std::isfinite(len)) return Vec3f{v[0], v[1], v[2]};
    return Vec3f{static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
}

// ---- accessors ------------------------------------------------------------------------

// An accessor's elements, checked to lie inside its buffer view and buffer.
struct Elements {
    // Stays null for an accessor with no elements, so a caller must loop by `count` and not touch
    // element 0 unasked. Otherwise it points into the model's buffer, which must outlive this
    // record.
    const unsigned char* base = nullptr;
    // Bytes from the start of one element to the start of the next; greater than the element's
    // size when attributes are interleaved in one view.
    size_t stride = 0;
    size_t count = 0;
    int componentType = 0;
    int components = 0;
    bool normalized = false;
};

// Zero stands for a type that glTF does not define. formOf has no bit for such a type and the
// index test does not list it, so elementsOf refuses it before the size is used.
size_t componentSize(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

const char* componentName(int type) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return "BYTE";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return "UNSIGNED_BYTE";
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return "SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return "UNSIGNED_SHORT";
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        return "UNSIGNED_INT";
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return "FLOAT";
    default:
        return "an unknown component type";
    }
}

// The component forms an attribute may take: FLOAT, and the integers that the
// core allows for colours and texture coordinates and KHR_mesh_quantization
// for positions, normals and texture coordinates.
enum : unsigned {
    // One bit per form lets Expect::forms hold several at once, and elementsOf decides with a
    // single AND.
    kFormFloat = 1u << 0,
    kFormUnsignedNormalized = 1u << 1, // UNSIGNED_BYTE, UNSIGNED_SHORT, normalized
    kFormSignedNormalized = 1u << 2,   // BYTE, SHORT, normalized
    kFormIntegers = 1u << 3,           // BYTE, UNSIGNED_BYTE, SHORT, UNSIGNED_SHORT as they are
};

// A type without a form gives 0, which matches no Expect. That refuses FLOAT marked as normalized,
// and UNSIGNED_INT as an attribute; the latter is allowed through the separate test for indices.
unsigned formOf(int type, bool normalized) {
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return normalized ? 0u : static_cast<unsigned>(kFormFloat);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return normalized ? kFormUnsignedNormalized : kFormIntegers;
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_SHORT:
        return normalized ? kFormSignedNormalized : kFormIntegers;
    default:
        return 0;
    }
}

// What an attribute may be: the element sizes and component types allowed.
struct Expect {
    const char* what;  // "POSITION"
    int minComponents; // 3
    int maxComponents; // 3
    // Not consulted when `indices` is true, which is why kIndices passes 0.
    unsigned forms;    // the kForm bits of the component types it may have
    bool indices;      // UNSIGNED_BYTE, UNSIGNED_SHORT or UNSIGNED_INT scalars
};

// The check that stands before loadFloats and loadIndex: when this returns true, elements 0 to
// count - 1 lie inside the loaded buffer and have a type those two can decode. On false, *out may
// be half filled and must not be used.
bool elementsOf(const tinygltf::Model& model, int index, const Expect& expect, Elements* out,
                std::string* why) {
    const std::string head = std::string(expect.what) + " accessor " + std::to_string(index);
    if (index < 0 || static_cast<size_t>(index) >= model.accessors.size()) {
        *why = "the " + std::string(expect.what) + " accessor " + std::to_string(index) + " does not exist";
        return false;
    }
    const tinygltf::Accessor& a = model.accessors[index];
    if (a.sparse.isSparse) {
        *why = head + " is sparse, which is not supported";
        return false;
    }
    const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
    const size_t size = componentSize(a.componentType);
    // tinygltf gives a negative number for an element type it does not know. That falls below
    // minComponents and is refused here, and the message shows it as 0.
    if (components < expect.minComponents || components > expect.maxComponents) {
        *why = head + " has " + std::to_string(std::max(components, 0)) +
               " components per element, expected " + std::to_string(expect.minComponents) +
               (expect.maxComponents > expect.minComponents ? " or " + std::to_string(expect.maxComponents)
                                                            : "");
        return false;
    }
    bool typeOk = false;
    const int t = a.componentType;
    if (expect.indices)
        typeOk = t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                 t == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    else
        typeOk = (formOf(t, a.normalized) & expect.forms) != 0;
    if (!typeOk) {
        *why = head + " holds " + componentName(t) + (a.normalized ? " (normalized)" : "") +
               " components, which this attribute cannot have";
        return false;
    }
    // These are set before the test for an empty accessor, so that an empty one still reports its
    // count and type to the caller, which compares lengths.
    out->count = a.count;
    out->componentType = t;
    out->components = components;
    out->normalized = a.normalized;
    const size_t element = size * static_cast<size_t>(components);
    out->stride = element;
    // With no elements there is nothing to locate, so a missing buffer view is no error in this
    // case and `base` stays null.
    if (a.count == 0) return true;
    if (a.bufferView < 0 || static_cast<size_t>(a.bufferView) >= model.bufferViews.size()) {
        *why = head + " has no buffer view (accessors filled with zeros are not supported)";
        return false;
    }
    const tinygltf::BufferView& view = model.bufferViews[a.bufferView];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= model.buffers.size()) {
        *why = head + ": its buffer view names no buffer";
        return false;
    }
    const std::vector<unsigned char>& data = model.buffers[view.buffer].data;
    // Measured against the bytes actually held in memory, where screenJson compared the view with
    // the length that the JSON declares.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
        *why = head + ": its buffer view reaches past the end of its buffer";
        return false;
    }
    // A stride of 0 means tightly packed, for which the element's own size was set above. A
    // smaller stride would make elements overlap and is refused.
    if (view.byteStride != 0) {
        if (view.byteStride < element) {
            *why = head + ": the byte stride " + std::to_string(view.byteStride) +
                   " is smaller than an element (" + std::to_string(element) + " bytes)";
            return false;
        }
        out->stride = view.byteStride;
    }
    // offset + stride * (count - 1) + element <= view length, without overflow
    const uint64_t length = view.byteLength;
    const uint64_t offset = a.byteOffset;
    const uint64_t count = a.count;
    // The division replaces a product that could overflow. With 12-byte elements, stride 16,
    // offset 4 and a view of 48 bytes, (48 - 4 - 12) / 16 = 2, so three elements fit (3 - 1 = 2)
    // and four do not. The two tests before it keep the subtraction from going below zero.
    if (offset > length || element > length - offset ||
        (count - 1) > (length - offset - element) / out->stride) {
        *why = head + ": " + std::to_string(a.count) + " elements from byte " + std::to_string(a.byteOffset) +
               " do not fit in its buffer view of " + std::to_string(view.byteLength) + " bytes";
        return false;
    }
    out->base = data.data() + view.byteOffset + a.byteOffset;
    return true;
}

// A component as a float: normalized integers map to [0, 1] or [-1, 1] as
// glTF maps them, other integers keep their value.
float componentAsFloat(const unsigned char* p, int type, bool normalized) {
    // Called for types that elementsOf accepted for an attribute, so the default branch is not
    // reached from loadFloats in this file. Values of several bytes are copied out, since p may be
    // unaligned.
    switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? static_cast<float>(*p / 255.0) : static_cast<float>(*p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
        const int8_t v = static_cast<int8_t>(*p);
        // The signed range has one more value below zero than above: -128 / 127 is about -1.008
        // and is raised to -1, so -128 and -127 mean the same. SHORT is treated alike with 32767.
        return normalized ? static_cast<float>(std::max(v / 127.0, -1.0)) : static_cast<float>(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? static_cast<float>(v / 65535.0) : static_cast<float>(v);
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return normalized ? static_cast<float>(std::max(v / 32767.0, -1.0)) : static_cast<float>(v);
    }
    default:
        return 0;
    }
}

// Element i as up to four floats; missing components stay as they are.
void loadFloats(const Elements& e, size_t i, float* out) {
    const unsigned char* p = e.base + i * e.stride;
    const size_t size = componentSize(e.componentType);
    for (int c = 0; c < e.components; ++c)
        out[c] = componentAsFloat(p + c * size, e.componentType, e.normalized);
}

// Gives the index as the file has it; the caller must compare it with the number of vertices. The
// default branch is UNSIGNED_INT, the one type left of the three that elementsOf lets through for
// indices.
uint32_t loadIndex(const Elements& e, size_t i) {
    const unsigned char* p = e.base + i * e.stride;
    switch (e.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default:
        return loadU32(reinterpret_cast<const char*>(p));
    }
}

// Positions and texture coordinates accept plain or normalized integers. Normals and colours that
// are not FLOAT must be normalized, since their values have to land in [-1, 1] or [0, 1].
constexpr unsigned kFormQuantized = kFormFloat | kFormUnsignedNormalized | kFormSignedNormalized |
                                    kFormIntegers;
const Expect kPosition{"POSITION", 3, 3, kFormQuantized, false};
const Expect kNormal{"NORMAL", 3, 3, kFormFloat | kFormSignedNormalized, false};
const Expect kTexcoord{"TEXCOORD_0", 2, 2, kFormQuantized, false};
const Expect kColour{"COLOR_0", 3, 4, kFormFloat | kFormUnsignedNormalized, false};
const Expect kIndices{"indices", 1, 1, 0, true};

// ---- building the mesh ----------------------------------------------------------------

struct PositionKey {
    // The key is the bit pattern of the placed coordinates, so vertices are joined when they are
    // exactly equal and not when they are merely close. Two points one rounding step apart stay
    // two vertices.
    uint32_t x, y, z;
    bool operator==(const PositionKey& o) const { return x == o.x && y == o.y && z == o.z; }
};

// The hash only spreads keys over the buckets; operator== decides whether two positions are the
// same, so changing the mixing affects speed and not the mesh.
struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (k.y * 0xBF58476D1CE4E5B9ull);
        h ^= (h >> 31) ^ (k.z * 0x94D049BB133111EBull);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

uint32_t keyBits(float f) {
    // The comparison is true for both zeros, whose bits differ (0x80000000 and 0). Without this, a
    // vertex at x = -0 would not join its neighbour at x = +0 and a seam would stay open. NaN does
    // not get here, because primitive() has already refused it.
    if (f == 0) f = 0.0f; // -0 and +0 are one position
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Corner values being gathered: the index runs parallel to the mesh's corners
// from the first primitive on; it is dropped at the end if no corner has one.
template <typename T>
struct Gathered {
    // While primitives are read, `index` may be shorter than the mesh's corner list, since
    // primitives without the attribute add nothing to it. padTo and finish close the gap with -1.
    CornerValues<T> values;
    // Tells "no primitive had this attribute" from "some had it": finish leaves the mesh's list
    // empty in the first case.
    bool any = false;
};

// Three bytes become four digits of six bits each. A remainder is padded: one byte left gives two
// digits and "==", two bytes left give three digits and "=", so the result's length is a multiple
// of 4, as the reserve computes (10 bytes: 12 / 3 * 4 = 16).
std::string base64(const unsigned char* data, size_t size) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // The bound is i + 2 < size and not i < size - 2, because size is unsigned and the subtraction
    // would wrap for inputs of fewer than two bytes.
    for (; i + 2 < size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    if (i < size) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Calls keep(info) for each texture reference in a material's JSON (a member
// whose name ends in "Texture" holding an object with an "index", as the
// core and the material extensions name them); a reference keep() refuses
// is removed. Extras are the writer's own and are left alone.
template <typename Keep>
void eachTextureInfo(nlohmann::json& node, const Keep& keep) {
    // Works on the JSON in place and recurses into what it finds, so references inside material
    // extensions are reached in the same way as those of the core. When a file is read, screenJson
    // has already limited how deep this can go.
    if (node.is_array()) {
        for (nlohmann::json& item : node) eachTextureInfo(item, keep);
        return;
    }
    if (!node.is_object()) return;
    for (auto it = node.begin(); it != node.end();) {
        const std::string& key = it.key();
        nlohmann::json& value = it.value();
        if (key == "extras") {
            ++it;
            continue;
        }
        // At least one character must stand before "Texture", hence the size above 7:
        // "normalTexture" matches and a bare "Texture" does not.
        const bool reference = key.size() > 7 && key.compare(key.size() - 7, 7, "Texture") == 0 &&
                               value.is_object() && value.contains("index") &&
                               value["index"].is_number_unsigned();
        if (reference && !keep(value)) {
            // erase gives the iterator to the next member, so the loop continues without ++it;
            // stepping again would skip a member.
            it = node.erase(it);
            continue;
        }
        // A kept reference is searched as well, because it can hold extensions of its own. keep()
        // has handled this object's index by now and the search looks at its members, so no index
        // is renumbered twice.
        eachTextureInfo(value, keep);
        ++it;
    }
}

// The names of the extensions used in a piece of JSON (extras left out).
void extensionNames(const nlohmann::json& node, std::vector<std::string>* names) {
    if (node.is_array()) {
        for (const nlohmann::json& item : node) extensionNames(item, names);
        return;
    }
    if (!node.is_object()) return;
    for (auto it = node.begin(); it != node.end(); ++it) {
        if (it.key() == "extras") continue;
        // Collects the keys of the "extensions" object here, and the recursion below then enters
        // that same object, so an extension used inside another one is found too. Names are
        // appended in the order met, without repeats.
        if (it.key() == "extensions" && it.value().is_object())
            for (auto e = it.value().begin(); e != it.value().end(); ++e)
                if (std::find(names->begin(), names->end(), e.key()) == names->end())
                    names->push_back(e.key());
        extensionNames(it.value(), names);
    }
}

// Builds one Mesh from the parsed model. run() fixes the order: materials first, because
// primitives check their material index against mesh->materials; then the scene; then names and
// warnings; and last the gathered corner values are moved into the mesh. The model, JSON and name
// are held by reference and must outlive the reader. State is not reset, so a reader serves for a
// single run.
struct GltfReader {
    const tinygltf::Model& model;
    const nlohmann::json& doc; // the file's own JSON, for what the model does not keep
    const std::string& name;
    Mesh* mesh;
    Report* report;

    GltfReader(const tinygltf::Model& m, const nlohmann::json& d, const std::string& n, Mesh* out, Report* r)
        : model(m), doc(d), name(n), mesh(out), report(r) {}

    // Shared by the whole scene, so faces of different primitives and nodes that meet at the same
    // world position share a vertex. glTF repeats a vertex wherever a normal or texture coordinate
    // changes, and this undoes that.
    std::unordered_map<PositionKey, int32_t, PositionHash> welded;
    Gathered<Vec3f> normals;
    Gathered<Vec2f> uvs;
    Gathered<Colour> colours;
    // Refilled for each primitive: entry i is the mesh vertex that took the primitive's vertex i,
    // whether it was new or already there.
    std::vector<int32_t> remap; // the primitive's vertices to the mesh's
    std::vector<char> joined;   // of the primitive's vertices, those welded to an earlier one
    size_t degenerate = 0;
    size_t pointsAndLines = 0;
    std::vector<std::string> unkept; // attribute names not kept, each once

    // Gives false, so that a caller can record the message and leave in one statement. The mesh
    // may be partly filled at that point.
    bool fail(const std::string& message) {
        report->error = name + ": " + message;
        return false;
    }

    void note(std::vector<std::string>& list, const std::string& what) {
        if (std::find(list.begin(), list.end(), what) == list.end()) list.push_back(what);
    }

    // The texture a material slot names, as the URI to write back: the file's
    // own URI for an external image, a data: URI for an embedded one.
    std::string textureUri(int textureIndex, int texCoord, const std::string& material) {
        // A negative index is how tinygltf marks an unused slot, so this is the normal case of a
        // material without that texture and gives no warning.
        if (textureIndex < 0) return std::string();
        if (static_cast<size_t>(textureIndex) >= model.textures.size()) {
            report->warnings.push_back(name + ": material '" + material + "' names texture " +
                                       std::to_string(textureIndex) +
                                       ", which does not exist; it is dropped");
            return std::string();
        }
        // The reader takes in TEXCOORD_0 alone, so a texture that uses another set is still named
        // but a word about the lost coordinates goes to the warning.
        if (texCoord != 0) note(unkept, "TEXCOORD_" + std::to_string(texCoord) + " of a texture");
        const int source = model.textures[textureIndex].source;
        // A texture without a usable image of its own gives an empty URI in silence. That happens
        // when its image is named by an extension only; carryMaterial keeps such images.
        if (source < 0 || static_cast<size_t>(source) >= model.images.size()) return std::string();
        const tinygltf::Image& image = model.images[source];
        if (!image.uri.empty()) return image.uri;
        if (image.image.empty()) return std::string();
        const std::string mime = image.mimeType.empty() ? "application/octet-stream" : image.mimeType;
        return "data:" + mime + ";base64," + base64(image.image.data(), image.image.size());
    }

    // One Material is added for each of the file's, in the file's order, so a glTF material index
    // can be used unchanged as an index into mesh->materials.
    void readMaterials() {
        materials = array("materials");
        textures = array("textures");
        samplers = array("samplers");
        for (const tinygltf::Material& m : model.materials) {
            Material out;
            out.name = m.name;
            const std::vector<double>& c = m.pbrMetallicRoughness.baseColorFactor;
            // Four ones are glTF's default and have no effect, so they are not recorded as a
            // colour. A factor such as [1, 1, 1, 0.5] is, because its alpha differs.
            if (c.size() == 4 && allFinite(c) && (c[0] != 1 || c[1] != 1 || c[2] != 1 || c[3] != 1)) {
                out.hasBaseColour = true;
                out.baseColour = {static_cast<float>(c[0]), static_cast<float>(c[1]),
                                  static_cast<float>(c[2]), static_cast<float>(c[3])};
            }
            out.texture = textureUri(m.pbrMetallicRoughness.baseColorTexture.index,
                                     m.pbrMetallicRoughness.baseColorTexture.texCoord, m.name);
            out.normalTexture = textureUri(m.normalTexture.index, m.normalTexture.texCoord, m.name);
            // Taken before the push, so i is the place of this material in the file's own array,
            // which runs parallel to model.materials.
            const size_t i = mesh->materials.size();
            if (materials && i < materials->size() && (*materials)[i].is_object())
                carryMaterial((*materials)[i], &out);
            mesh->materials.push_back(std::move(out));
        }
    }

    // The file's array `key`, or null.
    const nlohmann::json* array(const char* key) const {
        auto it = doc.find(key);
        return it != doc.end() && it->is_array() ? &*it : nullptr;
    }

    // Set by readMaterials and null until then, or when the file has no such array. They point
    // into `doc` and are not copies.
    const nlohmann::json* materials = nullptr;
    const nlohmann::json* textures = nullptr;
    const nlohmann::json* samplers = nullptr;
    std::vector<std::string> carriedExtensions; // named in the materials carried

    // The image of texture member `key` ("source", or an extension's): one of
    // the texture's own images, or the member removed when it names none.
    void carryImage(nlohmann::json& holder, GltfTexture* texture) {
        auto source = holder.find("source");
        if (source == holder.end()) return;
        // A source that names no image is removed from the JSON, so that the writer is not left
        // with an index that leads nowhere.
        if (!source->is_number_unsigned() || source->get<uint64_t>() >= model.images.size()) {
            holder.erase(source);
            return;
        }
        const tinygltf::Image& image = model.images[source->get<size_t>()];
        GltfImage out;
        out.name = image.name;
        out.mimeType = image.mimeType;
        // An external image is kept by its name alone, without its contents. For an embedded one
        // the bytes are taken, whether they came from a buffer view or from a data: URI.
        if (!image.uri.empty() && image.uri.rfind("data:", 0) != 0) {
            out.uri = image.uri;
        } else {
            out.bytes.assign(image.image.begin(), image.image.end());
            // The media type stands between "data:" and the first ';' or ','. In
            // "data:image/png;base64,..." the ';' is at 14, so 14 - 5 = 9 characters from position
            // 5 give "image/png".
            if (out.mimeType.empty() && image.uri.rfind("data:", 0) == 0)
                out.mimeType = image.uri.substr(5, image.uri.find_first_of(";,") - 5);
        }
        *source = texture->images.size();
        // The member was set to the list's size just before this push, so it now counts within
        // this texture's own images and no longer within the file's.
        texture->images.push_back(std::move(out));
    }

    // The material's JSON whole, with the textures, samplers and images it
    // names, so that a glTF writer gives it back field for field.
    void carryMaterial(const nlohmann::json& source, Material* out) {
        // A copy is edited, because the file's JSON is read again for other materials. Its texture
        // indices are renumbered to the material's own list: references to the file's textures 7,
        // 3 and 7 become 0, 1 and 0, with `local` holding 7 and 3.
        nlohmann::json material = source;
        std::vector<size_t> local; // the file's texture of each of the material's
        eachTextureInfo(material, [&](nlohmann::json& info) {
            const uint64_t t = info["index"].get<uint64_t>();
            // Returning false makes eachTextureInfo remove the reference, so that a carried
            // material names textures that exist.
            if (!textures || t >= textures->size() || !(*textures)[t].is_object()) return false;
            // When the texture is new, the distance to the end equals the size of the list, which
            // is the place it gets from the push below. The iterator must be used before that
            // push, which may move the list's storage.
            auto at = std::find(local.begin(), local.end(), static_cast<size_t>(t));
            info["index"] = static_cast<size_t>(at - local.begin());
            if (at == local.end()) local.push_back(static_cast<size_t>(t));
            return true;
        });
        for (size_t t : local) {
            GltfTexture texture;
            nlohmann::json json = (*textures)[t];
            auto sampler = json.find("sampler");
            if (sampler != json.end()) {
                // The sampler travels as text beside the texture, and the member is set to 0 as a
                // mere mark that there is one; carryMaterials replaces it with the sampler's place
                // in the written file. A sampler index that names nothing is removed.
                if (sampler->is_number_unsigned() && samplers &&
                    sampler->get<uint64_t>() < samplers->size()) {
                    texture.sampler = (*samplers)[sampler->get<size_t>()].dump();
                    *sampler = 0;
                } else {
                    json.erase(sampler);
                }
            }
            // The texture's own image comes first, then those named by its extensions. With a PNG
            // source and a WebP one in an extension, the images are PNG and WebP, and the two
            // "source" members become 0 and 1.
            carryImage(json, &texture);
            auto extensions = json.find("extensions");
            if (extensions != json.end() && extensions->is_object())
                for (auto& e : extensions->items())
                    if (e.value().is_object()) carryImage(e.value(), &texture);
            // Written out last, after the sampler and the image sources have been changed, so that
            // the text holds the renumbered indices.
            texture.json = json.dump();
            out->gltfTextures.push_back(std::move(texture));
        }
        out->gltfJson = material.dump();
        // the extensions it names, and which of them the file required
        std::vector<std::string> names;
        // The extensions can stand in the material or in its textures, so both are searched; the
        // textures were stored as text and are parsed again for that.
        extensionNames(material, &names);
        for (const GltfTexture& t : out->gltfTextures) extensionNames(nlohmann::json::parse(t.json), &names);
        const nlohmann::json* required = array("extensionsRequired");
        for (const std::string& n : names) {
            // Lets noteDropped, which runs later, leave these out of its list of lost extensions.
            note(carriedExtensions, n);
            if (required && std::find(required->begin(), required->end(), n) != required->end())
                note(out->gltfRequired, n);
        }
    }

    template <typename T>
    void padTo(Gathered<T>& g, size_t corners) {
        // Brings the index up to the given number of corners; the corners added belong to earlier
        // primitives without this attribute and get -1. After 6 corners without normals, the first
        // face with normals finds six -1 put in before its own three entries.
        g.values.index.resize(corners, -1);
    }

    // Adds the triangles of one primitive, placed in the world. Vertices and attribute values are
    // appended before the triangles, which then refer to them through `remap` and through the base
    // of each value list. False means that report->error is set and the read ends.
    bool primitive(const tinygltf::Primitive& prim, const Placement& place, size_t meshIndex) {
        const std::string where = "mesh " + std::to_string(meshIndex) + ": ";
        if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
            prim.mode != TINYGLTF_MODE_TRIANGLE_FAN) {
            // Counted and passed over without an error; run() turns the count into one warning.
            ++pointsAndLines;
            return true;
        }
        auto pos = prim.attributes.find("POSITION");
        if (pos == prim.attributes.end()) return fail(where + "a primitive has no POSITION attribute");
        std::string why;
        Elements positions;
        if (!elementsOf(model, pos->second, kPosition, &positions, &why)) return fail(where + why);

        // the other attributes, each the same length as the positions
        Elements normal, uv, colour;
        bool hasNormal = false, hasUv = false, hasColour = false;
        for (const auto& attribute : prim.attributes) {
            const std::string& key = attribute.first;
            const Expect* expect = nullptr;
            Elements* into = nullptr;
            bool* flag = nullptr;
            if (key == "POSITION") continue;
            if (key == "NORMAL")
                expect = &kNormal, into = &normal, flag = &hasNormal;
            else if (key == "TEXCOORD_0")
                expect = &kTexcoord, into = &uv, flag = &hasUv;
            else if (key == "COLOR_0")
                expect = &kColour, into = &colour, flag = &hasColour;
            // Tangents, further texture sets, joints, weights and custom attributes end here:
            // their names go into the warning and their accessors are not examined.
            if (!expect) {
                note(unkept, key);
                continue;
            }
            if (!elementsOf(model, attribute.second, *expect, into, &why)) return fail(where + why);
            // Equal lengths are what allows one vertex number to index the positions and the
            // attributes later, with a single range test against the number of positions.
            if (into->count != positions.count)
                return fail(where + key + " has " + std::to_string(into->count) + " elements, POSITION has " +
                            std::to_string(positions.count));
            *flag = true;
        }
        if (!prim.targets.empty()) note(unkept, "morph targets");

        // the positions, placed in the world and welded
        remap.resize(positions.count);
        // Cleared for each primitive, since the vector is reused and would otherwise keep marks of
        // the one before.
        joined.assign(positions.count, 0);
        for (size_t i = 0; i < positions.count; ++i) {
            float p[3];
            loadFloats(positions, i, p);
            // Tested before placing, so that the message can tell bad numbers in the file from
            // coordinates that the node transforms made too large.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return fail(where + "position " + std::to_string(i) + " of POSITION accessor " +
                            std::to_string(pos->second) + " is not a finite number");
            const Vec3f v = placePoint(place, p);
            if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
                return fail(where + "position " + std::to_string(i) +
                            " is not finite after the node transforms");
            // emplace offers the number that a new vertex would get. If the position is known,
            // nothing is inserted and `found` leads to the earlier vertex; if it is new, the push
            // below puts the vertex at just that number.
            const auto found = welded.emplace(PositionKey{keyBits(v.x), keyBits(v.y), keyBits(v.z)},
                                              static_cast<int32_t>(mesh->vertices.size()));
            if (found.second) {
                if (mesh->vertices.size() >= static_cast<size_t>(INT32_MAX))
                    return fail("the file has more vertices than can be indexed");
                mesh->vertices.push_back(v);
            } else {
                // The earlier vertex may come from this same primitive, for instance at a seam
                // where one position appears with two normals.
                joined[i] = 1;
            }
            remap[i] = found.first->second;
        }

        // the primitive's per-vertex values, placed after those of earlier ones
        const int32_t normalBase = static_cast<int32_t>(normals.values.values.size());
        const int32_t uvBase = static_cast<int32_t>(uvs.values.values.size());
        const int32_t colourBase = static_cast<int32_t>(colours.values.values.size());
        for (size_t i = 0; hasNormal && i < normal.count; ++i) {
            float n[3];
            loadFloats(normal, i, n);
            normals.values.values.push_back(placeNormal(place, n));
        }
        for (size_t i = 0; hasUv && i < uv.count; ++i) {
            float t[2];
            loadFloats(uv, i, t);
            uvs.values.values.push_back(Vec2f{t[0], t[1]});
        }
        for (size_t i = 0; hasColour && i < colour.count; ++i) {
            // loadFloats writes just the components that the accessor has, so a colour of three
            // components keeps the alpha of 1 set here.
            float c[4] = {1, 1, 1, 1};
            loadFloats(colour, i, c);
            colours.values.values.push_back(Colour{c[0], c[1], c[2], c[3]});
        }
        normals.any = normals.any || hasNormal;
        uvs.any = uvs.any || hasUv;
        colours.any = colours.any || hasColour;

        // the material
        int32_t material = -1;
        if (prim.material >= 0) {
            if (static_cast<size_t>(prim.material) >= mesh->materials.size())
                return fail(where + "a primitive names material " + std::to_string(prim.material) +
                            ", which does not exist");
            material = prim.material;
        }

        // the triangles
        Elements indices;
        const bool indexed = prim.indices >= 0;
        if (indexed && !elementsOf(model, prim.indices, kIndices, &indices, &why)) return fail(where + why);
        // Without an index accessor the vertices are taken in order, as if the indices were 0, 1,
        // 2 and so on.
        const size_t count = indexed ? indices.count : positions.count;
        if (prim.mode == TINYGLTF_MODE_TRIANGLES && count % 3 != 0)
            return fail(where + "a triangle list has " + std::to_string(count) +
                        " indices, not a multiple of 3");
        // Each index passes through this test before it reaches `remap` or the value lists. It is
        // compared with the primitive's own vertex count, not with the mesh's.
        auto vertexAt = [&](size_t k, uint32_t* out) {
            const uint32_t v = indexed ? loadIndex(indices, k) : static_cast<uint32_t>(k);
            if (v >= positions.count) {
                fail(where + "index " + std::to_string(v) + " (entry " + std::to_string(k) +
                     ") is out of range: the primitive has " + std::to_string(positions.count) + " vertices");
                return false;
            }
            *out = v;
            return true;
        };
        // A strip or fan of n entries makes n - 2 triangles, 5 entries making 3. The test for at
        // least 3 is needed because count is unsigned and count - 2 would wrap around.
        const size_t triangles = prim.mode == TINYGLTF_MODE_TRIANGLES ? count / 3
                                                                      : (count >= 3 ? count - 2 : 0);
        for (size_t t = 0; t < triangles; ++t) {
            size_t k[3];
            if (prim.mode == TINYGLTF_MODE_TRIANGLES) {
                k[0] = 3 * t, k[1] = 3 * t + 1, k[2] = 3 * t + 2;
            } else if (prim.mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
                // The last two entries change places in odd triangles, because a strip alternates
                // its direction: t = 0 gives 0 1 2, t = 1 gives 1 3 2, t = 2 gives 2 3 4, and the
                // three face the same way.
                k[0] = t, k[1] = t + 1 + t % 2, k[2] = t + 2 - t % 2;
            } else {
                // The centre of the fan comes last, as glTF lists it: t = 0 gives 1 2 0, which
                // runs the same way round as 0 1 2.
                k[0] = t + 1, k[1] = t + 2, k[2] = 0;
            }
            // A mirroring transform reverses the direction in which corners appear, so two of them
            // are swapped to keep the front in front. The entry numbers are swapped before the
            // lookup, so each corner's normal, texture coordinate and colour move with it.
            if (place.flips) std::swap(k[1], k[2]);
            uint32_t v[3];
            for (int c = 0; c < 3; ++c)
                if (!vertexAt(k[c], &v[c])) return false;
            const int32_t corners[3] = {remap[v[0]], remap[v[1]], remap[v[2]]};
            // The comparison is between mesh vertices, after joining. A triangle with three
            // different indices is dropped too when two of them lie at one position.
            if (corners[0] == corners[1] || corners[1] == corners[2] || corners[0] == corners[2]) {
                ++degenerate;
                continue;
            }
            // Taken before the face is added: padTo fills up to here with -1 and the loop below
            // appends the face's three entries, which brings each attribute's index level with the
            // corners again. Dropped triangles leave before this and add nothing.
            const size_t before = mesh->corners.size();
            mesh->addFace(corners, 3, material);
            if (hasNormal) padTo(normals, before);
            if (hasUv) padTo(uvs, before);
            if (hasColour) padTo(colours, before);
            for (int c = 0; c < 3; ++c) {
                // a corner at a vertex of the file that another one's position took
                mesh->weldedCorners += joined[v[c]];
                if (hasNormal) normals.values.index.push_back(normalBase + static_cast<int32_t>(v[c]));
                if (hasUv) uvs.values.index.push_back(uvBase + static_cast<int32_t>(v[c]));
                if (hasColour) colours.values.index.push_back(colourBase + static_cast<int32_t>(v[c]));
            }
        }
        return true;
    }

    // The nodes of the default scene, parents before children, each with its
    // world matrix; a node met twice (a cycle, or a shared child) is an error.
    bool walkScene() {
        // The hierarchy is walked with a stack of its own and not by recursion, so a long chain of
        // nodes costs heap memory and not call depth.
        std::vector<int> roots;
        if (!model.scenes.empty()) {
            // When the file names no default scene, tinygltf leaves a negative number and the
            // first scene is taken.
            const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
            if (static_cast<size_t>(scene) >= model.scenes.size())
                return fail("the default scene " + std::to_string(scene) + " does not exist");
            roots = model.scenes[scene].nodes;
        } else {
            // no scene: every node that is no node's child
            std::vector<char> isChild(model.nodes.size(), 0);
            for (const tinygltf::Node& n : model.nodes)
                for (int c : n.children)
                    if (c >= 0 && static_cast<size_t>(c) < isChild.size()) isChild[c] = 1;
            for (size_t i = 0; i < model.nodes.size(); ++i)
                if (!isChild[i]) roots.push_back(static_cast<int>(i));
        }
        std::vector<char> seen(model.nodes.size(), 0);
        std::vector<std::pair<int, Mat4>> stack;
        // Pushed in reverse, so that the first root is taken off first and the faces come in the
        // order of the file. The children are pushed in the same way below.
        for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, kIdentity);
        while (!stack.empty()) {
            const int index = stack.back().first;
            // Copied before pop_back, which destroys the entry.
            const Mat4 parent = stack.back().second;
            stack.pop_back();
            // Root and child indices are pushed unchecked and are tested here, when they are taken
            // off.
            if (index < 0 || static_cast<size_t>(index) >= model.nodes.size())
                return fail("node " + std::to_string(index) + " does not exist");
            // The mark also bounds the walk: a node is expanded once at most, so a cycle ends in
            // this error and not in an endless loop.
            if (seen[index])
                return fail("node " + std::to_string(index) +
                            " is reached twice: the nodes must form a tree");
            seen[index] = 1;
            const tinygltf::Node& node = model.nodes[index];
            Mat4 local;
            std::string why;
            if (!localMatrix(node, &local, &why)) return fail("node " + std::to_string(index) + ": " + why);
            const Mat4 world = multiply(parent, local);
            if (node.mesh >= 0) {
                if (static_cast<size_t>(node.mesh) >= model.meshes.size())
                    return fail("node " + std::to_string(index) + " names mesh " + std::to_string(node.mesh) +
                                ", which does not exist");
                // Two nodes may share one mesh. Its primitives are then read once per node with
                // that node's placement, and the faces appear twice in the result.
                const Placement place = placementOf(world);
                const size_t facesBefore = mesh->faceCount();
                for (const tinygltf::Primitive& prim : model.meshes[node.mesh].primitives)
                    if (!primitive(prim, place, static_cast<size_t>(node.mesh))) return false;
                // Nodes that gave no face, such as one with just points, do not count, so they do
                // not keep the single remaining mesh from passing on its names.
                if (mesh->faceCount() > facesBefore) meshNodes.push_back(index);
            }
            for (auto c = node.children.rbegin(); c != node.children.rend(); ++c)
                stack.emplace_back(*c, world);
        }
        return true;
    }

    template <typename T>
    void finish(Gathered<T>& g, CornerValues<T>& into) {
        // The mesh's list stays empty for an attribute that no primitive had, and writeModel takes
        // that as the sign to leave the attribute out.
        if (!g.any) return;
        // Primitives without the attribute may have come last. padTo runs only before a face that
        // has it, so the corners after the last such face get their -1 here.
        g.values.index.resize(mesh->corners.size(), -1);
        into = std::move(g.values);
    }

    std::vector<int> meshNodes; // the nodes whose meshes gave faces

    // The names of the one mesh the faces came from, or a word on those dropped.
    void keepNames() {
        // With a single source the names still fit the result. Faces from several nodes become one
        // mesh, for which no one name would be right.
        if (meshNodes.size() == 1) {
            const tinygltf::Node& node = model.nodes[meshNodes[0]];
            mesh->nodeName = node.name;
            mesh->meshName = model.meshes[node.mesh].name;
            return;
        }
        // A warning is given only if a name was really lost. The first one found is enough, since
        // the message speaks for the whole list of nodes.
        for (int n : meshNodes)
            if (!model.nodes[n].name.empty() || !model.meshes[model.nodes[n].mesh].name.empty()) {
                note(unkept, "the mesh and node names (the faces come from " +
                                 std::to_string(meshNodes.size()) + " nodes, written as one)");
                return;
            }
    }

    // What the file holds besides the meshes and materials, named.
    void noteDropped() {
        if (!model.cameras.empty()) note(unkept, "cameras");
        if (!model.skins.empty()) note(unkept, "skins");
        if (!model.animations.empty()) note(unkept, "animations (the mesh is read at rest)");
        if (const nlohmann::json* used = array("extensionsUsed"))
            for (const nlohmann::json& e : *used) {
                if (!e.is_string()) continue;
                const std::string ext = e.get<std::string>();
                if (ext == "KHR_mesh_quantization" || ext == "KHR_draco_mesh_compression" ||
                    ext == "EXT_meshopt_compression" || ext == "KHR_meshopt_compression")
                    continue; // decoded
                // Needs the list that readMaterials filled through carryMaterial; run before it,
                // this would report the carried material extensions as lost.
                if (std::find(carriedExtensions.begin(), carriedExtensions.end(), ext) ==
                    carriedExtensions.end())
                    note(unkept, "the extension " + ext);
            }
    }

    bool run() {
        readMaterials();
        if (!walkScene()) return false;
        keepNames();
        noteDropped();
        finish(normals, mesh->normals);
        finish(uvs, mesh->uvs);
        finish(colours, mesh->colours);
        if (pointsAndLines)
            report->warnings.push_back(name + ": " + std::to_string(pointsAndLines) +
                                       " primitives of points or lines are ignored; only triangles are read");
        if (degenerate)
            report->warnings.push_back(name + ": " + std::to_string(degenerate) +
                                       " triangles with a repeated vertex are dropped");
        // What was not kept is joined into one warning, however many attributes and extensions
        // there are.
        if (!unkept.empty()) {
            std::string list;
            for (const std::string& u : unkept) list += (list.empty() ? "" : ", ") + u;
            report->warnings.push_back(name + ": not kept: " + list);
        }
        // Tested after the warnings are added, so that a file of points or of collapsed triangles
        // alone ends with this error and with the explanation beside it.
        if (mesh->faceCount() == 0) return fail("the default scene holds no triangles");
        return true;
    }
};

// tinygltf's messages, one line each, with the file name in front.
void addLines(const std::string& name, const std::string& text, std::vector<std::string>* into) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) into->push_back(name + ": " + line);
}

// tinygltf wants what compressed files leave out: a buffer view for the
// indices of a Draco primitive (whose indices the decoder makes anew, so the
// reference goes) and bytes for a meshopt fallback buffer (which the decoded
// views replace, so a placeholder of a few bytes does). True, with the JSON
// to parse instead, when the file has either.
bool forCompressedGeometry(const nlohmann::json& doc, bool binary, std::string* json) {
    nlohmann::json copy;
    bool changed = false;
    auto edit = [&]() -> nlohmann::json& {
        // The document is copied at the first change, so a file without compressed geometry costs
        // no copy. `doc` itself is left alone, and the reader later sees the extensions and counts
        // as the file had them.
        if (!changed) copy = doc;
        changed = true;
        return copy;
    };
    auto meshes = doc.find("meshes");
    if (meshes != doc.end() && meshes->is_array())
        for (size_t m = 0; m < meshes->size(); ++m) {
            const nlohmann::json& prims = (*meshes)[m].is_object()
                                              ? (*meshes)[m].value("primitives", nlohmann::json())
                                              : nlohmann::json();
            if (!prims.is_array()) continue;
            for (size_t p = 0; p < prims.size(); ++p) {
                const nlohmann::json& prim = prims[p];
                // m and p are counted in `doc` and used in the copy. They stay valid because just
                // a member of the primitive is erased and no array changes its length.
                if (prim.is_object() && prim.contains("indices") && prim.contains("extensions") &&
                    prim["extensions"].is_object() &&
                    prim["extensions"].contains("KHR_draco_mesh_compression"))
                    edit()["meshes"][m]["primitives"][p].erase("indices");
            }
        }
    auto buffers = doc.find("buffers");
    if (buffers != doc.end() && buffers->is_array())
        for (size_t i = 0; i < buffers->size(); ++i) {
            const nlohmann::json& b = (*buffers)[i];
            // In a GLB the first buffer without a URI is the binary chunk and has real bytes, so
            // it is left as it is. A buffer with a URI can be loaded normally.
            if (!b.is_object() || b.contains("uri") || (binary && i == 0) || !b.contains("extensions") ||
                !b["extensions"].is_object())
                continue;
            if (b["extensions"].contains("EXT_meshopt_compression") ||
                b["extensions"].contains("KHR_meshopt_compression")) {
                nlohmann::json& placeholder = edit()["buffers"][i];
                // The four base64 digits stand for three bytes, and byteLength is set to 3 so that
                // the two agree when tinygltf compares them.
                placeholder["uri"] = "data:application/octet-stream;base64,AAAA";
                placeholder["byteLength"] = 3;
            }
        }
    if (changed) *json = copy.dump();
    return changed;
}

// A GLB of the JSON given and the binary chunk of `glb` (the file, checked,
// whose JSON chunk held `oldJson` bytes).
std::string glbWithJson(std::string json, const char* glb, size_t total, size_t oldJson) {
    while (json.size() % 4) json.push_back(' ');
    // Measured with the header's total and the old length of the JSON chunk, which checkGlb has
    // made sure does not exceed it. Bytes after the declared end are not copied.
    const size_t rest = total - 20 - oldJson; // the chunks after the JSON
    std::string out;
    out.reserve(20 + json.size() + rest);
    auto put32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    // The tag and the version are taken over; the total and the chunk length are written anew. A
    // JSON text of 101 bytes is padded with spaces to 104, and with 40 bytes of other chunks the
    // total becomes 20 + 104 + 40 = 164.
    out.append(glb, 8);
    put32(static_cast<uint32_t>(20 + json.size() + rest));
    put32(static_cast<uint32_t>(json.size()));
    put32(kGlbJson);
    out += json;
    out.append(glb + 20 + oldJson, rest);
    return out;
}

} // namespace

bool looksLikeGlb(const char* data, size_t size) { return size >= 4 && loadU32(data) == kGlbMagic; }

bool looksLikeGltf(const char* data, size_t size) {
    size_t i = 0;
    // A UTF-8 byte order mark is stepped over, since it would hide the opening brace.
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) i = 3;
    while (i < size && std::strchr(" \t\r\n", data[i])) ++i;
    if (i >= size || data[i] != '{') return false;
    static const char kAsset[] = "\"asset\"";
    // A quick test on the text, not a parse: the quoted word may stand at any depth. The end
    // kAsset + 7 leaves out the array's closing NUL. Whether the file is valid is settled later by
    // screenJson.
    return std::search(data + i, data + size, kAsset, kAsset + 7) != data + size;
}

// The steps build on each other: the container is measured, the JSON screened, compressed geometry
// adapted, then tinygltf parses, the geometry is decoded, and GltfReader fills the mesh. *mesh is
// emptied first, so after a failure it holds nothing of its former contents, though it may hold
// part of the new.
bool readGltf(const ReadSource& source, Mesh* mesh, Report* report) {
    *mesh = Mesh{};
    const std::string& name = source.name;
    // tinygltf takes the size as an unsigned int; a larger one would be cut off silently by the
    // casts below.
    if (source.size > UINT32_MAX) {
        report->error = name + ": files of 4 GiB or more are not supported";
        return false;
    }
    const bool binary = looksLikeGlb(source.data, source.size);
    const char* json = source.data;
    size_t jsonSize = source.size;
    size_t total = source.size;
    if (binary) {
        size_t jsonAt = 0;
        if (!checkGlb(source.data, source.size, name, report, &jsonAt, &jsonSize, &total)) return false;
        json = source.data + jsonAt;
    }
    nlohmann::json doc;
    if (!screenJson(json, jsonSize, name, report, &doc)) return false;
    // compressed geometry as tinygltf will take it: the bytes of a changed copy
    std::string changed;
    const char* data = source.data;
    // For a GLB this is the length its header gives, so surplus bytes after it do not reach
    // tinygltf.
    size_t size = binary ? total : source.size;
    if (forCompressedGeometry(doc, binary, &changed)) {
        if (binary) {
            std::string json = std::move(changed);
            changed = glbWithJson(json, source.data, total, jsonSize);
        }
        // data points into `changed`, which therefore has to stay alive and unaltered until
        // loading is done.
        data = changed.data();
        size = changed.size();
        // The JSON was written out anew and may have another length than the file's, so the limit
        // is tested again.
        if (size > UINT32_MAX) {
            report->error = name + ": files of 4 GiB or more are not supported";
            return false;
        }
    }

    FileAccess access{source.directory, std::string()};
    tinygltf::TinyGLTF loader;
    // The callbacks receive the address of `access`, so it is declared before the loader and
    // outlives it. The base directory passed to the load call is empty: names arrive as the file
    // gives them and are resolved against access.directory.
    loader.SetFsCallbacks(tinygltf::FsCallbacks{fileExists, expandPath, readFile, neverWrite, &access});
    loader.SetImageLoader(keepImageBytes, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    bool loaded = false;
    // Exceptions from the parser are turned into an ordinary error here, so that none leaves this
    // function by way of loading.
    try {
        loaded = binary
                     ? loader.LoadBinaryFromMemory(&model, &err, &warn,
                                                   reinterpret_cast<const unsigned char*>(data),
                                                   static_cast<unsigned>(size), "")
                     : loader.LoadASCIIFromString(&model, &err, &warn, data, static_cast<unsigned>(size), "");
    } catch (const std::exception& e) {
        err = e.what();
        loaded = false;
    }
    if (!loaded) {
        // A refused file name says more than tinygltf's general message that something was not
        // found, so it goes first.
        std::string message = !access.refusal.empty() ? access.refusal : err;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        report->error = name + ": " + (message.empty() ? "not a glTF file tinygltf can read" : message);
        return false;
    }
    addLines(name, warn, &report->warnings);
    if (model.asset.version.empty() || model.asset.version[0] != '2') {
        report->error = name + ": glTF version '" + model.asset.version +
                        "' is not supported; only 2.x is read";
        return false;
    }
    std::string why;
    // Must come before the reader: elementsOf looks at accessors and buffers as they are and knows
    // nothing of compression.
    if (!decodeCompressedGeometry(&model, &why)) {
        report->error = name + ": " + why;
        return false;
    }
    // The reader gets the JSON of the file and not the adapted copy, so it sees the materials and
    // extension lists as they were given.
    GltfReader reader(model, doc, name, mesh, report);
    return reader.run();
}

// ---- writing ------------------------------------------------------------------------------

namespace {

// The glTF vertex of a corner: its position and the attribute values it names.
struct CornerKey {
    // glTF has one index for a vertex with all its attributes, while the mesh indexes each kind
    // separately. A cube corner with three different normals therefore gives three keys and three
    // glTF vertices. -1 stands for no value.
    int32_t vertex, normal, uv, colour;
    bool operator==(const CornerKey& o) const {
        return vertex == o.vertex && normal == o.normal && uv == o.uv && colour == o.colour;
    }
};

struct CornerHash {
    size_t operator()(const CornerKey& k) const {
        uint64_t h = static_cast<uint32_t>(k.vertex) * 0x9E3779B97F4A7C15ull;
        h ^= (h >> 29) ^ (static_cast<uint32_t>(k.normal) * 0xBF58476D1CE4E5B9ull);
        h ^= (h >> 31) ^ (static_cast<uint32_t>(k.uv) * 0x94D049BB133111EBull);
        h ^= (h >> 27) ^ (static_cast<uint32_t>(k.colour) * 0xD6E8FEB86659FD93ull);
        return static_cast<size_t>(h ^ (h >> 32));
    }
};

// The value index of corner c, or -1 when it has none (or names nothing).
template <typename T>
int32_t valueAt(const CornerValues<T>& v, size_t c) {
    // An index list that is shorter than the corners, or an entry outside the values, is treated
    // as no value and not as an error, so the caller can index `values` with whatever is not
    // negative.
    if (c >= v.index.size()) return -1;
    const int32_t i = v.index[c];
    return i >= 0 && static_cast<size_t>(i) < v.values.size() ? i : -1;
}

// Text for JSON: invalid UTF-8 sequences become U+FFFD, so that the
// serialiser never refuses a name that another format allowed.
std::string validUtf8(const std::string& s, bool* changed) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: 0xC3 >> 5 is 6 and means two bytes. A
        // continuation byte in this place, or a byte that cannot start a sequence, gives 0.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            // overlong forms, surrogates and values past U+10FFFF
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            // The second byte settles the cases that the lead byte leaves open: C0 80 is an
            // overlong NUL, ED A0 starts a surrogate, and F4 90 lies just past U+10FFFF.
            if ((n == 2 && c < 0xC2) || (n == 3 && c == 0xE0 && d < 0xA0) ||
                (n == 3 && c == 0xED && d >= 0xA0) || (n == 4 && c == 0xF0 && d < 0x90) ||
                (n == 4 && (c > 0xF4 || (c == 0xF4 && d >= 0x90))))
                ok = false;
        }
        if (ok) {
            out.append(s, i, n);
            i += n;
        } else {
            // One byte is replaced and the scan goes on with the next, so valid text after a bad
            // byte is not swallowed. A sequence cut off after E2 82 therefore gives two
            // replacement characters.
            out += "\xEF\xBF\xBD";
            *changed = true;
            ++i;
        }
    }
    return out;
}

// Appends to the one buffer, number 0, and records views and accessors for it. Both methods return
// the index of the record they added, which is what other glTF records use to refer to it.
struct BufferBuilder {
    tinygltf::Model& model;
    std::vector<unsigned char>& data;

    // Each view starts at a multiple of 4, as floats and 32-bit indices need. After an embedded
    // image of 10 bytes two zero bytes follow and the next view begins at 12; the padding is not
    // counted in the image's byteLength. The source must not lie in `data`, which may move as it
    // grows.
    int view(const void* bytes, size_t size, int target) {
        while (data.size() % 4) data.push_back(0);
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = data.size();
        v.byteLength = size;
        v.target = target;
        const auto* b = static_cast<const unsigned char*>(bytes);
        data.insert(data.end(), b, b + size);
        model.bufferViews.push_back(v);
        return static_cast<int>(model.bufferViews.size() - 1);
    }

    // The accessor's own offset stays 0, so it starts where its view starts; each array written
    // here gets a view to itself.
    int accessor(int viewIndex, int componentType, int type, size_t count) {
        tinygltf::Accessor a;
        a.bufferView = viewIndex;
        a.componentType = componentType;
        a.type = type;
        a.count = count;
        model.accessors.push_back(a);
        return static_cast<int>(model.accessors.size() - 1);
    }
};

// The face's normal by Newell's sum, for corners that carry none.
Vec3f faceNormal(const Mesh& mesh, size_t f) {
    const int32_t* c = mesh.faceCorners(f);
    const uint32_t n = mesh.cornerCount(f);
    const NewellNormal sum = newellNormal(n, [&](size_t k) -> const Vec3f& { return mesh.vertices[c[k]]; });
    const double x = sum.x, y = sum.y, z = sum.z;
    const double len = std::sqrt(x * x + y * y + z * z);
    // A face without area has no direction. Some unit vector must still be written, as glTF
    // requires normals of length 1, and NaN could not be put into a file.
    if (!(len > 0)) return Vec3f{0, 0, 1};
    return Vec3f{static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
}

// The materials that came from glTF, as tinygltf's records: their JSON put
// back in one document with the textures, samplers and images they name,
// each of those once, and parsed as a file would be. The images go into
// model.images (in GLB the embedded ones into buffer views, in JSON into
// data: URIs); the extensions the JSON names go into extensionsUsed, and
// those the source required into extensionsRequired.
bool carryMaterials(const Mesh& mesh, bool binary, BufferBuilder& b, std::vector<tinygltf::Material>* out,
                    std::string* error) {
    using nlohmann::json;
    json doc = {{"asset", {{"version", "2.0"}}}};
    json& materials = doc["materials"] = json::array();
    json& textures = doc["textures"] = json::array();
    json& samplers = doc["samplers"] = json::array();
    // Each map leads from contents to a place in the written arrays, so that materials sharing an
    // image, sampler or texture in the source share it again in the result.
    std::unordered_map<std::string, size_t> imageOf, samplerOf, textureOf;
    // Points into the mesh's materials, which must stay where they are until the images are
    // written at the end.
    std::vector<const GltfImage*> images;
    std::vector<std::string> used, required;
    for (const Material& m : mesh.materials) {
        // Materials without glTF JSON are passed over, so *out has one entry for each of the
        // others, in order. writeModel counts along by the same test.
        if (m.gltfJson.empty()) continue;
        // Parsed without exceptions: text that is not JSON gives a value that is no object, and an
        // empty object takes its place. The material is then still counted, and the two lists stay
        // in step.
        json material = json::parse(m.gltfJson, nullptr, false);
        if (!material.is_object()) material = json::object();
        std::vector<size_t> global; // each of the material's textures in the document
        for (const GltfTexture& t : m.gltfTextures) {
            json texture = json::parse(t.json, nullptr, false);
            if (!texture.is_object()) texture = json::object();
            // Changes a "source" from the texture's own numbering to the document's. It serves the
            // texture itself and the extensions that name an image, and both must be done before
            // the texture is compared with earlier ones.
            auto place = [&](json& holder) {
                auto source = holder.find("source");
                if (source == holder.end()) return;
                const size_t local = source->get<size_t>();
                if (local >= t.images.size()) {
                    holder.erase(source);
                    return;
                }
                const GltfImage& image = t.images[local];
                // The prefixes keep a URI from being taken for bytes. An image's name is not part
                // of the key, so two images with equal contents are written once, under the name
                // met first.
                const std::string key = image.uri.empty() ? "bytes:" + image.mimeType + ":" + image.bytes
                                                          : "uri:" + image.uri;
                auto found = imageOf.emplace(key, images.size());
                if (found.second) images.push_back(&image);
                *source = found.first->second;
            };
            place(texture);
            auto extensions = texture.find("extensions");
            if (extensions != texture.end() && extensions->is_object())
                for (auto& e : extensions->items())
                    if (e.value().is_object()) place(e.value());
            if (texture.contains("sampler")) {
                if (t.sampler.empty()) {
                    texture.erase("sampler");
                } else {
                    // The size offered is the place that the sampler gets if it is new; emplace
                    // keeps the earlier place if the same text was seen before.
                    auto found = samplerOf.emplace(t.sampler, samplers.size());
                    if (found.second) samplers.push_back(json::parse(t.sampler, nullptr, false));
                    texture["sampler"] = found.first->second;
                }
            }
            // The text is compared after its image and sampler numbers were made global. Equal
            // texts then really mean the same texture; before that, two textures could both say
            // "source": 0 and mean different images.
            auto found = textureOf.emplace(texture.dump(), textures.size());
            if (found.second) textures.push_back(texture);
            global.push_back(found.first->second);
        }
        // Turns the material's local texture numbers into those of the document: with `global`
        // holding 4 and 2, index 1 becomes 2. A number beyond the list has its reference removed.
        eachTextureInfo(material, [&](json& info) {
            const size_t local = info["index"].get<size_t>();
            if (local >= global.size()) return false;
            info["index"] = global[local];
            return true;
        });
        extensionNames(material, &used);
        for (const std::string& r : m.gltfRequired)
            if (std::find(required.begin(), required.end(), r) == required.end()) required.push_back(r);
        materials.push_back(material);
    }
    for (const json& t : textures) extensionNames(t, &used);
    // Nothing came from glTF: *out stays empty and the model untouched.
    if (materials.empty()) return true;
    // placeholders, so that the textures name images that exist; the real ones follow
    json& placeholders = doc["images"] = json::array();
    // tinygltf looks for these files through the callbacks, but `access` has no directory, so
    // fileBelowDirectory refuses the name and no file is read. The real images are put into the
    // model below in the same order, which is what the textures' numbers rely on.
    for (size_t i = 0; i < images.size(); ++i) placeholders.push_back({{"uri", "image.png"}});
    // glTF does not allow an empty array at the top level, so those without entries are left out.
    if (samplers.empty()) doc.erase("samplers");
    if (textures.empty()) doc.erase("textures");
    if (placeholders.empty()) doc.erase("images");
    const std::string text = doc.dump();
    tinygltf::TinyGLTF loader;
    FileAccess access;
    loader.SetFsCallbacks(tinygltf::FsCallbacks{fileExists, expandPath, readFile, neverWrite, &access});
    loader.SetImageLoader(keepImageBytes, nullptr);
    tinygltf::Model parsed;
    std::string err, warn;
    bool loaded = false;
    try {
        loaded = loader.LoadASCIIFromString(&parsed, &err, &warn, text.data(),
                                            static_cast<unsigned>(text.size()), "");
    } catch (const std::exception& e) {
        err = e.what();
    }
    // The count is compared because writeModel walks through the result in step with the mesh's
    // materials and would otherwise read past its end or pair them wrongly.
    if (!loaded || parsed.materials.size() != materials.size()) {
        *error = "the glTF materials cannot be written: " + err;
        return false;
    }
    *out = std::move(parsed.materials);
    // Replaces whatever textures the model had, so this function has to run before writeModel adds
    // its own.
    b.model.textures = std::move(parsed.textures);
    b.model.samplers = std::move(parsed.samplers);
    for (const GltfImage* image : images) {
        tinygltf::Image written;
        written.name = image->name;
        if (!image->uri.empty()) {
            written.uri = image->uri;
        } else {
            written.mimeType = image->mimeType.empty() ? "application/octet-stream" : image->mimeType;
            // In a GLB the bytes go into the binary chunk through a view without a target, since
            // they are neither vertices nor indices. JSON has no such chunk, so there they are
            // written as text, a third longer.
            if (binary)
                written.bufferView = b.view(image->bytes.data(), image->bytes.size(), 0);
            else
                written.uri = "data:" + written.mimeType + ";base64," +
                              base64(reinterpret_cast<const unsigned char*>(image->bytes.data()),
                                     image->bytes.size());
        }
        b.model.images.push_back(written);
    }
    for (const std::string& u : used)
        if (std::find(b.model.extensionsUsed.begin(), b.model.extensionsUsed.end(), u) ==
            b.model.extensionsUsed.end())
            b.model.extensionsUsed.push_back(u);
    b.model.extensionsRequired = required;
    return true;
}

// Checks the faces, sorts them by material, turns corners into glTF vertices and triangles, fills
// one buffer, adds materials and primitives and lets tinygltf serialise the model. `out` receives
// text at the very end, so an error before that leaves it without output.
void writeModel(const Mesh& mesh, const std::string& name, bool binary, ChunkedOut& out, Report* report) {
    const size_t faces = mesh.faceCount();
    const int32_t vertexCount = static_cast<int32_t>(mesh.vertices.size());
    // Done before anything is built, because the loops below use corner values directly as
    // positions in mesh.vertices.
    for (size_t f = 0; f < faces; ++f) {
        const int32_t* c = mesh.faceCorners(f);
        for (uint32_t k = 0; k < mesh.cornerCount(f); ++k)
            if (c[k] < 0 || c[k] >= vertexCount) {
                report->error = name + ": face " + std::to_string(f) + " names vertex " +
                                std::to_string(c[k]) + ", which does not exist";
                return;
            }
    }
    const bool withNormals = !mesh.normals.empty();
    const bool withUvs = !mesh.uvs.empty();
    const bool withColours = !mesh.colours.empty();
    const int32_t materialCount = static_cast<int32_t>(mesh.materials.size());

    // faces in material order (no material last), stable within each
    std::vector<size_t> order(faces);
    for (size_t f = 0; f < faces; ++f) order[f] = f;
    auto groupOf = [&](size_t f) {
        const int32_t m = mesh.materialOf(f);
        // A missing or unknown material becomes the number after the last one. With two materials,
        // faces with -1 and with 7 both get 2, which sorts behind 0 and 1.
        return m >= 0 && m < materialCount ? m : materialCount;
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return groupOf(a) < groupOf(b); });

    // one glTF vertex per distinct corner, triangles fanned from the first corner
    std::unordered_map<CornerKey, uint32_t, CornerHash> vertexOf;
    vertexOf.reserve(mesh.corners.size());
    std::vector<float> positions, normals, uvs, colours;
    std::vector<uint32_t> indices;
    // An upper bound: a face of n corners gives n - 2 triangles and so fewer than 3 * n indices.
    indices.reserve(mesh.corners.size() * 3);
    // A run of `indices`, from `first` over `count` entries, whose triangles have one material; it
    // becomes one primitive.
    struct Group {
        int32_t material;
        size_t first, count;
    };
    std::vector<Group> groups;
    bool split = false, missingNormal = false, missingUv = false, missingColour = false;
    // Started at the infinities, so that the first vertex replaces both bounds without a special
    // case.
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t f : order) {
        const uint32_t n = mesh.cornerCount(f);
        // Such a face makes no triangle. It is left out before a group is opened, so it cannot
        // cause an empty primitive.
        if (n < 3) continue;
        const int32_t group = groupOf(f);
        // The faces come sorted by group, so comparing with the last group is enough and no
        // material gets two runs.
        if (groups.empty() || groups.back().material != group)
            groups.push_back(Group{group, indices.size(), 0});
        split = split || n > 3;
        const size_t start = mesh.faceStarts[f];
        uint32_t ids[3] = {0, 0, 0};
        for (uint32_t k = 0; k < n; ++k) {
            const size_t c = start + k;
            const CornerKey key{mesh.corners[c], withNormals ? valueAt(mesh.normals, c) : -1,
                                withUvs ? valueAt(mesh.uvs, c) : -1,
                                withColours ? valueAt(mesh.colours, c) : -1};
            // The new vertex's number is the size of the map before the insertion. The attribute
            // arrays grow by one vertex in the same case only, so vertex id has its position at
            // positions[3 * id].
            auto found = vertexOf.emplace(key, static_cast<uint32_t>(vertexOf.size()));
            if (found.second) {
                const Vec3f& p = mesh.vertices[key.vertex];
                positions.insert(positions.end(), {p.x, p.y, p.z});
                const float xyz[3] = {p.x, p.y, p.z};
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], xyz[a]);
                    hi[a] = std::max(hi[a], xyz[a]);
                }
                if (withNormals) {
                    Vec3f v = key.normal >= 0 ? mesh.normals.values[key.normal] : faceNormal(mesh, f);
                    missingNormal = missingNormal || key.normal < 0;
                    normals.insert(normals.end(), {v.x, v.y, v.z});
                }
                // A corner without a value still gets an entry: the arrays must have one for each
                // vertex, because their accessors are all given the same count.
                if (withUvs) {
                    const Vec2f t = key.uv >= 0 ? mesh.uvs.values[key.uv] : Vec2f{0, 0};
                    missingUv = missingUv || key.uv < 0;
                    uvs.insert(uvs.end(), {t.u, t.v});
                }
                if (withColours) {
                    const Colour col = key.colour >= 0 ? mesh.colours.values[key.colour] : Colour{1, 1, 1, 1};
                    missingColour = missingColour || key.colour < 0;
                    colours.insert(colours.end(), {col.r, col.g, col.b, col.a});
                }
            }
            const uint32_t id = found.first->second;
            if (k == 0)
                ids[0] = id;
            else if (k == 1)
                ids[1] = id;
            else {
                ids[2] = id;
                // Fans the face from its first corner. For the corners a b c d, k = 2 writes a b c
                // and moves ids[1] to c, then k = 3 writes a c d.
                indices.insert(indices.end(), {ids[0], ids[1], ids[2]});
                ids[1] = id;
            }
        }
        // Recomputed after each face, so the run covers the faces added so far and is complete
        // when the next group opens.
        groups.back().count = indices.size() - groups.back().first;
    }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "parvilune";
    // The one buffer must exist before `data` refers to its bytes, and no other may be added while
    // the builder is in use, since that could move it.
    model.buffers.emplace_back();
    std::vector<unsigned char>& data = model.buffers[0].data;
    data.reserve(positions.size() * 4 + normals.size() * 4 + uvs.size() * 4 + colours.size() * 4 +
                 indices.size() * 4);
    BufferBuilder b{model, data};
    const size_t vertices = positions.size() / 3;
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    if (vertices > 0) {
        const int p = b.accessor(b.view(positions.data(), positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                                 TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
        // glTF requires the bounds on the POSITION accessor. They cover the vertices written, not
        // vertices of the mesh that no face uses.
        model.accessors[p].minValues.assign(lo, lo + 3);
        model.accessors[p].maxValues.assign(hi, hi + 3);
        prim.attributes["POSITION"] = p;
        if (withNormals)
            prim.attributes["NORMAL"] = b.accessor(
                b.view(normals.data(), normals.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vertices);
        if (withUvs)
            prim.attributes["TEXCOORD_0"] = b.accessor(
                b.view(uvs.data(), uvs.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, vertices);
        if (withColours)
            prim.attributes["COLOR_0"] = b.accessor(
                b.view(colours.data(), colours.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, vertices);
    }

    // materials read from glTF, whole; then the others, each texture URI once
    bool renamed = false;
    std::vector<tinygltf::Material> carried;
    // Runs before the materials are gone through, because it sets the model's textures and images
    // as a whole and the textures added below are numbered after them. Its message lacks the file
    // name, which is put in front here.
    if (!carryMaterials(mesh, binary, b, &carried, &report->error)) {
        report->error = name + ": " + report->error;
        return;
    }
    std::unordered_map<std::string, int> textureOf;
    auto texture = [&](const std::string& uri) {
        // The map holds the textures added here. Those that carryMaterials brought are not in it,
        // so a URI used by both kinds of material may appear twice.
        auto found = textureOf.emplace(uri, static_cast<int>(model.textures.size()));
        if (found.second) {
            tinygltf::Image image;
            image.uri = validUtf8(uri, &renamed);
            model.images.push_back(image);
            tinygltf::Texture t;
            t.source = static_cast<int>(model.images.size() - 1);
            model.textures.push_back(t);
        }
        return found.first->second;
    };
    // Moves on with each material that has glTF JSON, which is the same condition and order in
    // which carryMaterials filled the list.
    size_t nextCarried = 0;
    for (const Material& m : mesh.materials) {
        tinygltf::Material out;
        if (!m.gltfJson.empty()) {
            out = carried[nextCarried++];
            out.name = validUtf8(m.name, &renamed); // as the host knows it
            model.materials.push_back(out);
            continue;
        }
        out.name = validUtf8(m.name, &renamed);
        if (m.hasBaseColour)
            out.pbrMetallicRoughness.baseColorFactor = {m.baseColour.r, m.baseColour.g, m.baseColour.b,
                                                        m.baseColour.a};
        if (!m.texture.empty()) out.pbrMetallicRoughness.baseColorTexture.index = texture(m.texture);
        if (!m.normalTexture.empty()) out.normalTexture.index = texture(m.normalTexture);
        model.materials.push_back(out);
    }

    // one primitive per material, each with its own run of the index array
    tinygltf::Mesh gltfMesh;
    for (const Group& g : groups) {
        // The copy takes over the attribute accessors, so the primitives share one set of vertices
        // and differ in their material and their run of indices.
        tinygltf::Primitive p = prim;
        // The group behind the last material stands for no material, which tinygltf writes by
        // leaving the member out when it is -1.
        p.material = g.material < materialCount ? g.material : -1;
        p.indices = b.accessor(
            b.view(indices.data() + g.first, g.count * 4, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
            TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, g.count);
        gltfMesh.primitives.push_back(p);
    }
    gltfMesh.name = validUtf8(mesh.meshName, &renamed);
    model.scenes.emplace_back();
    model.defaultScene = 0;
    // A mesh must have at least one primitive in glTF. Without triangles the file holds a scene
    // without nodes, and its materials are still written.
    if (!gltfMesh.primitives.empty()) {
        model.meshes.push_back(gltfMesh);
        tinygltf::Node node;
        node.mesh = 0;
        node.name = validUtf8(mesh.nodeName, &renamed);
        model.nodes.push_back(node);
        model.scenes[0].nodes.push_back(0);
    }
    // A buffer of length 0 is not valid glTF. It stays empty when there are neither vertices nor
    // images embedded in the binary part.
    if (data.empty()) model.buffers.clear();

    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    bool written = false;
    try {
        // The last two arguments choose indented JSON for the text form and the binary container
        // for GLB, so one flag decides both.
        written = writer.WriteGltfSceneToStream(&model, stream, !binary, binary);
    } catch (const std::exception& e) {
        report->error = name + ": the glTF cannot be written: " + e.what();
        return;
    }
    if (!written) {
        report->error = name + ": the glTF cannot be written";
        return;
    }
    out.text(stream.str());

    // These warnings tell how the file differs from the mesh and are added once the file was
    // written, so a failed write does not report changes to a file that does not exist.
    if (split)
        report->warnings.push_back(
            name + ": glTF holds triangles only: faces with more corners are split into triangles");
    if (missingNormal)
        report->warnings.push_back(name + ": corners without a normal get their face's normal");
    if (missingUv) report->warnings.push_back(name + ": corners without texture coordinates get (0, 0)");
    if (missingColour) report->warnings.push_back(name + ": corners without a colour are written white");
    if (renamed)
        report->warnings.push_back(name + ": names that are not valid UTF-8 have their bad bytes replaced");
}

} // namespace

void writeGltf(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writeModel(mesh, name, false, out, report);
}

void writeGlb(const Mesh& mesh, const std::string& name, ChunkedOut& out, Report* report) {
    writeModel(mesh, name, true, out, report);
}

} // namespace cli
