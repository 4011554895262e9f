// The simulated modeller: a small model of the scene, polyhedra, allocator,
// callbacks and mouse tool behind the tsx* functions of plugin/frame/host_api.h,
// with a control surface for tests, the command-line tool and the Windows test
// host. Ordinary C++; the plug-in never includes this header.
//
// Call record: with recordCalls(true) every tsx* call, and every Win32 stand-in
// call, appends one line "name(arg, arg)" as it is entered, before its work:
// integers and handles in decimal, a null pointer as 0, any other pointer as
// p, a callback as cb, a string in double quotes exactly as passed (backslashes
// unchanged). Calls the host makes internally are not recorded. Example:
//   tsxSelectSobj(3, 0, 0)   tsxPolyhGetSelectedFaces(3, p)   tsxFree(0)
//   tsxMtoolInstall(7, cb, cb)   tsxObjectSaveAs(3, "C:\Temp\pv1.tmp")
#ifndef PARVILUNE_HOST_SIM_HOST_H
#define PARVILUNE_HOST_SIM_HOST_H

#include "../plugin/frame/host_api.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(TSXAPI_BUILDING)
#define SIM_API __declspec(dllexport)
#elif defined(_WIN32) && defined(TSXAPI_CLIENT)
#define SIM_API __declspec(dllimport)
#else
#define SIM_API
#endif

namespace sim {

// ---- a polyhedron as files and tests describe it -----------------------------

struct MaterialDesc {
    std::string name; // "" for the host's default material
    float color[3] = {0.8f, 0.8f, 0.8f};
    SIM_API bool operator==(const MaterialDesc& o) const; // name and color bits
};

struct FaceDesc {
    std::vector<int32_t> vertices;    // corner vertex indices
    std::vector<uint32_t> attributes; // per corner; empty means all 0
    uint8_t normalCorners[3] = {0, 1, 2};
    int16_t materialIndex = 0;
};

struct MeshDesc {
    std::vector<Vec3f> vertices;
    std::vector<FaceDesc> faces;
    std::vector<MaterialDesc> materials; // indexed by materialIndex
    Txmx vertexToWorld = identity();
    SIM_API static Txmx identity();
};

// ---- the host as a whole -------------------------------------------------------

// Forget every object, callback, recorded call and message; reset versions to
// (430, 0), the allocator account, the failure switches and the tool state.
// Recording is switched off and the main view is the default again. The
// attached plug-in, the message sink and the drive mappings stay. Blocks from
// before a reset are no longer the host's (freeing one counts as an error).
SIM_API void reset();

// The plug-in's four exports, as the host finds them in the loaded module.
struct PluginExports {
    int32_t(TSXCALL* getData)(void*, int32_t) = nullptr;
    int32_t(TSXCALL* onLeftClick)(void) = nullptr;
    int32_t(TSXCALL* deactivate)(void) = nullptr;
    int32_t(TSXCALL* onRightClick)(void) = nullptr;
};
SIM_API void attachPlugin(const PluginExports& exports);

// What the host does with its tool button: registration, left click (activate,
// or deactivate when the host holds the tool active), right click.
SIM_API int32_t registerTool(int32_t toolId, void* toolInfo100);
// tsxForceLeftClick(registered id) is the same click; a click that arrives
// while one is being handled (a deactivation forcing another) answers 0.
SIM_API int32_t clickToolButton(); // result of the export called
SIM_API int32_t rightClickToolButton();
SIM_API bool toolIsActive(); // the host's view

SIM_API void setVersion(int16_t first, int16_t second);
SIM_API void setMainViewHwnd(HWND window); // default: a fixed fake on Linux, none on Windows

// ---- scene -------------------------------------------------------------------

SIM_API ObjectHandle addPolyhedron(const MeshDesc& mesh); // added to the scene and selected
SIM_API ObjectHandle addObject(int32_t type);             // a non-polyhedron object, added and selected
SIM_API void select(ObjectHandle object);                 // 0 clears the selection
SIM_API ObjectHandle currentSelection();
SIM_API bool exists(ObjectHandle object);
SIM_API bool inScene(ObjectHandle object);
SIM_API std::vector<ObjectHandle> sceneObjects(); // in the order added
// The polyhedron's records as a description: its material table, each face's
// materialIndex as stored, every corner's attribute. Records or corner arrays
// that are not live host blocks read as faces without corners.
SIM_API MeshDesc meshOf(ObjectHandle polyh);
SIM_API std::vector<int32_t> selectedFaces(ObjectHandle polyh);
SIM_API std::vector<int32_t> selectedVertices(ObjectHandle polyh);
SIM_API void selectFaces(ObjectHandle polyh, const std::vector<int32_t>& faces); // exactly these, unchecked
SIM_API int32_t refreshCount();

// Direct access to the host's own face records, for tests that hand the plug-in
// records no file could hold (bad indices, odd corner counts, null corners).
SIM_API PolyFace** faceArray(ObjectHandle polyh);
SIM_API int32_t faceCount(ObjectHandle polyh);
SIM_API void setFaceCount(ObjectHandle polyh, int32_t count);   // lie about the count
SIM_API void setVertexCount(ObjectHandle polyh, int32_t count); // lie about the count

// ---- mouse tool ----------------------------------------------------------------

SIM_API bool mouseToolInstalled();
SIM_API int32_t mouseToolId();
// The user picks these faces of the current selection: the host's filter and
// click handler run as the host's mouse tool runs them, with the pick flag (2)
// set, and tsxMtoolFreeHandSelection selects the faces and answers nonzero.
// The filter gets (0, 1), 1 standing for a left button press; the click
// handler (320, 240, 0, 2). tsxMtoolFreeHandSelection adds the picked faces that
// the polyhedron has to its selection. The result is the click handler's, or 0
// when no mouse tool is installed or the filter declined.
SIM_API int32_t pickFaces(const std::vector<int32_t>& faces);
SIM_API int32_t pickFace(int32_t face);
// Raw callback access for tests of the filter and the flags.
SIM_API int32_t callFilter(int32_t first, int32_t code);
SIM_API int32_t callClick(int32_t a, int32_t b, int32_t c, int32_t flags);

// ---- callbacks -------------------------------------------------------------------

SIM_API size_t notifyCallbackCount(ObjectHandle object);
SIM_API size_t eventCallbackCount(int32_t event);
SIM_API void sendNotify(ObjectHandle object, int32_t first, int32_t second);
SIM_API void sendEvent(int32_t code, int32_t first); // data words (first, 0)

// ---- allocator -------------------------------------------------------------------

// A zero-size tsxCalloc (count or size 0) gives a distinct live block with no
// usable bytes; negative counts or sizes, and requests beyond what a 32-bit
// size holds (4 GiB - 1 bytes), give 0.
SIM_API size_t liveBlocks();                  // tsxCalloc blocks and face records not yet released
SIM_API uint64_t allocationCount();           // tsxCalloc and tsxFaceAlloc calls since reset
SIM_API void failAllocation(uint64_t k);      // the k-th call from now (1-based) answers 0; 0 disables
SIM_API void failAllocationsFrom(uint64_t k); // the k-th and every later call answer 0
// Requests answered 0 for want of memory, or by the switches above, since
// reset; and the size in bytes of the last of them. Requests no block could
// answer (negative, beyond 32 bits) are not among them.
SIM_API uint64_t refusedAllocations();
SIM_API int64_t lastRefusedBytes();
SIM_API bool ownsBlock(const void* block); // a live block of this host
// With warming on, the pages of the large chunks (32 MiB and more) that pooled
// blocks are carved from are faulted in by two threads of the host a little
// (8 MiB) ahead of the blocks' first use, so that the caller does not wait
// while the kernel clears them (Linux; elsewhere, and under
// SIMHOST_PLAIN_BLOCKS, it changes nothing).
// Off by default; reset() keeps the setting.
SIM_API void setWarmPages(bool on);
// Releases of anything that is not a live host block or material (double or
// foreign frees, tsxFaceDelete of a non-face); each also prints a line to stderr.
SIM_API size_t allocatorErrors();
SIM_API size_t liveMaterials(); // tsxMaterialCreate results not yet destroyed
// Host calls (tsx* and the Win32 stand-ins) that met an exception, such as the
// C++ library running out of memory, and answered as failed instead; since reset.
SIM_API size_t libraryFailures();

// ---- recorded calls and messages ---------------------------------------------

// When enabled, every tsx* call and Win32 stand-in call is appended as one line,
// "name(arg, arg)", arguments in decimal; strings quoted.
SIM_API void recordCalls(bool on);
SIM_API std::vector<std::string> calls();
SIM_API void clearCalls();

struct MessageRecord {
    std::string text;
    bool hasCaption = false;
    std::string caption;
    HWND owner = nullptr;
    unsigned flags = 0;
};
SIM_API std::vector<MessageRecord> messages();
SIM_API void clearMessages();
// Where the stand-in sends each box as it is shown (the command-line tool prints
// them); none by default.
SIM_API void setMessageSink(std::function<void(const MessageRecord&)> sink);

// ---- files -----------------------------------------------------------------------

// Windows paths reach the host's file system through drive mappings:
// "X:\a\b" is root/a/b for the root mapped to drive X. Unmapped drives and
// paths with ".." components name nothing.
SIM_API void mapDrive(char drive, const std::string& root);
SIM_API void clearDriveMappings();
SIM_API bool hostPath(const char* windowsPath, std::string* out);

// How many threads the host's own work may use, the caller's among them: 1
// starts none (every save in the foreground whatever setBackgroundSaves says,
// no page warming whatever setWarmPages says, the records checked on the
// caller); 0, the default, the cores the process may use for the checks, and
// background saves and warming as told, also on one core. A build without
// threads is always on 1. reset() keeps the setting.
SIM_API void setThreads(unsigned n);

// With background saves on, tsxObjectSaveAs answers once the records are
// checked and the file is created, and the file is written by a thread of its
// own while the caller goes on; changing or freeing the records, loading a
// file, deleting the saved file and reset() wait for it (deleting the file
// stops it). Off by default; reset() keeps the setting. Windows builds always
// save in the foreground.
SIM_API void setBackgroundSaves(bool on);

// The object file format of tsxObjectSaveAs and tsxObjectLoad.
SIM_API bool writeObjectFile(const std::string& hostFile, ObjectHandle polyh);
SIM_API std::vector<uint8_t> encodeObject(const MeshDesc& mesh);
SIM_API bool decodeObject(const uint8_t* data, size_t size, MeshDesc* out);

// GetTempFileNameA's next unique number (1 to 0xFFFF), for repeatable names.
// Without it the numbers start where the system clock puts them.
SIM_API void setNextTempNumber(unsigned n);

// Files the host makes for itself, the backups of tsxObjectSaveAs and the
// empty files by which GetTempFileNameA reserves a name, are created anew
// (mode 0600; a name already taken, also by a symbolic link, fails the call)
// and are this process's own until the host deletes them.
// With this on, DeleteFileA removes only such own files; others stay.
SIM_API void setDeleteOwnFilesOnly(bool on);
// Unlinks every own file not deleted yet. Safe to call in a signal handler.
SIM_API void removeOwnFiles();
// Told of each own file when it is made (made true, with its device and inode
// numbers) and when it is deleted; null for none.
using OwnFileObserver = void (*)(const char* hostFile, bool made, uint64_t device, uint64_t inode);
SIM_API void setOwnFileObserver(OwnFileObserver observer);

namespace detail {
// The message box stand-in reports each box here.
SIM_API void recordMessage(const MessageRecord& message);
// The Win32 stand-ins append to the same call record.
SIM_API bool recording();
SIM_API void logCall(const std::string& line);
// Counts a host call that answered as failed after an exception.
SIM_API void noteLibraryFailure();
} // namespace detail

} // namespace sim

// The host's material record: opaque to the plug-in, which only passes
// pointers from tsxMaterialCreate around.
struct Material {
    sim::MaterialDesc desc;
};

#endif
