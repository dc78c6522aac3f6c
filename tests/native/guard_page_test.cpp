// No finder reads outside the text: the text ends right before a page that
// cannot be read, as a mapped file whose size is a multiple of the page size
// does, or begins right after one. Matches and near-matches sit on the very
// last or the very first bytes, where the whole-word test looks beyond them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/run_state.h"
#include "match/fast/literal_search.h"
#include "match/prepare.h"
#include "support/match_items.h"
#include "support/match_reference.h"

namespace trawl {
namespace {

using namespace trawl_test;

// Three pages, the first and the last inaccessible; the text is placed in
// the middle one, against either guard.
class GuardedPage {
public:
    GuardedPage() : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* block = mmap(nullptr, 3 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return;
        block_ = static_cast<uint8_t*>(block);
        if (mprotect(block_, size_, PROT_NONE) != 0 || mprotect(block_ + 2 * size_, size_, PROT_NONE) != 0) {
            munmap(block_, 3 * size_);
            block_ = nullptr;
        }
    }
    ~GuardedPage() {
        if (block_ != nullptr) munmap(block_, 3 * size_);
    }
    bool ok() const { return block_ != nullptr; }
    size_t size() const { return size_; }

    // The whole page, `filler` bytes and then `tail`, ending at the guard
    // after it; returns the page's start.
    const uint8_t* PlaceAtEnd(const std::string& tail, char filler) {
        uint8_t* page = block_ + size_;
        std::memset(page, filler, size_);
        std::memcpy(page + size_ - tail.size(), tail.data(), tail.size());
        return page;
    }

    // The whole page, `head` and then `filler` bytes, beginning at the guard
    // before it; returns the page's start.
    const uint8_t* PlaceAtStart(const std::string& head, char filler) {
        uint8_t* page = block_ + size_;
        std::memset(page, filler, size_);
        std::memcpy(page, head.data(), head.size());
        return page;
    }

private:
    size_t size_;
    uint8_t* block_ = nullptr;
};

MatchFlags Flags(bool caseSensitive, bool wholeWords) {
    MatchFlags flags;
    flags.caseSensitive = caseSensitive;
    flags.wholeWords = wholeWords;
    return flags;
}

struct GuardCase {
    ItemShape shape;
    std::string bytes;  // at the end of the text, and then at its start
    bool byteTerms = false;
    bool utf16 = false;
};

TEST(GuardPageTest, NoFinderReadsPastTheLastByte) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    const std::vector<GuardCase> cases = {
        {MakePlainItem("a"), "xa"},
        {MakePlainItem("a"), "xb"},
        {MakePlainItem("a"), "ax"},
        {MakePlainItem("ab"), "xab"},
        {MakePlainItem("ab"), "abx"},
        {MakePlainItem("ab"), "xxa"},
        {MakePlainItem("abcb"), "abcbcb"},
        {MakePlainItem("abcb"), "xxbcb"},
        {MakePlainItem("aab"), "aaaa"},
        {MakePlainItem("ab"), "xab", true},
        {MakePlainItem("\x01"), "\x02\x01", true},
        {MakePlainItem(std::string("a\0b\0", 4)), std::string("xa\0b\0", 5), false, true},
        {MakePlainItem(std::string("a\0b\0", 4)), std::string("xa\0b", 4), false, true},
        {MakeWildItem("a?"), "xa"},
        {MakeWildItem("a?"), "abx"},
        {MakeWildItem("a?c"), "abc"},
        {MakeWildItem("?"), "ab"},
        {MakeEscapedItem("a\"?\""), "a?"},
        {MakeEscapedItem("a\"?\"?"), "xa?"},
        {MakeEscapedItem("?\"?\""), "b?"},
        {MakeStarItem({"a", "b"}), "a-b"},
        {MakeStarItem({"a", "bc"}), "a-b"},
        {MakeStarItem({"a", "", "b?"}), "ab"},
        {MakeStarItem({"ab", "\"?\"x"}), "ab?x"},
        {MakeStarItem({"ab", "\"?\"x"}), "ab?"},
        {MakeStarItem({"", "ab"}), "xab"},
        {MakeStarItem({"ab", ""}), "x ab"},
        {MakeStarItem({""}), "ab"},
    };
    std::set<MatchProc> procsRun;
    // The reference finders, then the fast twins on every vector path this CPU runs.
    const std::pair<bool, fast::SimdPath> modes[] = {{false, fast::SimdPath::Auto},
                                                     {true, fast::SimdPath::Scalar},
                                                     {true, fast::SimdPath::Sse2},
                                                     {true, fast::SimdPath::Avx2}};
    for (const auto& [fastPaths, path] : modes) {
        if (!fast::ForceSimdPath(path)) continue;
        SetFastPathsEnabled(fastPaths);
        for (const GuardCase& c : cases) {
            for (int variant = 0; variant < 4; ++variant) {
                MatchFlags flags = Flags(variant & 1, variant & 2);
                if (c.byteTerms || c.utf16) flags = Flags(true, false);
                flags.byteTerms = c.byteTerms;
                flags.utf16Text = c.utf16;
                ItemRun run(c.shape, flags);
                // The case's bytes against the guard after the text and
                // against the one before it, as the whole page (filled on the
                // other side) and alone.
                for (const bool atEnd : {true, false}) {
                    for (const bool wholePage : {true, false}) {
                        const char filler = wholePage ? 'x' : 'a';
                        const uint8_t* pageStart =
                            atEnd ? page.PlaceAtEnd(c.bytes, filler) : page.PlaceAtStart(c.bytes, filler);
                        const size_t size = wholePage ? page.size() : c.bytes.size();
                        const uint8_t* text = atEnd ? pageStart + page.size() - size : pageStart;
                        const MatchOutcome outcome = run.Run(text, static_cast<uint32_t>(size));
                        const reference::Hits expected = reference::Find(c.shape, flags, runState.tables.foldTable,
                                                                         text, static_cast<int64_t>(size));
                        ASSERT_EQ(outcome.hits, expected) << Describe(c.shape, flags) << " bytes '"
                                                          << Printable(c.bytes) << "'" << (atEnd ? " at the end" : " at the start");
                        procsRun.insert(run.item().matchProc);
                    }
                }
            }
        }
    }
    SetFastPathsEnabled(true);
    fast::ForceSimdPath(fast::SimdPath::Auto);
    EXPECT_EQ(procsRun.size(), 11u + 4u);  // every MatchProc kind and every fast twin met the guard page
}

}  // namespace
}  // namespace trawl
