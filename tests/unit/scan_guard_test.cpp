// RunGuardedScan: on Win32 a fault on a page of the current window (as when
// the file behind a mapped view was truncated) ends the scan instead of the
// process and reports where; elsewhere the scan runs unguarded to its end.
#include <gtest/gtest.h>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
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
#endif

}  // namespace
}  // namespace trawl
