// The session as every front end drives it: errors as values with their
// kind, file and line; a mesh opened from bytes as from its file; the plain
// path giving the bytes of the default one; the dialog's labels as its
// template has them.
#include "command_rig.h"
#include "session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char* const kCube = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                          "f 1 4 8 5\nf 6 7 3 2\nf 5 6 2 1\nf 4 3 7 8\nf 1 2 3 4\nf 8 7 6 5\n";

class SessionTest : public fixtures::CommandTest {
protected:
    SessionTest() : CommandTest("session") {}
    cli::SessionSetup setup(bool plain = false) const {
        cli::SessionSetup s;
        s.env = env;
        s.plain = plain;
        return s;
    }
};

TEST_F(SessionTest, ErrorsAreValuesWithTheirKindFileAndLine) {
    struct Case {
        const char* name;
        std::string text;
        int64_t face; // picked after a good open
        cli::ErrorKind kind;
        size_t line;
        const char* words;
    };
    const Case cases[] = {
        {"a bad vertex on line 3", "v 0 0 0\nv 1 0 0\nv 1 x 0\nf 1 2 3\n", 0, cli::ErrorKind::Input, 3,
         "bad number"},
        {"no faces", "v 0 0 0\nv 1 0 0\n", 0, cli::ErrorKind::NothingCreated, 0, "no faces to pick"},
        {"a face that does not exist", kCube, 6, cli::ErrorKind::NothingCreated, 0, "face 6 does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = file("in.obj", c.text);
        cli::Session session(setup());
        std::istringstream none;
        cli::Outcome outcome = session.open(input, cli::Format::Unknown, none);
        if (outcome.ok()) {
            cli::PickRequest request;
            request.face = c.face;
            request.text = "face " + std::to_string(c.face);
            cli::PickSummary picked;
            outcome = session.pick(request, &picked);
        }
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error->kind, c.kind);
        EXPECT_EQ(outcome.error->line, c.line) << outcome.error->text;
        EXPECT_NE(outcome.error->text.find(c.words), std::string::npos) << outcome.error->text;
        if (c.line) {
            EXPECT_EQ(outcome.error->file, input);
        }
        session.close();
        sim::reset();
    }
    EXPECT_EQ(cli::exitCodeFor(cli::ErrorKind::Usage), cli::kExitUsage);
    EXPECT_EQ(cli::exitCodeFor(cli::ErrorKind::Output), cli::kExitOutput);
    EXPECT_EQ(cli::exitCodeFor(cli::ErrorKind::Plugin), cli::kExitPlugin);
}

// The result's bytes of one pick: opened from the file or from its bytes,
// on the plain path or the default one.
TEST_F(SessionTest, BytesOrPathPlainOrNotTheResultIsTheSame) {
    const std::string input = file("cube.obj", kCube);
    struct Way {
        const char* name;
        bool fromBytes, plain, toFile;
    };
    const Way ways[] = {{"path", false, false, false},
                        {"bytes", true, false, false},
                        {"plain", false, true, false},
                        {"written whole to a file", false, true, true}};
    std::string first;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        cli::Session session(setup(w.plain));
        std::istringstream none;
        const cli::Outcome opened = w.fromBytes ? session.openBytes(kCube, "cube.obj", cli::Format::Unknown)
                                                : session.open(input, cli::Format::Unknown, none);
        ASSERT_TRUE(opened.ok()) << opened.error->text;
        EXPECT_EQ(session.opened().faces, 6u);
        cli::PickRequest request;
        request.face = 1;
        request.text = "face 1";
        cli::PickSummary picked;
        ASSERT_TRUE(session.pick(request, &picked).ok());
        EXPECT_EQ(picked.label, "pick 1 (face 1)");
        EXPECT_EQ(picked.createdFaces, 10u);
        std::optional<size_t> selected;
        ASSERT_TRUE(session.finish(&selected).ok());
        cli::WriteSummary wrote;
        std::string bytes;
        if (w.toFile) {
            ASSERT_TRUE(session.write(path("out.obj"), cli::Format::Obj, false, true, &wrote).ok());
            std::ifstream in(path("out.obj"), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            bytes = s.str();
            EXPECT_EQ(wrote.closed, "closed");
        } else {
            ASSERT_TRUE(session.writeBytes(cli::Format::Obj, "out.obj", false, &bytes, &wrote).ok());
        }
        EXPECT_EQ(wrote.faces, 10u);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first);
        session.close();
        sim::reset();
    }
    EXPECT_FALSE(first.empty());
}

// A pick after the tool was switched off, or a step after a failed one,
// answers with the error that stopped it instead of working on a dead object.
TEST_F(SessionTest, StepsAfterTheEndAreRefused) {
    const std::string input = file("cube.obj", kCube);
    cli::Session session(setup());
    std::istringstream none;
    ASSERT_TRUE(session.open(input, cli::Format::Unknown, none).ok());
    cli::PickRequest request;
    request.face = 1;
    request.text = "face 1";
    cli::PickSummary picked;
    ASSERT_TRUE(session.pick(request, &picked).ok());
    std::optional<size_t> selected;
    ASSERT_TRUE(session.finish(&selected).ok());
    EXPECT_FALSE(session.pick(request, &picked).ok());
    cli::FaceDescription face;
    EXPECT_TRUE(session.describeFace(0, &face).ok()); // the result can still be looked at
    EXPECT_FALSE(session.describeFace(10, &face).ok());
    session.close();
    EXPECT_FALSE(sim::toolIsActive());
}

TEST(SessionLabels, TheDialogsLabelsComeFromItsTemplate) {
    const cli::OptionsLabels labels = cli::Session::optionsLabels();
    EXPECT_EQ(labels.selected, "New Points Selected.");
    EXPECT_EQ(labels.erase, "Delete First Object.");
    EXPECT_EQ(labels.directory, "Directory for saving original object.");
    EXPECT_EQ(labels.revert, "Revert to Original");
    EXPECT_EQ(labels.ok, "OK");
}

} // namespace
