// The host allocator: failure switches, refusals, live accounting and frees of
// anything that is not a live block.
#include "meshes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Drives the host's allocator through tsxCalloc, tsxFaceAlloc, tsxFree and tsxFaceDelete, then
// reads the outcome from the sim counters: allocation calls, live blocks and allocator errors.
// That state is global to the process, so the fixture resets it on both sides of each test, and
// blocks a test leaves unfreed are dropped by the reset. Bad frees are observed as a rising error
// count, not as a crash. Several tests depend on the order of their calls, because a freed address
// may be handed out again.
class Allocator : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

// Makes `n` allocation calls alternating tsxCalloc and tsxFaceAlloc; which of
// them answered 0 (1-based).
std::vector<int> failingCalls(int n) {
    std::vector<int> failed;
    for (int i = 1; i <= n; ++i) {
        // Odd calls take a plain block and even calls a face record, so a switch that counted each
        // kind separately would fail the wrong call. The results are not freed here; the fixture's
        // reset drops them.
        void* p = (i % 2) ? tsxCalloc(4, 16) : static_cast<void*>(tsxFaceAlloc());
        if (!p) failed.push_back(i);
    }
    return failed;
}

TEST_F(Allocator, KthCallFromNowFailsOnceWhateverTheKind) {
    for (int k : {1, 2, 3, 6}) {
        SCOPED_TRACE(k);
        sim::reset();
        tsxFree(tsxCalloc(1, 1)); // calls before the switch do not shift it
        sim::failAllocation(uint64_t(k));
        // For k = 3 the third call, a tsxCalloc, answers 0 and calls 4 to 6 succeed again, giving
        // {3}. The values 2 and 6 land on tsxFaceAlloc instead. The braces make a list holding k,
        // not k zeros.
        EXPECT_EQ(failingCalls(6), std::vector<int>{k});
    }
}

TEST_F(Allocator, FailFromKthCallFailsThatAndEveryLaterCall) {
    sim::failAllocationsFrom(3);
    EXPECT_EQ(failingCalls(5), (std::vector<int>{3, 4, 5}));
    sim::failAllocationsFrom(0);
    EXPECT_TRUE(failingCalls(2).empty());
}

TEST_F(Allocator, ZeroDisablesTheSwitch) {
    sim::failAllocation(2);
    sim::failAllocation(0);
    EXPECT_TRUE(failingCalls(4).empty());
}

TEST_F(Allocator, CountsEveryAllocationCallIncludingRefusedOnes) {
    tsxCalloc(1, 8);
    tsxCalloc(-1, 8);
    tsxFaceAlloc();
    // Two calls that succeed and one refused for its negative count make 3.
    EXPECT_EQ(sim::allocationCount(), 3u);
    sim::reset();
    EXPECT_EQ(sim::allocationCount(), 0u);
}

TEST_F(Allocator, RefusesNegativeAndOversizedRequests) {
    // The products are chosen to look harmless in 32 bits: 0x10000 * 0x10000 and 4 * 0x40000000
    // are both 2^32, which wraps to 0, and INT32_MAX squared wraps to 1. Likewise -2 * -2 is a
    // plausible 4, so the signs have to be checked before multiplying.
    struct Case {
        const char* name;
        int32_t count, size;
    } cases[] = {
        {"negative count", -1, 4},
        {"negative size", 4, -1},
        {"both negative", -2, -2},
        {"product beyond 32 bits", 0x10000, 0x10000},
        {"largest int32 squared", INT32_MAX, INT32_MAX},
        {"four gigabytes", 4, 0x40000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tsxCalloc(c.count, c.size), nullptr);
    }
    EXPECT_EQ(sim::liveBlocks(), 0u);
}

TEST_F(Allocator, ZeroSizeRequestsGiveDistinctLiveBlocks) {
    void* a = tsxCalloc(0, 16);
    void* b = tsxCalloc(16, 0);
    void* c = tsxCalloc(0, 0);
    ASSERT_TRUE(a && b && c);
    // A shared address for empty blocks would collapse the set below 3, and the second free of it
    // would count as an error.
    EXPECT_EQ(std::set<void*>({a, b, c}).size(), 3u);
    EXPECT_EQ(sim::liveBlocks(), 3u);
    tsxFree(a);
    tsxFree(b);
    tsxFree(c);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    EXPECT_EQ(sim::allocatorErrors(), 0u);
}

TEST_F(Allocator, ReusedBlocksAreZeroFilled) {
    for (int size : {8, 64, 300, 70000}) {
        SCOPED_TRACE(size);
        auto* first = static_cast<unsigned char*>(tsxCalloc(1, size));
        ASSERT_NE(first, nullptr);
        // Non-zero bytes are left behind on purpose: if the next request gets the same memory,
        // anything not cleared shows up as 0xAB. The second request swaps count and size but asks
        // for the same number of bytes.
        std::memset(first, 0xAB, size_t(size));
        tsxFree(first);
        auto* again = static_cast<unsigned char*>(tsxCalloc(size, 1));
        ASSERT_NE(again, nullptr);
        for (int i = 0; i < size; ++i) ASSERT_EQ(again[i], 0) << "byte " << i;
        tsxFree(again);
    }
}

TEST_F(Allocator, LiveCountFollowsBlocksAndFaceRecordsAndResetClearsIt) {
    void* block = tsxCalloc(3, 4);
    PolyFace* face = tsxFaceAlloc();
    void* big = tsxCalloc(1, 1 << 20);
    EXPECT_EQ(sim::liveBlocks(), 3u);
    EXPECT_TRUE(sim::ownsBlock(block) && sim::ownsBlock(face) && sim::ownsBlock(big));
    tsxFree(block);
    EXPECT_EQ(sim::liveBlocks(), 2u);
    EXPECT_FALSE(sim::ownsBlock(block));
    sim::addPolyhedron(fixtures::unitCube()); // the host's own records count too
    // Only a lower bound is checked, because the number of records behind a polyhedron is the
    // host's own affair.
    EXPECT_GT(sim::liveBlocks(), 2u);
    sim::reset();
    EXPECT_EQ(sim::liveBlocks(), 0u);
}

TEST_F(Allocator, FreesOfAnythingButALiveBlockAreCountedNotFatal) {
    int onStack = 0;
    void* heap = std::malloc(64);
    auto* block = static_cast<char*>(tsxCalloc(1, 64));
    PolyFace* face = tsxFaceAlloc();
    auto* freed = tsxCalloc(1, 32);
    tsxFree(freed); // last: no later block may take its place
    struct Case {
        const char* name;
        // A plain function pointer holds every release call; the captureless lambda converts to it
        // and adapts tsxFaceDelete, which takes a PolyFace pointer.
        void (*release)(void*);
        void* pointer;
    } cases[] = {
        {"stack object", tsxFree, &onStack},
        {"heap block of the system", tsxFree, heap},
        {"inside a live block", tsxFree, block + 16},
        {"double free", tsxFree, freed},
        {"face delete of a plain block", [](void* p) { tsxFaceDelete(static_cast<PolyFace*>(p)); }, block},
    };
    size_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.release(c.pointer);
        // Each row must add exactly one error, so the count runs from 1 to 5 and a row that counts
        // twice or not at all is named by the trace.
        EXPECT_EQ(sim::allocatorErrors(), ++errors);
    }
    EXPECT_EQ(sim::liveBlocks(), 2u); // block and face untouched
    // Null is accepted by both release calls and leaves the error count where the table left it.
    tsxFree(nullptr);
    tsxFaceDelete(nullptr);
    EXPECT_EQ(sim::allocatorErrors(), errors);
    tsxFree(block);
    tsxFaceDelete(face);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    // The host refused this block above, so it still belongs to the system heap and is released
    // there.
    std::free(heap);
}

TEST_F(Allocator, BlocksFromBeforeAResetAreNoLongerTheHosts) {
    void* old = tsxCalloc(2, 8);
    PolyFace* oldFace = tsxFaceAlloc();
    sim::reset();
    EXPECT_FALSE(sim::ownsBlock(old));
    // The stale pointers are released before anything new is allocated; later, a fresh block could
    // sit at the same address and the free would hit it.
    tsxFree(old);
    tsxFaceDelete(oldFace);
    EXPECT_EQ(sim::allocatorErrors(), 2u);
    void* fresh = tsxCalloc(2, 8); // the memory serves the new run
    EXPECT_TRUE(sim::ownsBlock(fresh));
    EXPECT_EQ(sim::liveBlocks(), 1u);
}

TEST_F(Allocator, FaceRecordsAreZeroFilledAndDeleteReleasesTheirCorners) {
    PolyFace* face = tsxFaceAlloc();
    ASSERT_NE(face, nullptr);
    const PolyFace zero{};
    EXPECT_EQ(std::memcmp(face, &zero, sizeof zero), 0);
    face->cornerCount = 3;
    face->corners = static_cast<FaceCorner*>(tsxCalloc(3, sizeof(FaceCorner)));
    EXPECT_EQ(sim::liveBlocks(), 2u);
    // One call takes the live count from 2 to 0. Freeing the corners separately as well would be a
    // double free.
    tsxFaceDelete(face);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    EXPECT_EQ(sim::allocatorErrors(), 0u);
}

TEST_F(Allocator, ManyBlocksOfMixedSizesComeBackCleanly) {
    std::vector<void*> blocks;
    // The byte counts run from 1 to 97 * 13 = 1261, and as 97 and 13 share no factor, the pairs
    // repeat only after 1261 blocks.
    for (int i = 0; i < 20000; ++i) blocks.push_back(tsxCalloc(1 + i % 97, 1 + i % 13));
    std::set<void*> distinct(blocks.begin(), blocks.end());
    // Repeated nulls or overlapping hand-outs would shrink the set.
    EXPECT_EQ(distinct.size(), blocks.size());
    EXPECT_EQ(sim::liveBlocks(), blocks.size());
    for (void* p : blocks) tsxFree(p);
    EXPECT_EQ(sim::liveBlocks(), 0u);
    EXPECT_EQ(sim::allocatorErrors(), 0u);
}

// With the page warmer faulting chunks in beside the allocator, blocks over
// many fresh chunks still come zero-filled and keep what is written into them.
TEST_F(Allocator, BlocksKeepTheirBytesWhileThePagesAreWarmed) {
    sim::setWarmPages(true);
    constexpr size_t kBlocks = 1000000; // 72 MB of one size class: into its chunks of 32 MiB and more
    std::vector<uint64_t*> blocks(kBlocks);
    size_t dirty = 0;
    for (size_t i = 0; i < kBlocks; ++i) {
        blocks[i] = static_cast<uint64_t*>(tsxCalloc(8, 8));
        ASSERT_NE(blocks[i], nullptr);
        // The words are checked before being written, and tallied rather than asserted one by one.
        for (int k = 0; k < 8; ++k) dirty += blocks[i][k] != 0;
        // Every word in the run gets its own value (block 5 holds 40 to 47), so two blocks sharing
        // memory, or a page cleared late, cannot pass the second sweep.
        for (int k = 0; k < 8; ++k) blocks[i][k] = i * 8 + size_t(k);
    }
    sim::setWarmPages(false);
    EXPECT_EQ(dirty, 0u);
    size_t changed = 0;
    for (size_t i = 0; i < kBlocks; ++i)
        for (int k = 0; k < 8; ++k) changed += blocks[i][k] != i * 8 + size_t(k);
    EXPECT_EQ(changed, 0u);
    for (uint64_t* p : blocks) tsxFree(p);
    EXPECT_EQ(sim::liveBlocks(), 0u);
}

} // namespace
