// The mirror of the benchmarks' closed box inside one process, as the
// parvilune command runs it: the box in the host, the tool activated, one pick
// of the lid (plane, assembly, commit, the result's backup handed to the
// background) timed, then the deactivation. The first run meets fresh pages
// (cold); the later ones reuse the host's memory (warm).
//   box_bench N RUNS    prints "cold_ms warm_median_ms"
// With SIMHOST_PLAIN_BLOCKS set, every host block is a heap allocation of its
// own, so the figure is the plug-in's, without the host allocator's pools.
#include "box_mesh.h"
#include "files.h"
#include "heap.h"
#include "host_session.h"
#include "mesh_convert.h"
#include "sim_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    cli::prepareHeap(); // the heap as the parvilune program has it
    if (argc != 3 || std::atoi(argv[1]) < 2 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: box_bench N RUNS\n");
        return 1;
    }
    const int runs = std::atoi(argv[2]);
    const sim::MeshDesc box = cli::toMeshDesc(bench::boxMesh(std::atoi(argv[1])));

    std::string pattern = (std::filesystem::temp_directory_path() / "box-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("box_bench: mkdtemp");
        return 1;
    }
    cli::Environment env;
    env.dataHome = pattern + "/data";
    env.cacheHome = pattern + "/cache";
    env.workingDir = pattern;

    std::vector<double> ms;
    std::ostringstream messages;
    int code = 0;
    for (int run = 0; run < runs && code == 0; ++run) {
        cli::HostSession session;
        std::string error;
        if (!session.start(env, messages, &error)) {
            std::fprintf(stderr, "box_bench: %s\n", error.c_str());
            code = 1;
            break;
        }
        const ObjectHandle source = sim::addPolyhedron(box);
        sim::clickToolButton();
        const auto start = std::chrono::steady_clock::now();
        sim::pickFace(0);
        const auto end = std::chrono::steady_clock::now();
        if (sim::currentSelection() == source) {
            std::fprintf(stderr, "box_bench: the pick created nothing\n");
            code = 1;
        }
        sim::clickToolButton();
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    sim::reset();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    if (code != 0) return code;
    std::vector<double> warm(ms.begin() + 1, ms.end());
    std::sort(warm.begin(), warm.end());
    std::printf("%.1f %.1f\n", ms[0], warm.empty() ? ms[0] : warm[warm.size() / 2]);
    return 0;
}
