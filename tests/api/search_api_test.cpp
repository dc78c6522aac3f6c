// The search API (trawl_search.h), linked against the shared library as a
// program would: compile errors with their positions, the same answer from a
// buffer, a file and a descriptor, the value-only mode, the callback's stop,
// the errors a person needs, UTF-8 terms in every code page, Unicode file
// names, and many threads sharing compiled expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "support/real_archives.h"
#include "support/temp_files.h"
#include "trawl_search.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trawl_test {
namespace {

TEST(SearchApi, VersionAndCodeNames) {
    EXPECT_STREQ(trawl_version(), TRAWL_VERSION_STRING);
    EXPECT_STREQ(trawl_code_name(TRAWL_ERR_SYNTAX), "TRAWL_ERR_SYNTAX");
    EXPECT_STREQ(trawl_code_name(123456), "unknown");
}

// Each failure with the position a person is pointed to and words that say
// what to do.
TEST(SearchApi, CompileErrorsSayWhatAndWhere) {
    struct Case {
        const char* expression;
        uint32_t flags;
        int32_t code;
        int64_t position;
        const char* words;  // part of the message
    };
    const Case cases[] = {
        {"a AND (b", 0, TRAWL_ERR_OPEN_PAREN, 6, "never closed"},
        {"x \"a OR b", 0, TRAWL_ERR_OPEN_QUOTE, 2, "quote"},
        {"a OR b)", 0, TRAWL_ERR_CLOSE_PAREN, 6, "closes nothing"},
        {"a AND NOT (b OR c)", 0, TRAWL_ERR_EXPRESSION, 6, "a NOT (b OR c)"},
        {"a und nicht (b)", 0, TRAWL_ERR_EXPRESSION, 6, "a NOT (b OR c)"},
        {"a | - (b)", 0, TRAWL_ERR_EXPRESSION, 4, "a NOT (b OR c)"},
        {"a ODER\tNOT  (b)", 0, TRAWL_ERR_EXPRESSION, 7, "a NOT (b OR c)"},
        {"andy NOT (b)", 0, TRAWL_OK, -1, ""},  // a word that starts like an operator is a term
        {"a b", 0, TRAWL_OK, -1, ""},
        {"x AND", 0, TRAWL_ERR_EXPRESSION, -2, ""},
        {"", 0, TRAWL_ERR_SYNTAX, 0, "empty"},
        {"\"\"", 0, TRAWL_ERR_SYNTAX, 0, "no term"},
        {"6b", TRAWL_BYTE_TERMS, TRAWL_ERR_BAD_BINARY, 0, "binary"},
        {"41 AND 4g", TRAWL_BYTE_TERMS, TRAWL_ERR_BAD_HEX, 7, "hex"},
        {"caf\xC3\xA9 AND na\xEF", 0, TRAWL_ERR_ENCODING, 12, "UTF-8"},
        {"ab AND \xE6\x97\xA5", 0, TRAWL_ERR_ENCODING, 7, "code page"},
        {"ab AND \xE6\x97\xA5", TRAWL_UTF16_TEXT, TRAWL_OK, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression, c.flags);
        EXPECT_EQ(compiled.code, c.code) << compiled.error.message;
        EXPECT_EQ(compiled.error.code, c.code);
        if (c.code == TRAWL_OK) {
            EXPECT_NE(compiled.expression, nullptr);
            continue;
        }
        EXPECT_EQ(compiled.expression, nullptr);
        if (c.position != -2) {
            EXPECT_EQ(compiled.error.position, c.position) << compiled.error.message;
        }
        EXPECT_NE(std::strstr(compiled.error.message, c.words), nullptr) << compiled.error.message;
    }
    Compiled accepted("a NOT (b OR c)");
    EXPECT_EQ(accepted.code, TRAWL_OK);
    trawl_expression* none = reinterpret_cast<trawl_expression*>(1);
    EXPECT_EQ(trawl_compile(nullptr, nullptr, &none, nullptr), TRAWL_ERR_INVALID);
    EXPECT_EQ(none, nullptr);
}

// The ten exports' language and results, with 64-bit hits of offset and
// length, each item's found flag, and the order of the evaluation.
TEST(SearchApi, BufferFileAndDescriptorGiveTheSameAnswer) {
    ScratchDir dir;
    const std::string text = "the Invoice and an invoice, no reminder; invoices due";
    const std::string path = dir.Write("t.txt", text);
    struct Case {
        const char* expression;
        uint32_t flags;
        int32_t value;
        std::vector<std::vector<uint64_t>> hits;
        std::vector<uint8_t> items;
    };
    const Case cases[] = {
        {"invoice AND NOT reminder", 0, 0, {{4, 7, 1}, {19, 7, 1}, {41, 7, 1}, {31, 8, 0}}, {1, 1}},
        {"invoice", TRAWL_WHOLE_WORDS, 1, {{4, 7, 0}, {19, 7, 0}}, {1}},
        {"inv?ice OR nothing", TRAWL_CASE_SENSITIVE, 1, {{19, 7, 1}, {41, 7, 1}}, {0, 1}},
        {"no*due", 0, 1, {{28, 25, 0}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression, c.flags);
        ASSERT_EQ(compiled.code, TRAWL_OK) << compiled.error.message;
        const Found buffer = InBuffer(compiled, text);
        EXPECT_EQ(buffer.code, TRAWL_OK);
        EXPECT_EQ(buffer.value, c.value);
        EXPECT_EQ(buffer.hits, c.hits);
        EXPECT_EQ(buffer.items, c.items);
        const Found file = InFile(compiled, path);
        EXPECT_EQ(file.code, TRAWL_OK) << file.error.message;
        EXPECT_EQ(file.value, buffer.value);
        EXPECT_EQ(file.hits, buffer.hits);
#if defined(_WIN32)
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        const intptr_t descriptor = reinterpret_cast<intptr_t>(handle);
#else
        const int fd = open(path.c_str(), O_RDONLY);
        const intptr_t descriptor = fd;
#endif
        Scanner scanner;
        trawl_result result{};
        EXPECT_EQ(trawl_search_descriptor(scanner.scanner, compiled.expression, descriptor, TRAWL_SEARCH_ALL_HITS,
                                          nullptr, nullptr, &result, nullptr),
                  TRAWL_OK);
        EXPECT_EQ(Collected(scanner.scanner, TRAWL_OK, result, trawl_error{}).hits, buffer.hits);
#if defined(_WIN32)
        CloseHandle(handle);
#else
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);  // the caller's descriptor is left where it was
        close(fd);
#endif
    }
}

// The value alone: the same value, no hits, each item's first occurrence
// enough.
TEST(SearchApi, ValueOnlyGivesTheValueOfTheFullSearch) {
    const char* expressions[] = {"a OR b", "a AND b", "a AND NOT b", "NOT a", "(a OR c) NOT (b OR d)",
                                 "a*b", "x?y OR a"};
    const char* texts[] = {"", "a", "b", "ab", "xzy", "ba", "c a d"};
    for (const char* expression : expressions) {
        Compiled compiled(expression);
        ASSERT_EQ(compiled.code, TRAWL_OK) << expression;
        for (const char* text : texts) {
            const Found full = InBuffer(compiled, text);
            const Found value = InBuffer(compiled, text, TRAWL_SEARCH_VALUE_ONLY);
            EXPECT_EQ(value.code, TRAWL_OK);
            EXPECT_EQ(value.value, full.value) << expression << " in '" << text << "'";
            EXPECT_TRUE(value.hits.empty());
        }
    }
    // Once the left side decides, the right item is not searched at all: in
    // "a OR b" (items b, a in compile order) over "ab" only a is found.
    Compiled either("a OR b");
    EXPECT_EQ(InBuffer(either, "ab").items, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(InBuffer(either, "ab", TRAWL_SEARCH_VALUE_ONLY).items, (std::vector<uint8_t>{0, 1}));
    Compiled both("a AND b");
    EXPECT_EQ(InBuffer(both, "b", TRAWL_SEARCH_VALUE_ONLY).items, (std::vector<uint8_t>{0, 0}));
}

int StopAtSecond(void* context, const trawl_hit*) { return ++*static_cast<int*>(context) >= 2; }

TEST(SearchApi, TheCallbackSeesEveryHitAndCanStop) {
    Compiled compiled("ab");
    Scanner scanner;
    trawl_result result{};
    trawl_error error{};
    int calls = 0;
    EXPECT_EQ(trawl_search_buffer(scanner.scanner, compiled.expression, "ab ab ab", 8, TRAWL_SEARCH_ALL_HITS,
                                  StopAtSecond, &calls, &result, &error),
              TRAWL_ERR_STOPPED);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(error.code, TRAWL_ERR_STOPPED);
}

TEST(SearchApi, FilesThatCannotBeSearchedSayWhy) {
    ScratchDir dir;
    Compiled compiled("x");
    EXPECT_EQ(InFile(compiled, (dir.path() / "missing.txt").string()).code, TRAWL_ERR_NOT_FOUND);
    const Found directory = InFile(compiled, dir.path().string());
    EXPECT_EQ(directory.code, TRAWL_ERR_NOT_REGULAR) << directory.error.message;
    const Found empty = InFile(compiled, dir.Write("empty.txt", ""));
    EXPECT_EQ(empty.code, TRAWL_OK);
    EXPECT_EQ(empty.value, 0);
#if !defined(_WIN32)
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(InFile(compiled, fifo).code, TRAWL_ERR_NOT_REGULAR);  // and does not wait for a writer
#endif
}

#if !defined(_WIN32)
// procfs reports a size of 0 for files that hold text: they are read to
// their end, by path and by descriptor (which is left where it was).
TEST(SearchApi, AFileWhoseSizeReadsZeroIsReadToItsEnd) {
    const char* path = "/proc/self/cmdline";  // this program's name, then its arguments, each ending in NUL
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    ASSERT_EQ(info.st_size, 0);
    Compiled compiled("api_tests", TRAWL_CASE_SENSITIVE);
    const Found file = InFile(compiled, path);
    ASSERT_EQ(file.code, TRAWL_OK) << file.error.message;
    EXPECT_EQ(file.value, 1);
    const int fd = open(path, O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string text(4096, '\0');
    text.resize(static_cast<size_t>(std::max<ssize_t>(0, read(fd, &text[0], text.size()))));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(file.hits, InBuffer(compiled, text).hits);
    Scanner scanner;
    trawl_result result{};
    EXPECT_EQ(trawl_search_descriptor(scanner.scanner, compiled.expression, fd, TRAWL_SEARCH_ALL_HITS, nullptr,
                                      nullptr, &result, nullptr),
              TRAWL_OK);
    EXPECT_EQ(result.bytes_searched, text.size());
    EXPECT_EQ(Collected(scanner.scanner, TRAWL_OK, result, trawl_error{}).hits, file.hits);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    close(fd);
}

struct Cutter {
    std::string path;
    int hits = 0;
};

// Cuts the file to 100 KiB at the first hit, while the search goes on.
int CutAtTheFirstHit(void* context, const trawl_hit*) {
    auto* cutter = static_cast<Cutter*>(context);
    if (cutter->hits++ == 0 && truncate(cutter->path.c_str(), 100 << 10) != 0) return 1;
    return 0;
}

// A file that shrinks under the search is an error, whether its windows are
// read (2 MiB) or mapped (12 MiB), and the process goes on.
TEST(SearchApi, AFileThatShrinksWhileSearchedIsAReadError) {
    ScratchDir dir;
    Compiled compiled("needle", TRAWL_CASE_SENSITIVE);
    for (const size_t size : {size_t{2} << 20, size_t{12} << 20}) {
        SCOPED_TRACE(size);
        std::string text(size, '.');
        for (size_t at = 0; at + 6 <= size; at += 64 << 10) text.replace(at, 6, "needle");
        Cutter cutter{dir.Write("shrinking.txt", text)};
        Scanner scanner;
        trawl_result result{};
        trawl_error error{};
        EXPECT_EQ(trawl_search_file(scanner.scanner, compiled.expression, cutter.path.c_str(), TRAWL_SEARCH_ALL_HITS,
                                    CutAtTheFirstHit, &cutter, &result, &error),
                  TRAWL_ERR_READ);
        EXPECT_STREQ(error.message, "the file could not be read: the file shrank while it was searched");
        EXPECT_GE(cutter.hits, 1);
    }
}
#endif

// UTF-8 terms reach every code page: Windows-1252 by default, OEM 437 and
// UTF-16LE; and a file named in any script opens.
TEST(SearchApi, Utf8TermsAndNamesInEveryEncoding) {
    ScratchDir dir;
    const std::string name = "\xC3\x9C" "ber " "\xE5\x90\x8D\xE5\x89\x8D" ".txt";  // "Über 名前.txt"
#if defined(_WIN32)
    std::wstring wide(64, L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, &wide[0], 64) - 1));
    const std::wstring widePath = dir.path().wstring() + L"\\" + wide;
    FILE* out = _wfopen(widePath.c_str(), L"wb");
#else
    FILE* out = std::fopen((dir.path() / name).c_str(), "wb");
#endif
    ASSERT_NE(out, nullptr);
    std::fputs("M\xFCnchen", out);  // Windows-1252
    std::fclose(out);
    const std::string utf8Path = dir.path().string() + (dir.path().string().back() == '/' ? "" : "/") + name;
    Compiled ansi("m\xC3\xBCnchen");
    const Found found = InFile(ansi, utf8Path);
    EXPECT_EQ(found.code, TRAWL_OK) << found.error.message;
    EXPECT_EQ(found.value, 1);

    Compiled oem("M\xC3\xBCnchen", TRAWL_OEM_TEXT | TRAWL_CASE_SENSITIVE);
    EXPECT_EQ(InBuffer(oem, "M\x81nchen").value, 1);  // ü is 0x81 in code page 437

    Compiled utf16("\xE5\x90\x8D\xE5\x89\x8D", TRAWL_UTF16_TEXT);  // 名前
    const std::string text("x\0\x0D\x54\x4D\x52", 6);              // "x" in UTF-16, then U+540D U+524D
    const Found wide16 = InBuffer(utf16, text);
    EXPECT_EQ(wide16.value, 1);
    EXPECT_EQ(wide16.hits, (std::vector<std::vector<uint64_t>>{{2, 4, 0}}));
}

// UTF-8 text searched as typed: the bytes of a multi-byte character match
// exactly and are never folded (the ANSI table would fold the lead byte 0xC3
// to 0xE3), ASCII letters fold, and nothing is converted or validated.
TEST(SearchApi, Utf8TextKeepsTheBytesAsTyped) {
    const std::string text = "m\xC3\xBCnchen M\xC3\xBCNCHEN M\xC3\x9CNCHEN \xE3\x84rger \xC3\x84RGER M\xFCnchen";
    struct Case {
        const char* expression;
        uint32_t flags;
        std::vector<std::vector<uint64_t>> hits;
    };
    const Case cases[] = {
        {"M\xC3\xBCnchen", TRAWL_UTF8_TEXT, {{0, 8, 0}, {9, 8, 0}}},
        {"\xC3\x84rger", TRAWL_UTF8_TEXT, {{34, 6, 0}}},
        {"M\xC3\xBCnchen", TRAWL_UTF8_TEXT | TRAWL_CASE_SENSITIVE, {}},
        {"m\xC3\xBCnchen", TRAWL_UTF8_TEXT | TRAWL_CASE_SENSITIVE | TRAWL_WHOLE_WORDS, {{0, 8, 0}}},
        {"M??nchen", TRAWL_UTF8_TEXT, {{0, 8, 0}, {9, 8, 0}, {18, 8, 0}}},
        {"M\xC3\xBCnchen", 0, {{41, 7, 0}}},  // without it: Windows-1252
        {"M\xFCnchen", TRAWL_UTF8_TEXT, {{41, 7, 0}}},  // bytes that are not UTF-8 are searched too
        {"\xC3\xBC AND \xC3\x84", TRAWL_UTF8_TEXT, {{1, 2, 1}, {10, 2, 1}, {34, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        Compiled compiled(c.expression, c.flags);
        ASSERT_EQ(compiled.code, TRAWL_OK) << compiled.error.message;
        const Found found = InBuffer(compiled, text);
        EXPECT_EQ(found.hits, c.hits);
    }
    Compiled oem("x", TRAWL_UTF8_TEXT | TRAWL_OEM_TEXT);
    EXPECT_EQ(oem.code, TRAWL_ERR_INVALID);
    Compiled bytes("C3BCh", TRAWL_UTF8_TEXT | TRAWL_BYTE_TERMS);
    EXPECT_EQ(InBuffer(bytes, text).hits, (std::vector<std::vector<uint64_t>>{{1, 2, 0}, {10, 2, 0}}));
}

// Compiled expressions shared by many threads, each with its own scanner,
// over many buffers and files: every result equals the one-thread result.
TEST(SearchApi, ThreadsShareCompiledExpressions) {
    ScratchDir dir;
    std::vector<std::string> texts, paths;
    for (int i = 0; i < 60; ++i) {
        std::string text;
        for (int k = 0; k < 40 + i * 7; ++k) text += (k * 31 + i) % 5 == 0 ? "kmalloc " : (k + i) % 7 == 0 ? "kfree " : "x ";
        if (i % 4 == 0) text += "vmalloc";
        texts.push_back(text);
        paths.push_back(dir.Write("f" + std::to_string(i) + ".c", text));
    }
    Compiled both("kmalloc AND kfree AND NOT vmalloc");
    Compiled any("kfr?e OR vmalloc", TRAWL_WHOLE_WORDS);
    const Compiled* expressions[] = {&both, &any};
    std::vector<Found> expected;
    for (const Compiled* compiled : expressions)
        for (const std::string& text : texts) expected.push_back(InBuffer(*compiled, text));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Scanner scanner;
            for (int round = 0; round < 3; ++round) {
                for (size_t e = 0; e < 2; ++e) {
                    for (size_t i = (t + round) % 3; i < texts.size(); i += 2) {
                        trawl_result result{};
                        const bool fromFile = (i + t) % 2 == 0;
                        const int32_t code =
                            fromFile ? trawl_search_file(scanner.scanner, expressions[e]->expression, paths[i].c_str(),
                                                         TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, nullptr)
                                     : trawl_search_buffer(scanner.scanner, expressions[e]->expression, texts[i].data(),
                                                           texts[i].size(), TRAWL_SEARCH_ALL_HITS, nullptr, nullptr,
                                                           &result, nullptr);
                        const Found found = Collected(scanner.scanner, code, result, trawl_error{});
                        const Found& want = expected[e * texts.size() + i];
                        if (found.code != TRAWL_OK || found.value != want.value || found.hits != want.hits) ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Members extracted through the plug-ins from several threads at once: the
// extractions take turns, the searches do not, and nothing is left behind.
TEST(SearchApi, MembersFromSeveralThreads) {
    const std::string archive = FixturePath("deflated.zip");
    Compiled compiled("invoice AND Friday", TRAWL_NO_PASSWORD_PROMPT);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            Scanner scanner;
            for (int round = 0; round < 2; ++round) {
                trawl_result result{};
                trawl_error error{};
                const int32_t code = trawl_search_member(scanner.scanner, compiled.expression, archive.c_str(),
                                                         "inbox/msg.txt", TRAWL_SEARCH_ALL_HITS, nullptr, nullptr,
                                                         &result, &error);
                if (code != TRAWL_OK || result.value != 1 || result.hit_count != 2) ++wrong;
                const int32_t missing = trawl_search_member(scanner.scanner, compiled.expression, archive.c_str(),
                                                            "no/such.txt", TRAWL_SEARCH_ALL_HITS, nullptr, nullptr,
                                                            &result, &error);
                if (missing != TRAWL_ERR_NO_MEMBER) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct Members {
    trawl_members* list = nullptr;
    trawl_error error{};
    int32_t code = -1;
    Members(const std::string& archive, const char* member = nullptr, uint32_t flags = TRAWL_NO_PASSWORD_PROMPT) {
        code = trawl_list_members(archive.c_str(), member, flags, &list, &error);
    }
    ~Members() { trawl_members_free(list, 0); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (uint64_t i = 0; i < trawl_members_count(list); ++i) names.push_back(trawl_members_name(list, i));
        return names;
    }
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;
};

bool Exists(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

// An archive extracted once and listed: every file with its name in the
// archive, in name order, searched as a file with the answers a member search
// gives; the directory removed with the list, or kept when asked.
TEST(SearchApi, ListedMembersAreSearchedAsFiles) {
    const struct {
        const char* archive;
        std::vector<std::string> names;
    } cases[] = {
        {"deflated.zip", {"big.txt", "docs/report.txt", "empty.txt", "inbox/msg.txt"}},
        {"ustar.tar", {"big.txt", "d" + std::string(59, 'd') + "/" + std::string(60, 'e') + "/long_name_member.txt",
                       "docs/report.txt", "empty.txt", "inbox/msg.txt"}},
        {"bundle.tgz", {"bundle.tar"}},  // the stream's one member: the tar inside it
        {"msg.txt.gz", {"msg.txt"}},
    };
    Compiled compiled("invoice AND Friday");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string archive = FixturePath(c.archive);
        Members members(archive);
        ASSERT_EQ(members.code, TRAWL_OK) << members.error.message;
        EXPECT_EQ(members.Names(), c.names);
        EXPECT_EQ(trawl_members_password_used(members.list), 0);
        EXPECT_EQ(trawl_members_name(members.list, c.names.size()), nullptr);
        for (uint64_t i = 0; i < trawl_members_count(members.list); ++i) {
            const std::string name = trawl_members_name(members.list, i);
            const Found file = InFile(compiled, trawl_members_path(members.list, i));
            EXPECT_EQ(file.code, TRAWL_OK) << file.error.message;
            if (std::string(c.archive) == "bundle.tgz") continue;
            Scanner scanner;
            trawl_result result{};
            ASSERT_EQ(trawl_search_member(scanner.scanner, compiled.expression, archive.c_str(), name.c_str(),
                                          TRAWL_SEARCH_ALL_HITS, nullptr, nullptr, &result, nullptr),
                      TRAWL_OK) << name;
            EXPECT_EQ(Collected(scanner.scanner, TRAWL_OK, result, trawl_error{}).hits, file.hits) << name;
            EXPECT_EQ(ReadWhole(trawl_members_path(members.list, i)),
                      ReadFixture("src/" + (std::string(c.archive) == "msg.txt.gz" ? "inbox/" + name : name)));
        }
        const std::string first = trawl_members_path(members.list, 0);
        trawl_members_free(members.list, 0);
        members.list = nullptr;
        EXPECT_FALSE(Exists(first));
    }

    Members one(FixturePath("deflated.zip"), "inbox/msg.txt");
    ASSERT_EQ(one.code, TRAWL_OK) << one.error.message;
    EXPECT_EQ(one.Names(), std::vector<std::string>{"inbox/msg.txt"});
    const std::string kept = trawl_members_path(one.list, 0);
    const std::string directory = trawl_members_directory(one.list);
    EXPECT_EQ(kept.compare(0, directory.size(), directory), 0);
    trawl_members_free(one.list, 1);
    one.list = nullptr;
    EXPECT_EQ(ReadWhole(kept), ReadFixture("src/inbox/msg.txt"));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(directory), ignored);
}

TEST(SearchApi, ArchivesThatCannotBeListedSayWhy) {
    ScratchDir dir;
    const struct {
        std::string archive;
        const char* member;
        int32_t code;
    } cases[] = {
        {FixturePath("deflated.zip"), "no/such.txt", TRAWL_ERR_NO_MEMBER},
        {FixturePath("encrypted.zip"), nullptr, TRAWL_ERR_PASSWORD},
        {dir.Write("plain.zip", "not an archive at all"), nullptr, TRAWL_ERR_NO_PLUGIN},
        {(dir.path() / "missing.zip").string(), nullptr, TRAWL_ERR_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        Members members(c.archive, c.member);
        EXPECT_EQ(members.code, c.code) << members.error.message;
        EXPECT_EQ(members.error.code, c.code);
        EXPECT_EQ(members.list, nullptr);
    }
    trawl_members* out = reinterpret_cast<trawl_members*>(1);
    EXPECT_EQ(trawl_list_members(FixturePath("deflated.zip").c_str(), "", 0, &out, nullptr), TRAWL_ERR_INVALID);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(trawl_list_members(FixturePath("deflated.zip").c_str(), nullptr, TRAWL_CASE_SENSITIVE, &out, nullptr),
              TRAWL_ERR_INVALID);
    trawl_members_free(nullptr, 0);
}

}  // namespace
}  // namespace trawl_test
