// The tree search of the search API (trawl_walk.h), as a program linked
// against the library calls it: what it takes in and leaves out, results
// equal to trawl_search_file's, the order asked for, errors as entries, and
// stopping from the callback and from another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "support/process_threads.h"
#include "support/real_archives.h"
#include "support/temp_files.h"
#include "trawl_walk.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
// The walk names what it finds with this separator, so expected names must be built with it too.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// What one entry said, copied out of the callback.
struct Seen {
    int32_t code = TRAWL_OK;
    std::string message;
    // Set when the entry came with a result. It tells a file searched without success from a path
    // that could not be searched, as both have the value 0.
    bool searched = false;
    int32_t value = 0;
    // The count that the result states, kept apart from `hits`, which holds the hits actually
    // handed over.
    uint64_t hitCount = 0;
    std::vector<std::pair<uint64_t, uint64_t>> hits;
    // Runs parallel to `hits`: items[i] is the item of hits[i].
    std::vector<uint32_t> items;
};

// Gathers what a walk delivers. `On` is the callback and gets the collector as its context; it may
// run on several workers at once, so it changes the members under the lock. The tests read them
// without it, after the walk has returned.
struct Collector {
    std::mutex lock;
    std::vector<std::string> order;  // names, as delivered
    // Keyed by name, so a file delivered twice shows once here but twice in `order`.
    std::map<std::string, Seen> seen;
    // The threads that the callback ran on; a sorted walk must leave a single one here.
    std::set<std::thread::id> threads;
    int stopAfter = -1;  // entries before the callback asks to stop

    // Static, so that it fits the library's plain function pointer. It returns 1 to stop the walk
    // and 0 to go on.
    static int On(void* context, const trawl_walk_entry* entry) {
        auto* self = static_cast<Collector*>(context);
        Seen seen;
        seen.code = entry->code;
        if (entry->error != nullptr) seen.message = entry->error->message;
        // An entry for a path that could not be searched has no result, and `searched` then stays
        // false.
        if (entry->result != nullptr) {
            seen.searched = true;
            seen.value = entry->result->value;
            seen.hitCount = entry->result->hit_count;
        }
        for (uint64_t i = 0; i < entry->hit_count; ++i) {
            seen.hits.emplace_back(entry->hits[i].offset, entry->hits[i].length);
            seen.items.push_back(entry->hits[i].item);
        }
        // Taken after the entry has been copied, so that workers wait for one another only while
        // the shared members change.
        std::lock_guard<std::mutex> hold(self->lock);
        self->order.push_back(entry->name);
        self->seen[entry->name] = seen;
        self->threads.insert(std::this_thread::get_id());
        // With `stopAfter` at 5 the fifth entry makes the size 5 and returns 1. At the starting
        // value of -1 the first test fails and the walk is never stopped from here.
        return self->stopAfter >= 0 && static_cast<int>(self->order.size()) >= self->stopAfter ? 1 : 0;
    }
    // Takes no lock, so call it once the walk has returned and no worker can still add to `seen`.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& [name, seen] : seen) names.insert(name);
        return names;
    }
};

// Walks `paths` with `options` and returns the code.
int32_t RunWalk(const trawl_expression* expression, const std::vector<std::string>& paths,
                trawl_walk_options options, Collector* collector, trawl_walk_totals* totals = nullptr) {
    trawl_walk* walk = nullptr;
    trawl_error error{};
    const int32_t made = trawl_walk_new(expression, &options, &walk, &error);
    // The function returns a value, which rules out gtest's ASSERT macros here. The failure is
    // recorded with its message and the code goes back to the caller.
    if (made != TRAWL_OK) {
        ADD_FAILURE() << "trawl_walk_new: " << error.message;
        return made;
    }
    // These pointers lead into the strings of `paths`, which the caller keeps alive for the whole
    // run.
    std::vector<const char*> roots;
    for (const std::string& path : paths) roots.push_back(path.c_str());
    const int32_t code = trawl_walk_run(walk, roots.data(), roots.size(), Collector::On, collector, totals, &error);
    // The walk handle belongs to this function and goes whatever code the run gave; the expression
    // stays the caller's.
    trawl_walk_free(walk);
    return code;
}

// The library fills in every option first, so a test sets just the ones it is about. Filling them
// in afterwards would undo the thread count.
trawl_walk_options Defaults(int threads = 4) {
    trawl_walk_options options;
    trawl_walk_options_init(&options);
    options.threads = threads;
    return options;
}

// A small tree with something for every rule.
class WalkTree : public ::testing::Test {
protected:
    // gtest makes a new fixture for every test, so each one gets its own tree of 15 files and may
    // add to it. A walk with default options finds nine of them.
    void SetUp() override {
        root_ = scratch_.path() / "tree";
        for (const char* directory : {"src/deep/deeper", "docs", ".hidden", "repo/.git/info", "repo/build", "repo/sub"})
            fs::create_directories(root_ / directory);
        // The texts matter as well as the names: util.cpp is the one file of this tree with both
        // kmalloc and kfree, and readme.md has neither.
        Put("src/main.c", "int kmalloc(void);\n");
        Put("src/main.h", "kmalloc\n");
        Put("src/deep/util.cpp", "kmalloc kfree\n");
        Put("src/deep/deeper/leaf.py", "kmalloc\n");
        Put("docs/readme.md", "no such word\n");
        Put("docs/notes.txt", "kmalloc in notes\n");
        Put(".hidden/secret.c", "kmalloc\n");
        // Leaves out the directory build with out.c in it, and debug.log.
        Put("repo/.gitignore", "build/\n*.log\n");
        Put("repo/keep.c", "kmalloc\n");
        Put("repo/debug.log", "kmalloc\n");
        Put("repo/build/out.c", "kmalloc\n");
        // An ignore file further down, which applies to its own directory: skip.c goes and take.c
        // stays.
        Put("repo/sub/.ignore", "skip.c\n");
        Put("repo/sub/skip.c", "kmalloc\n");
        Put("repo/sub/take.c", "kmalloc\n");
        // At 3007 bytes this is the one file that a size limit of 100 leaves out. It also lies
        // directly in the root, which the depth case relies on.
        Put("big.txt", std::string(3000, 'x') + "kmalloc");
    }
    // Makes the parent directories first, so tests can add files at any depth. The scratch
    // directory takes names relative to itself, hence the "tree" in front.
    void Put(const std::string& name, const std::string& text) {
        fs::create_directories((root_ / name).parent_path());
        scratch_.Write((fs::path("tree") / name).string(), text);
    }
    std::string Root() const { return root_.string(); }
    // `name` ('/' between its components) below the root, as the walk names
    // it: with the platform's separator.
    std::string At(const std::string& name) const {
        // The replacement runs over the whole path with the root in it, so every separator has the
        // platform's form.
        std::string path = Root() + kSeparator + name;
        for (char& c : path)
            if (c == '/') c = kSeparator;
        return path;
    }
    // Turns the short names of a case into the full names under which the walk delivers them.
    std::set<std::string> Under(std::initializer_list<const char*> names) const {
        std::set<std::string> out;
        for (const char* name : names) out.insert(At(name));
        return out;
    }

    ScratchDir scratch_;
    fs::path root_;
};

// Compares names and not values, so files without a hit count too: readme.md lacks the word and is
// still expected as an entry.
TEST_F(WalkTree, WhatTheRulesTakeInAndLeaveOut) {
    Compiled compiled("kmalloc");
    // One row of options and the exact set of names it must give. The options below point into
    // these vectors, which `cases` keeps alive during the run.
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<const char*> globs, types, notTypes;
        int maxDepth;  // -1: none
        // 0 sets no limit: the rows that have it still expect the 3007 bytes of big.txt.
        uint64_t maxSize;
        std::set<std::string> names;
    };
    // Type globs and plain globs differ on ignored files: "*.[chH]" as a type leaves
    // repo/sub/skip.c out, while "*.{c,h}" as a glob brings it back. The nested braces stand for
    // *.c, *.cpp and *.py, but the .cpp and .py files all lie below src/deep, which the negated
    // glob takes away. At depth 1 just the files directly in the root remain.
    const std::vector<Case> cases = {
        {"default", 0, {}, {}, {}, -1, 0,
         Under({"src/main.c", "src/main.h", "src/deep/util.cpp", "src/deep/deeper/leaf.py", "docs/readme.md",
                "docs/notes.txt", "repo/keep.c", "repo/sub/take.c", "big.txt"})},
        {"hidden and no ignore files", TRAWL_WALK_HIDDEN | TRAWL_WALK_NO_IGNORE, {}, {}, {}, -1, 0,
         Under({"src/main.c", "src/main.h", "src/deep/util.cpp", "src/deep/deeper/leaf.py", "docs/readme.md",
                "docs/notes.txt", ".hidden/secret.c", "repo/.gitignore", "repo/keep.c", "repo/debug.log",
                "repo/build/out.c", "repo/sub/.ignore", "repo/sub/skip.c", "repo/sub/take.c", "big.txt"})},
        // A glob that takes a file in decides before the ignore files
        // (repo/sub/skip.c), not for a directory they leave out (repo/build).
        {"brace glob", 0, {"*.{c,h}"}, {}, {}, -1, 0,
         Under({"src/main.c", "src/main.h", "repo/keep.c", "repo/sub/skip.c", "repo/sub/take.c"})},
        {"nested braces and a negated glob", 0, {"*.{c,{cpp,py}}", "!src/deep/**"}, {}, {}, -1, 0,
         Under({"src/main.c", "repo/keep.c", "repo/sub/skip.c", "repo/sub/take.c"})},
        {"a glob decides before the ignore files", 0, {"*.log"}, {}, {}, -1, 0, Under({"repo/debug.log"})},
        {"types", 0, {}, {"*.[chH]"}, {}, -1, 0, Under({"src/main.c", "src/main.h", "repo/keep.c", "repo/sub/take.c"})},
        {"types left out", 0, {}, {}, {"*.c", "*.txt"}, -1, 0,
         Under({"src/main.h", "src/deep/util.cpp", "src/deep/deeper/leaf.py", "docs/readme.md"})},
        {"depth", TRAWL_WALK_MAX_DEPTH, {}, {}, {}, 1, 0, Under({"big.txt"})},
        {"size", 0, {}, {}, {}, -1, 100,
         Under({"src/main.c", "src/main.h", "src/deep/util.cpp", "src/deep/deeper/leaf.py", "docs/readme.md",
                "docs/notes.txt", "repo/keep.c", "repo/sub/take.c"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trawl_walk_options options = Defaults();
        options.flags = c.flags;
        // Each list goes in as a pointer and a count. For an empty vector the count of 0 is what
        // matters, as its pointer may be null.
        options.globs = c.globs.data();
        options.glob_count = static_cast<uint32_t>(c.globs.size());
        options.type_globs = c.types.data();
        options.type_glob_count = static_cast<uint32_t>(c.types.size());
        options.type_not_globs = c.notTypes.data();
        options.type_not_glob_count = static_cast<uint32_t>(c.notTypes.size());
        // Goes together with TRAWL_WALK_MAX_DEPTH, which the depth row has in its flags.
        if (c.maxDepth >= 0) options.max_depth = c.maxDepth;
        options.max_file_size = c.maxSize;
        Collector collector;
        EXPECT_EQ(RunWalk(compiled.expression, {Root()}, options, &collector), TRAWL_OK);
        EXPECT_EQ(collector.Names(), c.names);
    }
}

// Takes trawl_search_file's answer for each name as the reference, so the walk may not differ from
// it in value, spans or items, however the files were shared out among threads.
TEST_F(WalkTree, ResultsAreTheFileSearchesOnAnyNumberOfThreadsInTheOrderAsked) {
    // Many small files in one directory, so that batches go to other workers.
    for (int i = 0; i < 600; ++i) Put("many/f" + std::to_string(i) + ".txt", i % 3 == 0 ? "kmalloc kfree kmalloc" : "kfree");
    // Every third added file has both words, 200 of the 600, and util.cpp in the tree has them
    // too, so 201 files satisfy this.
    Compiled compiled("kmalloc AND kfree");
    for (int threads : {1, 3, 8}) {
        for (bool sorted : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (sorted ? " threads, in path order" : " threads, as found"));
            trawl_walk_options options = Defaults(threads);
            if (sorted) options.flags |= TRAWL_WALK_SORT_PATH;
            Collector collector;
            trawl_walk_totals totals{};
            ASSERT_EQ(RunWalk(compiled.expression, {Root()}, options, &collector, &totals), TRAWL_OK);
            // The 600 added files and the nine that a default walk finds in the tree.
            EXPECT_EQ(collector.seen.size(), 609u);
            EXPECT_EQ(totals.files, 609u);
            uint64_t satisfied = 0;
            for (const auto& [name, seen] : collector.seen) {
                // The delivered name is used as a path, so it must open the very file that the
                // entry was about.
                const Found expected = InFile(compiled, name);
                ASSERT_EQ(expected.code, TRAWL_OK) << name;
                std::vector<std::pair<uint64_t, uint64_t>> spans;
                std::vector<uint32_t> items;
                // Splits each hit of offset, length and item into the two lists in which the
                // collector keeps them.
                for (const auto& hit : expected.hits) {
                    spans.emplace_back(hit[0], hit[1]);
                    items.push_back(static_cast<uint32_t>(hit[2]));
                }
                EXPECT_EQ(seen.value, expected.value) << name;
                EXPECT_EQ(seen.hits, spans) << name;
                EXPECT_EQ(seen.items, items) << name;
                // The value is 1 for a satisfied file and 0 for another, so the sum is the number
                // of satisfied files.
                satisfied += static_cast<uint64_t>(expected.value);
            }
            EXPECT_EQ(totals.satisfied, satisfied);
            if (sorted) {
                // The order is that of the whole path compared as a string, separators included,
                // not directory by directory. Without the flag no order is asked for, so none is
                // checked.
                EXPECT_TRUE(std::is_sorted(collector.order.begin(), collector.order.end()));
                EXPECT_EQ(collector.threads.size(), 1u);  // the caller's thread
                EXPECT_EQ(*collector.threads.begin(), std::this_thread::get_id());
            }
        }
    }
}

// Files around the sizes where the walk reads them in other pieces (its first
// read of 256 KiB, its whole-file limit of 1 MiB), with a hit on each side of
// those sizes and one across them: every hit found, the whole text given.
TEST(WalkReads, FilesAroundTheReadSizesAreSearchedWhole) {
    // Unlike the tree tests, this one walks a scratch directory that holds nothing but the eight
    // files made below.
    ScratchDir scratch;
    constexpr size_t kFirst = 256 * 1024, kWhole = 1 << 20;
    const std::string term = "kmalloc";
    std::map<std::string, size_t> sizes;
    // One byte below each limit, the limit itself, one byte above and four above. A seven-byte
    // term that starts 3 bytes before a limit ends 4 bytes after it, so limit + 4 is the smallest
    // size that has room for it.
    for (size_t size : {kFirst - 1, kFirst, kFirst + 1, kFirst + 4, kWhole - 1, kWhole, kWhole + 1, kWhole + 4}) {
        std::string text(size, 'x');
        // The term is put at the start, across each limit and at the very end. The check skips a
        // place that would reach past the end, since replace would then make the text longer than
        // `size`.
        for (size_t at : {size_t{0}, kFirst - 3, kWhole - 3, size - term.size()})
            if (at + term.size() <= size) text.replace(at, term.size(), term);
        const std::string name = "size" + std::to_string(size) + ".txt";
        // Keyed by the path that Write returns, to be looked up later by the name that the walk
        // delivers.
        sizes[scratch.Write(name, text)] = size;
    }
    // A smaller collector that also notes how much text came with the entry. Two workers call it,
    // hence the lock.
    struct Read {
        std::map<std::string, std::vector<uint64_t>> offsets;
        std::map<std::string, uint64_t> textSizes;  // the text given, or 0 when there is none
        std::mutex lock;
        static int On(void* context, const trawl_walk_entry* entry) {
            auto* self = static_cast<Read*>(context);
            std::lock_guard<std::mutex> hold(self->lock);
            // Looking the name up creates its list even when there are no hits, so the number of
            // lists is the number of files delivered.
            auto& offsets = self->offsets[entry->name];
            for (uint64_t i = 0; i < entry->hit_count; ++i) offsets.push_back(entry->hits[i].offset);
            self->textSizes[entry->name] = entry->text != nullptr ? entry->text_size : 0;
            return 0;
        }
    };
    Compiled compiled(term.c_str());
    for (bool sizeLimit : {false, true}) {  // with a size limit the walk asks every file's size first
        SCOPED_TRACE(sizeLimit ? "with a size limit" : "without one");
        trawl_walk_options options = Defaults(2);
        // 1 GiB is above every file here, so nothing is left out and both rounds must give the
        // same results.
        if (sizeLimit) options.max_file_size = 1u << 30;
        trawl_walk* walk = nullptr;
        ASSERT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_OK);
        const std::string root = scratch.path().string();
        const char* roots[] = {root.c_str()};
        Read read;
        EXPECT_EQ(trawl_walk_run(walk, roots, 1, Read::On, &read, nullptr, nullptr), TRAWL_OK);
        trawl_walk_free(walk);
        ASSERT_EQ(read.offsets.size(), sizes.size());
        for (const auto& [name, size] : sizes) {
            const Found whole = InFile(compiled, name);
            ASSERT_EQ(whole.code, TRAWL_OK) << name;
            std::vector<uint64_t> expected;
            for (const auto& hit : whole.hits) expected.push_back(hit[0]);
            EXPECT_EQ(read.offsets[name], expected) << name;
            // The last term ends with the file, so a search that lost even the final byte would
            // miss it.
            EXPECT_EQ(read.offsets[name].back(), size - term.size()) << name;
            // The text comes along up to and including 1 MiB: 1048576 bytes are given, and one
            // byte more gives none.
            EXPECT_EQ(read.textSizes[name], size <= kWhole ? size : 0) << name;
        }
    }
}

// A walk starts its workers as the work needs them: one file at 8 threads,
// with a pool for large files, is searched with one worker and no helper,
// as at one thread.
TEST_F(WalkTree, OneSmallFileStartsOneWorker) {
    // A negative count means that the system offers none, and the test has nothing to measure.
    if (ThreadsInProcess() < 0) GTEST_SKIP() << "no thread count on this system";
    Compiled compiled("kmalloc");
    // Made before the threads are counted, so threads that exist because of the pool itself are
    // not taken for the walk's.
    trawl_pool* pool = trawl_pool_new(7);
    ASSERT_NE(pool, nullptr);
    trawl_walk_options options = Defaults(8);
    options.pool = pool;
    options.split_threads = 8;
    struct Counted {
        // Read when `counted` is defined, after the pool was made and before the walk exists.
        int before = ThreadsInProcess();
        int during = -1;  // while the file's entry is delivered
        // Runs while the walk is at work, which is when its threads can be counted.
        static int On(void* context, const trawl_walk_entry*) {
            static_cast<Counted*>(context)->during = ThreadsInProcess();
            return 0;
        }
    } counted;
    trawl_walk* walk = nullptr;
    ASSERT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_OK);
    const std::string path = At("src/main.c");
    const char* roots[] = {path.c_str()};
    EXPECT_EQ(trawl_walk_run(walk, roots, 1, Counted::On, &counted, nullptr, nullptr), TRAWL_OK);
    trawl_walk_free(walk);
    trawl_pool_free(pool);
    // The calling thread is already in `before`, so the one extra is the worker. With 2 threads
    // before, 3 are expected during the callback, not 10.
    EXPECT_EQ(counted.during, counted.before + 1);
}

// A worker opens each directory below the nearest one it still has open:
// deeper than it keeps them, between siblings whose names extend each
// other (kN/x must not be taken for kNx), below a root named with a
// separator at its end.
TEST(WalkDirectories, EachIsOpenedBelowItsAncestorsAtAnyDepth) {
    ScratchDir scratch;
    const fs::path root = scratch.path() / "tree";
    std::set<std::string> expected;  // below the root, '/' between components
    // Writes a file that holds the term and notes its name as expected, so the tree and the
    // expectation cannot drift apart.
    auto put = [&](const std::string& name) {
        fs::create_directories((root / name).parent_path());
        scratch.Write((fs::path("tree") / name).string(), "kmalloc\n");
        expected.insert(name);
    };
    // The path grows by one directory each round and every level gets a file: deep/l0/f.txt,
    // deep/l0/l1/f.txt and so on for 24 levels. A directory opened in the wrong place loses or
    // misnames the files below it.
    std::string deep = "deep";
    for (int level = 0; level < 24; ++level) {
        deep += "/l" + std::to_string(level);
        put(deep + "/f.txt");
    }
    // "pairs/k0" is a prefix of "pairs/k0x" as text but not as a path. The files have different
    // names on the two sides, so a mix-up of the directories shows in the names found.
    for (int pair = 0; pair < 20; ++pair) {
        put("pairs/k" + std::to_string(pair) + "/x/in-k.txt");
        put("pairs/k" + std::to_string(pair) + "x/in-kx.txt");
    }
    Compiled compiled("kmalloc");
    // The second root ends with a separator, and names below it must not get another one.
    for (const std::string& given : {root.string(), root.string() + kSeparator}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(given + " on " + std::to_string(threads) + " threads");
            Collector collector;
            ASSERT_EQ(RunWalk(compiled.expression, {given}, Defaults(threads), &collector), TRAWL_OK);
            std::set<std::string> found;
            for (const auto& [name, seen] : collector.seen) {
                EXPECT_EQ(seen.code, TRAWL_OK) << name << ": " << seen.message;
                EXPECT_EQ(seen.value, 1) << name;
                // Cuts off the root and the separator after it. When the root as given already
                // ends with one, there is no further character to skip.
                std::string below = name.substr(given.size() + (given.back() == kSeparator ? 0 : 1));
                std::replace(below.begin(), below.end(), kSeparator, '/');
                found.insert(below);
            }
            // 24 files from the deep chain and 40 from the pairs, each found exactly under its own
            // name.
            EXPECT_EQ(found, expected);
        }
    }
}

// A worker keeps its listing's entries and buffer from one directory to the
// next: a directory larger than what it keeps (and than one read of the
// system's listing) listed before smaller ones, whose entries reuse names
// of its own as another kind (a file there, a directory here), gives each
// directory exactly its own entries.
TEST(WalkDirectories, ListingsOneAfterAnotherGiveEachItsOwnEntries) {
    ScratchDir scratch;
    const fs::path root = scratch.path() / "tree";
    std::map<std::string, int32_t> expected;  // below the root, '/' between components: the value
    // Records the value expected of each file, so an entry mistaken for its namesake in another
    // directory can show as a wrong value as well as a wrong name.
    auto put = [&](const std::string& name, bool hit) {
        fs::create_directories((root / name).parent_path());
        scratch.Write((fs::path("tree") / name).string(), hit ? "kmalloc\n" : "none\n");
        expected[name] = hit ? 1 : 0;
    };
    constexpr int kLarge = 4200;
    // Files f0 to f4199, every third with a hit.
    for (int i = 0; i < kLarge; ++i) put("large/f" + std::to_string(i), i % 3 == 0);
    put("large/inner/f1/g", true);  // f1: a file in large, a directory in inner
    put("large/inner/f2", false);
    // f0 and f3 are files in large, while here f0 is a directory and f3 a file inside it. An entry
    // that kept its kind from the earlier listing would be opened as the wrong thing.
    put("small/f0/f3", true);
    Compiled compiled("kmalloc");
    for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Collector collector;
        ASSERT_EQ(RunWalk(compiled.expression, {root.string()}, Defaults(threads), &collector), TRAWL_OK);
        std::map<std::string, int32_t> found;
        for (const auto& [name, seen] : collector.seen) {
            EXPECT_EQ(seen.code, TRAWL_OK) << name << ": " << seen.message;
            // The root is given without a separator at its end, so one character more is cut off.
            std::string below = name.substr(root.string().size() + 1);
            std::replace(below.begin(), below.end(), kSeparator, '/');
            found[below] = seen.value;
        }
        // `found` has one place for each name and would hide a second delivery, so the deliveries
        // themselves are counted: 4203 files in all.
        EXPECT_EQ(collector.order.size(), expected.size()) << "a file delivered twice";
        EXPECT_TRUE(found == expected);
    }
}

// A root that does not exist becomes an entry with its code, and the walk still returns TRAWL_OK
// and searches the next root.
TEST_F(WalkTree, ErrorsAreEntriesAndTheWalkGoesOn) {
    Compiled compiled("kmalloc");
    const std::string missing = At("no-such");
    Collector collector;
    trawl_walk_totals totals{};
    EXPECT_EQ(RunWalk(compiled.expression, {missing, At("docs")}, Defaults(), &collector, &totals), TRAWL_OK);
    // The entry carries the path as the caller gave it.
    ASSERT_EQ(collector.seen.count(missing), 1u);
    EXPECT_EQ(collector.seen[missing].code, TRAWL_ERR_NOT_FOUND);
    EXPECT_FALSE(collector.seen[missing].searched);
    EXPECT_EQ(collector.seen[At("docs/notes.txt")].value, 1);
    EXPECT_EQ(totals.errors, 1u);
    // The two files in docs. The missing path counts among the errors and not among the files.
    EXPECT_EQ(totals.files, 2u);
}

#if !defined(_WIN32)
TEST_F(WalkTree, FollowedLinksGiveTheSameAnswerEveryTime) {
    // Two routes to src/deep (the directory and a link to it), and a loop.
    fs::create_directory_symlink(root_ / "src/deep", root_ / "docs/alias");
    // src/deep/up leads back to src, which holds deep again, so following it without a check would
    // never end.
    fs::create_directory_symlink(root_ / "src", root_ / "src/deep/up");
    Compiled compiled("kmalloc");
    std::set<std::string> first;
    // With eight threads the workers may reach the two routes in a different order each time.
    // Repeating the walk shows that the names do not depend on who came first.
    for (int run = 0; run < 20; ++run) {
        trawl_walk_options options = Defaults(8);
        options.flags = TRAWL_WALK_FOLLOW;
        Collector collector;
        ASSERT_EQ(RunWalk(compiled.expression, {Root()}, options, &collector), TRAWL_OK);
        std::set<std::string> names = collector.Names();
        // The first run is checked in detail and then serves as the reference for the others.
        if (run == 0) {
            first = names;
            // The same file is delivered under both names: a link that is no loop is followed even
            // when its target is reached by another route too.
            EXPECT_EQ(names.count(At("docs/alias/util.cpp")), 1u);
            EXPECT_EQ(names.count(At("src/deep/util.cpp")), 1u);
            const std::string loop = At("src/deep/up");
            ASSERT_EQ(collector.seen.count(loop), 1u);
            // The loop is reported as an entry with the link's own name, and the message names the
            // directory it leads back to.
            EXPECT_EQ(collector.seen[loop].code, TRAWL_ERR_LOOP);
            EXPECT_NE(collector.seen[loop].message.find("loop back to " + At("src")), std::string::npos);
        }
        EXPECT_EQ(names, first) << "run " << run;
    }
}
#endif

TEST_F(WalkTree, TheCallbackAndAnotherThreadStopTheWalk) {
    // Enough files that a stopped walk can be told from one that ran to its end.
    for (int i = 0; i < 3000; ++i) Put("many/f" + std::to_string(i), "kmalloc");
    Compiled compiled("kmalloc");
    {
        Collector collector;
        // One worker makes the count exact; with more, other callbacks could already be under way
        // when the fifth asks to stop.
        collector.stopAfter = 5;
        EXPECT_EQ(RunWalk(compiled.expression, {Root()}, Defaults(1), &collector), TRAWL_ERR_STOPPED);
        EXPECT_EQ(collector.order.size(), 5u);  // no callback after the one that asked
    }
    {
        trawl_walk* walk = nullptr;
        trawl_walk_options options = Defaults(4);
        ASSERT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_OK);
        // Four workers count up while the stopping thread reads, so the counter has to be atomic.
        std::atomic<int> calls{0};
        std::atomic<bool> stopped{false};
        // Captures nothing, so it converts to the plain callback pointer, and the counter comes in
        // as the context. The sleep draws the walk out, so that the stop arrives while files are
        // still left.
        auto slow = [](void* context, const trawl_walk_entry*) {
            static_cast<std::atomic<int>*>(context)->fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        };
        // Waits for ten callbacks, so the stop meets a walk that is certainly running.
        std::thread stopper([&] {
            while (calls.load() < 10) std::this_thread::yield();
            trawl_walk_stop(walk);
            stopped = true;
        });
        const std::string root = Root();
        const char* paths[] = {root.c_str()};
        EXPECT_EQ(trawl_walk_run(walk, paths, 1, slow, &calls, nullptr, nullptr), TRAWL_ERR_STOPPED);
        // The other thread uses `walk` and `calls` by reference, so it must be done before the
        // counter is reset and the handle is used again.
        stopper.join();
        EXPECT_LT(calls.load(), 3000);
        // The handle runs again after a stop.
        calls = 0;
        // Two files lie in docs, and both must be delivered. A stop that stayed set in the handle
        // would end this run early.
        const std::string docs = At("docs");
        const char* again[] = {docs.c_str()};
        EXPECT_EQ(trawl_walk_run(walk, again, 1, slow, &calls, nullptr, nullptr), TRAWL_OK);
        EXPECT_EQ(calls.load(), 2);
        trawl_walk_free(walk);
    }
}

// A file satisfies the walk when either expression does, and the item numbers show which of them a
// hit came from.
TEST_F(WalkTree, MoreExpressionsAreOredWithTheirItemsNumberedAfterEachOther) {
    Compiled first("nothing OR kfree");  // items 0 and 1
    Compiled second("kmalloc");          // item 2 here
    const trawl_expression* more[] = {second.expression};
    // The values must be the same in both modes; hits are checked where the mode asks for them.
    for (uint32_t mode : {TRAWL_SEARCH_ALL_HITS, TRAWL_SEARCH_VALUE_ONLY}) {
        SCOPED_TRACE(mode);
        trawl_walk_options options = Defaults();
        options.mode = mode;
        options.more_expressions = more;
        options.more_expression_count = 1;
        Collector collector;
        ASSERT_EQ(RunWalk(first.expression, {At("src")}, options, &collector), TRAWL_OK);
        // kfree at 8 comes before kmalloc at 0, so the hits stand in the order of the expressions
        // and not of their offsets.
        const Seen& both = collector.seen[At("src/deep/util.cpp")];  // "kmalloc kfree\n"
        EXPECT_EQ(both.value, 1);
        // Satisfied by the second expression alone. "int " takes 4 bytes, so the hit is at 4, and
        // its item is 2 because the first expression uses 0 and 1.
        const Seen& second_only = collector.seen[At("src/main.c")];  // "int kmalloc(void);\n"
        EXPECT_EQ(second_only.value, 1);
        if (mode == TRAWL_SEARCH_ALL_HITS) {
            EXPECT_EQ(both.hitCount, 2u);
            EXPECT_EQ(both.hits, (std::vector<std::pair<uint64_t, uint64_t>>{{8, 5}, {0, 7}}));
            EXPECT_EQ(second_only.hits, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 7}}));
            EXPECT_EQ(second_only.items, (std::vector<uint32_t>{2}));
        }
    }
}

// Walks `path` on one worker, stopped from another thread after 100 ms, for
// a text that takes seconds to search whole: the stop must end its search at
// the next window, so nothing is delivered or counted and the walk ends soon.
void ExpectAStopCutsShortTheSearchOf(const std::string& path, uint32_t flags) {
    Compiled compiled("needle");
    // A single worker, which is busy with the one large text when the stop comes, so there is no
    // other work at which it could notice the stop.
    trawl_walk_options options = Defaults(1);
    options.flags |= flags;
    trawl_walk* walk = nullptr;
    ASSERT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_OK);
    // The pointer is copied, which is possible because the handle already exists when the thread
    // starts.
    std::thread stopper([walk] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        trawl_walk_stop(walk);
    });
    const char* paths[] = {path.c_str()};
    trawl_walk_totals totals{};
    Collector collector;
    // The steady clock does not jump when the system time is set, so the difference is the time
    // that really passed.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(trawl_walk_run(walk, paths, 1, Collector::On, &collector, &totals, nullptr), TRAWL_ERR_STOPPED);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The other thread still holds the handle, so it must end before the handle is freed.
    stopper.join();
    trawl_walk_free(walk);
    EXPECT_EQ(totals.files, 0u) << path;  // the search was cut short, not completed
    EXPECT_TRUE(collector.order.empty()) << path;
    // The stop comes after about 0.1 seconds. The rest of the 2 seconds leaves room for a busy
    // machine and still lies below a full search.
    EXPECT_LT(seconds, 2.0) << path;
}

TEST(WalkStop, AStopEndsTheSearchOfALargeFileAtItsNextWindow) {
    ScratchDir scratch;
    const std::string big = (scratch.path() / "big.bin").string();
    {
        // The inner block closes the stream, so the file has its full size before the walk opens
        // it.
        std::ofstream out(big, std::ios::binary);
        // One byte written at the last position sets the size to exactly 4 GiB, where the file
        // system supports it without storing the gap.
        out.seekp((4ll << 30) - 1);  // 4 GiB, sparse: seconds to search, nothing to write
        out.put('\n');
    }
    ExpectAStopCutsShortTheSearchOf(big, 0);
}

// So does a stop while an archive member is searched: 2 GiB of zeros in a
// gzip, seconds to decode and search whole.
TEST(WalkStop, AStopEndsTheSearchOfALargeMemberAtItsNextWindow) {
    // Without TRAWL_WALK_ARCHIVES the walk would not look inside the gzip, and its few compressed
    // bytes would not last until the stop.
    ExpectAStopCutsShortTheSearchOf(FixturePath("zeros.gz"), TRAWL_WALK_ARCHIVES);
}

TEST(WalkOptions, UnreadableGlobsAndBadArgumentsAreRefused) {
    Compiled compiled("x");
    // Each glob with the reason that the message must give. The last one has 13 groups of two,
    // which would multiply to 2^13 = 8192 alternatives.
    const struct {
        const char* glob;
        const char* why;
    } cases[] = {
        {"*.{c,h", "a '{' is not closed"},
        {"*.c}", "a '}' closes no '{'"},
        {"[ab", "a '[' is not closed"},
        {"a\\", "a '\\' ends the glob"},
        {"[[:word:]]", "unknown character class [:word:]"},
        {"{a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}{q,r}{s,t}{u,v}{w,x}{y,z}", "too many {,} alternatives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glob);
        trawl_walk_options options = Defaults();
        // A list of one glob: the address of the field serves as the array.
        options.globs = &c.glob;
        options.glob_count = 1;
        // Starts as a pointer that is not null and never followed, so that the check below can
        // tell a call that clears it from one that leaves it alone.
        trawl_walk* walk = reinterpret_cast<trawl_walk*>(1);
        trawl_error error{};
        EXPECT_EQ(trawl_walk_new(compiled.expression, &options, &walk, &error), TRAWL_ERR_INVALID);
        EXPECT_EQ(walk, nullptr);
        // The message quotes the glob before the reason, as in: the glob '*.c}': a '}' closes no
        // '{'.
        EXPECT_EQ(std::string(error.message), std::string("the glob '") + c.glob + "': " + c.why);
        // The same glob as a type's.
        options = Defaults();
        // The options were reset just before, so the refusal can come from the type's glob alone.
        options.type_globs = &c.glob;
        options.type_glob_count = 1;
        EXPECT_EQ(trawl_walk_new(compiled.expression, &options, &walk, &error), TRAWL_ERR_INVALID);
    }
    trawl_walk_options options = Defaults();
    trawl_walk* walk = nullptr;
    EXPECT_EQ(trawl_walk_new(nullptr, &options, &walk, nullptr), TRAWL_ERR_INVALID);  // no expression
    // A size of 0 covers none of the fields, not even the size itself, and is refused rather than
    // taken as a request for defaults.
    options.size = 0;
    EXPECT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_ERR_INVALID);
    options = Defaults();
    options.mode = 7;
    EXPECT_EQ(trawl_walk_new(compiled.expression, &options, &walk, nullptr), TRAWL_ERR_INVALID);
    // Null options are allowed, unlike a null expression, and this handle serves the two refused
    // runs below.
    ASSERT_EQ(trawl_walk_new(compiled.expression, nullptr, &walk, nullptr), TRAWL_OK);
    // A count of 1 without a list of paths. The context is null as well, which does no harm
    // because no callback may come from a refused run.
    EXPECT_EQ(trawl_walk_run(walk, nullptr, 1, Collector::On, nullptr, nullptr, nullptr), TRAWL_ERR_INVALID);
    // A missing callback is refused even when there are no paths to walk.
    EXPECT_EQ(trawl_walk_run(walk, nullptr, 0, nullptr, nullptr, nullptr, nullptr), TRAWL_ERR_INVALID);
    trawl_walk_free(walk);
}

// The size field tells the library how much of the structure the caller knows, and the fields
// beyond it must not influence the walk.
TEST_F(WalkTree, AnOlderCallersShorterOptionsKeepTheDefaultsBeyondThem) {
    Compiled compiled("kmalloc");
    // A caller that knew only the fields up to the globs: whatever lies
    // beyond its size is not read.
    trawl_walk_options options = Defaults();
    const char* glob = "*.c";
    options.globs = &glob;
    options.glob_count = 1;
    // The offset of max_file_size is the number of bytes before it, so the globs lie within the
    // size and this field is the first one outside.
    options.size = offsetof(trawl_walk_options, max_file_size);
    // If it were read, a limit of one byte would leave out every file expected below.
    options.max_file_size = 1;  // beyond the size: not read
    const char* type = "*.h";
    // This too lies beyond the size. If it were read, a file would have to match both *.c and *.h,
    // and none could.
    options.type_globs = &type;
    options.type_glob_count = 1;
    Collector collector;
    EXPECT_EQ(RunWalk(compiled.expression, {Root()}, options, &collector), TRAWL_OK);
    // The .c files of the visible tree, with skip.c among them because a glob decides before the
    // ignore files.
    EXPECT_EQ(collector.Names(), Under({"src/main.c", "repo/keep.c", "repo/sub/skip.c", "repo/sub/take.c"}));
}

// A member's name is the archive's path, two colons and the path inside the archive.
TEST(WalkArchives, MembersAreEntriesNamedInsideTheirArchive) {
    Compiled compiled("Friday");
    trawl_walk_options options = Defaults();
    options.flags = TRAWL_WALK_ARCHIVES | TRAWL_WALK_NO_PASSWORD_PROMPT | TRAWL_WALK_SORT_PATH;
    const std::string archive = FixturePath("deflated.zip");
    Collector collector;
    ASSERT_EQ(RunWalk(compiled.expression, {archive}, options, &collector), TRAWL_OK);
    ASSERT_EQ(collector.seen.count(archive + "::inbox/msg.txt"), 1u);
    EXPECT_EQ(collector.seen[archive + "::inbox/msg.txt"].value, 1);
    // With a start position of 0, rfind tests just the beginning of the name. No entry may stand
    // for the archive itself, as each name must go on after the colons.
    for (const std::string& name : collector.order) EXPECT_EQ(name.rfind(archive + "::", 0), 0u) << name;
    // Decided from the name alone, without regard to case: neither path was created. In the second
    // the last component counts, so a directory called a.zip does not make b an archive.
    EXPECT_EQ(trawl_walk_archive_name("a/b.TGZ"), 1);
    EXPECT_EQ(trawl_walk_archive_name("a.zip/b"), 0);
}

// An unknown type gives a null pointer instead of an empty list, so a caller can tell a mistyped
// name.
TEST(WalkTypes, KnownTypesHaveGlobsInNameOrder) {
    const char* const* c = trawl_walk_type_globs("c");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c[0], "*.[chH]");
    EXPECT_EQ(trawl_walk_type_globs("no-such-type"), nullptr);
    std::vector<std::string> names;
    // The index has no stated upper end: the null pointer after the last name ends the loop.
    for (uint32_t i = 0; const char* name = trawl_walk_type_name(i); ++i) names.push_back(name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // A selection that must be present; other types may be in the list without failing the test.
    for (const char* wanted : {"c", "cpp", "py", "js", "rust", "go", "java", "md", "txt", "json", "yaml", "xml",
                               "html", "sh", "make"})
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
}

}  // namespace
}  // namespace trawl_test
