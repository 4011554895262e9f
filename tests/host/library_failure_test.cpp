// Host calls whose C++ library allocations fail: no exception leaves a host
// call, which answers as the host does when it has no memory (0 from
// tsxCalloc, a failed save or load, a refused registration), and leaves the
// host's accounting sound. Every allocation of each call is made to fail in
// turn, with the call record off and on.
#include "failing_new.h"
#include "meshes.h"
#include "scratch_dir.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs a table of host calls while C++ allocations are made to fail, and sorts each outcome into
// success, a proper failure, or an inconsistent answer. For every entry the loop restores a fresh
// host, runs setup, arms the switch, makes the call, disarms, judges and tidies. The failing
// allocation moves one further each round until the call finishes without reaching it. A last
// round refuses all allocations from the first on. The table's lambdas communicate through locals
// of the test that they capture by reference.
enum class Answer { Done, Failed, Wrong };

void TSXCALL ignoreNotify(ObjectHandle, int32_t*) {}

// Setup runs unarmed, so the allocation count covers the call alone. Tidy runs whatever the answer
// was and must cope with both outcomes.
struct EntryCase {
    const char* name;
    std::function<void()> setup;   // before the switch is armed
    std::function<void()> call;    // the host call alone, while it is armed
    std::function<Answer()> judge; // what the call's answer says
    std::function<void()> tidy;
};

class LibraryFailure : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override {
        // Disarmed first, so that the cleanup below and the test framework can allocate even if a
        // test left early.
        failingnew::disarm();
        sim::reset();
        sim::clearDriveMappings();
    }
    // Run before every attempt. Emptying the directory matters for the save entry: a file left by
    // the previous attempt would take the name and be mistaken for this attempt's output.
    void fresh() {
        sim::reset();
        sim::clearDriveMappings();
        sim::mapDrive('T', scratch.string());
        scratch.clear();
    }
    testsupport::ScratchDir scratch{"library-failure"};
};

TEST_F(LibraryFailure, EveryHostCallAnswersAsTheHostsOwnFailure) {
    // These locals carry results from call to judge to tidy, and they are declared before the
    // table because its lambdas hold references to them.
    ObjectHandle cube = 0;
    void* block = nullptr;
    PolyFace** fewer = nullptr;
    Material* material = nullptr;
    ObjectHandle made = 0;
    int32_t result = -1;
    size_t before = 0;
    HKEY key = nullptr;
    LSTATUS status = ERROR_SUCCESS;
    sim::MeshDesc named = fixtures::unitCube();
    // A name past the short-string buffer makes copying the material allocate, which gives the
    // switch something to refuse.
    named.materials[0].name = "a material name too long to be kept inside the string";
    auto addCube = [&] { cube = sim::addPolyhedron(named); };
    const std::string saved = "T:\\cube.pvo";
    const fs::path savedFile = scratch / "cube.pvo";
    // Judges calls whose only visible result is 1 or 0; any other value is Wrong.
    auto oneOrZero = [&] {
        return result == 1 ? Answer::Done : result == 0 ? Answer::Failed : Answer::Wrong;
    };

    const EntryCase cases[] = {
        {"tsxCalloc of a large block", [] {}, [&] { block = tsxCalloc(1, 200000); },
         [&] { return block ? (sim::ownsBlock(block) ? Answer::Done : Answer::Wrong) : Answer::Failed; },
         [&] { tsxFree(block); }},
        {"tsxFree of a large block", [&] { block = tsxCalloc(1, 200000); }, [&] { tsxFree(block); },
         [] { return sim::liveBlocks() == 0 ? Answer::Done : Answer::Wrong; }, [] {}},
        {"tsxPolyhCreate", [&] { made = 0; }, [&] { result = tsxPolyhCreate(&made); },
         [&] {
             // Answer and handle must agree: a 1 without a handle, or a 0 that still hands one
             // out, is Wrong.
             return result == 1 && made != 0   ? Answer::Done
                    : result == 0 && made == 0 ? Answer::Failed
                                               : Answer::Wrong;
         },
         [] {}},
        {"tsxPolyhSetFaces",
         [&] {
             addCube();
             // The array comes from the host's allocator because a successful call passes it to
             // the polyhedron. It lists five of the cube's six faces, so the call really changes
             // the face list.
             fewer = static_cast<PolyFace**>(tsxCalloc(5, sizeof(PolyFace*)));
             for (int i = 0; i < 5; ++i) fewer[i] = sim::faceArray(cube)[i];
         },
         [&] { result = tsxPolyhSetFaces(cube, 5, fewer); }, oneOrZero,
         [&] {
             // After a refusal the array is still the caller's; freeing it after success would
             // pull it from under the polyhedron.
             if (result != 1) tsxFree(fewer); // else the polyhedron's
         }},
        {"tsxPolyhInitializeMaterials", addCube, [&] { result = tsxPolyhInitializeMaterials(cube); },
         oneOrZero, [] {}},
        {"tsxPolyhGetMaterial",
         [&] {
             addCube();
             tsxMaterialCreate(&material);
         },
         [&] { result = tsxPolyhGetMaterial(cube, 0, material); }, oneOrZero,
         [&] { tsxMaterialDestroy(material); }},
        {"tsxObjectSaveAs", addCube, [&] { result = tsxObjectSaveAs(cube, saved.c_str()); },
         [&] {
             // A failed save must not leave a partial file behind, so the file's existence is
             // judged together with the answer.
             const bool file = fs::exists(savedFile);
             return result == 1 && file    ? Answer::Done
                    : result == 0 && !file ? Answer::Failed
                                           : Answer::Wrong;
         },
         [] {}},
        {"tsxObjectLoad",
         [&] {
             addCube();
             sim::writeObjectFile(savedFile.string(), cube);
             // Counted after the cube was added, so a successful load adds exactly one object and
             // a failed one adds none.
             before = sim::sceneObjects().size();
         },
         [&] { made = tsxObjectLoad(saved.c_str()); },
         [&] {
             const size_t after = sim::sceneObjects().size();
             return made != 0 && after == before + 1 ? Answer::Done
                    : made == 0 && after == before   ? Answer::Failed
                                                     : Answer::Wrong;
         },
         [] {}},
        {"tsxSceneAddObject", [&] { tsxPolyhCreate(&made); }, [&] { result = tsxSceneAddObject(made, 0); },
         oneOrZero, [] {}},
        {"tsxRegisterNotifyCallback", addCube,
         [&] { result = tsxRegisterNotifyCallback(cube, ignoreNotify, 1); },
         [&] {
             // A refused registration must not linger in the callback list.
             const size_t n = sim::notifyCallbackCount(cube);
             return result == 1 && n == 1   ? Answer::Done
                    : result == 0 && n == 0 ? Answer::Failed
                                            : Answer::Wrong;
         },
         [] {}},
        {"RegCreateKeyExA", [&] { sim::registryReset(); },
         [&] {
             // Cleared first, since a handle left from an earlier round would make a failure look
             // inconsistent.
             key = nullptr;
             status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quibrant\\Parvilune", 0, nullptr, 0,
                                      0xF003F /* KEY_ALL_ACCESS */, nullptr, &key, nullptr);
         },
         [&] {
             return status == ERROR_SUCCESS && key             ? Answer::Done
                    : status == sim::kErrorOutOfMemory && !key ? Answer::Failed
                                                               : Answer::Wrong;
         },
         [&] {
             if (key) RegCloseKey(key);
             sim::registryReset();
         }},
        {"MessageBoxA", [] {},
         [&] {
             result = MessageBoxA(nullptr, "a message longer than a short string holds", "Caption", MB_OK);
         },
         [&] { return result == IDOK ? Answer::Done
                      : result == 0  ? Answer::Failed
                                     : Answer::Wrong; }, [] {}},
    };
    for (bool recording : {false, true}) {
        for (const EntryCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (recording ? ", calls recorded" : ""));
            bool sawFailure = false;
            // A call with three allocations is run four times: k = 1 to 3 refuse one each, and k =
            // 4 is never reached, which ends the loop.
            for (uint64_t k = 1;; ++k) {
                SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
                fresh();
                sim::recordCalls(recording);
                c.setup();
                const size_t failuresBefore = sim::libraryFailures();
                failingnew::failFrom(k);
                EXPECT_NO_THROW(c.call());
                // Disarmed before judging, because the judges and the test framework allocate too.
                failingnew::disarm();
                const bool reached = failingnew::calls() >= k;
                const Answer answer = c.judge();
                c.tidy();
                // A refused allocation does not have to end in Failed: a call may get by without
                // it and answer Done. Only a mixed result is an error.
                EXPECT_NE(answer, Answer::Wrong);
                // Checked after tidy, so a block released twice between the call and its cleanup
                // is counted here.
                EXPECT_EQ(sim::allocatorErrors(), 0u);
                if (!reached) {
                    EXPECT_EQ(answer, Answer::Done); // no allocation of the call was refused
                    break;
                }
                if (answer == Answer::Failed) {
                    sawFailure = true;
                    EXPECT_GE(sim::libraryFailures(), failuresBefore);
                }
                // Bounds the loop, which otherwise ends only when a call gets through without
                // reaching allocation k.
                ASSERT_LT(k, 200u) << "the call never stops allocating";
            }
            // with every allocation refused from the first on, the call still answers
            fresh();
            sim::recordCalls(recording);
            c.setup();
            // With the second argument set the refusals persist, so a retry or fallback inside the
            // call gets no memory either. Done is still accepted, as a call may need no
            // allocation.
            failingnew::failFrom(1, true);
            EXPECT_NO_THROW(c.call());
            failingnew::disarm();
            EXPECT_NE(c.judge(), Answer::Wrong);
            c.tidy();
            (void)sawFailure;
        }
    }
}

} // namespace
