// What a program embedding the search API relies on: a stop that is final,
// the expression's value over empty text, errors that name one cause at its
// position, member calls that say what is wrong with the archive, passwords
// from the program, and sizes no buffer can have.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/api_support.h"
#include "support/real_archives.h"
#include "support/temp_files.h"
#include "trawl_search.h"

#if !defined(_WIN32)
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/pseudo_terminal.h"
#endif

namespace trawl_test {
namespace {

int32_t InBufferWith(Scanner& scanner, const Compiled& compiled, const std::string& text) {
    trawl_result result{};
    return trawl_search_buffer(scanner.scanner, compiled.expression, text.data(), text.size(), TRAWL_SEARCH_ALL_HITS,
                               nullptr, nullptr, &result, nullptr);
}

struct StopAt {
    uint64_t at;  // the hit that asks to stop, from 1
    uint64_t calls = 0;
};

int StopAtHit(void* context, const trawl_hit*) {
    auto& stop = *static_cast<StopAt*>(context);
    return ++stop.calls >= stop.at;
}

// After the callback asks to stop, it is never called again, and the count
// says how many hits it was given; with every item of the expression.
TEST(Embedder, AStopIsFinal) {
    const char* text = "ab cd ab cd ef ab";
    for (const char* expression : {"ab OR cd", "ab AND cd AND ef", "(ab OR cd) NOT zz", "ab"}) {
        Compiled compiled(expression);
        ASSERT_EQ(compiled.code, TRAWL_OK) << expression;
        for (uint64_t at = 1; at <= 3; ++at) {
            SCOPED_TRACE(std::string(expression) + " at " + std::to_string(at));
            Scanner scanner;
            StopAt stop{at};
            trawl_result result{};
            EXPECT_EQ(trawl_search_buffer(scanner.scanner, compiled.expression, text, std::strlen(text),
                                          TRAWL_SEARCH_ALL_HITS, StopAtHit, &stop, &result, nullptr),
                      TRAWL_ERR_STOPPED);
            EXPECT_EQ(stop.calls, at);
            EXPECT_EQ(result.hit_count, at);
        }
    }
}

// An empty text contains no term: the expression's value over it, from a
// buffer and from a file.
TEST(Embedder, EmptyTextGivesTheExpressionsValue) {
    ScratchDir dir;
    const std::string empty = dir.Write("empty.txt", "");
    const struct {
        const char* expression;
        int32_t value;
    } cases[] = {
        {"NOT vmalloc", 1},      {"kmalloc OR NOT vmalloc", 1}, {"kmalloc AND NOT vmalloc", 0},
        {"vmalloc", 0},          {"a OR b", 0},                 {"x NOT (a OR b)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression);
        ASSERT_EQ(compiled.code, TRAWL_OK) << compiled.error.message;
        for (uint32_t mode : {TRAWL_SEARCH_ALL_HITS, TRAWL_SEARCH_VALUE_ONLY}) {
            const Found buffer = InBuffer(compiled, "", mode);
            EXPECT_EQ(buffer.code, TRAWL_OK);
            EXPECT_EQ(buffer.value, c.value);
            const Found file = InFile(compiled, empty, mode);
            EXPECT_EQ(file.code, TRAWL_OK) << file.error.message;
            EXPECT_EQ(file.value, c.value);
            EXPECT_TRUE(file.hits.empty());
        }
    }
}

// No buffer is larger than PTRDIFF_MAX bytes: such a size is a wrong
// argument, not a text to search.
TEST(Embedder, SizesNoBufferCanHaveAreInvalid) {
    Compiled compiled("x OR NOT y");
    Scanner scanner;
    const char text[] = "abcdef";
    for (size_t size : {SIZE_MAX, static_cast<size_t>(PTRDIFF_MAX) + 1}) {
        trawl_result result{};
        trawl_error error{};
        EXPECT_EQ(trawl_search_buffer(scanner.scanner, compiled.expression, text, size, TRAWL_SEARCH_ALL_HITS,
                                      nullptr, nullptr, &result, &error),
                  TRAWL_ERR_INVALID);
        EXPECT_EQ(result.bytes_searched, 0u);
    }
}

// Two bad byte terms: the code is the one of the term the position points to.
TEST(Embedder, TheErrorCodeIsTheOneAtThePosition) {
    const struct {
        const char* expression;
        int32_t code;
        int64_t position;
    } cases[] = {
        {"x AND b102", TRAWL_ERR_BAD_BINARY, 6},
        {"b102 AND x", TRAWL_ERR_BAD_HEX, 9},
        {"41 OR 4g", TRAWL_ERR_BAD_HEX, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression, TRAWL_BYTE_TERMS);
        EXPECT_EQ(compiled.code, c.code) << compiled.error.message;
        EXPECT_EQ(compiled.error.code, c.code);
        EXPECT_EQ(compiled.error.position, c.position);
    }
}

// The member calls say what is wrong with the archive itself, with its path
// and the system's words.
TEST(Embedder, AMissingOrSpecialArchiveSaysWhat) {
    ScratchDir dir;
    struct Case {
        std::string archive;
        int32_t code;
    };
    std::vector<Case> cases = {
        {(dir.path() / "missing.zip").string(), TRAWL_ERR_NOT_FOUND},
        {dir.path().string(), TRAWL_ERR_NOT_REGULAR},
    };
#if !defined(_WIN32)
    const std::string fifo = (dir.path() / "fifo.zip").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, TRAWL_ERR_NOT_REGULAR});  // and never waits for a writer
#endif
    Compiled compiled("invoice", TRAWL_NO_PASSWORD_PROMPT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        trawl_members* list = nullptr;
        trawl_error listed{};
        EXPECT_EQ(trawl_list_members(c.archive.c_str(), nullptr, TRAWL_NO_PASSWORD_PROMPT, &list, &listed), c.code);
        EXPECT_EQ(listed.code, c.code);
        EXPECT_NE(std::strstr(listed.message, c.archive.c_str()), nullptr) << listed.message;
        Scanner scanner;
        trawl_result result{};
        trawl_error searched{};
        EXPECT_EQ(trawl_search_member(scanner.scanner, compiled.expression, c.archive.c_str(), "inbox/msg.txt",
                                      TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, &searched),
                  c.code);
        EXPECT_STREQ(searched.message, listed.message);
    }
}

// "not a regular file" once, not twice.
TEST(Embedder, ASpecialFileIsSaidOnce) {
    ScratchDir dir;
#if !defined(_WIN32)
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Compiled compiled("x");
    const Found found = InFile(compiled, fifo);
    EXPECT_EQ(found.code, TRAWL_ERR_NOT_REGULAR);
    EXPECT_STREQ(found.error.message, "not a regular file");
#else
    GTEST_SKIP() << "no FIFO on Windows";
#endif
}

// What the password callback was asked, and what it answers.
struct Asked {
    explicit Asked(std::vector<std::string> given = {}) : answers(std::move(given)) {}
    std::vector<std::string> answers;  // one per question; past the end: give up
    std::vector<std::string> archives;
    std::vector<std::string> members;
    std::vector<uint32_t> attempts;
};

int Answer(void* context, const char* archive, const char* member, uint32_t attempt, char* password,
           size_t capacity) {
    auto& asked = *static_cast<Asked*>(context);
    asked.archives.push_back(archive);
    asked.members.push_back(member);
    asked.attempts.push_back(attempt);
    if (asked.attempts.size() > asked.answers.size()) return 0;
    const std::string& answer = asked.answers[asked.attempts.size() - 1];
    if (answer.size() + 1 > capacity) return 0;
    std::memcpy(password, answer.c_str(), answer.size() + 1);
    return 1;
}

// The program answers the password questions: the member and the archive
// named, the attempts counted, a wrong answer asked again, giving up a
// password error; and a no-prompt call before changes nothing for the calls
// after it.
TEST(Embedder, PasswordsComeFromTheProgram) {
    const std::string archive = FixturePath("encrypted.zip");
    Compiled compiled("invoice");
    Scanner scanner;
    trawl_result result{};
    trawl_error error{};
    trawl_member_options refuse{sizeof refuse, TRAWL_NO_PASSWORD_PROMPT, nullptr, nullptr};
    ASSERT_EQ(trawl_search_member_v2(scanner.scanner, compiled.expression, archive.c_str(), "inbox/msg.txt", &refuse,
                                     TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, &error),
              TRAWL_ERR_PASSWORD);

    Asked wrongThenRight({"wrong", "secret"});
    trawl_member_options ask{sizeof ask, 0, Answer, &wrongThenRight};
    ASSERT_EQ(trawl_search_member_v2(scanner.scanner, compiled.expression, archive.c_str(), "inbox/msg.txt", &ask,
                                     TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, &error),
              TRAWL_OK)
        << error.message;
    EXPECT_EQ(result.value, 1);
    EXPECT_EQ(wrongThenRight.attempts, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(wrongThenRight.members.size(), 2u);
    EXPECT_NE(wrongThenRight.members[0].find("msg.txt"), std::string::npos) << wrongThenRight.members[0];
    EXPECT_EQ(wrongThenRight.archives[0], archive);

    Asked givingUp;
    ask.password_context = &givingUp;
    EXPECT_EQ(trawl_search_member_v2(scanner.scanner, compiled.expression, archive.c_str(), "inbox/msg.txt", &ask,
                                     TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, &error),
              TRAWL_ERR_PASSWORD);
    EXPECT_EQ(givingUp.attempts, (std::vector<uint32_t>{1}));

    // One answer serves the members that share the key; the list says a
    // password was used.
    Asked once({"secret"});
    trawl_member_options listing{sizeof listing, 0, Answer, &once};
    trawl_members* members = nullptr;
    ASSERT_EQ(trawl_list_members_v2(archive.c_str(), nullptr, &listing, &members, &error), TRAWL_OK)
        << error.message;
    EXPECT_EQ(trawl_members_count(members), 2u);
    EXPECT_EQ(trawl_members_password_used(members), 1);
    EXPECT_EQ(once.attempts, (std::vector<uint32_t>{1}));
    trawl_members_free(members, 0);

    trawl_member_options unsized{};
    EXPECT_EQ(trawl_list_members_v2(archive.c_str(), nullptr, &unsized, &members, &error), TRAWL_ERR_INVALID);
    EXPECT_NE(std::strstr(error.message, "sizeof"), nullptr) << error.message;
}

// The options record says its size first: a record of this version, or a
// larger one from a later version whose extra fields are zero, compiles; one
// without its size is refused.
TEST(Embedder, OptionsCarryTheirSize) {
    trawl_expression* compiled = nullptr;
    trawl_error error{};
    const trawl_options current{sizeof current, TRAWL_CASE_SENSITIVE, nullptr};
    ASSERT_EQ(trawl_compile("Invoice", &current, &compiled, &error), TRAWL_OK) << error.message;
    EXPECT_EQ(InBuffer(Compiled("Invoice", TRAWL_CASE_SENSITIVE), "invoice").value, 0);
    trawl_expression_free(compiled);
    struct Later {
        trawl_options known;
        uint64_t added;
    } later{{sizeof later, TRAWL_CASE_SENSITIVE, nullptr}, 0};
    ASSERT_EQ(trawl_compile("Invoice", &later.known, &compiled, &error), TRAWL_OK) << error.message;
    trawl_expression_free(compiled);
    for (uint32_t first : {0u, static_cast<uint32_t>(TRAWL_CASE_SENSITIVE), static_cast<uint32_t>(sizeof(trawl_options) - 1)}) {
        trawl_options unsized{};
        unsized.size = first;
        compiled = reinterpret_cast<trawl_expression*>(1);
        EXPECT_EQ(trawl_compile("Invoice", &unsized, &compiled, &error), TRAWL_ERR_INVALID) << first;
        EXPECT_EQ(compiled, nullptr);
        EXPECT_NE(std::strstr(error.message, "sizeof(trawl_options)"), nullptr) << error.message;
    }
}

// Each expression that cannot be parsed names its one cause, at the cause's
// position, not the catch-all words at the end of the text.
TEST(Embedder, EachErrorNamesOneCauseAtItsPosition) {
    const struct {
        const char* expression;
        int64_t position;
        const char* words;
    } cases[] = {
        {"NOT NOT a", 0, "has no operand"},
        {"a AND ()", 6, "group is empty"},
        {"() OR a", 0, "group is empty"},
        {"NOT (a OR b)", 0, "a NOT (b OR c)"},
        {"a (b) OR c", 2, "operator is missing before this group"},
        {"x AND", 2, "the expression ends"},
        {"x OR y AND", 7, "the expression ends"},
        {"\xC3\xA4 AND ()", 7, "group is empty"},  // a UTF-8 position, two bytes before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression);
        EXPECT_NE(compiled.code, TRAWL_OK);
        EXPECT_EQ(compiled.error.position, c.position) << compiled.error.message;
        EXPECT_NE(std::strstr(compiled.error.message, c.words), nullptr) << compiled.error.message;
        EXPECT_EQ(std::strstr(compiled.error.message, "ends with an operator"), nullptr) << compiled.error.message;
    }
}

struct ItemTerm {
    std::string term;
    int64_t start;
    int64_t end;
    int32_t joinedBy;
    int32_t prefix;
    bool operator==(const ItemTerm& other) const {
        return term == other.term && start == other.start && end == other.end && joinedBy == other.joinedBy &&
               prefix == other.prefix;
    }
};

std::vector<ItemTerm> ItemTerms(const Compiled& compiled) {
    std::vector<ItemTerm> terms;
    for (uint32_t i = 0; i < trawl_expression_items(compiled.expression); ++i) {
        trawl_item item{};
        item.size = sizeof item;
        EXPECT_EQ(trawl_expression_item(compiled.expression, i, &item), TRAWL_OK);
        EXPECT_EQ(item.item, i);
        terms.push_back({item.term, item.start, item.end, item.joined_by, item.prefix});
    }
    return terms;
}

// Each item back to its term: the text as written, its bytes in the UTF-8
// expression (after characters that take two bytes there and one in the
// code page searched), its operator and prefix, in compile order.
TEST(Embedder, ItemsGiveBackTheirTerms) {
    const struct {
        const char* expression;
        uint32_t flags;
        std::vector<ItemTerm> terms;
    } cases[] = {
        {"invoice AND NOT reminder", 0, {{"reminder", 16, 24, '+', '-'}, {"invoice", 0, 7, '+', 0}}},
        {"caf\xC3\xA9 OR \"na\xC3\xAFve x\"", 0,
         {{"\"na\xC3\xAFve x\"", 9, 19, '|', 0}, {"caf\xC3\xA9", 0, 5, '|', 0}}},
        {"(a OR b) NOT c", TRAWL_UTF8_TEXT,
         {{"b", 6, 7, '|', 0}, {"a", 1, 2, '|', 0}, {"c", 13, 14, '-', 0}}},
        {"M\xC3\xBCnchen", 0, {{"M\xC3\xBCnchen", 0, 8, 0, 0}}},
        {"41 OR 42", TRAWL_BYTE_TERMS, {{"42", 6, 8, '|', 0}, {"41", 0, 2, '|', 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression, c.flags);
        ASSERT_EQ(compiled.code, TRAWL_OK) << compiled.error.message;
        EXPECT_EQ(ItemTerms(compiled), c.terms);
    }
    Compiled one("a OR b");
    trawl_item item{};
    item.size = sizeof item;
    EXPECT_EQ(trawl_expression_item(one.expression, 2, &item), TRAWL_ERR_INVALID);
    trawl_item unsized{};
    EXPECT_EQ(trawl_expression_item(one.expression, 0, &unsized), TRAWL_ERR_INVALID);
}

// Many terms: every hit goes to the item of its own term, and an expression
// past the limit is refused before anything is built.
TEST(Embedder, ManyTermsBindToTheirOwnItems) {
    constexpr int kTerms = 3000;
    std::string expression;
    for (int i = 0; i < kTerms; ++i) expression += (i > 0 ? " OR w" : "w") + std::to_string(i) + "x";
    Compiled compiled(expression.c_str());
    ASSERT_EQ(compiled.code, TRAWL_OK) << compiled.error.message;
    const std::vector<ItemTerm> terms = ItemTerms(compiled);
    ASSERT_EQ(terms.size(), static_cast<size_t>(kTerms));
    const std::string text = "w2999x w0x w1234x w17x";
    const Found found = InBuffer(compiled, text);
    EXPECT_EQ(found.value, 1);
    ASSERT_EQ(found.hits.size(), 4u);
    for (const auto& hit : found.hits)
        EXPECT_EQ(terms[hit[2]].term, text.substr(hit[0], hit[1])) << hit[0];

    std::string tooMany;
    for (int i = 0; i <= TRAWL_MAX_TERMS + 1; ++i) tooMany += i > 0 ? " OR t" : "t";
    Compiled refused(tooMany.c_str());
    EXPECT_EQ(refused.code, TRAWL_ERR_EXPRESSION);
    EXPECT_NE(std::strstr(refused.error.message, "65537 operators"), nullptr) << refused.error.message;
}

struct Progress {
    trawl_scanner* scanner = nullptr;
    std::vector<uint64_t> done;
    uint64_t total = 0;
    std::atomic<int> reported{0};
    std::atomic<int> interruptCalled{0};
    bool interruptFromAnotherThread = false;
};

int OnProgress(void* context, uint64_t done, uint64_t total) {
    auto& progress = *static_cast<Progress*>(context);
    progress.done.push_back(done);
    progress.total = total;
    if (progress.interruptFromAnotherThread && progress.reported.fetch_add(1) == 0) {
        while (progress.interruptCalled.load() == 0) std::this_thread::yield();
    }
    return 0;
}

// Progress comes at most a window apart and ends with the whole text; an
// interrupt from another thread stops a search that has no hit to give,
// value-only or not, and is cleared by the search that reports it.
TEST(Embedder, SearchesReportProgressAndCanBeInterrupted) {
    const std::string text(24u << 20, 'a');
    Compiled compiled("zz OR NOT yy");
    ASSERT_EQ(compiled.code, TRAWL_OK);
    Scanner scanner;
    Progress progress;
    trawl_scanner_set_progress(scanner.scanner, OnProgress, &progress);
    trawl_result result{};
    ASSERT_EQ(trawl_search_buffer(scanner.scanner, compiled.expression, text.data(), text.size(),
                                  TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, nullptr),
              TRAWL_OK);
    EXPECT_EQ(result.value, 1);
    ASSERT_GE(progress.done.size(), 6u);
    EXPECT_EQ(progress.done.back(), text.size());
    EXPECT_EQ(progress.total, text.size());
    for (size_t i = 1; i < progress.done.size(); ++i) {
        EXPECT_GE(progress.done[i], progress.done[i - 1]);
        EXPECT_LE(progress.done[i] - progress.done[i - 1], 4u << 20);
    }

    // A file's progress comes window by window too.
    ScratchDir dir;
    const std::string path = dir.Write("a.txt", text);
    Progress fromFile;
    trawl_scanner_set_progress(scanner.scanner, OnProgress, &fromFile);
    EXPECT_EQ(trawl_search_file(scanner.scanner, compiled.expression, path.c_str(), TRAWL_SEARCH_VALUE_ONLY, nullptr,
                                nullptr, &result, nullptr),
              TRAWL_OK);
    ASSERT_GE(fromFile.done.size(), 2u);
    EXPECT_EQ(fromFile.done.back(), text.size());
#if !defined(_WIN32)
    EXPECT_LT(fromFile.done.front(), text.size());  // read 256 KiB at a time (Windows maps it in one 64 MiB view)
#endif

    for (uint32_t mode : {TRAWL_SEARCH_ALL_HITS, TRAWL_SEARCH_VALUE_ONLY}) {
        SCOPED_TRACE(mode);
        Progress stopping;
        stopping.interruptFromAnotherThread = true;
        trawl_scanner_set_progress(scanner.scanner, OnProgress, &stopping);
        int32_t code = -1;
        std::thread search([&] {
            trawl_result got{};
            code = trawl_search_buffer(scanner.scanner, compiled.expression, text.data(), text.size(), mode, nullptr,
                                       nullptr, &got, nullptr);
        });
        while (stopping.reported.load() == 0) std::this_thread::yield();
        trawl_scanner_interrupt(scanner.scanner);
        stopping.interruptCalled = 1;
        search.join();
        EXPECT_EQ(code, TRAWL_ERR_INTERRUPTED);
        EXPECT_LT(stopping.done.back(), text.size());
    }
    trawl_scanner_set_progress(scanner.scanner, nullptr, nullptr);
    EXPECT_EQ(InBufferWith(scanner, compiled, "yy"), TRAWL_OK);  // the interrupt was cleared

    trawl_scanner_interrupt(scanner.scanner);  // while no search runs: the next one ends at once
    EXPECT_EQ(InBufferWith(scanner, compiled, "yy"), TRAWL_ERR_INTERRUPTED);
    EXPECT_EQ(InBufferWith(scanner, compiled, "yy"), TRAWL_OK);
}

#if !defined(_WIN32)
// A call without prompts leaves the next calls free to prompt: after one,
// listing the same archive asks on the terminal again.
TEST(Embedder, ANoPromptCallIsThatCallsAlone) {
    const std::string archive = FixturePath("encrypted.zip");
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        trawl_members* members = nullptr;
        if (trawl_list_members(archive.c_str(), nullptr, TRAWL_NO_PASSWORD_PROMPT, &members, nullptr) !=
            TRAWL_ERR_PASSWORD)
            _exit(11);
        if (trawl_list_members(archive.c_str(), nullptr, 0, &members, nullptr) != TRAWL_OK) _exit(12);
        const bool right = trawl_members_count(members) == 2 && trawl_members_password_used(members) == 1;
        trawl_members_free(members, 0);
        _exit(right ? 0 : 13);
    }
    std::string seen;
    ReadUntil(master, "Password: ", seen);
    EXPECT_NE(seen.find("password protected"), std::string::npos) << seen;
    if (seen.find("Password: ") != std::string::npos) {
        EXPECT_EQ(write(master, "secret\n", 7), 7);
    }
    EXPECT_EQ(WaitFor(child), 0);
    close(master);
}
#endif

#if !defined(_WIN32)
// Whether the process maps `path`, by its mappings' list.
bool Mapped(const std::string& path) {
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    char line[4096];
    bool mapped = false;
    while (!mapped && std::fgets(line, sizeof line, maps) != nullptr) mapped = std::strstr(line, path.c_str()) != nullptr;
    std::fclose(maps);
    return mapped;
}

struct MappingSeen {
    std::string path;
    std::vector<std::vector<uint64_t>> hits;
    bool mapped = false;  // at some hit
};

int NoteMapping(void* context, const trawl_hit* hit) {
    auto& seen = *static_cast<MappingSeen*>(context);
    seen.hits.push_back({hit->offset, hit->length, hit->item});
    seen.mapped |= Mapped(seen.path);
    return 0;
}

// A scanner told not to map reads a file larger than the mapped window, with
// the hits of the text searched as a buffer, where by default it maps it.
TEST(Embedder, AScannerToldNotToMapReadsLargeFiles) {
    ScratchDir dir;
    std::string text(20 << 20, 'x');
    for (size_t at = 1000; at + 10 < text.size(); at += (3 << 20) + 12345) text.replace(at, 7, "needle!");
    const std::string path = dir.Write("large.txt", text);
    Compiled compiled("needle");
    const Found expected = InBuffer(compiled, text);
    ASSERT_GT(expected.hits.size(), 5u);
    for (const int32_t map : {1, 0}) {
        SCOPED_TRACE(map);
        Scanner scanner;
        trawl_scanner_set_mapping(scanner.scanner, map);
        MappingSeen seen{path, {}, false};
        trawl_result result{};
        ASSERT_EQ(trawl_search_file(scanner.scanner, compiled.expression, path.c_str(), TRAWL_SEARCH_ALL_HITS,
                                    NoteMapping, &seen, &result, nullptr),
                  TRAWL_OK);
        EXPECT_EQ(result.value, 1);
        EXPECT_EQ(seen.hits, expected.hits);
        EXPECT_EQ(seen.mapped, map == 1);
    }
}
#endif

}  // namespace
}  // namespace trawl_test
