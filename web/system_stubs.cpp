// The few Linux calls the core makes that the browser's C library lacks.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {

// One core: the module runs on the page's thread alone.
int sched_getaffinity(pid_t, size_t size, cpu_set_t* set) {
    if (size < sizeof(cpu_set_t)) {
        errno = EINVAL;
        return -1;
    }
    CPU_ZERO(set);
    CPU_SET(0, set);
    return 0;
}

int __sched_cpucount(size_t size, const cpu_set_t* set) {
    int count = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(set);
    for (size_t i = 0; i < size; ++i)
        for (unsigned char b = bytes[i]; b != 0; b &= static_cast<unsigned char>(b - 1)) ++count;
    return count;
}

// A hint to start writing a file's pages back: the browser's files are in
// memory, there is nothing to start.
int sync_file_range(int, off_t, off_t, unsigned) { return 0; }

// The browser's random numbers, as getentropy gives them.
ssize_t getrandom(void* buffer, size_t length, unsigned) {
    unsigned char* at = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const size_t piece = length - done < 256 ? length - done : 256;
        if (getentropy(at + done, piece) != 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += piece;
    }
    return static_cast<ssize_t>(done);
}
}
