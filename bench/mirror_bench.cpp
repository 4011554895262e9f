// One complete mirror through the simulated host on closed quad meshes (a cube
// cut into n x n quads per side), with the time per face; and the welding rule
// read literally, at the smaller sizes, for comparison.
#include "mirror_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// n for about 1k, 10k, 100k and 1M faces (6 n^2).
constexpr int kSides[] = {13, 41, 129, 408};

int64_t faceCountOf(int n) { return 6 * static_cast<int64_t>(n) * n; }

void setFaceCounters(benchmark::State& state, int n) {
    const double faces = static_cast<double>(faceCountOf(n));
    state.counters["faces"] = faces;
    state.counters["per_face"] = benchmark::Counter(faces, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

// The source in the scene with its first face selected, as a pick leaves it.
ObjectHandle prepareSource(int n, bool backups) {
    mirrortest::loadModule();
    if (!backups) {
        // both backup directories on an unmapped drive: the save writes nothing
        pluginState.prefs.TempDirectory[0] = 'Q';
        sim::setSystemTempPath("Q:\\Temp\\");
    }
    return sim::addPolyhedron(mirrortest::gridCube(n));
}

void pickFirstFace(ObjectHandle source) {
    sim::select(source);
    sim::selectFaces(source, {0});
}

// The created object and its history entry go, outside the timing.
void discardResult(ObjectHandle source) {
    const ObjectHandle created = sim::currentSelection();
    if (created != source && created != 0) tsxSobjDelete(created);
    historyClear();
}

void mirrorOnce(benchmark::State& state, bool backups) {
    const int n = static_cast<int>(state.range(0));
    const ObjectHandle source = prepareSource(n, backups);
    for (auto _ : state) {
        state.PauseTiming();
        pickFirstFace(source);
        state.ResumeTiming();
        mirrorSelectedFace();
        state.PauseTiming();
        if (sim::currentSelection() == source) state.SkipWithError("the mirror created nothing");
        discardResult(source);
        state.ResumeTiming();
    }
    setFaceCounters(state, n);
    sim::reset();
}

// The whole operation: plane, assembly, hand-over, commit with its backup file.
void BM_MirrorWithBackup(benchmark::State& state) { mirrorOnce(state, true); }

// The same without the history's backup file (its directory names nothing).
void BM_MirrorEngine(benchmark::State& state) { mirrorOnce(state, false); }

// The welding rule as written: every reused vertex searched in the earlier copies.
void BM_LiteralRule(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const ObjectHandle source = prepareSource(n, false);
    pickFirstFace(source);
    MirrorJob job;
    if (!computeMirrorPlane(&job)) {
        state.SkipWithError("no plane");
        return;
    }
    for (auto _ : state) {
        mirrortest::OracleResult result = mirrortest::literalMirror(
            job.faces, job.faceCount, job.pickedFaceIndex, job.worldVertices, job.vertexCount,
            job.vertexSlotCount, job.plane);
        benchmark::DoNotOptimize(result.vertices.data());
    }
    tsxFree(job.worldVertices);
    tsxFree(job.selectedFaces);
    setFaceCounters(state, n);
    sim::reset();
}

void sides(benchmark::internal::Benchmark* b) {
    for (int n : kSides) b->Arg(n);
}

BENCHMARK(BM_MirrorEngine)->Apply(sides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MirrorWithBackup)->Apply(sides)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiteralRule)->Arg(kSides[0])->Arg(kSides[1])->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
