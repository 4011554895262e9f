// The PE reader and resource decoders on damaged copies of the module (read out of bounds shows under ASan).
#include "module_file.h"
#include "resource_formats.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Damages copies of a real module and checks that the PE reader and the resource decoders refuse
// them. The helpers patch and read little-endian fields, and offsetOf turns an RVA of the intact
// image into the file offset to patch. One test cuts the file short, one applies a table of single
// damages and looks for the matching part of the error sentence, and one cuts the payload of each
// resource that has a decoder.
void put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    // A failed ASSERT returns from this helper only, before anything is written; the calling test
    // goes on with the bytes unpatched.
    ASSERT_LE(at + 4, b->size());
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put16(std::vector<uint8_t>* b, size_t at, uint16_t v) {
    ASSERT_LE(at + 2, b->size());
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    pe::Bytes(b).u32(at, &v);
    return v;
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
// after a failure the caller still gets an offset.
uint32_t offsetOf(const pe::Image& image, uint32_t rva) {
    uint32_t offset = 0;
    EXPECT_TRUE(pe::fileOffsetOf(image, rva, &offset)) << "RVA " << rva;
    return offset;
}

// The largest rawOffset + rawSize: sections at 0x400 and 0x600 with 0x200 and 0x100 bytes give
// 0x700. Without sections the result is 0.
size_t endOfSections(const pe::Image& image) {
    size_t end = 0;
    for (const pe::Section& s : image.sections)
        end = std::max<size_t>(end, static_cast<size_t>(s.rawOffset) + s.rawSize);
    return end;
}

TEST(ModulePeReader, RefusesEveryTruncationBeforeTheEndOfTheSections) {
    REQUIRE_MODULE();
    // A cut below this point takes at least one byte of some section's raw data, so the reader has
    // a reason to refuse it. Bytes behind the last section carry no such promise and are left
    // alone.
    const size_t end = endOfSections(m.image);
    ASSERT_LE(end, m.bytes.size());
    // every length through the headers, then a spread over the sections
    std::vector<size_t> lengths;
    for (size_t n = 0; n < std::min<size_t>(end, 2048); ++n) lengths.push_back(n);
    // The odd step makes the cuts fall on changing alignments: 2048, 2145, 2242 and so on.
    for (size_t n = 2048; n < end; n += 97) lengths.push_back(n);
    // The step can miss the smallest damage, a single lost byte, so that length is added by hand.
    lengths.push_back(end - 1);
    for (size_t n : lengths) {
        std::vector<uint8_t> cut(m.bytes.begin(), m.bytes.begin() + n);
        pe::Image image;
        std::string error;
        ASSERT_FALSE(pe::readImage(cut, &image, &error)) << "a file cut to " << n << " bytes was accepted";
        ASSERT_FALSE(error.empty()) << n;
    }
}

struct Damage {
    const char* name;
    std::function<void(const pe::Image&, std::vector<uint8_t>*)> apply;
    const char* reason; // a part of the error sentence
};

TEST(ModulePeReader, RefusesDamagedStructuresWithTheReason) {
    REQUIRE_MODULE();
    const pe::Image& im = m.image;
    const uint32_t lfanew = get32(m.bytes, 0x3C);
    // 24 is the 4-byte signature plus the 20-byte file header; 224 is 96 bytes of fixed fields
    // plus 16 directories of 8 bytes.
    const size_t sections = lfanew + 24 + 224; // PE32 optional header of 16 directories
    // These lambdas look up the intact image, so patches already made to the copy cannot move the
    // offsets they return.
    auto exportDir = [&] { return offsetOf(im, im.directories.at(0).rva); };
    auto importDir = [&] { return offsetOf(im, im.directories.at(1).rva); };
    auto resourceDir = [&] { return offsetOf(im, im.directories.at(2).rva); };

    // The table counts of 0x40000000 also probe overflow: at 4 bytes an entry the size is 2^32,
    // which is 0 in 32-bit arithmetic.
    const Damage cases[] = {
        {"PE header past the end",
         [](const pe::Image&, std::vector<uint8_t>* b) { put32(b, 0x3C, 0xFFFFFFF0); }, "no PE signature"},
        {"optional header too small for its directories",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put16(b, lfanew + 20, 64); },
         "too small for a PE32 header"},
        {"first section's data past the end",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put32(b, sections + 20, 0xFFFFFF00); },
         "raw data lies outside the file"},
        {"export address table of a billion entries",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put32(b, exportDir() + 20, 0x40000000); },
         "export address table"},
        {"export name table of a billion entries",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put32(b, exportDir() + 24, 0x40000000); },
         "export name tables"},
        {"export naming a function past the table",
         [&](const pe::Image& i, std::vector<uint8_t>* b) {
             put16(b, offsetOf(i, get32(*b, exportDir() + 36)), 0x7FFF);
         },
         "names function"},
        {"imported module name outside the image",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put32(b, importDir() + 12, 0x7FFFFFF0); },
         "imported module name"},
        {"import thunks outside the image",
         [&](const pe::Image&, std::vector<uint8_t>* b) {
             // Both thunk table RVAs of the first descriptor are spoiled, so neither can stand in
             // for the other.
             put32(b, importDir() + 0, 0x7FFFFFF0);
             put32(b, importDir() + 16, 0x7FFFFFF0);
         },
         "import thunks"},
        {"resource root claiming 65535 entries",
         [&](const pe::Image&, std::vector<uint8_t>* b) { put16(b, resourceDir() + 14, 0xFFFF); }, "claims"},
        {"resource type directory pointing back at the root",
         [&](const pe::Image&, std::vector<uint8_t>* b) {
             // The first entry follows the 16-byte directory header. The high bit of its second
             // field marks a subdirectory and the rest is an offset from the root, so 0x80000000
             // makes the root its own child, and the depth limit has to end the walk.
             size_t first = resourceDir() + 16;
             put32(b, first + 4, 0x80000000);
         },
         "directory at depth 3"},
        {"resource data larger than the file",
         [&](const pe::Image& i, std::vector<uint8_t>* b) {
             // root -> first type -> first name -> first language leaf
             size_t root = resourceDir();
             // 20 is the directory header plus 4, the offset field of the first entry. The mask
             // drops the subdirectory bit; the language entry needs none, since it leads to a data
             // entry whose size is at +4.
             uint32_t type = get32(*b, root + 20) & 0x7FFFFFFF;
             uint32_t name = get32(*b, root + type + 20) & 0x7FFFFFFF;
             uint32_t leaf = get32(*b, root + name + 20);
             (void)i;
             put32(b, root + leaf + 4, 0x7FFFFFFF);
         },
         "lies outside the file"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that damages never add up and the reason found belongs to
        // this one.
        std::vector<uint8_t> damaged = m.bytes;
        c.apply(im, &damaged);
        pe::Image image;
        std::string error;
        EXPECT_FALSE(pe::readImage(damaged, &image, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << "error was: " << error;
    }
}

// Each decoder on every strict prefix of its payload: refused, never read past the end.
TEST(ModuleResourceDecoders, RefuseEveryTruncatedPayload) {
    REQUIRE_MODULE();
    struct Decoder {
        uint32_t type;
        std::function<bool(const std::vector<uint8_t>&, std::string*)> decode;
    };
    const Decoder decoders[] = {
        {pe::kResourceBitmap,
         [](const std::vector<uint8_t>& d, std::string* e) {
             pe::Bitmap b;
             return pe::decodeBitmap(d, &b, e);
         }},
        {pe::kResourceDialog,
         [](const std::vector<uint8_t>& d, std::string* e) {
             pe::DialogTemplate t;
             return pe::decodeDialogEx(d, &t, e);
         }},
        {pe::kResourceString,
         [](const std::vector<uint8_t>& d, std::string* e) {
             std::vector<std::string> s;
             return pe::decodeStringBlock(d, &s, e);
         }},
        {pe::kResourceVersion,
         [](const std::vector<uint8_t>& d, std::string* e) {
             pe::VersionInfo v;
             return pe::decodeVersion(d, &v, e);
         }},
    };
    for (const pe::Resource& r : m.image.resources) {
        for (const Decoder& d : decoders) {
            if (r.type.id != d.type) continue;
            SCOPED_TRACE("resource type " + std::to_string(r.type.id) + " id " + std::to_string(r.name.id));
            std::string error;
            // The whole payload must decode first; otherwise the refusals below would prove
            // nothing.
            ASSERT_TRUE(d.decode(r.data, &error)) << error;
            // Starts with the empty buffer and ends one byte short. This holds only while the
            // decoder needs the payload's very last byte: padding behind the content would let a
            // short cut pass.
            for (size_t n = 0; n < r.data.size(); ++n) {
                // each prefix gets a buffer of its own, so a read past it is a sanitizer report
                std::vector<uint8_t> cut(r.data.begin(), r.data.begin() + n);
                ASSERT_FALSE(d.decode(cut, &error)) << "a payload cut to " << n << " bytes was accepted";
            }
        }
    }
}

} // namespace
