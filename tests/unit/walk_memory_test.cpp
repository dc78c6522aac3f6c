// Allocation failures in the tree walk: every allocation of a small walk,
// failed in turn, ends the walk with TRAWL_ERR_NO_MEMORY or gives complete
// results, a file whose results could not be had being an entry with
// TRAWL_ERR_NO_MEMORY; never a crash, and nothing kept (LeakSanitizer checks
// the native build at exit).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/heap.h"
#include "support/temp_files.h"
#include "trawl_walk.h"

namespace trawl {
namespace {

namespace fs = std::filesystem;

struct Disarm {
    ~Disarm() { platform::fault::Reset(); }
};

struct Outcome {
    int32_t code;
    int32_t value;
    uint64_t hits;
    bool operator==(const Outcome& other) const {
        return code == other.code && value == other.value && hits == other.hits;
    }
};

struct Collected {
    std::mutex lock;
    std::multimap<std::string, Outcome> entries;
};

int Collect(void* context, const trawl_walk_entry* entry) {
    auto* collected = static_cast<Collected*>(context);
    Outcome outcome{entry->code, entry->result != nullptr ? entry->result->value : -1,
                    entry->result != nullptr ? entry->result->hit_count : 0};
    std::lock_guard<std::mutex> hold(collected->lock);
    collected->entries.emplace(entry->name, outcome);
    return 0;
}

struct Case {
    const char* label;
    int32_t threads;
    uint32_t flags;
    bool twoExpressions;  // ORed, so the walk renumbers and keeps their hits itself
};

// A walk with everything it keeps books on: a repository's ignore file, a
// glob, nested directories, names longer than a string keeps in place.
class WalkMemory : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path tree = scratch_.path() / "tree";
        fs::create_directories(tree / ".git");
        fs::create_directories(tree / "subdirectory" / "deeper");
        scratch_.Write("tree/.gitignore", "*.log\n");
        scratch_.Write("tree/first-of-the-files.txt", "kmalloc and vmalloc\n");
        scratch_.Write("tree/ignored-by-the-repository.log", "kmalloc\n");
        scratch_.Write("tree/left-out-by-the-glob.tmp", "kmalloc\n");
        scratch_.Write("tree/subdirectory/without-the-words.txt", "nothing\n");
        scratch_.Write("tree/subdirectory/deeper/twice-over.txt", "kmalloc kmalloc\n");
        root_ = tree.string();
    }

    // The walk's outcome, or the code of the call that failed.
    int32_t Walk(const Case& test, Collected* collected) {
        trawl_expression* second = nullptr;
        trawl_walk_options options;
        trawl_walk_options_init(&options);
        options.threads = test.threads;
        options.flags = test.flags;
        const char* globs[] = {"!*.tmp"};
        options.globs = globs;
        options.glob_count = 1;
        if (test.twoExpressions) {
            second = vmalloc_;
            options.more_expressions = &second;
            options.more_expression_count = 1;
        }
        trawl_walk* walk = nullptr;
        trawl_error error{};
        int32_t code = trawl_walk_new(kmalloc_, &options, &walk, &error);
        if (code != TRAWL_OK) {
            EXPECT_EQ(walk, nullptr);
            return code;
        }
        const char* paths[] = {root_.c_str()};
        code = trawl_walk_run(walk, paths, 1, Collect, collected, nullptr, &error);
        trawl_walk_free(walk);
        return code;
    }

    static void SetUpTestSuite() {
        ASSERT_EQ(trawl_compile("kmalloc", nullptr, &kmalloc_, nullptr), TRAWL_OK);
        ASSERT_EQ(trawl_compile("vmalloc", nullptr, &vmalloc_, nullptr), TRAWL_OK);
    }
    static void TearDownTestSuite() {
        trawl_expression_free(kmalloc_);
        trawl_expression_free(vmalloc_);
    }

    static trawl_expression* kmalloc_;
    static trawl_expression* vmalloc_;
    trawl_test::ScratchDir scratch_;
    std::string root_;
};

trawl_expression* WalkMemory::kmalloc_ = nullptr;
trawl_expression* WalkMemory::vmalloc_ = nullptr;

TEST_F(WalkMemory, EveryAllocationFailureEndsInNoMemoryOrCompleteResults) {
    Disarm disarm;
    const Case cases[] = {
        {"one worker", 1, 0, false},
        {"three workers in path order", 3, TRAWL_WALK_SORT_PATH, false},
        {"two workers, two expressions", 2, 0, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        Collected unfailed;
        ASSERT_EQ(Walk(test, &unfailed), TRAWL_OK);
        // The glob and the ignore file leave two files out.
        ASSERT_EQ(unfailed.entries.size(), 3u);
        std::map<std::string, Outcome> expected(unfailed.entries.begin(), unfailed.entries.end());
        int failing = 1;
        int walkFailures = 0;
        for (;; ++failing) {
            ASSERT_LE(failing, 5000) << "the walk never got all its memory";
            SCOPED_TRACE("allocation " + std::to_string(failing));
            platform::fault::Reset();
            platform::fault::FailNth(platform::fault::Call::Allocate, failing);
            Collected collected;
            const int32_t code = Walk(test, &collected);
            const bool failed = platform::fault::CallsMade(platform::fault::Call::Allocate) >= failing;
            platform::fault::Reset();
            if (!failed) {
                // No allocation was refused: the whole answer.
                ASSERT_EQ(code, TRAWL_OK);
                const std::map<std::string, Outcome> got(collected.entries.begin(), collected.entries.end());
                EXPECT_TRUE(got == expected);
                break;
            }
            ASSERT_TRUE(code == TRAWL_OK || code == TRAWL_ERR_NO_MEMORY) << code;
            walkFailures += code == TRAWL_ERR_NO_MEMORY;
            // Whatever was delivered is right or says there was no memory;
            // no file comes twice, and a walk that succeeded missed none.
            for (const auto& [name, outcome] : collected.entries) {
                EXPECT_EQ(collected.entries.count(name), 1u) << name;
                if (outcome.code == TRAWL_ERR_NO_MEMORY) continue;
                const auto known = expected.find(name);
                ASSERT_NE(known, expected.end()) << name << " code " << outcome.code;
                EXPECT_EQ(outcome, known->second) << name;
            }
            if (code == TRAWL_OK) {
                for (const auto& [name, outcome] : expected)
                    EXPECT_EQ(collected.entries.count(name), 1u) << name << " is missing";
            }
        }
        // The walk's own bookkeeping was refused memory, not only its files.
        EXPECT_GT(walkFailures, 0);
        EXPECT_GT(failing, 10);
    }
}

// A worker the system will not start leaves its part to the workers that
// did, or to the calling thread when none did: complete results either way.
TEST_F(WalkMemory, WorkersTheSystemRefusesLeaveTheWalkComplete) {
    Disarm disarm;
    Collected unfailed;
    ASSERT_EQ(Walk({"unfailed", 3, 0, false}, &unfailed), TRAWL_OK);
    const std::map<std::string, Outcome> expected(unfailed.entries.begin(), unfailed.entries.end());
    ASSERT_EQ(expected.size(), 3u);
    struct Refusal {
        int32_t threads;
        int refusedStart;  // the walk asks for no worker after it
    };
    for (const Refusal refusal : {Refusal{1, 1}, Refusal{3, 1}, Refusal{3, 2}}) {
        SCOPED_TRACE(std::to_string(refusal.threads) + " threads, start " + std::to_string(refusal.refusedStart));
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::StartThread, refusal.refusedStart);
        Collected collected;
        EXPECT_EQ(Walk({"refused", refusal.threads, TRAWL_WALK_SORT_PATH, false}, &collected), TRAWL_OK);
        EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::StartThread), refusal.refusedStart)
            << "no start after the refused one";
        platform::fault::Reset();
        EXPECT_EQ(collected.entries.size(), expected.size());
        const std::map<std::string, Outcome> got(collected.entries.begin(), collected.entries.end());
        EXPECT_TRUE(got == expected);
    }
}

// A block the heap refuses comes from the reserve and is noted by the
// thread's watch; once every such block is back, the reserve starts over.
TEST(HeapReserve, ServesRefusedBlocksAndStartsOverWhenAllAreBack) {
    Disarm disarm;
    std::atomic<bool> failed{false}, stop{false};
    void* first = nullptr;
    {
        platform::HeapWatch watch(&failed, &stop);
        platform::fault::FailNth(platform::fault::Call::Allocate, 1);
        first = platform::AllocateOrReserve(100);
        platform::fault::FailNth(platform::fault::Call::Allocate, 1);
        void* second = platform::AllocateOrReserve(100);
        ASSERT_TRUE(platform::InReserve(first));
        ASSERT_TRUE(platform::InReserve(second));
        EXPECT_NE(first, second);
        EXPECT_TRUE(failed.load());
        EXPECT_TRUE(stop.load());
        void* fromHeap = platform::AllocateOrReserve(100);
        EXPECT_FALSE(platform::InReserve(fromHeap));
        platform::ReleaseOrReserve(fromHeap);
        platform::ReleaseOrReserve(first);
        platform::fault::FailNth(platform::fault::Call::Allocate, 1);
        void* third = platform::AllocateOrReserve(100);
        EXPECT_NE(third, first) << "a block still out keeps the reserve from starting over";
        platform::ReleaseOrReserve(second);
        platform::ReleaseOrReserve(third);
    }
    // Outside every watch a refusal is served and nobody is told.
    failed = false;
    platform::fault::FailNth(platform::fault::Call::Allocate, 1);
    void* again = platform::AllocateOrReserve(100);
    EXPECT_EQ(again, first);
    EXPECT_FALSE(failed.load());
    platform::ReleaseOrReserve(again);
}

}  // namespace
}  // namespace trawl
