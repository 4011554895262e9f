// The host's side of a tool plug-in: its button, the mouse tool it installs,
// and the event callbacks it registers.
//
// A pick runs as the host's mouse tool runs it: the filter is asked about the
// event code kPickEventCode (1, a left button press over a face); when it
// answers nonzero, the click handler gets the pointer position (320, 240), 0
// and the flags kPickFlags (2, "a pick"). The faces picked wait for
// tsxMtoolFreeHandSelection inside that handler and are dropped afterwards.
#include "host_internal.h"

#include <algorithm>
#include <map>

namespace sim {
namespace internal {
namespace {

constexpr int32_t kPickEventCode = 1;
constexpr int32_t kPickX = 320;
constexpr int32_t kPickY = 240;
constexpr int32_t kPickFlags = 2;

struct ToolState {
    PluginExports exports; // kept by reset: the module stays loaded
    bool registered = false;
    int32_t toolId = 0;
    bool active = false;
    int clickDepth = 0;
    bool mouseTool = false;
    int32_t mouseToolId = 0;
    FilterFn filter = nullptr;
    ClickFn click = nullptr;
    bool pickPending = false;
    std::vector<int32_t> pick;
    std::map<int32_t, std::vector<EventFn>> events;
};

ToolState& tool() {
    static ToolState t;
    return t;
}

// The user's click on the tool button. A click that arrives while one is
// being handled (a deactivation forcing another click) is refused with 0.
int32_t buttonClick() {
    ToolState& t = tool();
    if (t.clickDepth > 0) return 0;
    ++t.clickDepth;
    int32_t result = 0;
    if (t.active) {
        t.active = false;
        if (t.exports.deactivate) result = t.exports.deactivate();
    } else if (t.exports.onLeftClick) {
        result = t.exports.onLeftClick();
        t.active = result == 1;
    }
    --t.clickDepth;
    return result;
}

} // namespace

void toolReset() {
    ToolState& t = tool();
    PluginExports kept = t.exports;
    t = ToolState();
    t.exports = kept;
}

} // namespace internal

using internal::tool;

void attachPlugin(const PluginExports& exports) { tool().exports = exports; }

int32_t registerTool(int32_t toolId, void* toolInfo100) {
    tool().registered = true;
    tool().toolId = toolId;
    return tool().exports.getData ? tool().exports.getData(toolInfo100, toolId) : 0;
}

int32_t clickToolButton() { return internal::buttonClick(); }

int32_t rightClickToolButton() { return tool().exports.onRightClick ? tool().exports.onRightClick() : 0; }

bool toolIsActive() { return tool().active; }

bool mouseToolInstalled() { return tool().mouseTool; }
int32_t mouseToolId() { return tool().mouseTool ? tool().mouseToolId : 0; }

int32_t pickFaces(const std::vector<int32_t>& faces) {
    internal::ToolState& t = tool();
    if (!t.mouseTool) return 0;
    FilterFn filter = t.filter;
    ClickFn click = t.click;
    t.pick = faces;
    t.pickPending = true;
    int32_t result = 0;
    if ((!filter || filter(0, internal::kPickEventCode) != 0) && click)
        result = click(internal::kPickX, internal::kPickY, 0, internal::kPickFlags);
    t.pickPending = false;
    t.pick.clear();
    return result;
}

int32_t pickFace(int32_t face) { return pickFaces({face}); }

int32_t callFilter(int32_t first, int32_t code) {
    return tool().mouseTool && tool().filter ? tool().filter(first, code) : 0;
}

int32_t callClick(int32_t a, int32_t b, int32_t c, int32_t flags) {
    return tool().mouseTool && tool().click ? tool().click(a, b, c, flags) : 0;
}

size_t eventCallbackCount(int32_t event) {
    auto at = tool().events.find(event);
    return at == tool().events.end() ? 0 : at->second.size();
}

// Every callback registered for the event when it starts, unless one before it
// unregistered it. Data words: (first, 0).
void sendEvent(int32_t code, int32_t first) {
    auto at = tool().events.find(code);
    if (at == tool().events.end()) return;
    const std::vector<EventFn> snapshot = at->second;
    for (EventFn cb : snapshot) {
        const std::vector<EventFn>& now = tool().events[code];
        if (std::find(now.begin(), now.end(), cb) == now.end()) continue;
        int32_t data[2] = {first, 0};
        cb(code, data);
    }
}

} // namespace sim

// ---- host functions --------------------------------------------------------------

using sim::internal::tool;

extern "C" {

TSXAPI_IMPORT int32_t TSXCALL tsxMtoolInstall(int32_t toolId, FilterFn filter, ClickFn click) try {
    SIM_RECORD("tsxMtoolInstall", toolId, filter, click);
    sim::internal::ToolState& t = tool();
    t.mouseTool = true;
    t.mouseToolId = toolId;
    t.filter = filter;
    t.click = click;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxMtoolRemove(int32_t toolId) try {
    SIM_RECORD("tsxMtoolRemove", toolId);
    sim::internal::ToolState& t = tool();
    if (!t.mouseTool || t.mouseToolId != toolId) return 0;
    t.mouseTool = false;
    t.filter = nullptr;
    t.click = nullptr;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// Selects the faces of the pick being handled on the current selection (faces
// it does not have are ignored); nonzero when the pick selected at least one.
TSXAPI_IMPORT int32_t TSXCALL tsxMtoolFreeHandSelection(int32_t a, int32_t b, int32_t c, int32_t flags,
                                                        int32_t mode) try {
    SIM_RECORD("tsxMtoolFreeHandSelection", a, b, c, flags, mode);
    sim::internal::ToolState& t = tool();
    if (!t.pickPending) return 0;
    std::vector<int32_t> pick;
    pick.swap(t.pick);
    t.pickPending = false;
    sim::internal::Polyhedron* p = sim::internal::findPolyhedron(sim::currentSelection());
    if (!p) return 0;
    int32_t selected = 0;
    for (int32_t face : pick) {
        if (face < 0 || face >= p->faceCount) continue;
        p->selectedFaces.insert(face);
        ++selected;
    }
    return selected > 0 ? 1 : 0;
}
SIM_ENTRY_FAILS_WITH(0)

TSXAPI_IMPORT int32_t TSXCALL tsxRegisterEventCallback(int32_t event, EventFn cb, int32_t add) try {
    SIM_RECORD("tsxRegisterEventCallback", event, cb, add);
    if (!cb) return 0;
    std::vector<EventFn>& list = tool().events[event];
    auto at = std::find(list.begin(), list.end(), cb);
    if (add) {
        if (at == list.end()) list.push_back(cb);
        return 1;
    }
    if (at == list.end()) return 0;
    list.erase(at);
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

// The user's click, for the registered tool only.
TSXAPI_IMPORT int32_t TSXCALL tsxForceLeftClick(int32_t toolId) try {
    SIM_RECORD("tsxForceLeftClick", toolId);
    if (!tool().registered || tool().toolId != toolId) return 0;
    return sim::internal::buttonClick();
}
SIM_ENTRY_FAILS_WITH(0)

} // extern "C"
