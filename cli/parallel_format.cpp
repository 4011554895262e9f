// The number of formatting threads.
#include "parallel_format.h"

#include <sched.h>

namespace cli {

unsigned formatThreads() {
    // Worked out on the first call only; later changes of affinity go unseen.
    static const unsigned threads = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : int(std::thread::hardware_concurrency());
        // hardware_concurrency may return 0, which the clamp raises to 1.
        return unsigned(std::clamp(cores, 1, 8));
    }();
    return threads;
}

} // namespace cli
