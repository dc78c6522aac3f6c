// A text searched in ranges on several threads gives exactly the one-thread
// search's value, found flags and hits in order: every finder and boolean
// expressions, with range edges at every offset around the occurrences and at
// random offsets, 1 to 16 ranges and 2 to 16 threads; a sink that stops the
// search; value-only searches that stop early; files, also one truncated
// under the search.
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/search_api.h"
#include "core/range_search.h"
#include "core/search.h"
#include "core/thread_pool.h"
#include "platform/fault_injection.h"
#include "support/temp_files.h"

namespace {

using trawl::Position;

struct Hit {
    int32_t item;
    Position first;
    Position last;
    bool operator==(const Hit& other) const {
        return item == other.item && first == other.first && last == other.last;
    }
};

struct Outcome {
    int32_t value = 0;
    std::vector<Hit> hits;
    std::vector<int> found;
    int stopped = 0;
    bool operator==(const Outcome& other) const {
        return value == other.value && hits == other.hits && found == other.found && stopped == other.stopped;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << "value " << outcome.value << " stopped " << outcome.stopped << " found";
    for (int f : outcome.found) out << ' ' << f;
    out << " hits";
    for (const Hit& hit : outcome.hits) out << " " << hit.item << ":" << hit.first << "-" << hit.last;
    return out;
}

struct Recorder {
    Outcome outcome;
    size_t stopAfter;  // the sink stops the search at this hit (0: never)
};

trawl::HitAnswer Record(void* context, int32_t item, Position first, Position last) {
    auto& recorder = *static_cast<Recorder*>(context);
    recorder.outcome.hits.push_back(Hit{item, first, last});
    recorder.outcome.found[item] = 1;
    if (recorder.stopAfter != 0 && recorder.outcome.hits.size() >= recorder.stopAfter)
        return trawl::HitAnswer::StopSearch;
    return trawl::HitAnswer::Continue;
}

struct Compiled {
    trawl_expression* expression = nullptr;
    explicit Compiled(const char* text, uint32_t flags) {
        trawl_options options{sizeof options, flags, nullptr};
        trawl_error error{};
        EXPECT_EQ(trawl_compile(text, &options, &expression, &error), TRAWL_OK) << text << ": " << error.message;
    }
    ~Compiled() { trawl_expression_free(expression); }
};

// The pool the tests share, as a host's searches would.
trawl::ThreadPool& SharedPool() {
    static trawl::ThreadPool* pool = trawl::NewThreadPool(15);
    return *pool;
}

// A search context over `source` the way the search API makes one.
struct Searcher {
    const trawl_expression& expression;
    std::vector<trawl::ItemScan> itemScans;
    std::vector<trawl::EvaluationSlot> stack;
    trawl::ParserState parser{};
    Recorder recorder{};

    Searcher(const trawl_expression& compiled, size_t stopAfter)
        : expression(compiled), itemScans(compiled.compiled.itemCapacity), stack(compiled.compiled.itemCapacity) {
        recorder.stopAfter = stopAfter;
        recorder.outcome.found.assign(compiled.compiled.itemCount, 0);
    }

    trawl::ScanContext Context(trawl::TextSource* source, bool valueOnly) {
        trawl::ScanContext context{};
        context.compiled = &expression.compiled;
        context.settings =
            trawl::MatchSettings{&expression.flags, expression.wordDelimiters, expression.tables.foldTable};
        context.sink = trawl::HitSink{Record, &recorder};
        context.itemScans = itemScans.data();
        context.evaluationStack = stack.data();
        context.parser = &parser;
        context.firstMatchOnly = valueOnly ? 1 : 0;
        context.source = source;
        return context;
    }
};

// threads 1: the one-thread search; otherwise ranges of rangeBytes, on the
// shared pool unless `pool` is given.
Outcome SearchBuffer(const trawl_expression& expression, const std::string& text, int32_t threads,
                     Position rangeBytes, bool valueOnly, size_t stopAfter = 0, int64_t* ranges = nullptr,
                     trawl::ThreadPool* pool = nullptr) {
    Searcher searcher(expression, stopAfter);
    trawl::TextSource source =
        trawl::WholeTextSource(reinterpret_cast<const uint8_t*>(text.data()), static_cast<Position>(text.size()));
    trawl::ScanContext context = searcher.Context(&source, valueOnly);
    const trawl::RangePlan plan{pool != nullptr ? pool : &SharedPool(), threads, rangeBytes};
    searcher.recorder.outcome.value = threads == 1 ? trawl::SearchText(context, expression.modes)
                                                   : trawl::SearchTextInRanges(context, expression.modes, plan, ranges);
    searcher.recorder.outcome.stopped = context.stopped;
    if (context.stopped) searcher.recorder.outcome.value = 0;  // means nothing after a stop
    return searcher.recorder.outcome;
}

struct Case {
    const char* expression;
    uint32_t flags;
    std::string text;  // holds occurrences whose edges the range edges are moved across
};

// Each finder, the case and word rules, and boolean expressions; texts with
// occurrences that overlap (where a range's own scan parts from the one
// thread's), star terms whose pieces lie ranges apart, and words at the edges.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"abc", TRAWL_CASE_SENSITIVE, "xxabcabc.abxabc..ab.abcc"},
        {"ABC", 0, "xxabcaBc.abxAbC..ab.abcc"},
        {"x", TRAWL_CASE_SENSITIVE, "x.xx...x.X..xxx"},
        {"X", 0, "x.xx...x.X..xxx"},
        {"aa", TRAWL_CASE_SENSITIVE, "aaaaaaaaa.aaa.a.aaaaaaa"},
        {"aba", 0, "abababababa.ababa.aba"},
        {"a?c", TRAWL_CASE_SENSITIVE, "abcaxcac.a.cazcc...aacc"},
        {"a?A", 0, "aaaaaaaaaaa.aba..aAa"},
        {"a\"?\"c", TRAWL_CASE_SENSITIVE, "a?ca?c.abc.a?a?c"},
        {"616263", TRAWL_BYTE_TERMS, "abcabc.ab.abcabc"},
        {"foo*bar", 0, "foo.......................bar..foo.foo....bar....bar.foobar"},
        {"a*a", TRAWL_CASE_SENSITIVE, "a..a..a....a.aaa.....a"},
        {"foo*bar", TRAWL_WHOLE_WORDS, "foo.bar foobar fooxbar foo bar.foo-xbar foozbar"},
        {"int", TRAWL_WHOLE_WORDS, "int.xint.intx.int int,int(int)pint.int"},
        {"i?t", TRAWL_WHOLE_WORDS, "int.ixt.intx.int iit,iot"},
        {"abc AND NOT zzz", 0, "abc...zzz...abc.abcabc"},
        {"int OR a?c OR \"x y\"", TRAWL_WHOLE_WORDS, "int.abc.x y.intx.aqc x y int"},
        {"foo*bar AND aa AND NOT qq", TRAWL_CASE_SENSITIVE, "foo..aaa..bar.aa.foo..qbar.aaaa"},
        {"(abc OR xyz) AND aa", 0, "xyz.aaa.abc.aaaa.xyzabc"},
    };
    return cases;
}

std::string Shifted(const std::string& text, size_t pad) { return std::string(pad, '.') + text + "...."; }

TEST(RangeSearchTest, EveryFinderAndExpressionAtEveryRangeEdgeOffset) {
    for (const Case& c : Cases()) {
        Compiled compiled(c.expression, c.flags);
        ASSERT_NE(compiled.expression, nullptr);
        for (Position rangeBytes : {1, 2, 3, 5, 8}) {
            for (size_t pad = 0; pad <= static_cast<size_t>(rangeBytes) + 3; ++pad) {
                const std::string text = Shifted(c.text, pad);
                for (bool valueOnly : {false, true}) {
                    const Outcome one = SearchBuffer(*compiled.expression, text, 1, 0, valueOnly);
                    for (int32_t threads : {2, 3, 16}) {
                        ASSERT_EQ(SearchBuffer(*compiled.expression, text, threads, rangeBytes, valueOnly), one)
                            << c.expression << " in \"" << text << "\", ranges of " << rangeBytes << ", " << threads
                            << " threads" << (valueOnly ? ", value only" : "");
                    }
                }
            }
        }
    }
}

TEST(RangeSearchTest, RandomTextsAndRangeLengths) {
    std::mt19937 random(2026);
    const char* alphabet = "aab.cfo r";
    for (int round = 0; round < 300; ++round) {
        const Case& c = Cases()[round % Cases().size()];
        Compiled compiled(c.expression, c.flags);
        std::string text(static_cast<size_t>(random() % 200 + 1), ' ');
        for (char& byte : text) byte = alphabet[random() % 9];
        // Pieces of the case's own text, so that the terms occur.
        for (int i = 0; i < 4; ++i) text.insert(random() % text.size(), c.text.substr(random() % c.text.size(), 6));
        const Position rangeBytes = static_cast<Position>(random() % (text.size() / 2 + 1) + 1);
        const int32_t threads = static_cast<int32_t>(random() % 15 + 2);
        const bool valueOnly = round % 3 == 0;
        ASSERT_EQ(SearchBuffer(*compiled.expression, text, threads, rangeBytes, valueOnly),
                  SearchBuffer(*compiled.expression, text, 1, 0, valueOnly))
            << c.expression << " in \"" << text << "\", ranges of " << rangeBytes << ", " << threads << " threads";
    }
}

// A star term whose first piece lies in the first of 16 ranges and whose
// last lies in the last: one match across all of them, and the matches that
// start inside it are not reported.
TEST(RangeSearchTest, StarTermSpanningEveryRange) {
    Compiled compiled("start*end", TRAWL_CASE_SENSITIVE);
    std::string text = "..start" + std::string(150, '.') + "start..end..end";
    for (size_t at = 20; at < 150; at += 17) text.replace(at, 5, "start");
    const Position rangeBytes = static_cast<Position>(text.size() / 16 + 1);
    const Outcome one = SearchBuffer(*compiled.expression, text, 1, 0, false);
    ASSERT_EQ(one.hits.size(), 1u);
    EXPECT_EQ(one.hits[0].first, 2);
    EXPECT_EQ(SearchBuffer(*compiled.expression, text, 16, rangeBytes, false), one);
}

// The sink stops the search at the Nth hit: the same N hits, and the search
// counts as stopped, whichever range the Nth hit lies in.
TEST(RangeSearchTest, SinkStopsTheSearchAtTheSameHit) {
    Compiled compiled("ab OR cd", 0);
    std::string text;
    for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "cd.." : "ab.";
    for (size_t stopAfter : {1, 2, 7, 25, 40}) {
        const Outcome one = SearchBuffer(*compiled.expression, text, 1, 0, false, stopAfter);
        EXPECT_EQ(one.stopped, 1);
        EXPECT_EQ(SearchBuffer(*compiled.expression, text, 4, 5, false, stopAfter), one) << stopAfter;
    }
}

// The items of a boolean expression are scanned together in each range and
// their matches kept for the evaluation, up to a bound per item: an item with
// more (here over a million) is scanned in ranges of its own when it runs.
TEST(RangeSearchTest, ItemsWithMoreMatchesThanKeptScanOnTheirOwn) {
    Compiled compiled("b AND NOT zz AND ab*b", TRAWL_CASE_SENSITIVE);
    std::string text;
    for (int i = 0; i < 600000; ++i) text += i % 1000 == 0 ? "zabb." : "abb.";
    const Outcome one = SearchBuffer(*compiled.expression, text, 1, 0, false);
    ASSERT_EQ(one.value, 1);
    std::vector<size_t> perItem(one.found.size());
    for (const Hit& hit : one.hits) ++perItem[static_cast<size_t>(hit.item)];
    ASSERT_GT(*std::max_element(perItem.begin(), perItem.end()), size_t{1} << 20);
    for (int32_t threads : {2, 7})
        EXPECT_TRUE(SearchBuffer(*compiled.expression, text, threads, 65536 + threads, false) == one) << threads;
}

// A helper the system will not start leaves its ranges to the others, or to
// the calling thread when none starts: the one-thread result either way.
TEST(RangeSearchTest, HelpersTheSystemRefusesLeaveTheirRangesToTheOthers) {
    Compiled compiled("foo*bar AND aa AND NOT qq", TRAWL_CASE_SENSITIVE);
    std::string text;
    for (int i = 0; i < 2000; ++i) text += i % 7 == 0 ? "foo..aaa..bar." : "xaa.qbar.";
    const Outcome one = SearchBuffer(*compiled.expression, text, 1, 0, false);
    ASSERT_EQ(one.value, 1);
    struct Refusal {
        int32_t poolThreads;
        int refusedStart;  // the start that fails; the pool tries again at the next task
    };
    for (const Refusal refusal : {Refusal{1, 1}, Refusal{3, 1}, Refusal{3, 2}}) {
        SCOPED_TRACE(std::to_string(refusal.poolThreads) + " helpers, start " + std::to_string(refusal.refusedStart));
        trawl::ThreadPool* pool = trawl::NewThreadPool(refusal.poolThreads);
        ASSERT_NE(pool, nullptr);
        trawl::platform::fault::Reset();
        trawl::platform::fault::FailNth(trawl::platform::fault::Call::StartThread, refusal.refusedStart);
        const Outcome ranges = SearchBuffer(*compiled.expression, text, 4, 1000, false, 0, nullptr, pool);
        EXPECT_GE(trawl::platform::fault::CallsMade(trawl::platform::fault::Call::StartThread), refusal.refusedStart);
        trawl::platform::fault::Reset();
        EXPECT_TRUE(ranges == one);
        trawl::FreeThreadPool(pool);
    }
}

// A value-only search takes each item's first occurrence: ranges after the
// one that holds it are not scanned, while an all-hits search scans them all.
TEST(RangeSearchTest, ValueOnlySearchStopsTheOtherRanges) {
    Compiled compiled("needle", TRAWL_CASE_SENSITIVE);
    std::string text(20000, '.');
    text.replace(150, 6, "needle");
    text.replace(19000, 6, "needle");
    const Position rangeBytes = 100;  // 200 ranges
    int64_t all = 0, valueOnly = 0;
    const Outcome allHits = SearchBuffer(*compiled.expression, text, 4, rangeBytes, false, 0, &all);
    const Outcome first = SearchBuffer(*compiled.expression, text, 4, rangeBytes, true, 0, &valueOnly);
    EXPECT_EQ(allHits.hits.size(), 2u);
    EXPECT_EQ(all, 200);
    EXPECT_EQ(first.value, 1);
    ASSERT_EQ(first.hits.size(), 1u);
    EXPECT_EQ(first.hits[0].first, 150);
    // Four threads take at most a window of ten ranges ahead.
    EXPECT_LE(valueOnly, 20);
}

// ---- Files -------------------------------------------------------------------

// Sets the length of the file at `path`: cuts it, or grows it back; false
// when this system cannot.
#if defined(_WIN32)
// Windows keeps a file that a mapping covers from shrinking
// (ERROR_USER_MAPPED_FILE), as the engine's open file's mapping does; only
// another machine can cut a shared file under it. Under Wine a Linux process
// can, as such a machine would: the host's truncate is run on the file's Unix
// name. On Windows itself there is none, and the cut cannot be tested.
uint64_t FileLength(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return UINT64_MAX;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Wine starts a Linux program as its own, but neither waits for it nor
// knows its exit code: the cut is seen in the file's length.
bool CutFromOutside(const std::string& path, uint64_t bytes) {
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return false;
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    if (name == nullptr) return false;
    std::string command = "Z:\\usr\\bin\\truncate -s " + std::to_string(bytes) + " " + name;
    HeapFree(GetProcessHeap(), 0, name);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int wait = 0; wait < 500 && FileLength(path) != bytes; ++wait) Sleep(10);
    return FileLength(path) == bytes;
}

bool SetFileLength(const std::string& path, uint64_t bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(bytes);
    const bool set = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    const DWORD error = set ? 0 : GetLastError();
    CloseHandle(file);
    return set || (error == ERROR_USER_MAPPED_FILE && CutFromOutside(path, bytes));
}
#else
bool SetFileLength(const std::string& path, uint64_t bytes) {
    return truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}
#endif

struct FileResult {
    Outcome outcome;
    trawl::FileSearchOutcome file;
    trawl::platform::ReadShortfall shortfall;
};

// Opens the file, lets `meddle` change it, then searches it.
template <typename Meddle>
FileResult SearchFile(const trawl_expression& expression, const std::string& path, int32_t threads,
                      Position rangeBytes, Meddle meddle) {
    trawl::platform::SearchFile file;
    trawl::platform::OpenFailure failure;
    EXPECT_TRUE(trawl::platform::OpenSearchFileUtf8(path.c_str(), &file, &failure)) << failure.reason;
    meddle();
    Searcher searcher(expression, 0);
    trawl::ScanContext context = searcher.Context(nullptr, false);
    const trawl::RangePlan plan{&SharedPool(), threads, rangeBytes};
    FileResult result{};
    result.file = threads == 1 ? trawl::SearchOpenFile(context, expression.modes, file)
                               : trawl::SearchOpenFileInRanges(context, expression.modes, file, plan);
    result.outcome = searcher.recorder.outcome;
    result.outcome.value = result.file.value;
    result.shortfall = file.shortfall;
    trawl::platform::CloseSearchFile(&file);
    return result;
}

std::string LargeText(size_t bytes) {
    std::string text;
    text.reserve(bytes);
    std::mt19937 random(7);
    while (text.size() < bytes) text += random() % 64 == 0 ? "kmalloc(int) " : "static void f(void);\n";
    text.resize(bytes);
    return text;
}

// Mapped windows (files above 8 MiB) and read ones, each thread with windows
// of its own (of one view of the whole file, where there is one), ranges
// crossing the windows' edges and the 2 MiB blocks windows are aligned to.
// A boolean expression, a star term whose matches cross range edges, and a
// letter with more matches in a range than its list holds at first.
TEST(RangeSearchTest, FilesGiveTheOneThreadResult) {
    const Case cases[] = {{"kmalloc AND int AND NOT vmalloc", TRAWL_WHOLE_WORDS, ""},
                          {"static*(int)", 0, ""},
                          {"i", TRAWL_CASE_SENSITIVE, ""}};
    for (size_t bytes : {size_t{3} << 20, size_t{24} << 20}) {
        trawl_test::ScratchDir dir;
        const std::string path = dir.Write("text", LargeText(bytes));
        for (const Case& c : cases) {
            Compiled compiled(c.expression, c.flags);
            const FileResult one = SearchFile(*compiled.expression, path, 1, 0, [] {});
            ASSERT_TRUE(one.file.completed);
            ASSERT_GT(one.outcome.hits.size(), 1000u);
            const FileResult ranges = SearchFile(*compiled.expression, path, 6, (1 << 20) + 12345, [] {});
            EXPECT_TRUE(ranges.file.completed);
            EXPECT_EQ(ranges.shortfall, trawl::platform::ReadShortfall::None);
            EXPECT_EQ(ranges.outcome, one.outcome) << bytes << " bytes, " << c.expression;
        }
    }
}

// A file cut short after it was opened: ranges past its new end fault or
// meet its end, the search says so, as one thread's does, and what it found
// is the whole file's hits before the cut. The larger file's windows are
// mapped and fault on several threads, each more than once: also under
// ThreadSanitizer, whose wrapper of the bus error handler leaves the signal
// blocked after the jump out of it unless the handler unblocks it.
constexpr size_t kTruncatedSizes[] = {size_t{6} << 20, size_t{40} << 20};

TEST(RangeSearchTest, FileTruncatedUnderTheSearchIsReported) {
    Compiled compiled("kmalloc", 0);
    for (size_t bytes : kTruncatedSizes) {
        trawl_test::ScratchDir dir;
        const std::string path = dir.Write("text", LargeText(bytes));
        const FileResult whole = SearchFile(*compiled.expression, path, 1, 0, [] {});
        ASSERT_TRUE(whole.file.completed);
        const Position cutTo = static_cast<Position>(bytes / 3);
        for (int32_t threads : {1, 8}) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(threads) + " threads");
            bool cut = false;
            const FileResult result =
                SearchFile(*compiled.expression, path, threads, 1 << 20, [&] { cut = SetFileLength(path, cutTo); });
            if (!cut) GTEST_SKIP() << "this system cannot cut a mapped file";
            EXPECT_TRUE(!result.file.completed || result.shortfall != trawl::platform::ReadShortfall::None);
            // What was read is the whole file's hits that lie in the bytes kept.
            EXPECT_GT(result.outcome.hits.size(), 100u);
            ASSERT_LE(result.outcome.hits.size(), whole.outcome.hits.size());
            for (size_t i = 0; i < result.outcome.hits.size(); ++i) {
                EXPECT_EQ(result.outcome.hits[i], whole.outcome.hits[i]) << i;
                EXPECT_LT(result.outcome.hits[i].last, cutTo) << i;
            }
            ASSERT_TRUE(SetFileLength(path, bytes));
        }
    }
}


}  // namespace
