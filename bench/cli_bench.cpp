// The parvilune command on a generated OBJ of a million quads (about 60 MB):
// reading, writing, the mirror inside the host, and the whole run with files.
// Each prints its counts, the time per face and the rate, best of five runs.
#include "commands.h"
#include "face_rules.h"
#include "files.h"
#include "heap.h"
#include "frame/plugin_state.h"
#include "host_session.h"
#include "mesh_convert.h"
#include "mesh_io.h"
#include "box_mesh.h"
#include "scratch_dir.h"
#include "sim_host.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kGrid = 1000; // kGrid x kGrid quads

// A gently rolling height field: every face's normal snaps to +z or -z.
const cli::Mesh& gridMesh() {
    static const cli::Mesh mesh = [] {
        cli::Mesh m;
        m.vertices.reserve(size_t(kGrid + 1) * (kGrid + 1));
        for (int j = 0; j <= kGrid; ++j)
            for (int i = 0; i <= kGrid; ++i) {
                const float x = float(i) / kGrid, y = float(j) / kGrid;
                m.vertices.push_back({x, y, 0.05f * std::sin(7.0f * x) * std::cos(5.0f * y)});
            }
        for (int j = 0; j < kGrid; ++j)
            for (int i = 0; i < kGrid; ++i) {
                const int32_t a = j * (kGrid + 1) + i;
                const int32_t quad[4] = {a, a + 1, a + kGrid + 2, a + kGrid + 1};
                m.addFace(quad, 4, -1);
            }
        return m;
    }();
    return mesh;
}

const std::string& gridObj() {
    static const std::string text = [] {
        std::string s;
        cli::Report report;
        cli::writeMesh(gridMesh(), cli::Format::Obj, "grid", &s, &report);
        return s;
    }();
    return text;
}

// A directory of this run's own, removed when the benchmark ends.
fs::path scratch() {
    static const testsupport::ScratchDir dir("bench");
    return dir.path();
}

cli::Environment benchEnvironment() {
    cli::Environment env;
    env.dataHome = (scratch() / "data").string();
    env.cacheHome = (scratch() / "cache").string();
    env.workingDir = scratch().string();
    return env;
}

void report(benchmark::State& state, size_t faces, size_t bytes) {
    state.counters["faces"] = double(faces);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["s/face"] = benchmark::Counter(double(faces) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

const fs::path& boxFile();

// Arg 0: the grid's text from memory; 1: the 1M-face box from its file, read
// as the command reads it (the counters "read" and "parse" in milliseconds).
void BM_ReadObj(benchmark::State& state) {
    if (state.range(0) == 1) {
        const std::string path = boxFile().string();
        cli::Mesh mesh;
        double read = 0, parse = 0;
        using Clock = std::chrono::steady_clock;
        for (auto _ : state) {
            const auto start = Clock::now();
            cli::FileBytes data;
            std::string error;
            if (!cli::readWholeFile(path, &data, &error)) state.SkipWithError(error.c_str());
            const auto middle = Clock::now();
            cli::Report r;
            if (!cli::parseObj(data.data(), data.size(), "box.obj", &mesh, &r))
                state.SkipWithError(r.error.c_str());
            benchmark::DoNotOptimize(mesh.corners.data());
            read += std::chrono::duration<double, std::milli>(middle - start).count();
            parse += std::chrono::duration<double, std::milli>(Clock::now() - middle).count();
        }
        report(state, mesh.faceCount(), size_t(fs::file_size(boxFile())));
        state.counters["read"] = read / double(state.iterations());
        state.counters["parse"] = parse / double(state.iterations());
        return;
    }
    const std::string& text = gridObj();
    cli::Mesh mesh;
    for (auto _ : state) {
        cli::Report r;
        if (!cli::parseObj(text.data(), text.size(), "grid.obj", &mesh, &r))
            state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(mesh.corners.data());
    }
    report(state, mesh.faceCount(), text.size());
}

void BM_WriteObj(benchmark::State& state) {
    const cli::Mesh& mesh = gridMesh();
    std::string out;
    for (auto _ : state) {
        out.clear();
        cli::Report written;
        cli::writeMesh(mesh, cli::Format::Obj, "grid", &out, &written);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, mesh.faceCount(), out.size());
}

// The host's part alone: the polyhedron in, activation, one pick, deactivation,
// the result read back from the host's records.
void BM_MirrorInHost(benchmark::State& state) {
    const sim::MeshDesc desc = cli::toMeshDesc(gridMesh());
    std::ostringstream messages;
    size_t faces = 0;
    for (auto _ : state) {
        cli::HostSession session;
        std::string error;
        if (!session.start(benchEnvironment(), messages, &error)) state.SkipWithError(error.c_str());
        sim::addPolyhedron(desc);
        sim::clickToolButton();
        sim::pickFace(0);
        sim::clickToolButton();
        const cli::Mesh result = cli::meshFromHost(sim::sceneObjects().back());
        faces = result.faceCount();
        benchmark::DoNotOptimize(result.corners.data());
    }
    report(state, faces, 0);
}

// `parvilune mirror grid.obj -o out.obj --face 0`, files on disk.
void BM_MirrorCommand(benchmark::State& state) {
    const fs::path input = scratch() / "grid.obj";
    const fs::path output = scratch() / "grid-mirrored.obj";
    std::string error;
    if (!cli::writeFileAtomically(input.string(), gridObj(), &error)) state.SkipWithError(error.c_str());
    const std::vector<std::string> args = {"mirror", input.string(), "-o", output.string(), "--face", "0",
                                           "-q"};
    for (auto _ : state) {
        std::istringstream in;
        std::ostringstream out, err;
        if (cli::runCli(args, in, out, err, benchEnvironment()) != cli::kExitOk)
            state.SkipWithError(err.str().c_str());
    }
    report(state, gridMesh().faceCount(), gridObj().size() + size_t(fs::file_size(output)));
    state.counters["out MB"] = double(fs::file_size(output)) / 1e6;
}

// The command's steps one by one, each timed on its own (milliseconds in the
// counters): file read, parse, conversion, polyhedron into the host,
// activation (the original's backup), the pick (mirror and the result's
// backup), deactivation, the result read back, its text written to the
// temporary file, the flush to disk and rename, and the closedness check of
// the summary.
void BM_MirrorPhases(benchmark::State& state) {
    const fs::path input = scratch() / "grid.obj";
    const fs::path output = scratch() / "grid-phases.obj";
    std::string error;
    if (!cli::writeFileAtomically(input.string(), gridObj(), &error)) state.SkipWithError(error.c_str());
    std::ostringstream messages;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto mark = Clock::now();
        auto phase = [&](const char* name) {
            const auto now = Clock::now();
            state.counters[name] = std::chrono::duration<double, std::milli>(now - mark).count();
            mark = now;
        };
        cli::FileBytes data;
        if (!cli::readWholeFile(input.string(), &data, &error)) state.SkipWithError(error.c_str());
        phase("1 read");
        cli::Mesh mesh;
        cli::Report r;
        if (!cli::parseObj(data.data(), data.size(), "grid.obj", &mesh, &r))
            state.SkipWithError(r.error.c_str());
        phase("2 parse");
        const sim::MeshDesc desc = cli::toMeshDesc(mesh);
        phase("3 convert");
        cli::HostSession session;
        if (!session.start(benchEnvironment(), messages, &error)) state.SkipWithError(error.c_str());
        sim::addPolyhedron(desc);
        phase("4 add");
        sim::clickToolButton();
        phase("5 activate");
        sim::pickFace(0);
        phase("6 pick");
        sim::clickToolButton();
        phase("7 deactivate");
        const cli::Mesh result = cli::meshFromHost(sim::sceneObjects().back());
        phase("8 read back");
        cli::AtomicFile file;
        if (!file.open(output.string(), &error)) state.SkipWithError(error.c_str());
        cli::Report written;
        cli::writeMesh(result, cli::Format::Obj, output.string(), &file, &written);
        phase("9 write");
        if (!file.commit(&error)) state.SkipWithError(error.c_str());
        phase("10 fsync, rename");
        benchmark::DoNotOptimize(cli::isClosed(result));
        phase("11 closed");
    }
}

// The backup the plug-in saves through tsxObjectSaveAs, alone: the original
// (1M quads) and the mirror's result (2M quads), each written to a host file.
void BM_BackupSave(benchmark::State& state) {
    std::ostringstream messages;
    cli::HostSession session;
    std::string error;
    if (!session.start(benchEnvironment(), messages, &error)) state.SkipWithError(error.c_str());
    const ObjectHandle original = sim::addPolyhedron(cli::toMeshDesc(gridMesh()));
    sim::clickToolButton();
    sim::pickFace(0);
    sim::clickToolButton();
    const ObjectHandle result = sim::sceneObjects().back();
    const ObjectHandle object = state.range(0) == 0 ? original : result;
    const std::string file = (scratch() / "backup.pvob").string();
    for (auto _ : state) {
        fs::remove(file); // the host saves only to a name that is free
        if (!sim::writeObjectFile(file, object)) state.SkipWithError("the backup was not written");
    }
    const size_t bytes = size_t(fs::file_size(file));
    report(state, size_t(sim::faceCount(object)), bytes);
    fs::remove(file);
}

// The same number of bytes written to the same directory by the same calls
// (fopen, one fwrite, fclose), for the file system's share of the backup.
void BM_BackupSizedWrite(benchmark::State& state) {
    const std::string file = (scratch() / "plain.bin").string();
    const std::vector<uint8_t> bytes(size_t(state.range(0)) << 20, 1);
    for (auto _ : state) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            state.SkipWithError("write failed");
        if (f) std::fclose(f);
    }
    report(state, 0, bytes.size());
    fs::remove(file);
}

// Every benchmark here: milliseconds, five runs, their mean, median,
// deviation and best.
void fiveRuns(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ComputeStatistics(
            "best", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ReadObj)->Arg(0)->Arg(1)->Apply(fiveRuns);
BENCHMARK(BM_WriteObj)->Apply(fiveRuns);
BENCHMARK(BM_MirrorInHost)->Iterations(1)->Apply(fiveRuns);
BENCHMARK(BM_MirrorCommand)->Iterations(1)->Apply(fiveRuns);
BENCHMARK(BM_MirrorPhases)->Iterations(1)->Apply(fiveRuns);
BENCHMARK(BM_BackupSave)->Arg(0)->Arg(1)->Apply(fiveRuns);
BENCHMARK(BM_BackupSizedWrite)->Arg(83)->Arg(166)->Apply(fiveRuns);

// The 1M-face box (side 447, about 55 MB) as an OBJ file, written once.
const fs::path& boxFile() {
    static const fs::path path = [] {
        const fs::path file = scratch() / "box.obj";
        std::string text, error;
        cli::Report report;
        cli::writeMesh(bench::boxMesh(447), cli::Format::Obj, file.string(), &text, &report);
        if (!cli::writeFileAtomically(file.string(), text, &error))
            std::fprintf(stderr, "%s\n", error.c_str());
        return file;
    }();
    return path;
}

// The host's description of the 1M-face box, from a copy of the mesh (arg 0)
// and from the mesh itself, whose vertices move over (arg 1).
void BM_ToMeshDesc(benchmark::State& state) {
    const cli::Mesh box = bench::boxMesh(447);
    size_t faces = 0;
    for (auto _ : state) {
        cli::Mesh mesh;
        if (state.range(0) == 1) {
            state.PauseTiming();
            mesh = box;
            state.ResumeTiming();
        }
        const sim::MeshDesc desc = state.range(0) == 1 ? cli::toMeshDesc(std::move(mesh))
                                                       : cli::toMeshDesc(box);
        faces = desc.faces.size();
        benchmark::DoNotOptimize(desc.faces.data());
    }
    report(state, faces, 0);
}

// The 1M-face box's text in another format, parsed from memory: arg 0 OFF,
// 1 text PLY, 2 OBJ read line by line (as on one core: a statement the
// pieces leave to that reader comes first).
void BM_ReadText(benchmark::State& state) {
    const cli::Format formats[3] = {cli::Format::Off, cli::Format::Ply, cli::Format::Obj};
    const cli::Format format = formats[state.range(0)];
    std::string text = state.range(0) == 2 ? "g box\n" : "";
    cli::Report written;
    cli::writeMesh(bench::boxMesh(447), format, "box", &text, &written);
    cli::Mesh mesh;
    for (auto _ : state) {
        cli::Report r;
        if (!cli::parseMesh(text.data(), text.size(), format, "box", &mesh, &r))
            state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(mesh.corners.data());
    }
    report(state, mesh.faceCount(), text.size());
}

BENCHMARK(BM_ReadText)->Arg(0)->Arg(1)->Arg(2)->Apply(fiveRuns);

BENCHMARK(BM_ToMeshDesc)->Arg(0)->Arg(1)->Apply(fiveRuns);

// The summary's checks on the benchmarks' closed box of a million faces: the
// source as the host describes it before the pick (isClosed for the outward
// rule), and the 2M-face mirror of it (isClosed, coincidentFaces and
// closedText, the last line of the summary); the argument is the number of
// threads of the closed check.
const sim::MeshDesc& boxSource() {
    static const sim::MeshDesc desc = cli::toMeshDesc(bench::boxMesh(bench::kBoxSides[2]));
    return desc;
}

const cli::Mesh& boxResult() {
    static const cli::Mesh mesh = [] {
        std::ostringstream messages;
        cli::HostSession session;
        std::string error;
        if (!session.start(benchEnvironment(), messages, &error)) return cli::Mesh{};
        sim::addPolyhedron(boxSource());
        sim::clickToolButton();
        sim::pickFace(0);
        sim::clickToolButton();
        return cli::meshFromHost(sim::sceneObjects().back());
    }();
    return mesh;
}

void BM_IsClosedSource(benchmark::State& state) {
    const sim::MeshDesc& desc = boxSource();
    bool closed = false;
    const unsigned threads = unsigned(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(closed = cli::isClosed(desc, threads));
    if (!closed) state.SkipWithError("the box is not closed");
    report(state, desc.faces.size(), 0);
}

void BM_IsClosedResult(benchmark::State& state) {
    const cli::Mesh& mesh = boxResult();
    bool closed = false;
    const unsigned threads = unsigned(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(closed = cli::isClosed(mesh, threads));
    if (!closed) state.SkipWithError("the mirrored box is not closed");
    report(state, mesh.faceCount(), 0);
}

void BM_CoincidentFaces(benchmark::State& state) {
    const cli::Mesh& mesh = boxResult();
    size_t coincident = 1;
    for (auto _ : state) benchmark::DoNotOptimize(coincident = cli::coincidentFaces(mesh));
    if (coincident != 0) state.SkipWithError("the mirrored box has coincident faces");
    report(state, mesh.faceCount(), 0);
}

void BM_ClosedText(benchmark::State& state) {
    const cli::Mesh& mesh = boxResult();
    std::string text;
    const unsigned threads = unsigned(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(text = cli::closedText(mesh, threads));
    if (text != "closed") state.SkipWithError(("the mirrored box is " + text).c_str());
    report(state, mesh.faceCount(), 0);
}

BENCHMARK(BM_IsClosedSource)->Arg(1)->Arg(2)->Arg(4)->Apply(fiveRuns);
BENCHMARK(BM_IsClosedResult)->Arg(1)->Arg(2)->Arg(4)->Apply(fiveRuns);
BENCHMARK(BM_CoincidentFaces)->Apply(fiveRuns);
BENCHMARK(BM_ClosedText)->Arg(1)->Arg(2)->Arg(4)->Apply(fiveRuns);

// ---- the output's writing, on a chosen number of cores ----

// The calling thread (and the threads it starts) pinned to the first `cores`
// of the cores it may use, as taskset would; restored on destruction.
class PinnedCores {
public:
    explicit PinnedCores(int cores) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &chosen);
                ++taken;
            }
        sched_setaffinity(0, sizeof chosen, &chosen);
        cores_ = taken;
    }
    ~PinnedCores() { sched_setaffinity(0, sizeof saved_, &saved_); }
    int cores() const { return cores_; }

private:
    cpu_set_t saved_;
    int cores_ = 0;
};

// Bytes counted and dropped.
class CountingSink final : public cli::ByteSink {
public:
    void put(const char* data, size_t size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
    }
    size_t bytes = 0;
};

const cli::Format kTextFormats[] = {cli::Format::Obj, cli::Format::Off, cli::Format::Ply};
const char* const kTextFormatNames[] = {"obj", "off", "ply"};

// The text of the mirrored box (2M faces) formatted and handed on in file order, on
// range(1) cores, in the format range(0) (OBJ, OFF, text PLY).
void BM_FormatText(benchmark::State& state) {
    const cli::Mesh& mesh = boxResult();
    const PinnedCores pinned(int(state.range(1)));
    size_t bytes = 0;
    for (auto _ : state) {
        CountingSink sink;
        cli::Report written;
        cli::writeMesh(mesh, kTextFormats[state.range(0)], "grid", &sink, &written);
        bytes = sink.bytes;
    }
    state.SetLabel(std::string(kTextFormatNames[state.range(0)]) + ", " + std::to_string(pinned.cores()) +
                   " cores");
    report(state, mesh.faceCount(), bytes);
}

// The same OBJ through the output file, as the command writes it: over an
// existing file of the same size (in the page cache), flushed to disk and
// renamed into place.
void BM_WriteObjFile(benchmark::State& state) {
    const cli::Mesh& mesh = boxResult();
    const PinnedCores pinned(int(state.range(0)));
    const std::string output = (scratch() / "mirrored.obj").string();
    std::string error;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // the file it replaces, written anew and so cached as after a run before
            cli::AtomicFile old;
            cli::Report written;
            if (!old.open(output, &error)) state.SkipWithError(error.c_str());
            cli::writeMesh(mesh, cli::Format::Obj, "grid", &old, &written);
            if (!old.commit(&error)) state.SkipWithError(error.c_str());
        }
        state.ResumeTiming();
        cli::AtomicFile file;
        cli::Report written;
        if (!file.open(output, &error)) state.SkipWithError(error.c_str());
        cli::writeMesh(mesh, cli::Format::Obj, "grid", &file, &written);
        if (!file.commit(&error)) state.SkipWithError(error.c_str());
    }
    bytes = size_t(fs::file_size(output));
    state.SetLabel(std::to_string(pinned.cores()) + " cores");
    report(state, mesh.faceCount(), bytes);
    fs::remove(output);
}

// The mirrored box (2M faces) read back from the host's records.
void BM_MeshFromHost(benchmark::State& state) {
    std::ostringstream messages;
    cli::HostSession session;
    std::string error;
    if (!session.start(benchEnvironment(), messages, &error)) state.SkipWithError(error.c_str());
    sim::addPolyhedron(boxSource());
    sim::clickToolButton();
    sim::pickFace(0);
    sim::clickToolButton();
    const ObjectHandle result = sim::sceneObjects().back();
    const PinnedCores pinned(int(state.range(0)));
    size_t faces = 0;
    for (auto _ : state) {
        const cli::Mesh mesh = cli::meshFromHost(result);
        faces = mesh.faceCount();
        benchmark::DoNotOptimize(mesh.corners.data());
    }
    state.SetLabel(std::to_string(pinned.cores()) + " cores");
    report(state, faces, 0);
}

BENCHMARK(BM_FormatText)->ArgsProduct({{0, 1, 2}, {1, 4}})->UseRealTime()->Apply(fiveRuns);
BENCHMARK(BM_WriteObjFile)->Arg(1)->Arg(4)->UseRealTime()->Iterations(1)->Apply(fiveRuns);
BENCHMARK(BM_MeshFromHost)->Arg(1)->Arg(4)->UseRealTime()->Apply(fiveRuns);

} // namespace

int main(int argc, char** argv) {
    cli::prepareHeap(); // the heap as the parvilune program has it
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return 0;
}
