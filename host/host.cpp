// The host as a whole: reset, version numbers, the main view, redraws and
// the threads its own work may use.
#include "host_internal.h"

#include <algorithm>
#include <atomic>
#if PARVILUNE_WITH_THREADS && !defined(_WIN32)
#include <sched.h>
#endif

namespace sim {
namespace internal {
namespace {

#ifdef _WIN32
// On Windows the dialogs of the test host are owned by the desktop.
const HWND kDefaultMainView = nullptr;
#else
// A fixed fake window: the Linux stand-ins only pass it around.
const HWND kDefaultMainView = reinterpret_cast<HWND>(uintptr_t(0x00C0FFEE));
#endif

struct HostInfo {
    int16_t version[2] = {430, 0};
    HWND mainView = kDefaultMainView;
    int32_t refreshes = 0;
};

HostInfo& info() {
    static HostInfo h;
    return h;
}

std::atomic<unsigned> threadSetting{0};

} // namespace

unsigned hostThreads() {
#if PARVILUNE_WITH_THREADS && !defined(_WIN32)
    if (const unsigned n = threadSetting.load(std::memory_order_relaxed)) return n;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return unsigned(std::max(1, CPU_COUNT(&set)));
#else
    return 1;
#endif
}

bool hostHelpersAllowed() {
#if PARVILUNE_WITH_THREADS && !defined(_WIN32)
    return threadSetting.load(std::memory_order_relaxed) != 1;
#else
    return false;
#endif
}

} // namespace internal

void setThreads(unsigned n) { internal::threadSetting.store(n, std::memory_order_relaxed); }

// Releases every object through the allocator before the allocator itself
// starts afresh; the attached plug-in, the message sink and the drive
// mappings stay.
void reset() {
    internal::settleSaves();
    internal::sceneReset();
    internal::materialsReset();
    internal::allocatorReset();
    internal::toolReset();
    internal::recordReset();
    internal::info() = internal::HostInfo();
}

void setVersion(int16_t first, int16_t second) {
    internal::info().version[0] = first;
    internal::info().version[1] = second;
}

void setMainViewHwnd(HWND window) { internal::info().mainView = window; }

int32_t refreshCount() { return internal::info().refreshes; }

} // namespace sim

extern "C" {

TSXAPI_IMPORT void TSXCALL tsxGetTsVersionNbrs(int16_t* first, int16_t* second) try {
    SIM_RECORD("tsxGetTsVersionNbrs", first, second);
    if (first) *first = sim::internal::info().version[0];
    if (second) *second = sim::internal::info().version[1];
}
SIM_ENTRY_FAILS

TSXAPI_IMPORT HWND TSXCALL tsxGetMainViewHwnd(void) try {
    SIM_RECORD("tsxGetMainViewHwnd");
    return sim::internal::info().mainView;
}
SIM_ENTRY_FAILS_WITH(nullptr)

TSXAPI_IMPORT int32_t TSXCALL tsxSceneRefresh(void) try {
    SIM_RECORD("tsxSceneRefresh");
    ++sim::internal::info().refreshes;
    return 1;
}
SIM_ENTRY_FAILS_WITH(0)

} // extern "C"
