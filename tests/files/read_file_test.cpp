// Whole-file reads of the input: regular files of every size (a large one read
// in stretches side by side), files whose size says nothing (/proc), a FIFO
// whose bytes come in bits, and the errors.
#include "files.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Bytes that differ from place to place, so that a stretch in the wrong place shows.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return s;
}

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadWholeFile, RegularFilesOfEverySize) {
    const testsupport::ScratchDir dir("read");
    // empty, small, one more than a read's usual room, and large enough for
    // the stretches (on more than one core) with a size no thread count divides
    for (size_t size : {size_t(0), size_t(1), size_t(65537), (size_t(9) << 20) + 7}) {
        SCOPED_TRACE(size);
        const std::string path = dir.string() + "/f" + std::to_string(size);
        const std::string bytes = pattern(size);
        put(path, bytes);
        cli::FileBytes data;
        std::string error;
        ASSERT_TRUE(cli::readWholeFile(path, &data, &error)) << error;
        ASSERT_EQ(data.size(), size);
        EXPECT_TRUE(std::string_view(data.data(), data.size()) == bytes);
        EXPECT_EQ(data.data()[size], '\0');
    }
}

TEST(ReadWholeFile, AFileWhoseSizeSaysNothingIsReadToItsEnd) {
    // /proc files are regular and of size 0, yet hold text
    cli::FileBytes data;
    std::string error;
    ASSERT_TRUE(cli::readWholeFile("/proc/self/status", &data, &error)) << error;
    const std::string_view text(data.data(), data.size());
    EXPECT_EQ(text.rfind("Name:", 0), 0u);
    EXPECT_NE(text.find("\nPid:"), std::string_view::npos);
}

TEST(ReadWholeFile, AFifoIsReadAsItsBytesCome) {
    const testsupport::ScratchDir dir("read");
    const std::string path = dir.string() + "/fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string bytes = pattern(size_t(3) << 20);
    std::thread writer([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t k = ::write(fd, bytes.data() + at, std::min<size_t>(bytes.size() - at, 10000));
            if (k <= 0) break;
            at += size_t(k);
        }
        ::close(fd);
    });
    cli::FileBytes data;
    std::string error;
    const bool read = cli::readWholeFile(path, &data, &error);
    writer.join();
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(data.size(), bytes.size());
    EXPECT_TRUE(std::string_view(data.data(), data.size()) == bytes);
}

TEST(ReadWholeFile, ErrorsNameThePath) {
    const testsupport::ScratchDir dir("read");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {dir.string() + "/missing", "cannot open '" + dir.string() + "/missing': No such file or directory"},
        {dir.string(), "cannot read '" + dir.string() + "': Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        cli::FileBytes data;
        std::string error;
        EXPECT_FALSE(cli::readWholeFile(c.path, &data, &error));
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
