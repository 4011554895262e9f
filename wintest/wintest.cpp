// The Windows test host: the real parvilune.tsx driven through the real Win32 API.
//
// Usage: wintest.exe <parvilune.tsx> <artifact directory>
// Loads the module as the modeller does, attaches it to the simulated host in
// tsxapi.dll, and runs each scenario with a user thread answering the windows.
#include "png_writer.h"
#include "screen_user.h"

#include "sim_host.h"
#include "meshes.h"
#include "resource_script.h"
#include "resource_script_text.h"
#include "resources/resource_ids.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using wintest::DialogHands;
using wintest::SeenWindow;

// Runs a fixed list of scenarios against the loaded module and prints one result line for each.
// main makes a main view window and starts the user thread; the scenarios then act through the
// simulated host, mostly inside withUser, which collects the windows that the user thread saw and
// answered meanwhile. A failed check does not stop a scenario: it adds a line to run.failures,
// which main clears before each scenario and prints after it. The order matters, because the
// registry key, the loaded module and the backup directories carry over from one scenario to the
// next.
const char kKey[] = "Software\\Quibrant\\Parvilune";
// The directory expected in a newly created options key, and so the place where the early
// scenarios look for backups.
const char kDefaultTemp[] = "C:\\Windows\\Temp";
// Has no trailing backslash, because file paths are joined with one;
// scenarioStoredOptionsReadOnLoad creates the directory and makes it the stored option.
const char kOtherTemp[] = "C:\\parvilune-backups";
const int32_t kToolId = 7;

// ---- checks ------------------------------------------------------------------

struct Run {
    // Each entry is worded as the fact that was expected, so under a FAIL line it reads as what
    // did not hold.
    std::vector<std::string> failures; // of the scenario in progress
    int passed = 0;
    int failed = 0;
};
Run run;

// Records and returns, so one scenario can report several failures; a caller that cannot go on
// after a failure has to return by itself.
void expect(bool ok, const std::string& what) {
    if (!ok) run.failures.push_back(what);
}

template <class T>
void expectEq(const T& got, const T& want, const std::string& what) {
    // Both values share the one type T, which is why callers write size_t(1) or DWORD(4) instead
    // of a bare number.
    if (!(got == want)) run.failures.push_back(what);
}

std::string q(const std::string& s) { return "\"" + s + "\""; }

// ---- the host's side: module, main view, user ----------------------------------

struct Host {
    std::string modulePath;
    std::string artifacts;
    HMODULE module = nullptr;
    // Assigned by loadModule once the four functions have been resolved; scenarioToolInfo calls
    // through it directly.
    sim::PluginExports exports;
    HWND mainView = nullptr;
    wintest::ScreenUser user;
    // Filled during the registration in loadModule and compared byte by byte in scenarioToolInfo.
    uint8_t toolInfo[100] = {};
    // Starts at -1 so that a registration that never ran is not taken for the expected answer 0.
    int32_t registerResult = -1;
};
Host host;

LRESULT CALLBACK mainViewProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// A real window is needed: the options dialog is expected to be owned by it, and its monitor
// supplies the work area in which the dialog should be centred.
HWND createMainView() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = mainViewProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    // A window class takes a system colour as its index plus one, cast to a brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    wc.lpszClassName = "ParviluneTestMainView";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "Main view", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                             480, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(w);
    return w;
}

// Handles the pending messages of the host's windows.
void pump() {
    MSG msg;
    // Returns as soon as the queue is empty instead of waiting. The null window means any window
    // of the calling thread, so this has to run on the thread that created them.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

template <class F>
bool resolve(HMODULE m, const char* name, WORD ordinal, F* out) {
    FARPROC byName = GetProcAddress(m, name);
    // An ordinal travels in the low word of the name pointer, which GetProcAddress recognises as a
    // number and not a string.
    FARPROC byOrdinal = GetProcAddress(m, MAKEINTRESOURCEA(ordinal));
    expect(byName != nullptr, std::string("export ") + name + " found by name");
    expect(byOrdinal != nullptr,
           std::string("export ") + name + " found by ordinal " + std::to_string(ordinal));
    expect(byName == byOrdinal, std::string("export ") + name + ": name and ordinal " +
                                    std::to_string(ordinal) + " give the same address");
    *out = reinterpret_cast<F>(reinterpret_cast<void*>(byName));
    // True only when the name was found and the ordinal leads to the same address; *out is written
    // in either case, so callers go by this result.
    return byName && byName == byOrdinal;
}

// Loads the module as the modeller does and attaches it to a fresh host.
bool loadModule() {
    // The result is kept in host.module even when a later step fails, so that unloadModule can
    // still release it.
    host.module = LoadLibraryA(host.modulePath.c_str());
    expect(host.module != nullptr,
           "LoadLibraryA(" + host.modulePath + ") succeeds, error " + std::to_string(GetLastError()));
    if (!host.module) return false;
    sim::PluginExports e;
    bool ok = resolve(host.module, "tsxDeactivate", 1, &e.deactivate);
    // resolve stands before ok so that it runs even after an earlier miss; the other way round, &&
    // would skip the remaining names and their failures would not be reported.
    ok = resolve(host.module, "tsxGetData", 2, &e.getData) && ok;
    ok = resolve(host.module, "tsxOnLeftClick", 3, &e.onLeftClick) && ok;
    ok = resolve(host.module, "tsxOnRightClick", 4, &e.onRightClick) && ok;
    if (!ok) return false;
    host.exports = e;
    // The reset comes first, giving a fresh simulated host; the plug-in and main view are set on
    // it before the registration, which calls into the module.
    sim::reset();
    sim::attachPlugin(e);
    sim::setMainViewHwnd(host.mainView);
    // The filler shows which bytes the module leaves alone: scenarioToolInfo expects zeros after
    // the texts, and an unwritten byte would still be 0xCD.
    std::memset(host.toolInfo, 0xCD, sizeof host.toolInfo);
    host.registerResult = sim::registerTool(kToolId, host.toolInfo);
    return true;
}

void unloadModule() {
    if (host.module) FreeLibrary(host.module);
    // Cleared so that a second call, or one after a failed load, does nothing.
    host.module = nullptr;
}

// Used after a scenario has edited the registry key, so that the module meets the edited key while
// loading.
bool reloadModule() {
    unloadModule();
    return loadModule();
}

// Runs one host action with the user watching; returns the windows the user saw.
template <class F>
std::vector<SeenWindow> withUser(const std::string& what, F action) {
    // Drops windows recorded earlier, so that the result covers this action alone.
    host.user.takeSeen();
    // The action blocks this thread while a modal window is open. If nobody closes the window
    // within 20 seconds, the user thread ends the process and names this action.
    host.user.arm(what, 20000);
    DWORD start = GetTickCount();
    action();
    if (getenv("WINTEST_TRACE")) std::printf("       (%s: %lu ms)\n", what.c_str(), GetTickCount() - start);
    host.user.waitIdle(); // the user may still be acting on a window that closed early
    host.user.disarm();
    // A script that no dialog used up would otherwise run on a dialog of a later action. Scripts
    // are not cleared on entry, because rightClick queues its script before coming here.
    host.user.clearScripts();
    pump();
    Sleep(50); // a box posted its last click; let the user thread finish its record
    return host.user.takeSeen();
}

// ---- registry -------------------------------------------------------------------

struct RegRead {
    // With the value missing, type stays 0 and bytes stays empty, so later checks fail in an
    // orderly way.
    bool found = false;
    DWORD type = 0;
    std::vector<uint8_t> bytes;
    DWORD dword() const {
        DWORD v = 0;
        // Any size other than 4 reads as 0, so a caller that cares has to check the size as well,
        // as expectDword does.
        if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
        return v;
    }
    // Keeps the stored bytes as they are, terminating NUL included; expectString compares with
    // that in mind.
    std::string string() const { return std::string(bytes.begin(), bytes.end()); }
};

bool keyExists() {
    HKEY k;
    // Any failure to open counts as a missing key, refused access included.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

RegRead regRead(const char* name) {
    RegRead r;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return r;
    uint8_t data[1024];
    // Goes in as the buffer's capacity and comes back as the number of bytes stored. A value over
    // 1024 bytes makes the query fail and so counts as not found.
    DWORD size = sizeof data;
    if (RegQueryValueExA(k, name, nullptr, &r.type, data, &size) == ERROR_SUCCESS) {
        r.found = true;
        r.bytes.assign(data, data + size);
    }
    RegCloseKey(k);
    return r;
}

void regWrite(const char* name, DWORD type, const void* data, DWORD size) {
    HKEY k;
    // Creates the key when it is missing and opens it otherwise. Writing under HKEY_LOCAL_MACHINE
    // normally needs an elevated process; when it is refused, the function returns with nothing
    // written.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}

void regWriteDword(const char* name, DWORD v) { regWrite(name, REG_DWORD, &v, 4); }
void regWriteString(const char* name, const std::string& s) {
    // A REG_SZ value is stored with its terminating NUL, hence the extra byte: "ab" takes 3 bytes.
    regWrite(name, REG_SZ, s.c_str(), DWORD(s.size() + 1));
}

void regDeleteValue(const char* name) {
    HKEY k;
    // Opens without creating, so deleting from a missing key leaves it missing.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name);
    RegCloseKey(k);
}

// Takes the values along with the key, but RegDeleteKeyA refuses a key that has subkeys. A key
// that is already gone is no problem here, as the result is not looked at.
void regDeleteKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }

void expectDword(const char* name, DWORD want) {
    RegRead r = regRead(name);
    std::string what = std::string("registry ") + name;
    // A missing value reads as 0, so when 0 is wanted the last check passes and the existence,
    // type and size checks are what report it.
    expect(r.found, what + " exists");
    expectEq(r.type, DWORD(REG_DWORD), what + " is REG_DWORD");
    expectEq(r.bytes.size(), size_t(4), what + " holds 4 bytes");
    expectEq(r.dword(), want,
             what + " is " + std::to_string(want) + " (got " + std::to_string(r.dword()) + ")");
}

void expectString(const char* name, const std::string& want) {
    RegRead r = regRead(name);
    std::string what = std::string("registry ") + name;
    // The NUL counts in both size and content: "C:\Windows\Temp" has 15 characters and must be
    // stored as 16 bytes.
    std::string stored = want + '\0';
    expect(r.found, what + " exists");
    expectEq(r.type, DWORD(REG_SZ), what + " is REG_SZ");
    expectEq(r.bytes.size(), stored.size(),
             what + " holds " + std::to_string(stored.size()) + " bytes (got " +
                 std::to_string(r.bytes.size()) + ")");
    expectEq(r.string(), stored,
             what + " is " + q(want) + " with its NUL (got " + q(r.string().c_str()) + ")");
}

// ---- backup files ------------------------------------------------------------------

std::vector<std::string> backupFiles(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    // The pattern matches the reserved .TMP files as well as the finished .TMP.cob files, and also
    // files from earlier runs. Callers therefore either compare with a list taken before or expect
    // the directory to hold no such file at all.
    HANDLE h = FindFirstFileA((dir + "\\qbr*").c_str(), &fd);
    // FindFirstFileA fails when nothing matches or the directory is missing; both give an empty
    // list.
    if (h == INVALID_HANDLE_VALUE) return names;
    // The first name came with FindFirstFileA, so it is stored before asking for the next.
    do names.push_back(fd.cFileName);
    while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "qbr", one to four hexadecimal digits, ".TMP.cob", as GetTempFileNameA names it.
bool isBackupName(const std::string& name) {
    const std::string tail = ".TMP.cob";
    // The shortest name accepted has 12 characters, as in "qbrA.TMP.cob". Checking the length
    // first also keeps the unsigned subtractions below from wrapping round.
    if (name.size() < 3 + 1 + tail.size() || name.compare(0, 3, "qbr") != 0) return false;
    if (name.size() < tail.size() ||
        lstrcmpiA(name.substr(name.size() - tail.size()).c_str(), tail.c_str()) != 0)
        return false;
    // What lies between prefix and ending: "qbr1A2F.TMP.cob" has 15 characters, and 15 - 3 - 8
    // leaves the four digits "1A2F".
    std::string digits = name.substr(3, name.size() - 3 - tail.size());
    if (digits.empty() || digits.size() > 4) return false;
    for (char c : digits)
        if (!isHex(c)) return false;
    return true;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // An unreadable file and an empty one both give no bytes; expectOneNewBackup treats either as
    // a failure.
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string s;
    // Gives "[a, b]" for two names and "[]" for none, so that an empty list still shows in a
    // message.
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return "[" + s + "]";
}

// Exactly one new backup file, properly named, holding the mesh; its name.
std::string expectOneNewBackup(const std::string& dir, const std::vector<std::string>& before,
                               const sim::MeshDesc& want, const std::string& what) {
    // The new files are those in the directory now that are not in `before`, so the caller has to
    // take that list ahead of the action that saves.
    std::vector<std::string> now = backupFiles(dir);
    std::vector<std::string> added;
    for (const auto& n : now)
        if (std::find(before.begin(), before.end(), n) == before.end()) added.push_back(n);
    expectEq(added.size(), size_t(1), what + ": one new file in " + dir + ", found " + joinNames(added));
    // The remaining checks need exactly one name to work with.
    if (added.size() != 1) return "";
    expect(isBackupName(added[0]), what + ": " + added[0] + " is named qbrXXXX.TMP.cob");
    // Cuts off ".cob": "qbr1A2F.TMP.cob" gives "qbr1A2F.TMP", the empty file that GetTempFileNameA
    // creates to reserve the name.
    std::string reserved = added[0].substr(0, added[0].size() - 4);
    expect(GetFileAttributesA((dir + "\\" + reserved).c_str()) == INVALID_FILE_ATTRIBUTES,
           what + ": the reserved empty file " + reserved + " is gone");
    std::vector<uint8_t> bytes = readFile(dir + "\\" + added[0]);
    // Stays empty when the file has no bytes, in which case decoding is not attempted and the
    // counts below fail too.
    sim::MeshDesc saved;
    expect(!bytes.empty() && sim::decodeObject(bytes.data(), bytes.size(), &saved),
           what + ": " + added[0] + " holds a readable object file");
    // Just the counts are compared; positions and corner order are not looked at here.
    expectEq(saved.vertices.size(), want.vertices.size(), what + ": saved vertex count");
    expectEq(saved.faces.size(), want.faces.size(), what + ": saved face count");
    return added[0];
}

// ---- meshes -------------------------------------------------------------------------

bool sameVec(const Vec3f& a, const Vec3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

std::string vecText(const Vec3f& v) {
    char b[96];
    std::snprintf(b, sizeof b, "(%g, %g, %g)", v.x, v.y, v.z);
    return b;
}

bool sameGeometry(const sim::MeshDesc& a, const sim::MeshDesc& b) {
    // Equal sizes are settled first, so the loops can index both meshes by the same i.
    if (a.vertices.size() != b.vertices.size() || a.faces.size() != b.faces.size()) return false;
    // Order counts: the same points or corners listed in another order make a different mesh.
    for (size_t i = 0; i < a.vertices.size(); ++i)
        if (!sameVec(a.vertices[i], b.vertices[i])) return false;
    for (size_t i = 0; i < a.faces.size(); ++i)
        if (a.faces[i].vertices != b.faces[i].vertices ||
            std::memcmp(a.faces[i].normalCorners, b.faces[i].normalCorners, 3) != 0)
            return false;
    return true;
}

// The mirror of the unit cube across its face 1 (x = 1), face by face.
void expectWorkedExample(ObjectHandle made) {
    sim::MeshDesc m = sim::meshOf(made);
    // Points 0 to 7 are the cube's own. Points 8 to 11 are points 4, 7, 3 and 0 mirrored by x' = 2
    // - x, so (0, 0, 1) becomes (2, 0, 1). Points 1, 2, 5 and 6 lie on the mirror plane and are
    // shared by both halves.
    const Vec3f vertices[12] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                                {1, 1, 1}, {0, 1, 1}, {2, 0, 1}, {2, 1, 1}, {2, 1, 0}, {2, 0, 0}};
    // The cube's six faces less the picked one leave five, followed by their five mirror images. A
    // mirror flips the winding, so the corners are also reversed: {4, 5, 1, 0} maps to {8, 5, 1,
    // 11} and is listed as {11, 1, 5, 8}.
    const int32_t faces[10][4] = {{0, 3, 7, 4},   {4, 5, 1, 0},  {3, 2, 6, 7},  {0, 1, 2, 3},   {7, 6, 5, 4},
                                  {8, 9, 10, 11}, {11, 1, 5, 8}, {9, 6, 2, 10}, {10, 2, 1, 11}, {8, 5, 6, 9}};
    expectEq(m.vertices.size(), size_t(12),
             "mirror has 12 vertex slots, got " + std::to_string(m.vertices.size()));
    // The second bound keeps the loop inside a mesh that came out too small; the count check above
    // has already reported that.
    for (size_t i = 0; i < 12 && i < m.vertices.size(); ++i)
        expect(sameVec(m.vertices[i], vertices[i]), "vertex " + std::to_string(i) + " is " +
                                                        vecText(vertices[i]) + ", got " +
                                                        vecText(m.vertices[i]));
    expectEq(m.faces.size(), size_t(10), "mirror has 10 faces, got " + std::to_string(m.faces.size()));
    for (size_t f = 0; f < 10 && f < m.faces.size(); ++f) {
        std::vector<int32_t> want(faces[f], faces[f] + 4);
        expect(m.faces[f].vertices == want, "face " + std::to_string(f) + " corners");
        uint8_t nc[3] = {0, 1, 2};
        // Reversing four corners moves corner i to place 3 - i, so the old corners 2, 1 and 0
        // stand at places 1, 2 and 3 in the mirrored faces.
        if (f >= 5) nc[0] = 1, nc[1] = 2, nc[2] = 3;
        expect(std::memcmp(m.faces[f].normalCorners, nc, 3) == 0,
               "face " + std::to_string(f) + " normalCorners " + std::to_string(nc[0]) + "," +
                   std::to_string(nc[1]) + "," + std::to_string(nc[2]));
    }
}

ObjectHandle newestObject(ObjectHandle notThis) {
    // Searches from the end of the list, taking the last entry as the newest. Handles that no
    // longer exist are skipped, and 0 means that nothing but notThis was found.
    std::vector<ObjectHandle> objs = sim::sceneObjects();
    for (auto it = objs.rbegin(); it != objs.rend(); ++it)
        if (*it != notThis && sim::exists(*it)) return *it;
    return 0;
}

// ---- message boxes and dialogs ---------------------------------------------------------

void expectOneBox(const std::vector<SeenWindow>& seen, const std::string& text, const std::string& caption) {
    expectEq(seen.size(), size_t(1), "one window shown, saw " + std::to_string(seen.size()));
    for (const auto& w : seen) {
        if (w.kind != SeenWindow::MessageBox) {
            expect(false, "a message box, not a dialog, was shown");
            // The text and button list are filled for message boxes only, so comparing them for a
            // dialog would just add misleading failures.
            continue;
        }
        expectEq(w.text, text, "message text " + q(text) + ", got " + q(w.text));
        expectEq(w.caption, caption, "caption " + q(caption) + ", got " + q(w.caption));
        expect(w.owner == nullptr, "the box has no owner window");
        // The "id:text" form comes from the user thread's record, and IDOK is 1.
        expect(w.buttons == std::vector<std::string>{"1:OK"},
               "the box has the OK button only, got " + joinNames(w.buttons));
    }
}

void expectNoWindow(const std::vector<SeenWindow>& seen, const std::string& when) {
    for (const auto& w : seen) expect(false, when + ": unexpected window " + q(w.caption) + " " + q(w.text));
}

// What the script saw inside the dialog; checked on the host thread afterwards.
struct DialogView {
    // The flags start false, so a script that never ran fails the checks that want true.
    bool selected = false, erase = false;
    std::string directory;
    bool openAfterClose = false, openAfterEscape = false, openAfterRevert = false;
    bool closedByOk = false, closedByRevert = false;
};

// Opens the options dialog with a right click and runs the user's script on it.
INT_PTR rightClick(const std::string& what, std::function<void(DialogHands&)> script,
                   std::vector<SeenWindow>* seenOut = nullptr) {
    host.user.takeSeen();
    // Leaves this script as the only one queued, so the dialog cannot pick up an older one.
    host.user.clearScripts();
    host.user.onNextDialog(std::move(script));
    INT_PTR result = 0;
    // withUser waits until the script has ended, even when the dialog closed early. This lets
    // scripts capture the caller's locals by reference, and lets the caller read them without a
    // lock afterwards.
    std::vector<SeenWindow> seen = withUser(what, [&] { result = sim::rightClickToolButton(); });
    if (seenOut) *seenOut = seen;
    return result;
}

void readInitial(DialogHands& d, DialogView& v) {
    v.selected = d.checked(IDC_SELECTED);
    v.erase = d.checked(IDC_ERASE);
    v.directory = d.text(IDC_TEMP_DIR);
}

void pressOk(DialogHands& d, DialogView& v) {
    d.press(IDOK);
    // Bounded, so a dialog that refuses to close is reported through closedByOk and the script
    // still ends.
    v.closedByOk = d.waitClosed(5000);
}

// ---- the template as the screen shows it ---------------------------------------------------

struct ControlSeen {
    int id;
    std::string cls;
    std::string text;
    LONG style;
    LONG exStyle;
    RECT rect; // in the dialog's client coordinates
};

// Holds copies of what lookAt saw on the user thread while the dialog was open; expectTemplate
// judges them on the host thread when the windows are gone.
struct DialogLook {
    std::vector<ControlSeen> controls; // in z-order, the template order
    RECT windowRect{}, workArea{};
    HWND owner = nullptr;
    LONG style = 0;
    LONG exStyle = 0;
    SIZE logoBitmap{};
    RECT logoRect{}; // in window coordinates, for the picture
    bool screenshotSaved = false;
    bool logoTeal = false, logoGrey = false;
};

// Must run while the dialog is open and before the script changes anything, since the texts and
// styles are taken as the starting look.
void lookAt(DialogHands& d, DialogLook& look, const std::string& pngPath) {
    HWND dlg = d.window();
    d.settle(300); // painted
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        ControlSeen s;
        s.id = GetDlgCtrlID(c);
        char cls[64] = {};
        GetClassNameA(c, cls, sizeof cls);
        s.cls = cls;
        s.text = wintest::windowText(c);
        s.style = GetWindowLongA(c, GWL_STYLE);
        s.exStyle = GetWindowLongA(c, GWL_EXSTYLE);
        GetWindowRect(c, &s.rect);
        // A null source window stands for screen coordinates, and the count of 2 converts the
        // rectangle's two corner points together.
        MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&s.rect), 2);
        look.controls.push_back(s);
        // The type bits mean something else in other window classes, so the class name has to
        // match as well.
        if ((s.style & SS_TYPEMASK) == SS_BITMAP && s.cls == "Static") {
            HBITMAP bm = reinterpret_cast<HBITMAP>(SendMessageA(c, STM_GETIMAGE, IMAGE_BITMAP, 0));
            BITMAP info = {};
            if (bm && GetObjectA(bm, sizeof info, &info)) look.logoBitmap = {info.bmWidth, info.bmHeight};
            RECT wr, dr;
            GetWindowRect(c, &wr);
            GetWindowRect(dlg, &dr);
            // Measured from the corner of the dialog window, not its client area, because
            // captureWindow's picture includes the frame. A logo at screen (420, 500) in a dialog
            // at (400, 300) lies at (20, 200) in the picture.
            look.logoRect = {wr.left - dr.left, wr.top - dr.top, wr.right - dr.left, wr.bottom - dr.top};
        }
    }
    GetWindowRect(dlg, &look.windowRect);
    MONITORINFO mi = {};
    // GetMonitorInfoA reads this field to learn which structure it was given, and fails without
    // it.
    mi.cbSize = sizeof mi;
    // The monitor is the main view's, so a dialog centred on some other screen fails the check in
    // expectTemplate.
    GetMonitorInfoA(MonitorFromWindow(host.mainView, MONITOR_DEFAULTTONEAREST), &mi);
    look.workArea = mi.rcWork;
    look.owner = GetWindow(dlg, GW_OWNER);
    look.style = GetWindowLongA(dlg, GWL_STYLE);
    look.exStyle = GetWindowLongA(dlg, GWL_EXSTYLE);

    // the screen as it shows the dialog once painted: retried until the logo shows
    for (int attempt = 0; attempt < 15; ++attempt) {
        wintest::Picture pic = wintest::captureWindow(dlg);
        // Reset for each picture, so both colours have to appear in the same one.
        look.logoTeal = look.logoGrey = false;
        for (int y = look.logoRect.top; y < look.logoRect.bottom; ++y)
            for (int x = look.logoRect.left; x < look.logoRect.right; ++x) {
                look.logoTeal = look.logoTeal || pic.has(x, y, 0, 128, 128);
                look.logoGrey = look.logoGrey || pic.has(x, y, 192, 192, 192);
            }
        // Each attempt overwrites the file, so the saved picture is the one that the colour flags
        // describe, even when the logo never showed.
        look.screenshotSaved = wintest::writePng(pngPath, pic);
        if (look.logoTeal && look.logoGrey) break;
        // With 15 attempts this waits some 3 seconds in all before giving up.
        d.settle(200);
    }
}

void expectTemplate(const DialogLook& look) {
    // the controls as the module's resource script describes them
    rcscript::Dialog script;
    // Receives the reader's reason for a refusal, which becomes part of the failure text.
    std::string error;
    if (!rcscript::readDialog(wintest::kResourceScript, wintest::kResourceIds, IDD_OPTIONS, &script,
                              &error)) {
        expect(false, "the resource script reads: " + error);
        return;
    }
    const std::vector<rcscript::Control>& want = script.controls;
    expectEq(look.controls.size(), size_t(12),
             "the dialog has 12 controls, got " + std::to_string(look.controls.size()));
    expectEq(look.controls.size(), want.size(),
             "the dialog has the script's " + std::to_string(want.size()) + " controls");
    // Compares position by position, so a missing or extra control in the middle also shifts the
    // comparisons that follow it.
    for (size_t i = 0; i < want.size() && i < look.controls.size(); ++i) {
        const ControlSeen& c = look.controls[i];
        std::string what = "control " + std::to_string(i + 1);
        expectEq(c.id, want[i].id,
                 what + " id " + std::to_string(want[i].id) + ", got " + std::to_string(c.id));
        // Window class names are not case-sensitive in Windows, so "BUTTON" and "Button" count as
        // equal.
        expect(lstrcmpiA(c.cls.c_str(), want[i].className.c_str()) == 0,
               what + " class " + want[i].className + ", got " + c.cls);
        // the edit box shows the directory, the picture its bitmap
        if (want[i].kind != rcscript::Kind::Edit && want[i].kind != rcscript::Kind::Picture)
            expectEq(c.text, want[i].text, what + " text " + q(want[i].text) + ", got " + q(c.text));
        expect((c.style & WS_VISIBLE) != 0, what + " is visible");
    }
    // The fixed indices need all twelve entries. They stand for: 0 and 1 check boxes, 2 edit box,
    // 3 Revert, 4 OK, 5 and 10 notice lines, 6 frame, 7 "Options" label, 8 picture, 9 directory
    // label, 11 SDK line. Messages count from 1, so index 6 is "control 7".
    if (look.controls.size() == 12) {
        auto kind = [&](size_t i) { return look.controls[i].style & BS_TYPEMASK; };
        expectEq(kind(0), LONG(BS_AUTOCHECKBOX), "control 1 is an automatic check box");
        expectEq(kind(1), LONG(BS_AUTOCHECKBOX), "control 2 is an automatic check box");
        expectEq(kind(3), LONG(BS_PUSHBUTTON), "control 4 is a push button");
        expectEq(kind(4), LONG(BS_DEFPUSHBUTTON), "control 5 is the default push button");
        expectEq(kind(6), LONG(BS_GROUPBOX), "control 7 is a group box");
        expectEq(look.controls[5].style & SS_TYPEMASK, LONG(SS_CENTER), "notice line 1 centred");
        expectEq(look.controls[10].style & SS_TYPEMASK, LONG(SS_CENTER), "notice line 2 centred");
        expectEq(look.controls[11].style & SS_TYPEMASK, LONG(SS_CENTER), "SDK line centred");
        expectEq(look.controls[8].style & SS_TYPEMASK, LONG(SS_BITMAP), "control 9 is a picture");
        expect(!look.controls[5].text.empty() && !look.controls[10].text.empty(),
               "the two notice lines have text");
        const ControlSeen& edit = look.controls[2];
        // a 3D-look dialog draws an edit box's border as a sunken client edge
        expect((edit.style & ES_AUTOHSCROLL) &&
                   ((edit.style & WS_BORDER) || (edit.exStyle & WS_EX_CLIENTEDGE)),
               "the edit box has a border and scrolls automatically");
        // layout: frame holds the check boxes and the edit box; buttons below it;
        // Revert left of OK; logo and text lines below the buttons
        const RECT& frame = look.controls[6].rect;
        // Touching edges count as inside. The rectangles are all in the dialog's client
        // coordinates and can be compared directly.
        auto inside = [&](const RECT& r) {
            return r.left >= frame.left && r.right <= frame.right && r.top >= frame.top &&
                   r.bottom <= frame.bottom;
        };
        // A group box is a sibling of the controls it surrounds, not their parent, so only the
        // rectangles can show that it holds them.
        expect(inside(look.controls[0].rect) && inside(look.controls[1].rect) &&
                   inside(look.controls[2].rect) && inside(look.controls[9].rect),
               "the frame holds the check boxes, the directory label and the edit box");
        expect(look.controls[7].rect.bottom <= look.controls[0].rect.top,
               "the label \"Options\" is above the check boxes");
        expect(look.controls[3].rect.top >= frame.bottom && look.controls[4].rect.top >= frame.bottom,
               "the buttons are below the frame");
        expect(look.controls[3].rect.right <= look.controls[4].rect.left,
               "\"Revert to Original\" is left of \"OK\"");
        expect(look.controls[8].rect.top >= look.controls[4].rect.bottom &&
                   look.controls[5].rect.top >= look.controls[8].rect.bottom &&
                   look.controls[10].rect.top >= look.controls[5].rect.bottom &&
                   look.controls[11].rect.top >= look.controls[10].rect.bottom,
               "logo, notice lines and SDK line follow below the buttons in that order");
    }
    const LONG templateStyle = LONG(script.style);
    char hexStyle[16];
    // "0x" and eight digits with the NUL take 11 of the 16 bytes.
    std::snprintf(hexStyle, sizeof hexStyle, "0x%08lX", static_cast<unsigned long>(script.style));
    // Windows sets these two bits itself when it creates and shows the dialog, so they are masked
    // out of the window's style. They are not masked out of the script's, so a script style with
    // either bit would not match.
    expectEq(look.style & ~LONG(WS_VISIBLE | WS_CLIPSIBLINGS), templateStyle,
             std::string("the dialog has the template's window style ") + hexStyle);
    expect((look.style & WS_SYSMENU) == 0, "no system menu, so no close button");
    expect(look.owner == host.mainView, "the dialog is owned by the host's main view");
    // A missing topmost style is printed as a note and does not fail the scenario.
    if (!(look.exStyle & WS_EX_TOPMOST))
        std::printf("       note: this system does not make the dialog topmost (extended style 0x%08lx)\n",
                    look.exStyle);
    int cx = (look.windowRect.left + look.windowRect.right) / 2;
    int cy = (look.windowRect.top + look.windowRect.bottom) / 2;
    int wx = (look.workArea.left + look.workArea.right) / 2;
    int wy = (look.workArea.top + look.workArea.bottom) / 2;
    // Halving whole numbers drops half a pixel, as edges 100 and 401 give 250 and not 250.5; the
    // tolerance of 2 takes up such rounding.
    expect(std::abs(cx - wx) <= 2 && std::abs(cy - wy) <= 2, "the dialog is centred in the work area");
    expect(look.logoBitmap.cx == 127 && look.logoBitmap.cy == 29,
           "the picture shows a 127 x 29 bitmap, got " + std::to_string(look.logoBitmap.cx) + " x " +
               std::to_string(look.logoBitmap.cy));
    expect(look.logoTeal && look.logoGrey, "the logo shows teal (0,128,128) on light grey (192,192,192)");
    expect(look.screenshotSaved, "the screenshot was saved");
}

// ---- scenarios -------------------------------------------------------------------

// A cube added to the scene and selected.
ObjectHandle addCube() { return sim::addPolyhedron(fixtures::unitCube()); }

// Activates the tool on a new cube, with one new backup file in `dir`.
ObjectHandle activateOnCube(const std::string& dir) {
    ObjectHandle cube = addCube();
    // Listed before the click, so backup files already in the directory are not taken for the new
    // one.
    std::vector<std::string> before = backupFiles(dir);
    int32_t result = 0;
    // Needs the tool idle and `dir` stored as the temp directory option: the same click on an
    // active tool ends the activation, as deactivateByButton uses it.
    expectNoWindow(withUser("activation", [&] { result = sim::clickToolButton(); }), "activation");
    expectEq(result, int32_t(1), "the activation answers 1");
    expect(sim::toolIsActive() && sim::mouseToolInstalled(), "the tool is active");
    expectOneNewBackup(dir, before, fixtures::unitCube(), "original's backup");
    return cube;
}

void deactivateByButton() {
    expectNoWindow(withUser("deactivation", [] { sim::clickToolButton(); }), "deactivation");
    expect(!sim::toolIsActive() && !sim::mouseToolInstalled(), "the tool is idle again");
}

void scenarioExports() {
    // Makes the load below a true first load. The module stays loaded afterwards, and the next
    // scenarios check what this load wrote.
    regDeleteKey();
    expect(!keyExists(), "no options key before the first load");
    if (!loadModule()) return;
    // exactly the four names, ordinals 1 to 4 in alphabetical order
    auto base = reinterpret_cast<const uint8_t*>(host.module);
    // A loaded module's handle is the address of its mapped image, so the relative addresses in
    // the headers are simply added to it.
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // Reads the 32-bit header layout, which fits a module loaded into a 32-bit process.
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dirEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dirEntry.VirtualAddress);
    expectEq(exp->Base, DWORD(1), "ordinal base 1");
    expectEq(exp->NumberOfNames, DWORD(4), "four named exports");
    // Together with the count of names this shows that there is no extra export without a name.
    expectEq(exp->NumberOfFunctions, DWORD(4), "four exported functions");
    const char* names[4] = {"tsxDeactivate", "tsxGetData", "tsxOnLeftClick", "tsxOnRightClick"};
    auto nameRvas = reinterpret_cast<const DWORD*>(base + exp->AddressOfNames);
    auto nameOrds = reinterpret_cast<const WORD*>(base + exp->AddressOfNameOrdinals);
    // The second bound protects names[] if the module has more than four; the count check above
    // reports that case.
    for (DWORD i = 0; i < exp->NumberOfNames && i < 4; ++i) {
        expectEq(std::string(reinterpret_cast<const char*>(base + nameRvas[i])), std::string(names[i]),
                 std::string("export name ") + names[i]);
        // The table holds zero-based positions, to which the ordinal base is added: position 0
        // with base 1 is ordinal 1.
        expectEq(DWORD(nameOrds[i] + exp->Base), i + 1,
                 std::string(names[i]) + " has ordinal " + std::to_string(i + 1));
    }
}

void scenarioFirstLoadDefaults() {
    // Loads nothing itself: the key must have been deleted and the module loaded just before, as
    // scenarioExports and scenarioKeyCreatedAgain do.
    expect(keyExists(), "the load created HKLM\\Software\\Quibrant\\Parvilune");
    expectDword("Selected", 0);
    expectDword("Erase", 0);
    expectString("TempDirectory", kDefaultTemp);
}

void scenarioToolInfo() {
    // the host's buffer from the registration of the latest load
    uint8_t want[100] = {};
    // The texts are copied without a NUL; the zeros of the array supply it, and every byte not set
    // here has to be 0 in the module's record as well.
    std::memcpy(want, "Parvilune", 9);
    std::memcpy(want + 32, "Quibrant Ltd.", 13);
    want[96] = 104;
    want[98] = 1;
    for (int i = 0; i < 100; ++i)
        if (host.toolInfo[i] != want[i]) {
            expect(false, "ToolInfo byte " + std::to_string(i) + " is " + std::to_string(want[i]) + ", got " +
                              std::to_string(host.toolInfo[i]));
            // Stops at the first difference, since one misplaced field would otherwise give up to
            // a hundred lines.
            break;
        }
    expectEq(host.registerResult, int32_t(0), "tsxGetData answers 0");
    // a second call changes nothing
    uint8_t again[100];
    // The same filler as in loadModule: if the call writes any other value, the loop below finds
    // it.
    std::memset(again, 0xCD, sizeof again);
    // Passes 99 instead of kToolId; the expected answer is 0 all the same.
    expectEq(host.exports.getData(again, 99), int32_t(0), "a second tsxGetData answers 0");
    bool untouched = true;
    for (uint8_t b : again) untouched = untouched && b == 0xCD;
    expect(untouched, "a second tsxGetData writes nothing");
}

void scenarioVersionRefusal() {
    // A selected polyhedron leaves the version as the reason for a refusal, as the selection is in
    // order.
    addCube();
    // One below the 430 that is set back at the end, so this tests the edge of the accepted range.
    sim::setVersion(429, 0);
    std::vector<std::string> before = backupFiles(kDefaultTemp);
    // Starts at -1 so that the 0 checked below must have come from the click.
    int32_t result = -1;
    auto seen = withUser("version refusal", [&] { result = sim::clickToolButton(); });
    expectOneBox(seen, "Version 4.3 or higher.", "Version Error");
    expectEq(result, int32_t(0), "the refused activation answers 0");
    expect(!sim::toolIsActive(), "the tool stays idle");
    expect(backupFiles(kDefaultTemp) == before, "no backup file was made");
    // The version would otherwise stay too low for the activations that follow.
    sim::setVersion(430, 0);
}

void scenarioSelectionRefusal() {
    std::vector<std::string> before = backupFiles(kDefaultTemp);
    struct Case {
        const char* name;
        std::function<void()> select;
    } cases[] = {
        {"nothing selected", [] { sim::select(0); }},
        {"a camera selected", [] { sim::select(sim::addObject(1)); }},
    };
    for (auto& c : cases) {
        c.select();
        int32_t result = -1;
        auto seen = withUser(c.name, [&] { result = sim::clickToolButton(); });
        // Failures from this index on belong to the current case and get its name in front below,
        // so that the two cases can be told apart in the output.
        size_t mark = run.failures.size();
        expectOneBox(seen, "Select a polyhedron first.", "Error");
        expectEq(result, int32_t(0), "the refused activation answers 0");
        expect(!sim::toolIsActive(), "the tool stays idle");
        for (size_t i = mark; i < run.failures.size(); ++i)
            run.failures[i] = std::string(c.name) + ": " + run.failures[i];
    }
    expect(backupFiles(kDefaultTemp) == before, "no backup file was made");
}

void scenarioWorkedExample() {
    // Relies on the defaults from the first load: Selected 0, Erase 0 and the default directory.
    ObjectHandle cube = activateOnCube(kDefaultTemp);
    // Taken after the activation, so the original's backup is already listed and only the one made
    // by the mirror counts as new.
    std::vector<std::string> before = backupFiles(kDefaultTemp);
    expectNoWindow(withUser("mirror", [] { sim::pickFace(1); }), "mirror");
    ObjectHandle made = newestObject(cube);
    expect(made != 0 && made != cube && sim::inScene(made), "the mirror added an object");
    if (made) expectWorkedExample(made);
    expect(sim::exists(cube), "Erase 0: the cube stays");
    expect(sim::selectedFaces(cube).empty(), "the picked face is deselected");
    expectOneNewBackup(kDefaultTemp, before, sim::meshOf(made), "history backup");
    deactivateByButton();
    // Looks at the whole directory, so backup files left there by something else would fail this
    // too.
    expect(backupFiles(kDefaultTemp).empty(),
           "no backup file remains after deactivation, found " + joinNames(backupFiles(kDefaultTemp)));
    expect(sim::exists(made) && sim::exists(cube), "both objects remain in the scene");
    expect(sim::selectedVertices(made).empty(), "Selected 0: no points selected");
}

// 2e38 mirrored across x = 0 would be -4e38, beyond float32: the pick ends
// without a word, with nothing created and every buffer released.
void scenarioReflectionBeyondFloat32() {
    // Only the points at x = 1 move. 2e38 is itself below the float32 limit of about 3.4e38, so
    // the source mesh can be stored and the activation is expected to succeed.
    sim::MeshDesc wide = fixtures::unitCube();
    for (Vec3f& v : wide.vertices)
        if (v.x == 1) v.x = 2e38f;
    ObjectHandle source = sim::addPolyhedron(wide);
    expectNoWindow(withUser("activation", [] { sim::clickToolButton(); }), "activation");
    expect(sim::toolIsActive(), "the tool is active");
    // These three are taken after the activation, which makes a backup of its own, so the
    // comparisons below measure the pick alone.
    const size_t objects = sim::sceneObjects().size();
    const size_t blocks = sim::liveBlocks();
    const std::vector<std::string> before = backupFiles(kDefaultTemp);
    // Face 0 is the one at x = 0, opposite the points that were moved out.
    expectNoWindow(withUser("mirror", [] { sim::pickFace(0); }), "mirror beyond float32");
    expectEq(sim::sceneObjects().size(), objects, "nothing created");
    expectEq(sim::liveBlocks(), blocks, "every buffer released");
    expect(sim::selectedFaces(source).empty(), "the picked face is deselected");
    expect(backupFiles(kDefaultTemp) == before, "no backup file was made");
    deactivateByButton();
}

void scenarioDialogTickBoth() {
    DialogView v;
    DialogLook look;
    std::string png = host.artifacts + "\\options-dialog.png";
    std::vector<SeenWindow> seen;
    INT_PTR result = rightClick(
        "options dialog",
        [&](DialogHands& d) {
            // Read before anything is clicked, because the ticks further down change the same
            // controls.
            readInitial(d, v);
            lookAt(d, look, png);
            d.requestClose();
            // The request is only posted and gives no answer, so the dialog gets 200 ms to react
            // before its state is read; the Escape and Revert steps do the same.
            d.settle(200);
            v.openAfterClose = d.isOpen();
            d.pressEscape();
            d.settle(200);
            v.openAfterEscape = d.isOpen();
            d.press(IDC_REVERT); // the tool is idle: nothing happens
            d.settle(200);
            v.openAfterRevert = d.isOpen();
            // A click toggles the box. Both are clear at this point, so one click each sets them.
            d.tick(IDC_SELECTED);
            d.tick(IDC_ERASE);
            pressOk(d, v);
        },
        &seen);
    expectEq(seen.size(), size_t(1), "one dialog was shown");
    expect(!v.selected && !v.erase && v.directory == kDefaultTemp,
           "the dialog opens with the stored options: clear, clear, " + q(kDefaultTemp) + " (got " +
               std::to_string(v.selected) + ", " + std::to_string(v.erase) + ", " + q(v.directory) + ")");
    expectTemplate(look);
    expect(v.openAfterClose, "a close request leaves the dialog open");
    expect(v.openAfterEscape, "Escape leaves the dialog open");
    expect(v.openAfterRevert, "Revert with the tool idle leaves the dialog open");
    expect(v.closedByOk, "OK closes the dialog");
    expectEq(result, INT_PTR(0), "the right click answers the dialog's result 0");
    expectDword("Selected", 1);
    expectDword("Erase", 1);
    expectString("TempDirectory", kDefaultTemp);
}

void scenarioStoredOptionsReadOnLoad() {
    // Fails without harm when the directory is already there from an earlier run.
    CreateDirectoryA(kOtherTemp, nullptr);
    // Differs from the 1, 1 and default directory that the previous scenario stored, so a dialog
    // showing these values must have them from the edited key.
    regWriteDword("Selected", 0);
    regWriteDword("Erase", 1);
    regWriteString("TempDirectory", kOtherTemp);
    if (!reloadModule()) return;
    DialogView v;
    rightClick("options dialog after reload", [&](DialogHands& d) {
        readInitial(d, v);
        // Selected goes from clear to ticked while Erase is left ticked. Both end up as 1, and the
        // scenarios on erasing and reverting depend on that and on the directory.
        d.tick(IDC_SELECTED);
        d.type(IDC_TEMP_DIR, std::string(kOtherTemp) + "\\");
        pressOk(d, v);
    });
    expect(!v.selected && v.erase && v.directory == kOtherTemp,
           "the reloaded module shows the stored options: clear, ticked, " + q(kOtherTemp) + " (got " +
               std::to_string(v.selected) + ", " + std::to_string(v.erase) + ", " + q(v.directory) + ")");
    expect(v.closedByOk, "OK closes the dialog");
    expectDword("Selected", 1);
    expectDword("Erase", 1);
    expectString("TempDirectory", kOtherTemp); // the trailing backslash removed
}

void scenarioEraseAndSelected() {
    ObjectHandle cube = activateOnCube(kOtherTemp);
    // Counts any backup in the default directory, so the earlier scenarios must have cleaned up
    // theirs.
    expect(backupFiles(kDefaultTemp).empty(), "the backup went to the chosen directory only");
    expectNoWindow(withUser("mirror with erase", [] { sim::pickFace(1); }), "mirror");
    ObjectHandle made = newestObject(cube);
    expect(made != 0 && sim::inScene(made), "the mirror added an object");
    expect(!sim::exists(cube), "Erase 1: the cube was deleted after the mirror");
    // One is the original's, from the activation; the other was made by the mirror.
    expectEq(backupFiles(kOtherTemp).size(), size_t(2), "two backup files while active");
    deactivateByButton();
    // The same numbers as the four mirrored points in expectWorkedExample.
    expect(sim::selectedVertices(made) == std::vector<int32_t>{8, 9, 10, 11},
           "Selected 1: the four new points 8 to 11 are selected at deactivation");
    expect(backupFiles(kOtherTemp).empty(), "no backup file remains after deactivation");
}

void scenarioRevertAfterErase() {
    ObjectHandle cube = activateOnCube(kOtherTemp);
    expectNoWindow(withUser("mirror with erase", [] { sim::pickFace(1); }), "mirror");
    ObjectHandle made = newestObject(cube);
    expect(made != 0 && !sim::exists(cube), "mirrored, and the cube erased");
    // The object that Revert loads back gets a handle not in this list, which is how the loop
    // below finds it.
    std::vector<ObjectHandle> beforeRevert = sim::sceneObjects();
    DialogView v;
    INT_PTR result = rightClick("revert", [&](DialogHands& d) {
        d.press(IDC_REVERT);
        // Waits inside the script, so closedByRevert is settled before rightClick returns.
        v.closedByRevert = d.waitClosed(5000);
    });
    expect(v.closedByRevert, "Revert closes the dialog");
    expectEq(result, INT_PTR(0), "the right click answers 0");
    expect(!sim::exists(made), "the created object is gone");
    ObjectHandle reloaded = 0;
    for (ObjectHandle o : sim::sceneObjects())
        if (sim::exists(o) && std::find(beforeRevert.begin(), beforeRevert.end(), o) == beforeRevert.end())
            reloaded = o;
    expect(reloaded != 0 && sim::inScene(reloaded), "the original was loaded back into the scene");
    // An exact comparison: saving and loading again must keep point order, corner order and
    // coordinates.
    if (reloaded)
        expect(sameGeometry(sim::meshOf(reloaded), fixtures::unitCube()), "the reloaded object is the cube");
    expect(!sim::toolIsActive() && !sim::mouseToolInstalled(), "the tool is idle");
    expect(backupFiles(kOtherTemp).empty(),
           "no backup file remains, found " + joinNames(backupFiles(kOtherTemp)));
}

void scenarioHostEventEnds() {
    activateOnCube(kOtherTemp);
    DialogView v;
    rightClick("revert without a mirror", [&](DialogHands& d) {
        // Nothing has been mirrored yet, so there is nothing to revert; the dialog has to stay
        // open, and OK closes it without ending the activation.
        d.press(IDC_REVERT);
        d.settle(200);
        v.openAfterRevert = d.isOpen();
        pressOk(d, v);
    });
    expect(v.openAfterRevert, "Revert before any mirror leaves the dialog open");
    expect(sim::toolIsActive(), "the tool is still active");
    // Each call has one half right: event 3 with the wrong data word, then another event with data
    // word 2. This shows that both must match.
    sim::sendEvent(3, 1);
    sim::sendEvent(4, 2);
    expect(sim::toolIsActive(), "events other than 3 with data word 2 change nothing");
    expectNoWindow(withUser("host event", [] { sim::sendEvent(3, 2); }), "host event");
    expect(!sim::toolIsActive() && !sim::mouseToolInstalled(),
           "event 3 with data word 2 ends the activation");
    expect(backupFiles(kOtherTemp).empty(), "the original's backup file was deleted");
}

void scenarioIncompleteKey() {
    // The key itself remains, with one value missing. This differs from a missing key, which
    // scenarioKeyCreatedAgain expects to be filled with defaults.
    regDeleteValue("Erase");
    if (!reloadModule()) return;
    // Selected on adding, so the box seen below cannot be the one about the selection.
    addCube();
    int32_t result = -1;
    auto seen = withUser("incomplete key", [&] { result = sim::clickToolButton(); });
    expectOneBox(seen, "Plug-in could not initialize defaults.", "Error");
    expectEq(result, int32_t(0), "the activation answers 0");
    expect(!sim::toolIsActive(), "the tool stays idle");
    std::vector<SeenWindow> opened;
    // No dialog is expected. The script is there so that one that does open is closed and then
    // reported by expectNoWindow.
    INT_PTR right = rightClick(
        "right click without options", [](DialogHands& d) { d.press(IDOK); }, &opened);
    expectEq(right, INT_PTR(0), "the right click answers 0");
    expectNoWindow(opened, "right click without options");
    // Neither the load nor the two clicks may have filled in the missing value.
    expect(!regRead("Erase").found, "the key is left as it was");
}

void scenarioKeyCreatedAgain() {
    // The previous scenario left the key without Erase; removing it whole is what should make the
    // load write the defaults.
    regDeleteKey();
    if (!reloadModule()) return;
    scenarioFirstLoadDefaults();
}

struct Scenario {
    const char* name;
    void (*run)();
};

// Run from top to bottom, and the order is part of the tests. The first entry creates the key and
// loads the module, the stored options entry sets what the erase, revert and host event entries
// need, and the last two damage the key and have it made anew. Put a new entry where the options
// it needs are in force.
const Scenario kScenarios[] = {
    {"module loads; four exports by name and ordinal", scenarioExports},
    {"first load creates the options key with defaults", scenarioFirstLoadDefaults},
    {"tool registration record", scenarioToolInfo},
    {"version refusal", scenarioVersionRefusal},
    {"selection refusal", scenarioSelectionRefusal},
    {"worked example: cube mirrored across face 1", scenarioWorkedExample},
    {"a reflection beyond float32 creates nothing", scenarioReflectionBeyondFloat32},
    {"options dialog: template, ignored close, both options ticked and stored", scenarioDialogTickBoth},
    {"stored options are read on the next load", scenarioStoredOptionsReadOnLoad},
    {"Erase and Selected act on a mirror", scenarioEraseAndSelected},
    {"Revert to Original after an erase", scenarioRevertAfterErase},
    {"host event 3 with data word 2 ends the activation", scenarioHostEventEnds},
    {"incomplete key: defaults not loaded", scenarioIncompleteKey},
    {"a removed key is created again on load", scenarioKeyCreatedAgain},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: wintest <parvilune.tsx> <artifact directory>\n");
        // Keeps wrong usage apart from 1, which means that scenarios failed.
        return 2;
    }
    // Unbuffered, so lines from this thread and the user thread appear in the order printed and
    // are not lost if the process ends early.
    setvbuf(stdout, nullptr, _IONBF, 0);
    host.modulePath = argv[1];
    host.artifacts = argv[2];
    CreateDirectoryA(host.artifacts.c_str(), nullptr);
    host.mainView = createMainView();
    pump();
    // Set before the thread starts, so the user thread sees the setting from its first window on.
    host.user.trace(getenv("WINTEST_TRACE") != nullptr);
    // The user watches the windows of this very thread, so the scenarios must run here and not on
    // another thread.
    host.user.start(GetCurrentThreadId());

    for (const Scenario& s : kScenarios) {
        run.failures.clear();
        DWORD start = GetTickCount();
        s.run();
        // Clears out messages left by this scenario before the next one starts; its time is
        // counted in the scenario's.
        pump();
        DWORD ms = GetTickCount() - start;
        if (run.failures.empty()) {
            ++run.passed;
            std::printf("[ OK ] %s (%lu ms)\n", s.name, ms);
        } else {
            ++run.failed;
            std::printf("[FAIL] %s (%lu ms)\n", s.name, ms);
            for (const auto& f : run.failures) std::printf("       %s\n", f.c_str());
        }
    }
    // The user thread is stopped before the module whose windows it watches is unloaded.
    host.user.stop();
    unloadModule();
    std::printf("wintest: %d passed, %d failed\n", run.passed, run.failed);
    return run.failed == 0 ? 0 : 1;
}
