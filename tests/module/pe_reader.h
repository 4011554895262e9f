// A bounds-checked reader of 32-bit PE images: headers, sections, exports, imports, resources.
#ifndef PARVILUNE_TESTS_MODULE_PE_READER_H
#define PARVILUNE_TESTS_MODULE_PE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

// A window on bytes owned elsewhere; every read past its end answers false.
class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit Bytes(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    std::vector<uint8_t> copy() const { return std::vector<uint8_t>(data_, data_ + size_); }

    bool has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }
    bool u8(size_t offset, uint8_t* out) const;
    bool u16(size_t offset, uint16_t* out) const;
    bool u32(size_t offset, uint32_t* out) const;
    bool i16(size_t offset, int16_t* out) const;
    // The bytes [offset, offset + count).
    bool sub(size_t offset, size_t count, Bytes* out) const;
    // The bytes from offset to the end.
    bool tail(size_t offset, Bytes* out) const;
    // A NUL-terminated byte string of at most maxLength characters.
    bool asciiz(size_t offset, size_t maxLength, std::string* out) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

enum : uint16_t {
    kMachineI386 = 0x14C,
    kOptionalMagicPe32 = 0x10B,
    kFileExecutable = 0x0002,
    kFile32BitMachine = 0x0100,
    kFileDll = 0x2000,
};

enum : uint32_t {
    kSectionExecute = 0x20000000,
    kResourceBitmap = 2,
    kResourceDialog = 5,
    kResourceString = 6,
    kResourceVersion = 16,
};

struct Section {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct Export {
    std::string name;
    uint32_t ordinal = 0; // biased by the directory's base
    uint32_t rva = 0;
};

struct ImportedDll {
    std::string name;
    std::vector<std::string> byName;
    std::vector<uint16_t> byOrdinal;
};

// A resource type or name: an integer id, or a name narrowed to ASCII ('?' above 0x7F).
struct ResourceKey {
    bool named = false;
    uint32_t id = 0;
    std::string name;
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    uint32_t language = 0;
    std::vector<uint8_t> data;
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct Image {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optionalMagic = 0;
    uint32_t entryPoint = 0;
    uint32_t imageBase = 0;
    std::vector<DataDirectory> directories;
    std::vector<Section> sections;

    std::string exportName;
    uint32_t exportBase = 0;
    uint32_t exportFunctionCount = 0;
    std::vector<Export> exports; // in the order of the name table
    std::vector<ImportedDll> imports;
    std::vector<Resource> resources;
};

// The section whose mapped range holds rva, or nullptr.
const Section* sectionOf(const Image& image, uint32_t rva);

// The file offset of the byte at rva, when the file holds it.
bool fileOffsetOf(const Image& image, uint32_t rva, uint32_t* offset);

// Parses a PE32 image; false with a sentence naming what is malformed and where.
bool readImage(const std::vector<uint8_t>& file, Image* image, std::string* error);

bool readFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);

} // namespace pe

#endif
