// A small reader of 32-bit PE images; see pe_reader.h.
#include "pe_reader.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace pe {

// Like the wider readers below, it returns false past the end and leaves *out untouched, so
// callers set a start value and test the result unless they have checked the range before.
bool Bytes::u8(size_t offset, uint8_t* out) const {
    if (!has(offset, 1)) return false;
    *out = data_[offset];
    return true;
}

// Puts the little-endian value together byte by byte, which works at odd offsets and on hosts of
// either byte order: 4D 5A becomes 0x5A4D.
bool Bytes::u16(size_t offset, uint16_t* out) const {
    if (!has(offset, 2)) return false;
    *out = static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
}

// The bytes are widened to uint32_t before the shift; as plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
bool Bytes::u32(size_t offset, uint32_t* out) const {
    if (!has(offset, 4)) return false;
    *out = static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<uint32_t>(data_[offset + 2]) << 16) |
           (static_cast<uint32_t>(data_[offset + 3]) << 24);
    return true;
}

// Reads the same two bytes and reinterprets them as two's complement: 0xFFF8 becomes -8.
bool Bytes::i16(size_t offset, int16_t* out) const {
    uint16_t v = 0;
    if (!u16(offset, &v)) return false;
    *out = static_cast<int16_t>(v);
    return true;
}

bool Bytes::sub(size_t offset, size_t count, Bytes* out) const {
    if (!has(offset, count)) return false;
    *out = Bytes(data_ + offset, count);
    return true;
}

bool Bytes::tail(size_t offset, Bytes* out) const {
    // An offset equal to the size is allowed and gives an empty range; only one beyond it fails.
    if (offset > size_) return false;
    *out = Bytes(data_ + offset, size_ - offset);
    return true;
}

bool Bytes::asciiz(size_t offset, size_t maxLength, std::string* out) const {
    out->clear();
    // Runs one step past maxLength to leave room for the terminator, so a string of exactly
    // maxLength characters still succeeds. On failure *out holds the characters read so far.
    for (size_t i = 0; i <= maxLength; ++i) {
        uint8_t c = 0;
        if (!u8(offset + i, &c)) return false;
        if (c == 0) return true;
        out->push_back(static_cast<char>(c));
    }
    return false;
}

namespace {

enum : size_t {
    kDosLfanewOffset = 0x3C,
    kCoffHeaderSize = 20,
    // Holds for PE32 only: the directory count is at 92 and the table follows at 96. readHeaders
    // refuses other magics before it uses this.
    kOptionalDirectoriesOffset = 96,
    kSectionHeaderSize = 40,
    // Limits how far a name without a terminator is followed.
    kMaxNameLength = 4096,
    kDirectoryExport = 0,
    kDirectoryImport = 1,
    kDirectoryResource = 2,
    kMaxResourceEntries = 65536, // a bound on the walk, whatever the tree's entries point at
};

// Always returns false, so a caller can store the message and leave in one statement.
bool fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// The file bytes that hold the image from rva to the end of its section's raw data.
bool rvaView(const Bytes& file, const Image& image, uint32_t rva, Bytes* out) {
    // A section must contain the RVA, so the subtraction below cannot wrap.
    const Section* s = sectionOf(image, rva);
    if (s == nullptr) return false;
    uint32_t delta = rva - s->virtualAddress;
    // With a raw size of 0x200 and a virtual size of 0x1000, an RVA 0x300 into the section exists
    // in memory but not in the file.
    if (delta >= s->rawSize) return false; // in the zero-filled part of the section: no file bytes
    Bytes raw;
    if (!file.sub(s->rawOffset, s->rawSize, &raw)) return false;
    return raw.tail(delta, out);
}

bool rvaAsciiz(const Bytes& file, const Image& image, uint32_t rva, std::string* out) {
    Bytes v;
    return rvaView(file, image, rva, &v) && v.asciiz(0, kMaxNameLength, out);
}

// Has to run before the other readers: they find their tables through the directories and sections
// that are filled in here.
bool readHeaders(const Bytes& file, Image* image, std::string* error) {
    uint16_t mz = 0;
    uint32_t lfanew = 0;
    if (!file.u16(0, &mz) || mz != 0x5A4D) return fail(error, "no MZ signature at offset 0");
    if (!file.u32(kDosLfanewOffset, &lfanew)) return fail(error, "file ends inside the DOS header");
    uint32_t signature = 0;
    if (!file.u32(lfanew, &signature) || signature != 0x00004550)
        return fail(error, "no PE signature at offset " + hex(lfanew));

    // Widened before adding, so that with a 64-bit size_t an lfanew near the 32-bit limit does not
    // wrap round to the start of the file.
    size_t coff = static_cast<size_t>(lfanew) + 4;
    uint16_t sectionCount = 0, optionalSize = 0;
    if (!file.u16(coff, &image->machine) || !file.u16(coff + 2, &sectionCount) ||
        !file.u16(coff + 16, &optionalSize) || !file.u16(coff + 18, &image->characteristics))
        return fail(error, "file ends inside the COFF header");

    size_t opt = coff + kCoffHeaderSize;
    Bytes optional;
    // Later reads go through this range, so a header that declares itself too short fails instead
    // of running on into the section table.
    if (!file.sub(opt, optionalSize, &optional)) return fail(error, "file ends inside the optional header");
    if (!optional.u16(0, &image->optionalMagic))
        return fail(error, "optional header too small for its magic");
    // PE32+ places the image base and the directories at other offsets, so the reads below would
    // give wrong values for it.
    if (image->optionalMagic != kOptionalMagicPe32)
        return fail(error, "optional header magic " + hex(image->optionalMagic) + " is not PE32 (0x10B)");
    uint32_t directoryCount = 0;
    if (!optional.u32(16, &image->entryPoint) || !optional.u32(28, &image->imageBase) ||
        !optional.u32(92, &directoryCount))
        return fail(error, "optional header too small for a PE32 header");
    // Sixteen is the number of directories the format defines; the limit also keeps a damaged
    // count from causing a huge allocation.
    if (directoryCount > 16)
        return fail(error, "optional header claims " + std::to_string(directoryCount) + " data directories");
    image->directories.assign(directoryCount, DataDirectory{});
    for (uint32_t i = 0; i < directoryCount; ++i) {
        size_t at = kOptionalDirectoriesOffset + 8 * i;
        if (!optional.u32(at, &image->directories[i].rva) ||
            !optional.u32(at + 4, &image->directories[i].size))
            return fail(error, "optional header ends inside data directory " + std::to_string(i));
    }

    // The section table starts after the declared size of the optional header, not after its last
    // directory; the two can differ.
    size_t table = opt + optionalSize;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        Bytes h;
        if (!file.sub(table + kSectionHeaderSize * i, kSectionHeaderSize, &h))
            return fail(error, "file ends inside section header " + std::to_string(i));
        Section s;
        s.name.assign(reinterpret_cast<const char*>(h.data()), 8);
        // The name field is padded with zeros but has no terminator when all eight bytes are used,
        // so it is taken whole first and then cut at the first zero.
        s.name.resize(s.name.find('\0') == std::string::npos ? 8 : s.name.find('\0'));
        // The results can be ignored: h is exactly 40 bytes long and the last read ends at 36 + 4.
        h.u32(8, &s.virtualSize);
        h.u32(12, &s.virtualAddress);
        h.u32(16, &s.rawSize);
        h.u32(20, &s.rawOffset);
        h.u32(36, &s.characteristics);
        // A section without raw data, such as .bss, may carry a meaningless offset and is let
        // through. For the others this check means that rvaView finds their raw data inside the
        // file.
        if (s.rawSize != 0 && !file.has(s.rawOffset, s.rawSize))
            return fail(error, "section " + s.name + " raw data lies outside the file");
        image->sections.push_back(s);
    }
    return true;
}

// Gives zeros for a directory that the header does not list, so the callers' test for RVA 0 covers
// both an absent and an empty entry.
DataDirectory directory(const Image& image, size_t index) {
    return index < image.directories.size() ? image.directories[index] : DataDirectory{};
}

bool readExports(const Bytes& file, Image* image, std::string* error) {
    DataDirectory dir = directory(*image, kDirectoryExport);
    if (dir.rva == 0) return true;
    Bytes d;
    uint32_t nameRva = 0, functionCount = 0, nameCount = 0, functionsRva = 0, namesRva = 0, ordinalsRva = 0;
    // The fields are read only once rvaView has succeeded, as || stops at the first failure; the
    // order of the terms matters.
    if (!rvaView(file, *image, dir.rva, &d) || !d.u32(12, &nameRva) || !d.u32(16, &image->exportBase) ||
        !d.u32(20, &functionCount) || !d.u32(24, &nameCount) || !d.u32(28, &functionsRva) ||
        !d.u32(32, &namesRva) || !d.u32(36, &ordinalsRva))
        return fail(error, "export directory at RVA " + hex(dir.rva) + " is outside the file's sections");
    if (!rvaAsciiz(file, *image, nameRva, &image->exportName))
        return fail(error, "export directory's module name at RVA " + hex(nameRva) + " is unreadable");

    Bytes functions, names, ordinals;
    // The 4ull keeps the product in 64 bits. In 32 bits a count of 0x40000001 would shrink to 4
    // bytes and pass.
    if (!rvaView(file, *image, functionsRva, &functions) || !functions.has(0, 4ull * functionCount))
        return fail(error,
                    "export address table (" + std::to_string(functionCount) + " entries) is unreadable");
    // Without names the two tables may have no valid address, so they are looked up only when
    // there is something to read.
    if (nameCount != 0 &&
        (!rvaView(file, *image, namesRva, &names) || !names.has(0, 4ull * nameCount) ||
         !rvaView(file, *image, ordinalsRva, &ordinals) || !ordinals.has(0, 2ull * nameCount)))
        return fail(error, "export name tables (" + std::to_string(nameCount) + " entries) are unreadable");
    image->exportFunctionCount = functionCount;

    for (uint32_t i = 0; i < nameCount; ++i) {
        Export e;
        uint32_t nameAt = 0;
        uint16_t index = 0;
        names.u32(4 * i, &nameAt);
        ordinals.u16(2 * i, &index);
        if (!rvaAsciiz(file, *image, nameAt, &e.name))
            return fail(error,
                        "export name " + std::to_string(i) + " at RVA " + hex(nameAt) + " is unreadable");
        // The ordinal table holds indexes into the address table, without the base. The check has
        // to come before the lookup below, whose result is ignored.
        if (index >= functionCount)
            return fail(error, "export " + e.name + " names function " + std::to_string(index) + " of " +
                                   std::to_string(functionCount));
        functions.u32(4 * index, &e.rva);
        // With base 1, index 2 becomes ordinal 3.
        e.ordinal = image->exportBase + index;
        image->exports.push_back(e);
    }
    return true;
}

bool readThunks(const Bytes& file, const Image& image, uint32_t thunkRva, ImportedDll* dll,
                std::string* error) {
    Bytes thunks;
    if (!rvaView(file, image, thunkRva, &thunks))
        return fail(error, "import thunks of " + dll->name + " at RVA " + hex(thunkRva) + " are unreadable");
    // The table has no count; a zero entry ends it. If that is missing, the read fails at the end
    // of the section's raw data, so the loop still stops.
    for (size_t at = 0;; at += 4) {
        uint32_t thunk = 0;
        if (!thunks.u32(at, &thunk))
            return fail(error, "import thunks of " + dll->name + " run past their section");
        if (thunk == 0) return true;
        // The top bit marks an import by number: 0x80000011 is ordinal 17. Otherwise the value is
        // the RVA of a name entry.
        if (thunk & 0x80000000u) {
            dll->byOrdinal.push_back(static_cast<uint16_t>(thunk & 0xFFFF));
            continue;
        }
        std::string name;
        // Skips the two-byte hint in front of the name. The top bit is clear here, so the addition
        // cannot wrap.
        if (!rvaAsciiz(file, image, thunk + 2, &name))
            return fail(error, "import name of " + dll->name + " at RVA " + hex(thunk) + " is unreadable");
        dll->byName.push_back(name);
    }
}

bool readImports(const Bytes& file, Image* image, std::string* error) {
    DataDirectory dir = directory(*image, kDirectoryImport);
    if (dir.rva == 0) return true;
    Bytes d;
    if (!rvaView(file, *image, dir.rva, &d))
        return fail(error, "import directory at RVA " + hex(dir.rva) + " is outside the file's sections");
    for (size_t at = 0;; at += 20) {
        uint32_t lookup = 0, nameRva = 0, firstThunk = 0;
        if (!d.u32(at, &lookup) || !d.u32(at + 12, &nameRva) || !d.u32(at + 16, &firstThunk))
            return fail(error, "import directory runs past its section without a terminating entry");
        // The list ends with an empty 20-byte entry and not after the directory's stated size,
        // which is not used here.
        if (lookup == 0 && nameRva == 0 && firstThunk == 0) return true;
        ImportedDll dll;
        if (!rvaAsciiz(file, *image, nameRva, &dll.name))
            return fail(error, "imported module name at RVA " + hex(nameRva) + " is unreadable");
        // Prefers the lookup table because the other one may hold bound addresses in place of
        // names. Some linkers leave the lookup field zero, and then the second table is the only
        // source. The message has already been set by readThunks.
        if (!readThunks(file, *image, lookup != 0 ? lookup : firstThunk, &dll, error)) return false;
        image->imports.push_back(dll);
    }
}

// Resource directories: type, name, language; a leaf at any other depth is refused.
struct ResourceWalk {
    const Bytes& file;
    Image* image;
    Bytes tree; // from the resource directory to the end of its section
    std::string* error;
    // Counts across the whole tree, not per directory.
    size_t entriesSeen;
};

bool readResourceKey(ResourceWalk& w, uint32_t nameField, ResourceKey* key) {
    // A clear top bit means a numeric id; otherwise the other 31 bits are the offset of a counted
    // UTF-16 string in the tree.
    if ((nameField & 0x80000000u) == 0) {
        key->named = false;
        key->id = nameField & 0xFFFF;
        return true;
    }
    uint32_t at = nameField & 0x7FFFFFFFu;
    uint16_t length = 0;
    if (!w.tree.u16(at, &length) || !w.tree.has(at + 2, 2ull * length))
        return fail(w.error, "resource name at offset " + hex(at) + " is unreadable");
    key->named = true;
    key->name.clear();
    for (uint16_t i = 0; i < length; ++i) {
        uint16_t c = 0;
        w.tree.u16(at + 2 + 2ull * i, &c);
        // Keeps ASCII and turns each other code unit into '?', so different names can come out
        // alike.
        key->name.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return true;
}

bool readResourceLeaf(ResourceWalk& w, uint32_t at, Resource* r) {
    uint32_t dataRva = 0, size = 0;
    if (!w.tree.u32(at, &dataRva) || !w.tree.u32(at + 4, &size))
        return fail(w.error, "resource data entry at offset " + hex(at) + " is unreadable");
    Bytes data;
    if (!rvaView(w.file, *w.image, dataRva, &data) || !data.has(0, size))
        return fail(w.error, "resource data (" + std::to_string(size) + " bytes at RVA " + hex(dataRva) +
                                 ") lies outside the file");
    // Copies the bytes, so the resource does not depend on the file buffer afterwards. The range
    // was checked just above.
    r->data.assign(data.data(), data.data() + size);
    return true;
}

// partial carries the type and name found higher up. It is passed by value and copied again for
// each entry, so siblings do not see each other's keys.
bool readResourceDirectory(ResourceWalk& w, uint32_t at, int level, Resource partial) {
    uint16_t named = 0, ids = 0;
    if (!w.tree.u16(at + 12, &named) || !w.tree.u16(at + 14, &ids))
        return fail(w.error, "resource directory at offset " + hex(at) + " is unreadable");
    uint32_t count = static_cast<uint32_t>(named) + ids;
    // Checks the whole table at once, so the two reads per entry below cannot fail and their
    // results are ignored.
    if (!w.tree.has(at + 16, 8ull * count))
        return fail(w.error, "resource directory at offset " + hex(at) + " claims " + std::to_string(count) +
                                 " entries past its section");
    for (uint32_t i = 0; i < count; ++i) {
        // Entries may point to a directory that was already visited; the depth check stops endless
        // recursion, and this one limits the breadth.
        if (++w.entriesSeen > kMaxResourceEntries)
            return fail(w.error,
                        "resource tree has more than " + std::to_string(kMaxResourceEntries) + " entries");
        uint32_t nameField = 0, target = 0;
        w.tree.u32(at + 16 + 8 * i, &nameField);
        w.tree.u32(at + 20 + 8 * i, &target);
        Resource r = partial;
        if (level == 0 && !readResourceKey(w, nameField, &r.type)) return false;
        if (level == 1 && !readResourceKey(w, nameField, &r.name)) return false;
        if (level == 2) {
            if (nameField & 0x80000000u) return fail(w.error, "resource language given by name");
            r.language = nameField & 0xFFFF;
        }
        bool isDirectory = (target & 0x80000000u) != 0;
        // Levels 0 and 1 must lead to directories and level 2 to data. An entry that points back
        // at the root is therefore refused on the third level at the latest.
        if (isDirectory != (level < 2))
            return fail(w.error, std::string("resource tree has a ") + (isDirectory ? "directory" : "leaf") +
                                     " at depth " + std::to_string(level + 1));
        if (isDirectory) {
            if (!readResourceDirectory(w, target & 0x7FFFFFFFu, level + 1, r)) return false;
            continue;
        }
        if (!readResourceLeaf(w, target, &r)) return false;
        w.image->resources.push_back(r);
    }
    return true;
}

bool readResources(const Bytes& file, Image* image, std::string* error) {
    DataDirectory dir = directory(*image, kDirectoryResource);
    if (dir.rva == 0) return true;
    ResourceWalk w{file, image, Bytes(), error, 0};
    if (!rvaView(file, *image, dir.rva, &w.tree))
        return fail(error, "resource directory at RVA " + hex(dir.rva) + " is outside the file's sections");
    // Starts at offset 0 of the tree, which is the type directory, with a Resource that has no
    // keys yet.
    return readResourceDirectory(w, 0, 0, Resource());
}

} // namespace

const Section* sectionOf(const Image& image, uint32_t rva) {
    for (const Section& s : image.sections) {
        // Some linkers leave the virtual size zero; the raw size then stands in for it.
        uint32_t span = s.virtualSize != 0 ? s.virtualSize : s.rawSize;
        // Compares the distance instead of adding address and span, as that sum could wrap near
        // the end of the 32-bit range.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) return &s;
    }
    return nullptr;
}

// For a section at RVA 0x1000 with raw data at 0x400, RVA 0x1010 gives file offset 0x410. Fails
// where the section has no file bytes, just as rvaView does.
bool fileOffsetOf(const Image& image, uint32_t rva, uint32_t* offset) {
    const Section* s = sectionOf(image, rva);
    if (s == nullptr || rva - s->virtualAddress >= s->rawSize) return false;
    *offset = s->rawOffset + (rva - s->virtualAddress);
    return true;
}

bool readImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    *image = Image();
    Bytes file(bytes);
    // The headers have to come first; && stops at the first failure, so error keeps that message
    // and the image stays partly filled.
    return readHeaders(file, image, error) && readExports(file, image, error) &&
           readImports(file, image, error) && readResources(file, image, error);
}

bool readFile(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot open " + path);
    // Replaces the previous contents of *out; an empty file gives an empty vector and still counts
    // as success.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace pe
