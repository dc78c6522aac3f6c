// RunGuardedScan: a fault on a page of the current window (as when the file
// behind a mapped view was truncated) ends the scan instead of the process
// and reports where; any other fault stays the process's.
#include <gtest/gtest.h>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_files.h"
#endif

namespace trawl {
namespace {

struct ReadAll {
    const platform::SearchFile* file;
    unsigned sum = 0;
    bool finished = false;
};

void ReadEveryByte(void* context) {
    auto* scan = static_cast<ReadAll*>(context);
    const volatile uint8_t* bytes = scan->file->view;
    for (size_t i = 0; i < scan->file->viewSize; ++i) scan->sum += bytes[i];
    scan->finished = true;
}

TEST(ScanGuardTest, AReadableWindowIsScannedToTheEnd) {
    static const uint8_t text[] = "abc";
    platform::SearchFile file{};
    file.view = text;
    file.viewSize = 3;
    ReadAll scan{&file};
    uint64_t faultOffset = 7;
    EXPECT_EQ(platform::RunGuardedScan(ReadEveryByte, &scan, &file, &faultOffset), 1);
    EXPECT_TRUE(scan.finished);
    EXPECT_EQ(scan.sum, unsigned{'a' + 'b' + 'c'});
    EXPECT_EQ(faultOffset, 7u);
}

#if defined(_WIN32)
// The window bottom-up and top-down in the address space: on 64-bit Windows
// the top-down one lies above 4 GiB, where the fault address, the window's
// bounds and the resumed instruction pointer need all 64 bits.
TEST(ScanGuardTest, AFaultInTheWindowEndsTheScanAndSaysWhere) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    for (const DWORD placement : {DWORD{0}, DWORD{MEM_TOP_DOWN}}) {
        SCOPED_TRACE(placement == 0 ? "bottom-up" : "top-down");
        auto* block = static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 3 * page, MEM_COMMIT | MEM_RESERVE | placement, PAGE_READWRITE));
        ASSERT_NE(block, nullptr);
#if defined(_WIN64)
        if (placement == MEM_TOP_DOWN) {
            ASSERT_GE(reinterpret_cast<uintptr_t>(block), uintptr_t{1} << 32);
        }
#endif
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(block + 2 * page, page, PAGE_NOACCESS, &old));
        platform::SearchFile file{};
        file.view = block;
        file.viewOffset = uint64_t{5} << 30;  // a window 5 GiB into the file
        file.viewSize = 3 * page;
        for (int round = 0; round < 3; ++round) {  // the guard is armed afresh each time
            ReadAll scan{&file};
            uint64_t faultOffset = 0;
            EXPECT_EQ(platform::RunGuardedScan(ReadEveryByte, &scan, &file, &faultOffset), 0);
            EXPECT_FALSE(scan.finished);
            EXPECT_EQ(faultOffset, (uint64_t{5} << 30) + 2 * page);
        }
        VirtualFree(block, 0, MEM_RELEASE);
    }
}
#else
constexpr uint64_t kPage = 4096;
constexpr size_t kMappedFileBytes = 12 << 20;  // large enough to be mapped

struct TruncatingScan {
    platform::SearchFile* file;
    const char* path;
    uint64_t cutTo;
    int mapped = -1;
    bool finished = false;
    unsigned sum = 0;
};

// Shows the file's first window, cuts the file under it, then reads it all.
void ShowCutAndRead(void* context) {
    auto* scan = static_cast<TruncatingScan*>(context);
    if (!platform::ShowSearchFile(scan->file, 0, 1)) return;
    scan->mapped = scan->file->viewMapped;
    if (truncate(scan->path, static_cast<off_t>(scan->cutTo)) != 0) return;
    const volatile uint8_t* bytes = scan->file->view;
    for (size_t i = 0; i < scan->file->viewSize; ++i) scan->sum += bytes[i];
    scan->finished = true;
}

// Searches a fresh large file that is cut to `cutTo` bytes under the scan.
int SearchWhileCut(const trawl_test::ScratchDir& dir, uint64_t cutTo, TruncatingScan* scan, uint64_t* faultOffset) {
    const std::string path = dir.Write("cut.bin", std::string(kMappedFileBytes, 'x'));
    platform::SearchFile file;
    if (!platform::OpenSearchFile(path.c_str(), &file)) return -1;
    *scan = TruncatingScan{&file, path.c_str(), cutTo};
    const int completed = platform::RunGuardedScan(ShowCutAndRead, scan, &file, faultOffset);
    platform::CloseSearchFile(&file);
    return completed;
}

// The window is mapped, and the first page past the new end ends the scan.
TEST(ScanGuardTest, AFileCutUnderItsMappedWindowEndsTheScanAndSaysWhere) {
    trawl_test::ScratchDir dir;
    for (const uint64_t cutTo : {uint64_t{0}, uint64_t{100}, uint64_t{kPage}, uint64_t{(1 << 20) + 5}}) {
        SCOPED_TRACE(cutTo);
        for (int round = 0; round < 2; ++round) {  // the guard is armed afresh each time
            TruncatingScan scan{};
            uint64_t faultOffset = 0;
            EXPECT_EQ(SearchWhileCut(dir, cutTo, &scan, &faultOffset), 0);
            EXPECT_EQ(scan.mapped, 1);
            EXPECT_FALSE(scan.finished);
            EXPECT_EQ(faultOffset, (cutTo + kPage - 1) / kPage * kPage);
        }
    }
}

// A bus error that is not the scan's: a page of a mapping outside any scan.
[[noreturn]] void TouchACutMapping(const trawl_test::ScratchDir& dir) {
    const std::string path = dir.Write("other.bin", std::string(3 * kPage, 'y'));
    platform::SearchFile file;
    if (!platform::OpenSearchFile(path.c_str(), &file)) _exit(10);
    void* mapped = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, static_cast<int>(file.file) - 1, 0);
    if (mapped == MAP_FAILED || truncate(path.c_str(), 0) != 0) _exit(11);
    std::filesystem::remove_all(dir.path());  // the mapping outlives its file
    (void)*static_cast<const volatile uint8_t*>(mapped);
    _exit(12);  // not reached: the read raises SIGBUS
}

void ExitThree(int) { _exit(3); }

[[noreturn]] void ExitRemoving(const trawl_test::ScratchDir& dir, int code) {
    std::filesystem::remove_all(dir.path());
    _exit(code);
}

// Each in a process of its own, so the guard's handler is installed there
// after the handler (or default) the test sets.
class ScanGuardDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With `before` as the SIGBUS handler: a search whose file is cut under its
// mapped window (which installs the guard's handler), then a bus error
// outside any scan.
[[noreturn]] void GuardThenFaultOutsideTheScan(void (*before)(int)) {
    trawl_test::ScratchDir dir;
    signal(SIGBUS, before);
    TruncatingScan scan{};
    uint64_t faultOffset = 0;
    if (SearchWhileCut(dir, 100, &scan, &faultOffset) != 0) ExitRemoving(dir, 9);
    TouchACutMapping(dir);
}

TEST_F(ScanGuardDeathTest, AnotherBusErrorGoesToTheHandlerThatWasThere) {
    EXPECT_EXIT(GuardThenFaultOutsideTheScan(ExitThree), ::testing::ExitedWithCode(3), "");
}

TEST_F(ScanGuardDeathTest, AnotherBusErrorTakesTheDefaultAction) {
    EXPECT_EXIT(GuardThenFaultOutsideTheScan(SIG_DFL), ::testing::KilledBySignal(SIGBUS), "");
}

// A thread that blocks SIGBUS: its windows are read, since a blocked bus
// error from a fault would end the process.
TEST(ScanGuardTest, AThreadThatBlocksBusErrorsHasItsWindowsRead) {
    trawl_test::ScratchDir dir;
    sigset_t bus, before;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &bus, &before), 0);
    TruncatingScan scan{};
    uint64_t faultOffset = 0;
    const int completed = SearchWhileCut(dir, 100, &scan, &faultOffset);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(scan.mapped, 0);
    EXPECT_TRUE(scan.finished);
}

// A host that replaces the handler later: windows are read, not mapped, so
// cutting the file cannot fault.
TEST_F(ScanGuardDeathTest, AfterTheHostReplacesTheHandlerWindowsAreRead) {
    EXPECT_EXIT(
        {
            trawl_test::ScratchDir dir;
            TruncatingScan scan{};
            uint64_t faultOffset = 0;
            if (SearchWhileCut(dir, 100, &scan, &faultOffset) != 0 || scan.mapped != 1) ExitRemoving(dir, 9);
            signal(SIGBUS, ExitThree);
            const int completed = SearchWhileCut(dir, 100, &scan, &faultOffset);
            ExitRemoving(dir, completed == 1 && scan.mapped == 0 && scan.finished ? 0 : 8);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace trawl
