// The call record and the message record.
#include "meshes.h"

#include <gtest/gtest.h>

namespace {

// The reset before each test makes the first object's handle 1, which the expected strings below
// spell out. The reset afterwards keeps recording from staying switched on for the next test.
class Record : public ::testing::Test {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override { sim::reset(); }
};

// Empty because the test needs just a non-null pointer for the record to show as cb. It is still
// registered when the cube is deleted, so it has to be harmless if the host calls it.
void TSXCALL noteDeletion(ObjectHandle, int32_t*) {}

TEST_F(Record, EachCallIsOneLineInTheDocumentedForm) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    sim::recordCalls(true);
    int32_t buffer[1];
    tsxPolyhGetSelectedFaces(cube, nullptr);
    // A buffer is written as p and a null one as 0, so the expected text does not depend on
    // addresses that change from run to run.
    tsxPolyhGetSelectedFaces(cube, buffer);
    tsxRegisterNotifyCallback(cube, noteDeletion, 1);
    tsxRegisterNotifyCallback(cube, nullptr, 0);
    // The path goes into the line exactly as passed: inner quotes and backslashes are not escaped,
    // so a recorded line cannot be split reliably at its quotes.
    tsxObjectSaveAs(cube, "Z:\\dir\\x \"y\".cob");
    tsxCalloc(-3, 4);
    tsxFree(nullptr);
    tsxGetCurrentSelection();
    tsxSobjDelete(cube); // the host's own releases are not recorded
    EXPECT_EQ(sim::calls(), (std::vector<std::string>{
                                "tsxPolyhGetSelectedFaces(1, 0)",
                                "tsxPolyhGetSelectedFaces(1, p)",
                                "tsxRegisterNotifyCallback(1, cb, 1)",
                                "tsxRegisterNotifyCallback(1, 0, 0)",
                                "tsxObjectSaveAs(1, \"Z:\\dir\\x \"y\".cob\")",
                                "tsxCalloc(-3, 4)",
                                "tsxFree(0)",
                                "tsxGetCurrentSelection()",
                                "tsxSobjDelete(1)",
                            }));
}

TEST_F(Record, NothingIsRecordedWhenOffAndResetTurnsItOff) {
    tsxSceneRefresh();
    EXPECT_TRUE(sim::calls().empty());
    sim::recordCalls(true);
    EXPECT_TRUE(sim::detail::recording());
    // logCall takes a finished line, which lets calls outside the tsx functions join the same
    // list. With the refresh after it, that makes two entries.
    sim::detail::logCall("MessageBoxA(0, \"x\", 0, 0)");
    tsxSceneRefresh();
    EXPECT_EQ(sim::calls().size(), 2u);
    sim::clearCalls();
    EXPECT_TRUE(sim::calls().empty());
    // Recording is still on at this point, so it is the reset that turns it off.
    sim::reset();
    EXPECT_FALSE(sim::detail::recording());
    tsxSceneRefresh();
    EXPECT_TRUE(sim::calls().empty());
}

TEST_F(Record, MessagesAreKeptAndPassedToTheSink) {
    std::vector<std::string> sunk;
    sim::setMessageSink([&](const sim::MessageRecord& m) { sunk.push_back(m.text); });
    sim::MessageRecord box;
    box.text = "Only one face.";
    box.hasCaption = true;
    box.caption = "Error";
    // One call does both jobs: it stores the record for messages() and hands it to the sink.
    sim::detail::recordMessage(box);
    ASSERT_EQ(sim::messages().size(), 1u);
    EXPECT_EQ(sim::messages()[0].caption, "Error");
    EXPECT_EQ(sunk, std::vector<std::string>{"Only one face."});
    sim::clearMessages();
    EXPECT_TRUE(sim::messages().empty());
    // The sink holds a reference to the local sunk, so it has to be removed before that vector
    // goes out of scope.
    sim::setMessageSink(nullptr);
}

} // namespace
