// The object file: bit-exact round trips through the encoder and through
// tsxObjectSaveAs / tsxObjectLoad, and refusal of every damaged file.
#include "meshes.h"
#include "scratch_dir.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

class ObjectFile : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        sim::clearDriveMappings();
        sim::mapDrive('t', dir.string());
    }
    void TearDown() override {
        sim::setBackgroundSaves(false);
        sim::reset();
        sim::clearDriveMappings();
    }
    testsupport::ScratchDir scratch{"object-file"}; // a directory of this test's own
    const fs::path dir = scratch.path();
};

// Odd values everywhere a careless format would lose them.
sim::MeshDesc oddMesh() {
    sim::MeshDesc m = fixtures::unitCube();
    m.vertices[3] = {-0.0f, std::numeric_limits<float>::denorm_min(), 1e30f};
    m.vertices[5].y = std::nanf("0x12345");
    m.vertexToWorld.m[0][3] = 12.5f;
    m.vertexToWorld.m[2][1] = -3.25f;
    m.materials = {{"", {0.8f, 0.8f, 0.8f}}, {std::string("na\0me", 5), {0.1f, -0.0f, 2}}};
    m.faces[0].attributes = {0xFFFFFFFFu, 0, 0x01000000u, 7};
    m.faces[1].materialIndex = 1;
    m.faces[2].normalCorners[0] = 255;
    m.faces[4].materialIndex = -2;
    sim::FaceDesc triangle;
    triangle.vertices = {0, 1, 2};
    m.faces.push_back(triangle);
    m.faces.push_back(sim::FaceDesc{}); // a face without corners
    return m;
}

bool sameMesh(const sim::MeshDesc& a, const sim::MeshDesc& b) {
    return sim::encodeObject(a) == sim::encodeObject(b);
}

TEST_F(ObjectFile, EncodeDecodeIsBitExact) {
    const sim::MeshDesc mesh = oddMesh();
    std::vector<uint8_t> bytes = sim::encodeObject(mesh);
    ASSERT_FALSE(bytes.empty());
    sim::MeshDesc back;
    ASSERT_TRUE(sim::decodeObject(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(sim::encodeObject(back), bytes);
    EXPECT_EQ(std::memcmp(back.vertices.data(), mesh.vertices.data(), mesh.vertices.size() * sizeof(Vec3f)),
              0);
    EXPECT_EQ(back.materials, mesh.materials);
    EXPECT_EQ(back.faces[0].attributes, mesh.faces[0].attributes);
    EXPECT_EQ(back.faces[4].materialIndex, -2);
}

TEST_F(ObjectFile, SaveAndLoadRestoreTheRecordsIncludingTheHostsBytes) {
    ObjectHandle original = sim::addPolyhedron(oddMesh());
    sim::faceArray(original)[1]->corners[2].hostReserved[5] = 0x5A;
    ASSERT_EQ(tsxObjectSaveAs(original, "T:\\sub\\..x\\cube.cob"), 0); // no such folder
    ASSERT_EQ(tsxObjectSaveAs(original, "T:\\cube.cob"), 1);
    EXPECT_TRUE(fs::exists(dir / "cube.cob"));

    ObjectHandle loaded = tsxObjectLoad("t:/cube.cob");
    ASSERT_NE(loaded, 0u);
    EXPECT_NE(loaded, original);
    EXPECT_EQ(tsxGetCurrentSelection(), loaded);
    EXPECT_TRUE(sim::inScene(loaded));
    EXPECT_TRUE(sameMesh(sim::meshOf(loaded), sim::meshOf(original)));
    EXPECT_EQ(sim::faceArray(loaded)[1]->corners[2].hostReserved[5], 0x5A);
    // and the loaded object saves to the very same bytes
    ASSERT_TRUE(sim::writeObjectFile((dir / "again.cob").string(), loaded));
    std::ifstream a(dir / "cube.cob", std::ios::binary), b(dir / "again.cob", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
              std::string(std::istreambuf_iterator<char>(b), {}));
}

// A save makes a new file or nothing: a name that is taken, by a file or by a
// link (also one that points nowhere yet), fails the save and is left as it was.
TEST_F(ObjectFile, SaveOnlyCreatesANewFileAndNeverFollowsALink) {
    const ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    std::ofstream(dir / "victim") << "keep";
    fs::create_symlink(dir / "victim", dir / "link.cob");
    fs::create_symlink(dir / "nowhere", dir / "dangling.cob");
    std::ofstream(dir / "stale.cob") << "stale";
    struct Case {
        const char* name;
        const char* path;
    };
    for (const Case& c :
         {Case{"a link to a file", "T:\\link.cob"}, Case{"a dangling link", "T:\\dangling.cob"},
          Case{"a file already there", "T:\\stale.cob"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsxObjectSaveAs(cube, c.path), 0);
    }
    std::ifstream victim(dir / "victim"), stale(dir / "stale.cob");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "stale");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.cob"));

    // a new file is private to its owner
    ASSERT_EQ(tsxObjectSaveAs(cube, "T:\\new.cob"), 1);
    struct stat st;
    ASSERT_EQ(::stat((dir / "new.cob").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ObjectFile, EveryTruncationIsRefused) {
    std::vector<uint8_t> bytes = sim::encodeObject(oddMesh());
    for (size_t length = 0; length < bytes.size(); ++length) {
        sim::MeshDesc out;
        // a copy of exactly `length` bytes, so reading past it is caught
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(length));
        ASSERT_FALSE(sim::decodeObject(cut.data(), cut.size(), &out)) << "length " << length;
    }
}

// Offsets into the encoding of oddMesh(), computed from its layout.
size_t faceCountOffset(const sim::MeshDesc& m) {
    size_t at = 8 + 4 + m.vertices.size() * 12 + 64 + 4;
    for (const sim::MaterialDesc& d : m.materials) at += 4 + d.name.size() + 12;
    return at;
}

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST_F(ObjectFile, DamagedFilesAreRefused) {
    const sim::MeshDesc mesh = oddMesh();
    const std::vector<uint8_t> good = sim::encodeObject(mesh);
    const size_t faces = faceCountOffset(mesh);
    const size_t firstFace = faces + 4;
    const size_t firstCorner = firstFace + 7;
    struct Case {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, size_t faces, size_t face, size_t corner);
    } cases[] = {
        {"bad magic", [](auto& b, size_t, size_t, size_t) { b[0] = 'X'; }},
        {"other version", [](auto& b, size_t, size_t, size_t) { putU32(b, 4, 2); }},
        {"vertex count beyond the file", [](auto& b, size_t, size_t, size_t) { putU32(b, 8, 0x7FFFFFFF); }},
        {"material count beyond the file",
         [](auto& b, size_t, size_t, size_t) { putU32(b, 8 + 4 + 96 + 64, 0xFFFFFFFF); }},
        {"name length beyond the file",
         [](auto& b, size_t, size_t, size_t) { putU32(b, 8 + 4 + 96 + 64 + 4, 0x10000000); }},
        {"face count beyond the file", [](auto& b, size_t f, size_t, size_t) { putU32(b, f, 0xFFFFFFFF); }},
        {"face count one short: trailing bytes", [](auto& b, size_t f, size_t, size_t) { putU32(b, f, 7); }},
        {"negative corner count",
         [](auto& b, size_t, size_t face, size_t) { b[face] = 0xFF, b[face + 1] = 0xFF; }},
        {"corner count beyond the file",
         [](auto& b, size_t, size_t face, size_t) { b[face] = 0xFF, b[face + 1] = 0x7F; }},
        {"vertex index past the end", [](auto& b, size_t, size_t, size_t c) { putU32(b, c, 8); }},
        {"negative vertex index", [](auto& b, size_t, size_t, size_t c) { putU32(b, c, 0xFFFFFFFF); }},
        {"a byte appended", [](auto& b, size_t, size_t, size_t) { b.push_back(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        c.damage(bad, faces, firstFace, firstCorner);
        sim::MeshDesc out;
        EXPECT_FALSE(sim::decodeObject(bad.data(), bad.size(), &out));
    }
}

TEST_F(ObjectFile, LoadRefusesWhatItCannotReadAndCreatesNothing) {
    std::vector<uint8_t> bytes = sim::encodeObject(oddMesh());
    bytes.resize(bytes.size() / 2);
    std::ofstream(dir / "half.cob", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"truncated file", "T:\\half.cob"},
        {"missing file", "T:\\none.cob"},
        {"unmapped drive", "Q:\\half.cob"},
        {"parent component", "T:\\x\\..\\half.cob"},
        {"null path", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsxObjectLoad(c.path), 0u);
    }
    EXPECT_TRUE(sim::sceneObjects().empty());
    EXPECT_EQ(sim::liveBlocks(), 0u);
}

// A fan of many triangles: a file of some megabytes, long enough in the
// writing that the steps after a background save meet it still running.
sim::MeshDesc bigFan(int faces) {
    sim::MeshDesc m;
    m.materials = {sim::MaterialDesc{}, {"painted", {0.5f, 0.25f, 1}}};
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces.resize(size_t(faces));
    for (int i = 0; i < faces; ++i) {
        m.faces[size_t(i)].vertices = {0, 1, 2};
        m.faces[size_t(i)].materialIndex = int16_t(i % 2);
    }
    return m;
}

// A face naming a vertex the object does not have, wherever it lies: in a
// small object, and at the start, in the middle and at the end of one large
// enough that the check is shared out over threads.
TEST_F(ObjectFile, SaveRefusesRecordsTheReaderWouldRefuseAndLeavesNoFile) {
    struct Case {
        int faces; // 0: the unit cube
        size_t badFace;
    };
    const Case cases[] = {{0, 2}, {600000, 0}, {600000, 300001}, {600000, 599999}};
    for (const Case& c : cases) {
        SCOPED_TRACE("faces " + std::to_string(c.faces) + ", bad face " + std::to_string(c.badFace));
        sim::MeshDesc bad = c.faces ? bigFan(c.faces) : fixtures::unitCube();
        bad.faces[c.badFace].vertices[1] = int32_t(bad.vertices.size());
        ObjectHandle p = sim::addPolyhedron(bad);
        EXPECT_EQ(tsxObjectSaveAs(p, "T:\\bad.cob"), 0);
        EXPECT_FALSE(fs::exists(dir / "bad.cob"));
        tsxSobjDelete(p);
    }
    ObjectHandle other = sim::addObject(5);
    EXPECT_EQ(tsxObjectSaveAs(other, "T:\\other.cob"), 0);
    EXPECT_FALSE(fs::exists(dir / "other.cob"));
    // the same large object whole is saved
    EXPECT_EQ(tsxObjectSaveAs(sim::addPolyhedron(bigFan(600000)), "T:\\good.cob"), 1);
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// In the background the answers and the files in the end are those of a save
// in the foreground, whatever comes after the save: a load, a change to the
// records, their release, a reset.
TEST_F(ObjectFile, BackgroundSavesLeaveTheFilesAForegroundSaveLeaves) {
    const ObjectHandle odd = sim::addPolyhedron(oddMesh());
    const ObjectHandle big = sim::addPolyhedron(bigFan(300000));
    sim::MeshDesc bad = fixtures::unitCube();
    bad.faces[2].vertices[1] = 8;
    const ObjectHandle refused = sim::addPolyhedron(bad);
    ASSERT_TRUE(sim::writeObjectFile((dir / "odd.ref").string(), odd));
    ASSERT_TRUE(sim::writeObjectFile((dir / "big.ref").string(), big));

    sim::setBackgroundSaves(true);
    EXPECT_EQ(tsxObjectSaveAs(refused, "T:\\bad.cob"), 0);
    EXPECT_FALSE(fs::exists(dir / "bad.cob"));
    EXPECT_EQ(tsxObjectSaveAs(odd, "T:\\no\\such\\folder.cob"), 0);

    // a load waits for the saves before it reads
    ASSERT_EQ(tsxObjectSaveAs(odd, "T:\\odd.cob"), 1);
    ASSERT_EQ(tsxObjectSaveAs(big, "T:\\big.cob"), 1);
    EXPECT_NE(tsxObjectLoad("T:\\odd.cob"), 0u);
    EXPECT_TRUE(fileBytes(dir / "odd.cob") == fileBytes(dir / "odd.ref"));
    EXPECT_TRUE(fileBytes(dir / "big.cob") == fileBytes(dir / "big.ref"));

    // records changed or released right after the save: the file holds them
    // as they were (and the sanitizers see no read of released records)
    ASSERT_EQ(tsxObjectSaveAs(big, "T:\\painted.cob"), 1);
    tsxPolyhInitializeMaterials(big);
    ASSERT_TRUE(sim::writeObjectFile((dir / "repainted.ref").string(), big));
    ASSERT_EQ(tsxObjectSaveAs(big, "T:\\released.cob"), 1);
    ASSERT_EQ(tsxObjectSaveAs(odd, "T:\\odd2.cob"), 1);
    tsxSobjDelete(big);
    sim::reset();
    EXPECT_TRUE(fileBytes(dir / "painted.cob") == fileBytes(dir / "big.ref"));
    EXPECT_TRUE(fileBytes(dir / "repainted.ref") != fileBytes(dir / "big.ref"));
    EXPECT_TRUE(fileBytes(dir / "released.cob") == fileBytes(dir / "repainted.ref"));
    EXPECT_TRUE(fileBytes(dir / "odd2.cob") == fileBytes(dir / "odd.ref"));
}

// Deleting the file of a save still running stops it: the file is gone and
// the deletion answers as for a finished one.
TEST_F(ObjectFile, DeletingTheFileOfABackgroundSaveStopsIt) {
    const ObjectHandle big = sim::addPolyhedron(bigFan(300000));
    sim::setBackgroundSaves(true);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(tsxObjectSaveAs(big, "T:\\big.cob"), 1);
        EXPECT_EQ(DeleteFileA("T:\\big.cob"), TRUE);
        EXPECT_FALSE(fs::exists(dir / "big.cob"));
    }
    EXPECT_EQ(DeleteFileA("T:\\big.cob"), FALSE);
    sim::reset();
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ObjectFile, WindowsPathsMapThroughDrives) {
    sim::mapDrive('C', "/srv/c/");
    struct Case {
        const char* path;
        const char* host; // null: refused
    } cases[] = {
        {"C:\\a\\b.cob", "/srv/c/a/b.cob"},
        {"c:\\a\\b.cob", "/srv/c/a/b.cob"},
        {"C:/a//./b", "/srv/c/a/b"},
        {"C:\\", "/srv/c"},
        {"C:\\a\\..\\b", nullptr},
        {"C:..\\b", nullptr},
        {"C:a", nullptr},
        {"a\\b", nullptr},
        {"\\\\server\\share\\x", nullptr},
        {"D:\\a", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string out;
        bool ok = sim::hostPath(c.path, &out);
        EXPECT_EQ(ok, c.host != nullptr);
        if (c.host && ok) {
            EXPECT_EQ(out, c.host);
        }
    }
}

} // namespace
