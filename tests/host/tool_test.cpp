// The tool button, forced clicks, the mouse tool's pick flow and event
// callbacks, driven by a stand-in plug-in.
#include "meshes.h"

#include <gtest/gtest.h>

namespace {

// A stand-in plug-in that logs what the host calls.
struct Plugin {
    std::vector<std::string> log;
    // An answer of 1 lets the tool become active; the button test also tries 0 and 2.
    int32_t leftClickAnswer = 1;
    int32_t filterAnswer = 1;
    // Makes deactivate force a click on its own tool, to test a click that arrives while another
    // is still being handled.
    bool deactivateForcesClick = false;
    int32_t lastFilterCode = -1;
    // Starts at -1, as do the code above and the answer below, so that a test can tell a callback
    // that did not run from one that was passed 0.
    int32_t lastFlags = -1;
    int32_t freeHandAnswer = -1;
    // Read inside the click callback, to show that the faces are already selected before the
    // callback returns.
    std::vector<int32_t> selectedDuringClick;
} plugin;

// The tests use this number plus one as an id that the host does not know.
constexpr int32_t kToolId = 17;

int32_t TSXCALL getData(void*, int32_t id) {
    plugin.log.push_back("getData " + std::to_string(id));
    return 0;
}
int32_t TSXCALL onLeftClick() {
    plugin.log.push_back("onLeftClick");
    return plugin.leftClickAnswer;
}
int32_t TSXCALL deactivate() {
    plugin.log.push_back("deactivate");
    if (plugin.deactivateForcesClick)
        plugin.log.push_back("forced " + std::to_string(tsxForceLeftClick(kToolId)));
    // Differs from the 1 of onLeftClick and the 3 of onRightClick, so the value a click returns
    // tells which callback answered it.
    return 5;
}
int32_t TSXCALL onRightClick() {
    plugin.log.push_back("onRightClick");
    return 3;
}
int32_t TSXCALL filter(int32_t, int32_t code) {
    plugin.lastFilterCode = code;
    return plugin.filterAnswer;
}
int32_t TSXCALL click(int32_t a, int32_t b, int32_t c, int32_t flags) {
    plugin.lastFlags = flags;
    // Passes on what the host gave it, as this is the call that turns the pending pick into a face
    // selection. The selection is read on the next line, so the order matters.
    plugin.freeHandAnswer = tsxMtoolFreeHandSelection(a, b, c, flags, 4);
    plugin.selectedDuringClick = sim::selectedFaces(tsxGetCurrentSelection());
    return 1;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override { freshHost(); }
    void TearDown() override { sim::reset(); }

    // A host as new with the stand-in plug-in attached and registered.
    static void freshHost() {
        sim::reset();
        // Cleared before the registration and not after it, since registering already calls
        // getData and the tests expect to find that entry.
        plugin = Plugin();
        sim::attachPlugin({getData, onLeftClick, deactivate, onRightClick});
        char info[100];
        sim::registerTool(kToolId, info);
    }
};

TEST_F(Tool, RegistrationHandsTheIdToGetData) {
    EXPECT_EQ(plugin.log, std::vector<std::string>{"getData 17"});
}

TEST_F(Tool, ButtonActivatesOnAnAnswerOfOneAndDeactivatesNext) {
    struct Case {
        const char* name;
        // Just 1 counts as consent. The case with 2 guards against treating every nonzero answer
        // as a yes.
        int32_t answer;
        bool active;
    } cases[] = {{"accepted", 1, true}, {"refused", 0, false}, {"odd answer", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshHost();
        plugin.leftClickAnswer = c.answer;
        EXPECT_EQ(sim::clickToolButton(), c.answer);
        EXPECT_EQ(sim::toolIsActive(), c.active);
        // The second click shows the state from outside: an active tool gets deactivate, while an
        // inactive one gets onLeftClick again, with the same refusing answer.
        sim::clickToolButton();
        EXPECT_EQ(plugin.log.back(), c.active ? "deactivate" : "onLeftClick");
        EXPECT_FALSE(sim::toolIsActive());
    }
}

TEST_F(Tool, ForcedClickActsAsTheUsersClickForTheRegisteredToolOnly) {
    EXPECT_EQ(tsxForceLeftClick(kToolId + 1), 0);
    // The one entry is still the registration, so the click for the unknown id did not reach the
    // plug-in.
    EXPECT_EQ(plugin.log.size(), 1u);
    EXPECT_EQ(tsxForceLeftClick(kToolId), 1);
    EXPECT_TRUE(sim::toolIsActive());
    EXPECT_EQ(tsxForceLeftClick(kToolId), 5); // deactivate's answer
    EXPECT_FALSE(sim::toolIsActive());
    EXPECT_EQ(plugin.log, (std::vector<std::string>{"getData 17", "onLeftClick", "deactivate"}));
    EXPECT_EQ(sim::rightClickToolButton(), 3);
}

TEST_F(Tool, ClickForcedInsideADeactivationIsRefused) {
    plugin.deactivateForcesClick = true;
    sim::clickToolButton();
    // The first click activated the tool, so this one runs deactivate, which forces a further
    // click. That inner click gets 0, while the outer one still returns deactivate's 5.
    EXPECT_EQ(sim::clickToolButton(), 5);
    EXPECT_EQ(plugin.log.back(), "forced 0");
    EXPECT_FALSE(sim::toolIsActive());
}

TEST_F(Tool, PickRunsFilterThenClickWhichSelectsTheFaces) {
    ObjectHandle cube = sim::addPolyhedron(fixtures::unitCube());
    EXPECT_EQ(sim::pickFace(1), 0); // no mouse tool yet
    EXPECT_EQ(tsxMtoolInstall(kToolId, filter, click), 1);
    EXPECT_TRUE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::mouseToolId(), kToolId);

    // The cube has faces 0 to 5, so 42 and -1 are dropped without spoiling the pick, and face 1
    // alone is selected.
    EXPECT_EQ(sim::pickFaces({1, 42, -1}), 1);
    EXPECT_NE(plugin.lastFilterCode & 0xFFFF, 11);
    EXPECT_TRUE(plugin.lastFlags & 2);
    EXPECT_NE(plugin.freeHandAnswer, 0);
    EXPECT_EQ(plugin.selectedDuringClick, std::vector<int32_t>{1}); // out of range ignored
    EXPECT_EQ(sim::selectedFaces(cube), std::vector<int32_t>{1});
    // the pick is gone once handled
    EXPECT_EQ(tsxMtoolFreeHandSelection(0, 0, 0, 2, 4), 0);
}

TEST_F(Tool, PickThatSelectsNothingIsNotConfirmed) {
    struct Case {
        const char* name;
        std::vector<int32_t> faces;
        bool polyhedronSelected;
    } cases[] = {
        {"only faces out of range", {6, 100}, true},
        {"no faces", {}, true},
        {"selection not a polyhedron", {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        sim::addPolyhedron(fixtures::unitCube());
        // The added object becomes the selection, so the pick no longer meets the cube even though
        // face 0 exists there.
        if (!c.polyhedronSelected) sim::addObject(5);
        tsxMtoolInstall(kToolId, filter, click);
        // Set back in every round, so that a 0 afterwards proves the click ran and was refused,
        // and is not left over from the case before.
        plugin.freeHandAnswer = -1;
        sim::pickFaces(c.faces);
        EXPECT_EQ(plugin.freeHandAnswer, 0);
    }
}

TEST_F(Tool, FilterThatDeclinesKeepsTheClickFromRunning) {
    sim::addPolyhedron(fixtures::unitCube());
    tsxMtoolInstall(kToolId, filter, click);
    plugin.filterAnswer = 0;
    EXPECT_EQ(sim::pickFace(0), 0);
    // Still the starting value, so the click callback did not run.
    EXPECT_EQ(plugin.lastFlags, -1);
    EXPECT_EQ(sim::callFilter(0, 11), 0);
    // callClick goes straight to the click callback, so the declining filter has no say here.
    EXPECT_EQ(sim::callClick(0, 0, 0, 0), 1);
    EXPECT_EQ(plugin.lastFlags, 0);
}

TEST_F(Tool, RemoveNeedsTheInstalledId) {
    tsxMtoolInstall(kToolId, filter, click);
    EXPECT_EQ(tsxMtoolRemove(kToolId + 1), 0);
    EXPECT_TRUE(sim::mouseToolInstalled());
    EXPECT_EQ(tsxMtoolRemove(kToolId), 1);
    EXPECT_FALSE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::callFilter(0, 1), 0);
}

std::vector<std::string> events;
void TSXCALL endsItself(int32_t code, int32_t* data);
void TSXCALL second(int32_t code, int32_t* data) {
    events.push_back("second " + std::to_string(code) + " " + std::to_string(data[0]));
}
// Removes both itself and second during the event. As second is registered after it, the host must
// not call it any more in this round.
void TSXCALL endsItself(int32_t code, int32_t* data) {
    events.push_back("endsItself " + std::to_string(code) + " " + std::to_string(data[0]));
    tsxRegisterEventCallback(3, endsItself, 0);
    tsxRegisterEventCallback(3, second, 0);
}

TEST_F(Tool, EventCallbacksMayUnregisterWhileCalled) {
    events.clear();
    EXPECT_EQ(tsxRegisterEventCallback(3, endsItself, 1), 1);
    // Registering again answers 1 as well but adds nothing, which is why the count below is 2 and
    // not 3.
    EXPECT_EQ(tsxRegisterEventCallback(3, endsItself, 1), 1);
    EXPECT_EQ(tsxRegisterEventCallback(3, second, 1), 1);
    EXPECT_EQ(sim::eventCallbackCount(3), 2u);
    // Event 4 has no callbacks; those registered for event 3 must not hear of it.
    sim::sendEvent(4, 2);
    EXPECT_TRUE(events.empty());
    sim::sendEvent(3, 2);
    EXPECT_EQ(events, std::vector<std::string>{"endsItself 3 2"});
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
    EXPECT_EQ(tsxRegisterEventCallback(3, second, 0), 0);
}

TEST_F(Tool, ResetForgetsToolStateButKeepsThePlugin) {
    sim::clickToolButton();
    tsxMtoolInstall(kToolId, filter, click);
    tsxRegisterEventCallback(3, second, 1);
    sim::reset();
    EXPECT_FALSE(sim::toolIsActive());
    EXPECT_FALSE(sim::mouseToolInstalled());
    EXPECT_EQ(sim::eventCallbackCount(3), 0u);
    EXPECT_EQ(tsxForceLeftClick(kToolId), 0); // no tool registered any more
    char info[100];
    // Registering is enough to make the button work again. The callbacks attached in freshHost
    // outlast a reset, while the tool's registration does not.
    sim::registerTool(kToolId, info);
    EXPECT_EQ(sim::clickToolButton(), 1);
}

} // namespace
