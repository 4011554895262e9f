// Checks of the built parvilune.tsx: image kind, exports, imports and every resource.
#include "module_file.h"
#include "parvilune_version.h"
#include "resource_formats.h"
#include "resource_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Inspects one built 32-bit DLL and compares its headers, exports, imports and resources with
// fixed expectations and with files of the source tree: the module-definition file, the committed
// bitmaps and the dialog's resource script. Tests get the parsed image through REQUIRE_MODULE,
// which declares `m` and ends the test if the file could not be read or parsed. Resource tests
// then look up a payload by type and id, decode it and compare fields. The dialog tests share a
// fixture that decodes the module's dialog and reads the script's before each test body. A stale
// module or a mismatched source tree therefore shows up as a difference.
std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7F may be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The function names listed under EXPORTS in a module-definition file.
std::set<std::string> defExports(const std::string& path) {
    // If the file cannot be opened, the loop never runs and the set stays empty; the import test
    // asserts that it is not empty before using it.
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    bool inExports = false;
    while (std::getline(in, line)) {
        // Drops a comment from the semicolon on. Without one, find gives npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string first;
        // Blank lines and lines holding only a comment have no first word.
        if (!(words >> first)) continue;
        if (first == "EXPORTS") {
            inExports = true;
            continue;
        }
        if (first == "LIBRARY") continue;
        // Only the first word of a line is taken, so an ordinal after the name is ignored:
        // "someName @3" yields "someName".
        if (inExports) names.insert(first);
    }
    return names;
}

// The language plays no part in the match, so the first entry with this type and id wins. The
// pointer refers into image.resources and lasts only as long as that vector is unchanged; nullptr
// means no such entry.
const pe::Resource* findResource(const pe::Image& image, uint32_t type, uint32_t id) {
    for (const pe::Resource& r : image.resources)
        if (!r.type.named && r.type.id == type && !r.name.named && r.name.id == id) return &r;
    return nullptr;
}

// ---- image kind --------------------------------------------------------------------------

TEST(ModuleImage, IsA32BitWindowsDllForI386) {
    REQUIRE_MODULE();
    EXPECT_EQ(m.image.machine, pe::kMachineI386);
    EXPECT_EQ(m.image.optionalMagic, pe::kOptionalMagicPe32);
    EXPECT_NE(m.image.characteristics & pe::kFileDll, 0) << "IMAGE_FILE_DLL not set";
    EXPECT_NE(m.image.characteristics & pe::kFileExecutable, 0);
    EXPECT_NE(m.image.characteristics & pe::kFile32BitMachine, 0);
}

TEST(ModuleImage, CarriesBaseRelocationsSoItLoadsAtAnyAddress) {
    REQUIRE_MODULE();
    // Entry 5 of the data directories is the base relocation table, so at least six entries must
    // exist before it is indexed.
    ASSERT_GT(m.image.directories.size(), 5u);
    EXPECT_NE(m.image.directories[5].rva, 0u);
    EXPECT_GT(m.image.directories[5].size, 0u);
}

// ---- exports -----------------------------------------------------------------------------

TEST(ModuleExports, AreTheFourEntryPointsByNameWithAlphabeticalOrdinals) {
    REQUIRE_MODULE();
    EXPECT_EQ(m.image.exportName, "parvilune.tsx");
    EXPECT_EQ(m.image.exportBase, 1u);
    // The name list below cannot show a function exported by ordinal alone, so the total is
    // checked separately.
    EXPECT_EQ(m.image.exportFunctionCount, 4u) << "something besides the four entry points is exported";

    // The comparison depends on order: names must come in name-table order, which PE keeps sorted,
    // with ordinals counted up from the base of 1.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"tsxDeactivate", 1}, {"tsxGetData", 2}, {"tsxOnLeftClick", 3}, {"tsxOnRightClick", 4}};
    std::vector<std::pair<std::string, uint32_t>> found;
    for (const pe::Export& e : m.image.exports) found.emplace_back(e.name, e.ordinal);
    EXPECT_EQ(found, expected);

    // In a PE file an export address that falls inside the export directory itself points to a
    // forwarder string instead of code, so each address must lie outside this range.
    const pe::DataDirectory exportDir = m.image.directories.at(0);
    for (const pe::Export& e : m.image.exports) {
        SCOPED_TRACE(e.name);
        EXPECT_FALSE(e.rva >= exportDir.rva && e.rva < exportDir.rva + exportDir.size) << "a forwarder";
        const pe::Section* s = pe::sectionOf(m.image, e.rva);
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->characteristics & pe::kSectionExecute, 0u) << "entry point in section " << s->name;
    }
}

// ---- imports -----------------------------------------------------------------------------

TEST(ModuleImports, HostFunctionsComeFromTsxapiByTheirListedNames) {
    REQUIRE_MODULE();
    std::set<std::string> listed = defExports(sourcePath("plugin/frame/tsxapi.def"));
    ASSERT_FALSE(listed.empty()) << "cannot read plugin/frame/tsxapi.def under PARVILUNE_SOURCE_DIR";

    // Points into the parsed image, and stays null when no import matches. DLL names are compared
    // in lower case because Windows ignores their case.
    const pe::ImportedDll* host = nullptr;
    for (const pe::ImportedDll& d : m.image.imports)
        if (lower(d.name) == "tsxapi.dll") host = &d;
    ASSERT_NE(host, nullptr) << "nothing imported from tsxapi.dll";
    // An ordinal import carries no name, so the lookup in the .def list below could not check it.
    EXPECT_TRUE(host->byOrdinal.empty()) << "host functions imported by ordinal";
    EXPECT_FALSE(host->byName.empty());
    for (const std::string& name : host->byName)
        EXPECT_EQ(listed.count(name), 1u) << name << " is not a host function of tsxapi.def";
}

TEST(ModuleImports, EveryOtherModuleIsAWindowsSystemDll) {
    REQUIRE_MODULE();
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"};
    for (const pe::ImportedDll& d : m.image.imports) {
        std::string name = lower(d.name);
        // The host's DLL has its own test above and is not part of the system set.
        if (name == "tsxapi.dll") continue;
        EXPECT_EQ(system.count(name), 1u) << d.name
                                          << " is imported; the module must need only tsxapi.dll and "
                                             "the system (libgcc, libstdc++ and winpthread linked in)";
    }
}

// ---- resource directory ------------------------------------------------------------------

TEST(ModuleResources, AreExactlyTheFiveEntriesInUsEnglish) {
    REQUIRE_MODULE();
    const std::set<std::pair<uint32_t, uint32_t>> expected = {{pe::kResourceBitmap, 104},
                                                              {pe::kResourceBitmap, 105},
                                                              {pe::kResourceString, 1},
                                                              {pe::kResourceDialog, 106},
                                                              {pe::kResourceVersion, 1}};
    // Holds (type, id) without the language, so the same resource in a second language collides,
    // emplace returns false and the check fails. The final set comparison then catches missing and
    // extra entries.
    std::set<std::pair<uint32_t, uint32_t>> found;
    for (const pe::Resource& r : m.image.resources) {
        EXPECT_FALSE(r.type.named || r.name.named) << "named resource " << r.type.name << "/" << r.name.name;
        EXPECT_EQ(r.language, 1033u) << "resource type " << r.type.id << " id " << r.name.id;
        EXPECT_TRUE(found.emplace(r.type.id, r.name.id).second)
            << "resource type " << r.type.id << " id " << r.name.id << " appears in two languages";
    }
    EXPECT_EQ(found, expected);
}

// ---- bitmaps -----------------------------------------------------------------------------

struct BitmapCase {
    uint32_t id;
    // Relative to the source tree; resolved with sourcePath.
    const char* committedFile;
    int32_t width, height;
    uint16_t bitCount;
    // A full palette for the depth: 2^8 = 256 entries for the button, 2^4 = 16 for the logo.
    uint32_t paletteSize;
};

const BitmapCase kBitmaps[] = {
    {104, "plugin/resources/tool_button.bmp", 34, 34, 8, 256},
    {105, "plugin/resources/logo.bmp", 127, 29, 4, 16},
};

// On false, error holds the reason, either the missing resource or the decoder's own message. A
// true result also proves that the resource exists, which lets callers look it up again and
// dereference it.
bool decodeResourceBitmap(const ModuleFile& m, uint32_t id, pe::Bitmap* out, std::string* error) {
    const pe::Resource* r = findResource(m.image, pe::kResourceBitmap, id);
    if (r == nullptr) {
        *error = "no bitmap " + std::to_string(id);
        return false;
    }
    return pe::decodeBitmap(r->data, out, error);
}

TEST(ModuleBitmaps, HaveTheirSizeDepthPaletteAndBottomUpRows) {
    REQUIRE_MODULE();
    for (const BitmapCase& c : kBitmaps) {
        SCOPED_TRACE("bitmap " + std::to_string(c.id));
        pe::Bitmap b;
        std::string error;
        ASSERT_TRUE(decodeResourceBitmap(m, c.id, &b, &error)) << error;
        EXPECT_EQ(b.headerSize, 40u) << "not a BITMAPINFOHEADER";
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height) << "a negative height would mean top-down rows";
        EXPECT_EQ(b.planes, 1);
        EXPECT_EQ(b.bitCount, c.bitCount);
        EXPECT_EQ(b.compression, 0u) << "not BI_RGB";
        EXPECT_EQ(b.colourCount, c.paletteSize);
        // Equality leaves no room for trailing bytes. For the button, rows of 34 bytes are padded
        // to 36, so 40 + 256 * 4 + 34 * 36 = 2288; for the logo, 127 pixels at 4 bits take 64
        // bytes a row, so 40 + 16 * 4 + 29 * 64 = 1960.
        EXPECT_EQ(findResource(m.image, pe::kResourceBitmap, c.id)->data.size(), b.storedSize);
    }
}

TEST(ModuleBitmaps, AreTheCommittedBitmapFiles) {
    REQUIRE_MODULE();
    for (const BitmapCase& c : kBitmaps) {
        SCOPED_TRACE(c.committedFile);
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(pe::readFile(sourcePath(c.committedFile), &file, &error)) << error;
        // Guards the iterator arithmetic below, which would run past the end of a shorter file.
        ASSERT_GT(file.size(), 14u);
        // A .bmp file starts with a 14-byte file header that a BITMAP resource does not store; the
        // rest should be identical byte for byte.
        std::vector<uint8_t> withoutFileHeader(file.begin() + 14, file.end());
        EXPECT_TRUE(findResource(m.image, pe::kResourceBitmap, c.id)->data == withoutFileHeader)
            << "the module's bitmap differs from the committed file; rebuild it";
    }
}

// Accepts black and white too, so callers that want a real grey must also test the brightness.
bool greyish(const pe::Rgb& c) { return c.r == c.g && c.g == c.b; }
// The strict comparison rejects black, where 0 > 0 fails, and half-strength mixes: (100, 200, 0)
// fails because 200 is not above 200. The products are computed as int, so they cannot wrap at
// 255.
bool greenish(const pe::Rgb& c) { return c.g > 2 * c.r && c.g > 2 * c.b; }
bool reddish(const pe::Rgb& c) { return c.r > 2 * c.g && c.r > 2 * c.b; }
bool black(const pe::Rgb& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

TEST(ModuleBitmaps, ToolButtonShowsHalfSphereArrowAndSphereOnAGreyFace) {
    REQUIRE_MODULE();
    pe::Bitmap b;
    std::string error;
    ASSERT_TRUE(decodeResourceBitmap(m, 104, &b, &error)) << error;

    // what the picture holds in its left, middle and right thirds
    std::map<uint8_t, int> uses;
    int green[3] = {}, red[3] = {}, dark[3] = {};
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            const pe::Rgb& c = b.palette.at(b.at(x, y));
            // Integer division splits the 34 columns into 0-11, 12-22 and 23-33: x = 11 gives 33 /
            // 34 = 0 and x = 12 gives 36 / 34 = 1.
            int third = x * 3 / b.width;
            ++uses[b.at(x, y)];
            // Each test yields a bool, which adds 1 for a match and 0 otherwise.
            green[third] += greenish(c);
            red[third] += reddish(c);
            dark[third] += black(c);
        }
    }
    // The most used palette index is taken as the button's face. On a tie max_element keeps the
    // first, which in this ordered map is the lowest index.
    uint8_t face = std::max_element(uses.begin(), uses.end(), [](auto& a, auto& c) {
                       return a.second < c.second;
                   })->first;
    // The brightness bound is needed because black also counts as greyish.
    EXPECT_TRUE(greyish(b.palette[face]) && b.palette[face].r > 100) << "the face is not grey";
    EXPECT_GT(green[0], 40) << "no green half sphere at the left";
    EXPECT_EQ(red[0], 0);
    EXPECT_GT(dark[1], 10) << "no black arrow in the middle";
    EXPECT_GT(red[2], 80) << "no red sphere at the right";
    EXPECT_EQ(green[2], 0);
    EXPECT_GT(red[2], green[0]) << "the right sphere is not bigger than the half sphere";
}

TEST(ModuleBitmaps, LogoIsTealOnLightGrey) {
    REQUIRE_MODULE();
    pe::Bitmap b;
    std::string error;
    ASSERT_TRUE(decodeResourceBitmap(m, 105, &b, &error)) << error;
    const pe::Rgb teal{0, 128, 128}, lightGrey{192, 192, 192};
    int ink = 0, paper = 0;
    for (uint8_t index : b.pixels) {
        const pe::Rgb& c = b.palette.at(index);
        ink += c == teal;
        paper += c == lightGrey;
    }
    // The two counts must add up to all 127 * 29 = 3683 pixels, so a single pixel of a third
    // colour fails here.
    EXPECT_EQ(ink + paper, b.width * b.height) << "a colour besides teal and light grey";
    EXPECT_GT(ink, 200);
    EXPECT_GT(paper, ink);
    // The top left pixel stands for the background; at() counts rows from the top although the
    // resource stores them bottom-up.
    EXPECT_TRUE(b.palette.at(b.at(0, 0)) == lightGrey) << "the background is not light grey";
}

// ---- options dialog ----------------------------------------------------------------------

enum : uint32_t { kWsSysMenu = 0x00080000 };

// A file that cannot be opened gives an empty string and no error from here. Binary mode keeps the
// line endings as they are in the file.
std::string readSource(const std::string& relative) {
    std::ifstream in(sourcePath(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options dialog as the module's resource script describes it: what windres
// must have put in the module.
bool scriptDialog(rcscript::Dialog* out, std::string* error) {
    return rcscript::readDialog(readSource("plugin/resources/parvilune.rc"),
                                readSource("plugin/resources/resource_ids.h"), 106, out, error);
}

bool decodeOptionsDialog(const ModuleFile& m, pe::DialogTemplate* out, std::string* error) {
    const pe::Resource* r = findResource(m.image, pe::kResourceDialog, 106);
    if (r == nullptr) {
        *error = "no dialog 106";
        return false;
    }
    return pe::decodeDialogEx(r->data, out, error);
}

// The options dialog as the module holds it and as the resource script has it.
class ModuleDialog : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use d and script
    // without checking them again. The `m` declared by the macro is local to this function.
    void SetUp() override {
        REQUIRE_MODULE();
        std::string error;
        ASSERT_TRUE(decodeOptionsDialog(m, &d, &error)) << error;
        ASSERT_TRUE(scriptDialog(&script, &error)) << error;
    }

    pe::DialogTemplate d;
    rcscript::Dialog script;
};

TEST_F(ModuleDialog, FrameHasItsStyleSizeCaptionAndFont) {
    EXPECT_EQ(d.style, script.style) << std::hex << d.style << " instead of " << script.style;
    // Checked apart from the script, since the comparison above would also pass if both sides had
    // the system menu bit.
    EXPECT_EQ(d.style & kWsSysMenu, 0u) << "a system menu would give a close button";
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.helpId, 0u);
    EXPECT_EQ(d.x, script.x);
    EXPECT_EQ(d.y, script.y);
    EXPECT_EQ(d.cx, script.width);
    EXPECT_EQ(d.cy, script.height);
    EXPECT_EQ(d.menu.kind, pe::NameOrOrdinal::None);
    EXPECT_EQ(d.windowClass.kind, pe::NameOrOrdinal::None) << "not the system's dialog class";
    EXPECT_EQ(d.title, script.caption);
    EXPECT_TRUE(d.hasFont);
    EXPECT_EQ(d.pointSize, script.pointSize);
    EXPECT_EQ(d.typeface, script.typeface);
    EXPECT_EQ(d.italic, 0);
    EXPECT_EQ(d.items.size(), script.controls.size());
}

// A predefined control class, by its atom or by its name (windres writes the name).
bool isClass(const pe::NameOrOrdinal& c, const std::string& className) {
    static const std::map<std::string, uint16_t> atoms = {{"button", 0x80}, {"edit", 0x81}, {"static", 0x82}};
    const std::string name = lower(className);
    const auto atom = atoms.find(name);
    // A class name outside the three known atoms can match only by its text. Both sides are
    // lowered because window class names ignore case.
    return (c.kind == pe::NameOrOrdinal::Ordinal && atom != atoms.end() && c.ordinal == atom->second) ||
           (c.kind == pe::NameOrOrdinal::Text && lower(c.text) == name);
}

// A resource ordinal ("#105" for the picture's bitmap) by ordinal or by the "#105"
// form that resource lookup reads as 105; a text as that text.
bool titleIs(const pe::NameOrOrdinal& t, const std::string& text) {
    // Rebuilds the script's form from the number, so ordinal 105 matches "#105". A lone "#" is too
    // short for this branch and is compared as ordinary text.
    if (text.size() > 1 && text[0] == '#' && t.kind == pe::NameOrOrdinal::Ordinal)
        return "#" + std::to_string(t.ordinal) == text;
    if (text.size() > 1 && text[0] == '#' && t.kind == pe::NameOrOrdinal::Text) return t.text == text;
    // An empty text may be stored as no title at all or as an empty string; the second case is
    // accepted by the last line.
    if (text.empty() && t.kind == pe::NameOrOrdinal::None) return true;
    return t.kind == pe::NameOrOrdinal::Text && t.text == text;
}

TEST_F(ModuleDialog, ControlsAreTheResourceScriptsInTemplateOrder) {
    // Must be fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(d.items.size(), script.controls.size());
    for (size_t i = 0; i < d.items.size(); ++i) {
        const rcscript::Control& c = script.controls[i];
        const pe::DialogItem& item = d.items[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + c.text + "\"");
        EXPECT_EQ(item.id, c.id);
        EXPECT_TRUE(isClass(item.windowClass, c.className));
        EXPECT_TRUE(titleIs(item.title, c.text)) << "text \"" << item.title.text << "\"";
        EXPECT_EQ(item.x, c.x);
        EXPECT_EQ(item.y, c.y);
        EXPECT_EQ(item.cx, c.width);
        EXPECT_EQ(item.cy, c.height);
        EXPECT_EQ(item.style, c.style) << std::hex << item.style << " instead of " << c.style;
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.extraCount, 0);
    }
}

// ---- string table and version ------------------------------------------------------------

TEST(ModuleStrings, EntryOneIsTheProductNameAndTheOnlyString) {
    REQUIRE_MODULE();
    const pe::Resource* r = findResource(m.image, pe::kResourceString, 1);
    ASSERT_NE(r, nullptr) << "no string block 1 (ids 0 to 15)";
    std::vector<std::string> strings;
    std::string error;
    ASSERT_TRUE(pe::decodeStringBlock(r->data, &strings, &error)) << error;
    // Block 1 starts at id 16 * (1 - 1) = 0, so the index here is the string id itself. Unused ids
    // in a block decode to empty strings.
    for (size_t i = 0; i < strings.size(); ++i)
        EXPECT_EQ(strings[i], i == 1 ? "Parvilune" : "") << "string " << i;
}

TEST(ModuleVersion, FixedInformationIsVersion1001OfADll) {
    REQUIRE_MODULE();
    const pe::Resource* r = findResource(m.image, pe::kResourceVersion, 1);
    ASSERT_NE(r, nullptr);
    pe::VersionInfo v;
    std::string error;
    ASSERT_TRUE(pe::decodeVersion(r->data, &v, &error)) << error;
    EXPECT_EQ(v.signature, 0xFEEF04BDu);
    // the project's one version, 1.0.0.1 today
    const uint32_t ms = uint32_t(PARVILUNE_VERSION_MAJOR) << 16 | PARVILUNE_VERSION_MINOR;
    const uint32_t ls = uint32_t(PARVILUNE_VERSION_PATCH) << 16 | PARVILUNE_VERSION_TWEAK;
    EXPECT_EQ(v.fileVersionMs, ms);
    EXPECT_EQ(v.fileVersionLs, ls);
    EXPECT_EQ(v.productVersionMs, ms);
    EXPECT_EQ(v.productVersionLs, ls);
    EXPECT_EQ(v.fileType, 2u) << "not VFT_DLL";
    EXPECT_EQ(v.fileOs, 4u) << "not VOS__WINDOWS32";
    // A flag bit counts only where the mask marks it as valid, so both must have it set.
    EXPECT_NE(v.fileFlags & v.fileFlagsMask & 0x8u, 0u) << "PrivateBuild given without VS_FF_PRIVATEBUILD";
}

TEST(ModuleVersion, StringsAreUsEnglishWithTheirTranslation) {
    REQUIRE_MODULE();
    pe::VersionInfo v;
    std::string error;
    ASSERT_TRUE(pe::decodeVersion(findResource(m.image, pe::kResourceVersion, 1)->data, &v, &error)) << error;
    // Has to stop the test on failure, because begin() is dereferenced next.
    ASSERT_EQ(v.strings.size(), 1u);
    const std::string key = v.strings.begin()->first;
    EXPECT_TRUE(key == "040904B0" || key == "040904E4") << key;
    // The key is eight hex digits, language then codepage: 0409 is US English, 04B0 is 1200
    // (Unicode) and 04E4 is 1252.
    const uint16_t codepage = key == "040904B0" ? 1200 : 1252;

    const std::map<std::string, std::string> expected = {
        {"CompanyName", "Quibrant Ltd."},
        {"FileDescription", "parvilune"},
        {"FileVersion", PARVILUNE_VERSION_RESOURCE_TEXT},
        {"InternalName", "Parvilune"},
        {"LegalCopyright", "(c) Quibrant Ltd. All rights reserved."},
        {"OriginalFilename", "parvilune.tsx"},
        {"PrivateBuild", PARVILUNE_VERSION_SHORT},
        {"ProductName", "Parvilune"},
        {"ProductVersion", PARVILUNE_VERSION_RESOURCE_TEXT},
    };
    // Whole maps are compared, so an extra or missing value name fails just like a wrong value.
    EXPECT_EQ(v.strings.begin()->second, expected);
    // The translation list must name the same language and codepage as the string table's key, as
    // Windows programs commonly build the key from it to find the strings.
    const std::vector<std::pair<uint16_t, uint16_t>> translation = {{0x409, codepage}};
    EXPECT_EQ(v.translations, translation);
}

} // namespace
