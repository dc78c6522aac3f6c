// The searched file's windows: from any offset, at least what a scan needs,
// a window that cannot be had tried smaller, and nothing past the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "support/temp_files.h"

namespace trawl {
namespace {

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

class SearchFileTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetSearchWindowSize(0);
        platform::fault::Reset();
    }
    trawl_test::ScratchDir dir_;
};

// Windows at offsets across the file show its bytes from there, at least
// `minimum` of them unless the file ends, starting at or before the offset.
TEST_F(SearchFileTest, WindowsShowTheFileFromAnyOffset) {
    const std::string text = Pattern(3 << 20);
    const std::string path = dir_.Write("f.bin", text);
    platform::SetSearchWindowSize(1 << 20);
    platform::SearchFile file;
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    EXPECT_EQ(file.size, text.size());
    const uint64_t offsets[] = {0, 1, 65535, 65536, (1 << 20) - 3, 2u << 20, text.size() - 10, text.size() - 1};
    for (const uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(platform::ShowSearchFile(&file, offset, 600), 1);
        ASSERT_LE(file.viewOffset, offset);
        const uint64_t end = file.viewOffset + file.viewSize;
        EXPECT_GE(end, std::min<uint64_t>(offset + 600, text.size()));
        EXPECT_LE(end, text.size());
        EXPECT_EQ(std::memcmp(file.view, text.data() + file.viewOffset, file.viewSize), 0);
    }
    EXPECT_EQ(platform::ShowSearchFile(&file, text.size(), 1), 0);
    platform::CloseSearchFile(&file);
}

#if defined(_WIN32)
// A view the address space has no room for is tried at half the size.
TEST_F(SearchFileTest, AViewThatCannotBeMappedIsTriedSmaller) {
    const std::string text = Pattern(3 << 20);
    const std::string path = dir_.Write("f.bin", text);
    platform::SetSearchWindowSize(2 << 20);
    platform::SearchFile file;
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    platform::fault::FailNth(platform::fault::Call::MapView, 1);
    ASSERT_EQ(platform::ShowSearchFile(&file, 0, 100), 1);
    EXPECT_EQ(file.viewSize, 1u << 20);
    EXPECT_EQ(std::memcmp(file.view, text.data(), file.viewSize), 0);
    platform::CloseSearchFile(&file);
}
#endif

#if !defined(_WIN32)
struct WindowWalk {
    platform::SearchFile* file;
    const std::string* text;
    int mapped = 0;
    int read = 0;
};

// Shows windows along the file; the third cannot be mapped and is read, the
// next, inside it, is mapped again.
void WalkWindows(void* context) {
    auto* walk = static_cast<WindowWalk*>(context);
    const uint64_t size = walk->text->size();
    const uint64_t offsets[] = {0, 5 << 20, (9 << 20) + 77, (9 << 20) + 100, 13 << 20, size - 10};
    for (size_t i = 0; i < sizeof offsets / sizeof offsets[0]; ++i) {
        SCOPED_TRACE(offsets[i]);
        if (i == 2) platform::fault::FailNth(platform::fault::Call::MapView, 1);
        ASSERT_EQ(platform::ShowSearchFile(walk->file, offsets[i], 600), 1);
        ASSERT_LE(walk->file->viewOffset, offsets[i]);
        EXPECT_GE(walk->file->viewOffset + walk->file->viewSize, std::min<uint64_t>(offsets[i] + 600, size));
        EXPECT_EQ(std::memcmp(walk->file->view, walk->text->data() + walk->file->viewOffset, walk->file->viewSize), 0);
        (walk->file->viewMapped != 0 ? walk->mapped : walk->read) += 1;
    }
}

// Inside a guarded scan a large file's windows are mapped; a window that
// cannot be mapped is read, and mapped and read windows follow each other
// with the file's bytes (a read window keeps nothing of a mapped one).
TEST_F(SearchFileTest, MappedAndReadWindowsFollowEachOther) {
    const std::string text = Pattern(20 << 20);
    const std::string path = dir_.Write("f.bin", text);
    platform::SearchFile file;
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    // Every window maps fast, whatever the machine's load: only the failed
    // mapping may send a window to be read.
    const uint64_t fast = 0;
    platform::fault::ScriptMappingTimes(&fast, 1);
    WindowWalk walk{&file, &text};
    uint64_t faultOffset = 0;
    EXPECT_EQ(platform::RunGuardedScan(WalkWindows, &walk, &file, &faultOffset), 1);
    EXPECT_EQ(walk.read, 1);
    EXPECT_EQ(walk.mapped, 5);
    platform::CloseSearchFile(&file);
}

struct TimedWalk {
    platform::SearchFile* file;
    const std::string* text;
    std::string kinds;  // per window: 'M' mapped, 'R' read
};

// Shows windows 3 MiB apart along the file, each one mapped afresh.
void WalkEvery3MiB(void* context) {
    auto* walk = static_cast<TimedWalk*>(context);
    for (uint64_t offset = 0; offset < walk->text->size(); offset += 3 << 20) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(platform::ShowSearchFile(walk->file, offset, 600), 1);
        EXPECT_EQ(std::memcmp(walk->file->view, walk->text->data() + walk->file->viewOffset, walk->file->viewSize), 0);
        walk->kinds += walk->file->viewMapped != 0 ? 'M' : 'R';
    }
}

// The kinds of `file`'s windows 3 MiB apart, walked in a guarded scan that
// must run to its end.
std::string KindsEvery3MiB(platform::SearchFile* file, const std::string& text) {
    TimedWalk walk{file, &text, {}};
    uint64_t faultOffset = 0;
    EXPECT_EQ(platform::RunGuardedScan(WalkEvery3MiB, &walk, file, &faultOffset), 1);
    return walk.kinds;
}

// The file is read from then on once the windows mapped so far (two at least)
// took over 40 us per MiB on average; a slow window among fast ones is not
// enough, nor is a slow first window alone.
TEST_F(SearchFileTest, AFileWhoseWindowsMapSlowlyIsReadFromThenOn) {
    const std::string text = Pattern(20 << 20);
    const std::string path = dir_.Write("f.bin", text);
    struct Case {
        std::vector<uint64_t> nanosPerMiB;  // each window's mapping time, the last repeated
        const char* kinds;
    };
    const Case cases[] = {
        {{0}, "MMMMMMM"},
        {{39000}, "MMMMMMM"},              // just under the limit
        {{45000}, "MMRRRRR"},              // just over it, judged after two windows
        {{60000, 0}, "MMMMMMM"},           // one slow window, averaged with a fast one
        {{0, 0, 0, 300000}, "MMMMRRR"},    // slow later on: it outweighs the fast ones, and is read from then on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        SCOPED_TRACE(c.nanosPerMiB.front());
        platform::fault::ScriptMappingTimes(c.nanosPerMiB.data(), static_cast<int>(c.nanosPerMiB.size()));
        platform::SearchFile file;
        ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
        EXPECT_EQ(KindsEvery3MiB(&file, text), c.kinds);
        platform::CloseSearchFile(&file);
    }
}

// A file asked to be read is read from its first window on, however fast its
// windows would map.
TEST_F(SearchFileTest, AFileAskedToBeReadIsNeverMapped) {
    const std::string text = Pattern(20 << 20);
    const std::string path = dir_.Write("f.bin", text);
    const uint64_t fast = 0;
    platform::fault::ScriptMappingTimes(&fast, 1);
    platform::SearchFile file;
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    platform::ReadRatherThanMap(&file);
    EXPECT_EQ(KindsEvery3MiB(&file, text), "RRRRRRR");
    platform::CloseSearchFile(&file);
}

// The threads of a search in ranges, each a twin of the file with windows of
// its one shared view, judge its mapping together as well: once the windows
// map slowly, every twin reads, the one that judged and those opened later.
TEST_F(SearchFileTest, TwinsOfASharedViewReadAFileWhoseWindowsMapSlowly) {
    const std::string text = Pattern(20 << 20);
    const std::string path = dir_.Write("f.bin", text);
    const uint64_t slow = 45000;
    platform::fault::ScriptMappingTimes(&slow, 1);
    platform::SearchFile file;
    ASSERT_EQ(platform::OpenSearchFile(path.c_str(), &file), 1);
    platform::ShareViews(file);
    ASSERT_NE(file.wholeView, nullptr);
    for (const char* kinds : {"MMRRRRR", "RRRRRRR"}) {
        platform::SearchFile twin;
        ASSERT_EQ(platform::ShareSearchFile(file, &twin), 1);
        EXPECT_EQ(KindsEvery3MiB(&twin, text), kinds);
        platform::CloseSearchFile(&twin);
    }
    platform::CloseSearchFile(&file);
}
#endif

}  // namespace
}  // namespace trawl
