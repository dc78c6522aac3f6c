// The search primitives never touch a byte outside the text: texts that end
// right before, or begin right after, an inaccessible page are searched on
// every instruction set path; a stray read faults and ends the test program.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "match/fast/literal_search.h"
#include "match/fast/wild_filter.h"
#include "support/fast_search_reference.h"

namespace {

namespace fast = trawl::fast;

// Two accessible pages between two PROT_NONE pages.
class GuardedBuffer {
public:
    GuardedBuffer() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* base = mmap(nullptr, 4 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(base);
        if (mprotect(base_ + page_, 2 * page_, PROT_READ | PROT_WRITE) != 0) {
            munmap(base_, 4 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) munmap(base_, 4 * page_);
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    bool ok() const { return base_ != nullptr; }
    size_t capacity() const { return 2 * page_; }
    // Copies the text so that it ends at the last accessible byte, or begins at
    // the first, and returns where it now starts.
    uint8_t* Place(const std::vector<uint8_t>& text, bool atEnd) {
        uint8_t* start = atEnd ? base_ + 3 * page_ - text.size() : base_ + page_;
        if (!text.empty()) std::memcpy(start, text.data(), text.size());
        return start;
    }

private:
    size_t page_ = 0;
    uint8_t* base_ = nullptr;
};

// Every size up to 140 puts the text at every alignment to a 32-byte vector
// and gives the kernels from zero to four full vectors plus a partial one;
// the larger sizes run the unrolled loops for many steps. The pattern sits at the very end of the
// text (or is absent), so the search has to go right up to the guard.
TEST(FastGuardPage, LiteralAndWildSearchesStayInsideTheText) {
    trawl_test::SimdPathGuard guard;
    GuardedBuffer buffer;
    ASSERT_TRUE(buffer.ok());
    const trawl_test::FoldTable ansi = trawl_test::AnsiFoldTable();
    std::vector<int64_t> sizes;
    for (int64_t s = 0; s <= 140; ++s) sizes.push_back(s);
    for (int64_t s : {255, 256, 257, 511, 512, 513, 4095, 4096, 4097, 8191, 8192}) sizes.push_back(s);

    for (fast::SimdPath path : trawl_test::AvailableSimdPaths()) {
        SCOPED_TRACE(trawl_test::SimdPathName(path));
        fast::ForceSimdPath(path);
        for (int64_t size : sizes) {
            for (int64_t n : {1, 2, 3, 7, 16, 17, 32, 33, 40}) {
                if (n > size && size > 0) continue;
                std::vector<uint8_t> text(static_cast<size_t>(size), 'a');
                if (n <= size) text[static_cast<size_t>(size - n)] = 'q';
                // One occurrence, the last n bytes of the text; and a pattern
                // that occurs nowhere, so that the scan runs to the end.
                std::vector<uint8_t> present(static_cast<size_t>(n), 'a');
                present[0] = 'q';
                std::vector<uint8_t> absent = present;
                absent[0] = 'z';
                std::vector<uint8_t> wild = present;
                wild[static_cast<size_t>(n / 2)] = '?';
                const int64_t last = n <= size ? size - n : -1;
                for (bool atEnd : {true, false}) {
                    const uint8_t* t = buffer.Place(text, atEnd);
                    for (const uint8_t* fold : {static_cast<const uint8_t*>(nullptr), ansi.data()}) {
                        SCOPED_TRACE(::testing::Message() << "size " << size << " n " << n
                                                          << (atEnd ? " at end" : " at start")
                                                          << (fold ? " folded" : " exact"));
                        fast::LiteralPlan hit, miss;
                        ASSERT_EQ(fast::BuildLiteralPlan(present.data(), static_cast<int32_t>(n), fold, &hit), 1);
                        ASSERT_EQ(fast::BuildLiteralPlan(absent.data(), static_cast<int32_t>(n), fold, &miss), 1);
                        for (int64_t from : {int64_t{0}, size - n - 33, size - n - 1, size - n}) {
                            ASSERT_EQ(fast::FindLiteral(hit, t, size, from), from <= last ? last : -1)
                                << "from " << from;
                            ASSERT_EQ(fast::FindLiteral(miss, t, size, from), -1) << "from " << from;
                        }
                        fast::WildPlan wplan;
                        ASSERT_EQ(fast::BuildWildcardPlan(wild.data(), static_cast<int32_t>(n), fold, &wplan), 1);
                        // A lone '?' matches at the first byte; otherwise the 'q' decides.
                        const int64_t wantWild = n == 1 ? (size > 0 ? 0 : -1) : last;
                        ASSERT_EQ(fast::FindWildCandidate(wplan, t, size, 0), wantWild);
                    }
                }
            }
        }
    }
}

}  // namespace
