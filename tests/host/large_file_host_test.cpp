// Files past the sizes a single view or a 32-bit length can cover, through
// the loaded library: sparse files (no disk used, read at memory speed) with
// markers at the start, just past 2^31 and 2^32, and at the very end. A hit
// holds a 32-bit offset, so a marker past 2^31 - 1 shows in the run's value
// (the item counts as found) rather than in the hit list.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/search.h"
#include "support/temp_files.h"

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace trawl_test {
namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

struct Marker {
    uint64_t offset;
    std::string text;
};

// A sparse file of `size` bytes holding each marker at its offset; false when
// the file system cannot make it.
bool MakeSparseFile(const std::string& path, uint64_t size, const std::vector<Marker>& markers) {
#if defined(_WIN32)
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD ignored = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    for (const Marker& marker : markers) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(marker.offset);
        DWORD written = 0;
        ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
             WriteFile(file, marker.text.data(), static_cast<DWORD>(marker.text.size()), &written, nullptr) &&
             written == marker.text.size();
    }
    CloseHandle(file);
    return ok;
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const Marker& marker : markers)
        ok = ok && pwrite(fd, marker.text.data(), marker.text.size(), static_cast<off_t>(marker.offset)) ==
                       static_cast<ssize_t>(marker.text.size());
    close(fd);
    return ok;
#endif
}

struct Query {
    const char* expression;
    int32_t result;
    std::vector<HitPair> hits;
};

struct LargeFileCase {
    const char* name;
    uint64_t size;
    std::vector<Marker> markers;
    std::vector<Query> queries;
};

const LargeFileCase kCases[] = {
    {"2 GiB, marker in the last bytes",
     2 * kGiB,
     {{0, "m_start"}, {2 * kGiB - 13, "needle_at_end"}},
     {{"needle_at_end", 1, {{static_cast<int32_t>(2 * kGiB - 13), 12}}},
      {"m_start AND needle_at_end", 1, {{0, 6}, {static_cast<int32_t>(2 * kGiB - 13), 12}}}}},
    {"4 GiB and a few bytes, a marker across 2^32",
     4 * kGiB + 16,
     {{4 * kGiB - 4, "m_cross"}, {4 * kGiB + 3, "m_end"}},
     {{"m_cross", 1, {}}, {"m_missing OR m_end", 1, {}}}},
    {"5 GiB, markers at the start, past 2^31, past 2^32 and at the end",
     5 * kGiB,
     {{0, "m_start"}, {2 * kGiB + 1, "m_2g"}, {4 * kGiB + 1, "m_4g"}, {5 * kGiB - 5, "m_end"}},
     {{"m_start AND m_2g AND m_4g AND m_end", 1, {{0, 6}}}, {"m_start AND NOT m_end", 0, {{0, 6}}}}},
};

class LargeFileTest : public ::testing::TestWithParam<LargeFileCase> {};

TEST_P(LargeFileTest, TheWholeFileIsSearched) {
    const LargeFileCase& c = GetParam();
    ScratchDir dir;
    const std::string path = (dir.path() / "large.bin").string();
    if (!MakeSparseFile(path, c.size, c.markers)) GTEST_SKIP() << "no sparse file of " << c.size << " bytes here";
    for (const Query& query : c.queries) {
        SCOPED_TRACE(query.expression);
        const RunOutcome outcome = SearchFile(LoadedEngine(), path, query.expression, SEARCH_OPT_CASE_SENSITIVE);
        EXPECT_EQ(outcome.runStatus, SEARCH_OK);
        EXPECT_EQ(outcome.runResult, query.result);
        EXPECT_EQ(outcome.hits, query.hits);
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFileTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace trawl_test
