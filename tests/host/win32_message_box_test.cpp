// MessageBoxA: each box goes to the host's message record and answers IDOK.
#include "sim_host.h"
#include "win32_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks that MessageBoxA answers IDOK and leaves its text, caption, owner and flags in
// sim::messages(), with a matching line in sim::calls().
HWND const kOwner = reinterpret_cast<HWND>(uintptr_t(0x5150));

TEST(Win32MessageBox, EveryBoxIsRecordedAndAnswersOk) {
    sim::reset();
    sim::recordCalls(true);
    EXPECT_EQ(MessageBoxA(nullptr, "Select a polyhedron first.", nullptr, MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(kOwner, "Only one face.", "Error", MB_ICONERROR), IDOK);
    const auto boxes = sim::messages();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Select a polyhedron first.");
    // A null caption is reported through hasCaption, so the caption text is not compared for this
    // box.
    EXPECT_FALSE(boxes[0].hasCaption);
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].flags, MB_OK);
    EXPECT_TRUE(boxes[1].hasCaption);
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_EQ(boxes[1].owner, kOwner);
    EXPECT_EQ(boxes[1].flags, MB_ICONERROR);
    // Handles and flags print in decimal and null as 0: MB_ICONERROR, 0x10, becomes 16.
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                                "MessageBoxA(0, \"Select a polyhedron first.\", 0, 0)",
                                "MessageBoxA(20816, \"Only one face.\", \"Error\", 16)",
                            }));
    sim::recordCalls(false);
}

} // namespace
