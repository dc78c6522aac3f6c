// A file truncated by another thread while the loaded library searches it:
// the run returns with what it could read, and the host goes on. (A mapped
// view would die of SIGBUS on the first page past the new end.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/search.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

constexpr int64_t kFileBytes = 256 << 20;
constexpr int64_t kNeedleEvery = 1 << 20;

// A file with "needle" at the start of every MiB, the rest sparse.
std::string MakeNeedleFile(const ScratchDir& dir) {
    const std::string path = (dir.path() / "shrinking.bin").string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, kFileBytes), 0);
    for (int64_t at = 0; at < kFileBytes; at += kNeedleEvery) EXPECT_EQ(pwrite(fd, "needle", 6, at), 6);
    close(fd);
    return path;
}

TEST(ShrinkingFile, TruncatedDuringTheSearchTheRunReturns) {
    ScratchDir dir;
    for (const int delayMs : {0, 5, 20, 60}) {
        SCOPED_TRACE(delayMs);
        const std::string path = MakeNeedleFile(dir);
        std::thread truncator([&path, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            EXPECT_EQ(truncate(path.c_str(), kNeedleEvery + 3), 0);  // cuts the second needle
        });
        const RunOutcome outcome = SearchFile(LoadedEngine(), path, "needle OR nothing", SEARCH_OPT_CASE_SENSITIVE);
        truncator.join();
        EXPECT_EQ(outcome.runStatus, SEARCH_OK);
        EXPECT_EQ(outcome.runResult, 1);
        // The hits are needles the search could read: in order, one per MiB.
        ASSERT_GE(outcome.hits.size(), 1u);
        for (size_t i = 0; i < outcome.hits.size(); ++i)
            EXPECT_EQ(outcome.hits[i], (HitPair{static_cast<int32_t>(i * kNeedleEvery), 5}));
    }
}

}  // namespace
}  // namespace trawl_test
