// Archives read member by member through the search API: every member found
// with the hits and value its extracted file gives, each failure its own
// member's, passwords once per archive, budgets and nesting limits.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>
#include <string>
#include <vector>
#include <utility>

#include "api/api_support.h"
#include "support/real_archives.h"

namespace trawl_test {
namespace {

#if TRAWL_PLUGIN_LIBDEFLATE
constexpr bool kDecodedAtOnce = true;
#else
constexpr bool kDecodedAtOnce = false;  // this build's gzip plug-in decodes every file as it is read
#endif

struct Walked {
    std::string name;
    std::string container;
    uint64_t occurrence = 0;
    uint32_t kind = 0;
    int32_t code = -1;  // of its search (files only)
    Found found;
    uint64_t rewinds = 0;
};

struct Walk {
    int32_t openCode = -1;
    int32_t endCode = -1;
    std::vector<Walked> members;
};

Walk WalkArchive(const std::string& path, const char* expression, const trawl_archive_options* options = nullptr,
                 uint32_t mode = TRAWL_SEARCH_ALL_HITS) {
    Walk walk;
    Compiled compiled(expression, TRAWL_UTF8_TEXT);
    Scanner scanner;
    trawl_archive* archive = nullptr;
    trawl_error error{};
    walk.openCode = trawl_archive_open(path.c_str(), options, &archive, &error);
    if (walk.openCode != TRAWL_OK) return walk;
    for (int guard = 0; guard < 1000; ++guard) {
        trawl_member member{};
        const int32_t code = trawl_archive_next(archive, &member, &error);
        if (code == TRAWL_END || (code != TRAWL_OK && !walk.members.empty() && walk.members.back().code == code &&
                                  walk.members.back().name.empty())) {
            walk.endCode = code;
            break;
        }
        Walked walked;
        walked.code = code;
        if (code == TRAWL_OK) {
            walked.name.assign(member.name, member.name_length);
            walked.container = member.container;
            walked.occurrence = member.occurrence;
            walked.kind = member.kind;
        }
        if (code == TRAWL_OK && member.kind == TRAWL_KIND_FILE) {
            trawl_result result{};
            walked.code = trawl_archive_search(scanner.scanner, compiled.expression, archive, mode, nullptr, nullptr,
                                               &result, &error);
            walked.found = Collected(scanner.scanner, walked.code, result, error);
            walked.rewinds = trawl_archive_rewinds(archive);
        }
        walk.members.push_back(walked);
    }
    trawl_archive_close(archive);
    return walk;
}

const Walked* Named(const Walk& walk, const std::string& name, uint64_t occurrence = 1) {
    for (const Walked& member : walk.members)
        if (member.name == name && member.occurrence == occurrence) return &member;
    return nullptr;
}

// Every file member's search equals the search of the tools' own file.
TEST(ArchiveStreamTest, MembersSearchAsTheirFilesDo) {
    struct Case {
        const char* archive;
        const char* container;
        std::vector<std::pair<const char*, const char*>> files;  // member, source file
    };
    const Case cases[] = {
        {"deflated.zip", "", {{"inbox/msg.txt", "inbox/msg.txt"}, {"big.txt", "big.txt"}, {"empty.txt", "empty.txt"}}},
        {"bundle.tgz", "bundle.tar", {{"inbox/msg.txt", "inbox/msg.txt"}, {"big.txt", "big.txt"}}},
        {"bundle.tar.xz", "bundle.tar", {{"docs/report.txt", "docs/report.txt"}, {"big.txt", "big.txt"}}},
        {"bundle.7z", "", {{"inbox/msg.txt", "inbox/msg.txt"}, {"big.txt", "big.txt"}}},
        {"msg.txt.gz", "", {{"msg.txt", "inbox/msg.txt"}}},
        {"two.uue", "", {{"report.txt", "docs/report.txt"}, {"msg.txt", "inbox/msg.txt"}}},
        {"renamed.dat", "", {{"inbox/msg.txt", "inbox/msg.txt"}, {"big.txt", "big.txt"}}},
        {"huge.zip", "", {{"huge.txt", "huge.txt"}}},
        {"huge.tar.xz", "huge.tar", {{"huge.txt", "huge.txt"}}},
    };
    // The last one's star item scans after the plain one, from the start
    // again: a second pass over a large member.
    const char* const expressions[] = {"invoice", "invoice AND NOT reminder", "line*invoice 1", "\"row 69999*\" OR last"};
    for (const char* expression : expressions) {
        Compiled compiled(expression, TRAWL_UTF8_TEXT);
        const bool twoPasses = expression == expressions[3];
        for (const Case& c : cases) {
            // More than the search's window: searched with the first and the last expression only.
            const bool large = std::string(c.archive).rfind("huge", 0) == 0;
            if (large && expression != expressions[0] && !twoPasses) continue;
            SCOPED_TRACE(std::string(c.archive) + ": " + expression);
            const Walk walk = WalkArchive(FixturePath(c.archive), expression);
            ASSERT_EQ(walk.openCode, TRAWL_OK);
            EXPECT_EQ(walk.endCode, TRAWL_END);
            for (const auto& [name, source] : c.files) {
                const Walked* member = Named(walk, name);
                ASSERT_NE(member, nullptr) << name;
                EXPECT_EQ(member->container, c.container);
                const Found expected = InBuffer(compiled, ReadFixture(std::string("src/") + source));
                EXPECT_EQ(member->code, TRAWL_OK) << name << ": " << member->found.error.message;
                EXPECT_EQ(member->found.value, expected.value) << name;
                EXPECT_EQ(member->found.hits, expected.hits) << name;
                if (large) {
                    EXPECT_EQ(member->rewinds, twoPasses ? 1u : 0u) << name;
                }
            }
        }
    }
}

TEST(ArchiveStreamTest, FailuresAreTheirMembersAndTheOthersAreSearched) {
    const Walk damaged = WalkArchive(FixturePath("damaged.zip"), "invoice");
    ASSERT_EQ(damaged.members.size(), 3u);
    EXPECT_EQ(damaged.members[0].found.value, 1);
    EXPECT_EQ(damaged.members[1].name, "big.txt");
    EXPECT_EQ(damaged.members[1].code, TRAWL_ERR_DAMAGED);
    EXPECT_EQ(damaged.members[2].code, TRAWL_OK);

    // A cut .tgz: the whole members before the cut are searched; the cut one
    // is damaged even though its first bytes satisfied the search.
    const Walk cut = WalkArchive(FixturePath("cut.tgz"), "line");
    ASSERT_GE(cut.members.size(), 3u);
    EXPECT_EQ(cut.members[0].code, TRAWL_OK);
    EXPECT_EQ(cut.members[2].name, "big.txt");
    EXPECT_EQ(cut.members[2].code, TRAWL_ERR_DAMAGED);

    // Duplicates are each searched, and told apart.
    const Walk dup = WalkArchive(FixturePath("dup.tar"), "second");
    ASSERT_EQ(dup.members.size(), 2u);
    EXPECT_EQ(Named(dup, "same.txt", 1)->found.value, 0);
    EXPECT_EQ(Named(dup, "same.txt", 2)->found.value, 1);

    // No name is refused.
    const Walk hostile = WalkArchive(FixturePath("hostile.tar"), "perl OR invoice");
    ASSERT_NE(Named(hostile, "../escape.txt"), nullptr);
    ASSERT_NE(Named(hostile, "/abs/C:x"), nullptr);
    EXPECT_EQ(Named(hostile, "../escape.txt")->found.value, 1);
    EXPECT_EQ(Named(hostile, "/abs/C:x")->found.value, 1);

    EXPECT_EQ(WalkArchive(FixturePath("src/big.txt"), "x").openCode, TRAWL_ERR_NO_PLUGIN);
}

struct Keys {
    std::vector<std::string> given;
    std::vector<std::string> members;
    std::vector<uint32_t> attempts;
};

int GiveKey(void* context, const char* archive, const char* member, uint32_t attempt, char* password,
            size_t capacity) {
    auto* keys = static_cast<Keys*>(context);
    EXPECT_NE(std::string(archive).find(".zip"), std::string::npos);
    const size_t call = keys->members.size();
    keys->members.push_back(member);
    keys->attempts.push_back(attempt);
    if (call >= keys->given.size() || keys->given[call].size() >= capacity) return 0;
    std::memcpy(password, keys->given[call].c_str(), keys->given[call].size() + 1);
    return 1;
}

TEST(ArchiveStreamTest, PasswordsAreAskedOncePerArchive) {
    struct Case {
        const char* archive;
        std::vector<std::string> given;
        std::vector<uint32_t> attempts;
        int32_t code;  // of every member
    };
    const Case cases[] = {
        {"encrypted.zip", {"secret"}, {1}, TRAWL_OK},
        {"aes256.zip", {"wrong", "secret"}, {1, 2}, TRAWL_OK},
        {"aes128.zip", {}, {1, 1}, TRAWL_ERR_PASSWORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Keys keys{c.given, {}, {}};
        trawl_archive_options options{sizeof options, TRAWL_NO_PASSWORD_PROMPT, 0, 0, 0, GiveKey, &keys};
        const Walk walk = WalkArchive(FixturePath(c.archive), "invoice", &options);
        ASSERT_EQ(walk.members.size(), 2u);
        for (const Walked& member : walk.members) EXPECT_EQ(member.code, c.code) << member.name;
        EXPECT_EQ(keys.attempts, c.attempts);
        if (c.code == TRAWL_OK) {
            EXPECT_EQ(Named(walk, "inbox/msg.txt")->found.value, 1);
        }
    }
    // Without a callback or a prompt an encrypted member is that member's failure.
    trawl_archive_options quiet{sizeof quiet, TRAWL_NO_PASSWORD_PROMPT, 0, 0, 0, nullptr, nullptr};
    const Walk walk = WalkArchive(FixturePath("encrypted.zip"), "invoice", &quiet);
    ASSERT_EQ(walk.members.size(), 2u);
    EXPECT_EQ(walk.members[0].code, TRAWL_ERR_PASSWORD);
    EXPECT_EQ(walk.members[1].code, TRAWL_ERR_PASSWORD);
}

TEST(ArchiveStreamTest, ABombMeetsTheBudgetNotARatio) {
    // 64 MiB of zeros in a 10 KiB xz: 6,500:1, searched whole by default.
    const Walk whole = WalkArchive(FixturePath("zeros.xz"), "x");
    ASSERT_EQ(whole.members.size(), 1u);
    EXPECT_EQ(whole.members[0].code, TRAWL_OK);
    trawl_archive_options small{sizeof small, 0, 1u << 20, 0, 0, nullptr, nullptr};
    const Walk capped = WalkArchive(FixturePath("zeros.xz"), "x", &small);
    ASSERT_EQ(capped.members.size(), 1u);
    EXPECT_EQ(capped.members[0].code, TRAWL_ERR_TOO_LARGE);
}

TEST(ArchiveStreamTest, NestedArchivesOpenToTheDepthLimit) {
    Compiled compiled("invoice", TRAWL_UTF8_TEXT);
    Scanner scanner;
    for (uint32_t depth : {0u, 1u}) {
        trawl_archive_options options{sizeof options, 0, 0, depth, 0, nullptr, nullptr};
        trawl_archive* outer = nullptr;
        ASSERT_EQ(trawl_archive_open(FixturePath("nested.tar").c_str(), &options, &outer, nullptr), TRAWL_OK);
        std::map<std::string, int32_t> values;
        trawl_member member{};
        while (trawl_archive_next(outer, &member, nullptr) == TRAWL_OK) {
            const std::string outerName(member.name, member.name_length);
            trawl_archive* inner = nullptr;
            trawl_error error{};
            const int32_t code = trawl_archive_open_nested(outer, &inner, &error);
            if (depth == 1) {
                EXPECT_EQ(code, TRAWL_ERR_TOO_DEEP);
                continue;
            }
            ASSERT_EQ(code, TRAWL_OK) << outerName << ": " << error.message;
            trawl_member nested{};
            while (trawl_archive_next(inner, &nested, nullptr) == TRAWL_OK) {
                if (nested.kind != TRAWL_KIND_FILE) continue;
                EXPECT_EQ(nested.depth, 2u);
                trawl_result result{};
                ASSERT_EQ(trawl_archive_search(scanner.scanner, compiled.expression, inner, TRAWL_SEARCH_ALL_HITS,
                                               nullptr, nullptr, &result, nullptr),
                          TRAWL_OK);
                values[outerName + "::" + nested.container + "::" + std::string(nested.name, nested.name_length)] =
                    result.value;
            }
            trawl_archive_close(inner);
        }
        trawl_archive_close(outer);
        if (depth == 0) {
            EXPECT_EQ(values["bundle.tgz::bundle.tar::inbox/msg.txt"], 1);
            EXPECT_EQ(values["bundle.tgz::bundle.tar::docs/report.txt"], 1);
            EXPECT_EQ(values["deflated.zip::::inbox/msg.txt"], 1);
            EXPECT_EQ(values["deflated.zip::::empty.txt"], 0);
            EXPECT_EQ(values.count("deflated.zip::::big.txt"), 1u);
        }
    }
}

// A member read, searched and read again gives the same bytes and hits each
// time, in any order of the calls.
TEST(ArchiveStreamTest, AMemberIsReadAndSearchedAsOftenAsAsked) {
    Compiled compiled("invoice", TRAWL_UTF8_TEXT);
    Scanner scanner;
    for (const char* path : {"deflated.zip", "bundle.tar.xz", "two.uue"}) {
        SCOPED_TRACE(path);
        trawl_archive* archive = nullptr;
        ASSERT_EQ(trawl_archive_open(FixturePath(path).c_str(), nullptr, &archive, nullptr), TRAWL_OK);
        trawl_member member{};
        while (trawl_archive_next(archive, &member, nullptr) == TRAWL_OK) {
            if (member.kind != TRAWL_KIND_FILE) continue;
            const std::string name(member.name, member.name_length);
            const std::string expected = ReadFixture("src/" + (name == "msg.txt" ? "inbox/" + name : name == "report.txt" ? "docs/" + name : name));
            const auto readAll = [&] {
                std::string bytes;
                char chunk[1000];
                size_t got = 0;
                do {
                    EXPECT_EQ(trawl_archive_read(archive, chunk, sizeof chunk, &got, nullptr), TRAWL_OK);
                    bytes.append(chunk, got);
                } while (got > 0);
                return bytes;
            };
            EXPECT_EQ(readAll(), expected) << name;  // read through, then searched from its start
            trawl_result result{};
            ASSERT_EQ(trawl_archive_search(scanner.scanner, compiled.expression, archive, TRAWL_SEARCH_ALL_HITS,
                                           nullptr, nullptr, &result, nullptr),
                      TRAWL_OK);
            const Found searched = Collected(scanner.scanner, TRAWL_OK, result, trawl_error{});
            EXPECT_EQ(searched.hits, InBuffer(compiled, expected).hits) << name;
            ASSERT_EQ(trawl_archive_rewind(archive, nullptr), TRAWL_OK);
            EXPECT_EQ(readAll(), expected) << name;
        }
        trawl_archive_close(archive);
    }
}

// A small .gz is decoded at once: its member is viewed where the plug-in
// holds it, once, and is still searched and read as any other; a member
// the plug-in reads block by block (a tar's, in a .tgz) is never viewed.
TEST(ArchiveStreamTest, AMemberHeldInOneBlockIsViewedWhereItLies) {
    trawl_archive* archive = nullptr;
    trawl_member member{};
    const void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(trawl_archive_open(FixturePath("bundle.tgz").c_str(), nullptr, &archive, nullptr), TRAWL_OK);
    while (trawl_archive_next(archive, &member, nullptr) == TRAWL_OK && member.kind != TRAWL_KIND_FILE) {
    }
    ASSERT_EQ(member.kind, TRAWL_KIND_FILE);
    EXPECT_EQ(member.flags & TRAWL_MEMBER_ONE_BLOCK, 0u);
    EXPECT_EQ(trawl_archive_view(archive, &data, &size, nullptr), TRAWL_ERR_INVALID);
    char first[4];
    size_t got = 0;
    EXPECT_EQ(trawl_archive_read(archive, first, sizeof first, &got, nullptr), TRAWL_OK);
    EXPECT_EQ(got, sizeof first);
    trawl_archive_close(archive);

    Compiled compiled("invoice", TRAWL_UTF8_TEXT);
    Scanner scanner;
    const std::string expected = ReadFixture("src/inbox/msg.txt");
    ASSERT_EQ(trawl_archive_open(FixturePath("msg.txt.gz").c_str(), nullptr, &archive, nullptr), TRAWL_OK);
    ASSERT_EQ(trawl_archive_next(archive, &member, nullptr), TRAWL_OK);
    EXPECT_EQ((member.flags & TRAWL_MEMBER_ONE_BLOCK) != 0, kDecodedAtOnce);
    if (kDecodedAtOnce) {
        ASSERT_EQ(trawl_archive_view(archive, &data, &size, nullptr), TRAWL_OK);
        EXPECT_EQ(std::string(static_cast<const char*>(data), size), expected);
    }
    EXPECT_EQ(trawl_archive_view(archive, &data, &size, nullptr), TRAWL_ERR_INVALID);  // read already, or never held
    trawl_result result{};
    ASSERT_EQ(trawl_archive_search(scanner.scanner, compiled.expression, archive, TRAWL_SEARCH_ALL_HITS, nullptr,
                                   nullptr, &result, nullptr),
              TRAWL_OK);
    EXPECT_EQ(Collected(scanner.scanner, TRAWL_OK, result, trawl_error{}).hits, InBuffer(compiled, expected).hits);
    trawl_archive_close(archive);

    if (kDecodedAtOnce) {
        trawl_archive_options small{sizeof small, 0, 4, 0, 0, nullptr, nullptr};
        ASSERT_EQ(trawl_archive_open(FixturePath("msg.txt.gz").c_str(), &small, &archive, nullptr), TRAWL_OK);
        ASSERT_EQ(trawl_archive_next(archive, &member, nullptr), TRAWL_OK);
        EXPECT_EQ(trawl_archive_view(archive, &data, &size, nullptr), TRAWL_ERR_TOO_LARGE);
        trawl_archive_close(archive);
    }
}

// What a member's search told its progress callback; `interruptAt` (a call's
// number) has another thread interrupt the scanner during that call.
struct Progress {
    trawl_scanner* scanner = nullptr;
    size_t interruptAt = SIZE_MAX;
    std::vector<std::pair<uint64_t, uint64_t>> calls;  // (done, total)

    static int On(void* context, uint64_t done, uint64_t total) {
        auto* self = static_cast<Progress*>(context);
        self->calls.emplace_back(done, total);
        if (self->calls.size() == self->interruptAt) {
            trawl_scanner* scanner = self->scanner;
            std::thread([scanner] { trawl_scanner_interrupt(scanner); }).join();
        }
        return 0;
    }
};

// 64 MiB of zeros in an xz, searched (by default for a term it lacks) with
// `progress` watching: the search's code, the archive left open for another search.
int32_t SearchZeros(Scanner& scanner, trawl_archive** archive, Progress& progress, const char* expression = "x",
                    uint32_t flags = TRAWL_UTF8_TEXT, uint32_t mode = TRAWL_SEARCH_ALL_HITS) {
    Compiled compiled(expression, flags);
    trawl_member member{};
    if (trawl_archive_open(FixturePath("zeros.xz").c_str(), nullptr, archive, nullptr) != TRAWL_OK ||
        trawl_archive_next(*archive, &member, nullptr) != TRAWL_OK)
        return -1;
    progress.scanner = scanner.scanner;
    trawl_scanner_set_progress(scanner.scanner, Progress::On, &progress);
    trawl_result result{};
    return trawl_archive_search(scanner.scanner, compiled.expression, *archive, mode, nullptr, nullptr, &result,
                                nullptr);
}

// A member's search watches its windows as a file's does: the progress is
// told window by window (at most 4 MiB apart), then once at the end.
TEST(ArchiveStreamTest, AMembersProgressIsToldAtEachWindow) {
    Scanner scanner;
    trawl_archive* archive = nullptr;
    Progress progress;
    EXPECT_EQ(SearchZeros(scanner, &archive, progress), TRAWL_OK);
    trawl_archive_close(archive);
    constexpr uint64_t kSize = 64u << 20, kWindow = 4u << 20;
    ASSERT_GE(progress.calls.size(), kSize / kWindow + 1);
    EXPECT_EQ(progress.calls.back(), std::make_pair(kSize, kSize));
    uint64_t before = 0;
    for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
        const auto [done, total] = progress.calls[i];
        EXPECT_GT(done, before) << i;
        EXPECT_LE(done - before, kWindow) << i;
        EXPECT_TRUE(total == 0 || total == kSize) << total;  // an xz does not say its size
        before = done;
    }
    EXPECT_EQ(before, kSize);  // the last window reaches the end
}

// A search that ends before the end of a member that does not say its size
// reports, at its end, the bytes it saw, not the stream's stand-in size.
TEST(ArchiveStreamTest, AnEarlyEndReportsTheBytesSeenOfAMemberOfUnknownSize) {
    Scanner scanner;
    trawl_archive* archive = nullptr;
    Progress progress;
    EXPECT_EQ(SearchZeros(scanner, &archive, progress, "00", TRAWL_BYTE_TERMS, TRAWL_SEARCH_VALUE_ONLY), TRAWL_OK);
    trawl_archive_close(archive);
    ASSERT_FALSE(progress.calls.empty());
    const auto [done, total] = progress.calls.back();
    EXPECT_GT(done, 0u);
    EXPECT_LE(done, 4u << 20);  // one window
    EXPECT_EQ(total, done);
}

// An interrupt from another thread ends a member's search at its next
// window, and is cleared by it: the member's next search goes to its end.
TEST(ArchiveStreamTest, AnInterruptEndsAMembersSearchAtItsNextWindow) {
    Scanner scanner;
    trawl_archive* archive = nullptr;
    Progress progress;
    progress.interruptAt = 2;
    EXPECT_EQ(SearchZeros(scanner, &archive, progress), TRAWL_ERR_INTERRUPTED);
    ASSERT_EQ(progress.calls.size(), 2u);
    EXPECT_LT(progress.calls.back().first, 16u << 20);
    Compiled compiled("x", TRAWL_UTF8_TEXT);
    trawl_result result{};
    EXPECT_EQ(trawl_archive_search(scanner.scanner, compiled.expression, archive, TRAWL_SEARCH_ALL_HITS, nullptr,
                                   nullptr, &result, nullptr),
              TRAWL_OK);
    EXPECT_EQ(result.bytes_searched, 64u << 20);
    trawl_archive_close(archive);
}

// Two threads reading archives at once through one loaded plug-in, each
// getting what it gets alone (the ThreadSanitizer build runs this too).
TEST(ArchiveStreamTest, ArchivesAreReadOnManyThreadsAtOnce) {
    const char* const archives[] = {"deflated.zip", "bundle.tgz", "bundle.7z", "huge.zip"};
    std::vector<Walk> alone;
    for (const char* archive : archives) alone.push_back(WalkArchive(FixturePath(archive), "invoice OR last"));
    std::vector<int> same(4, 0);  // (not vector<bool>: its bits share words)
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            bool equal = true;
            for (size_t i = 0; i < 4; ++i) {
                const size_t a = (t + i) % 4;
                const Walk walk = WalkArchive(FixturePath(archives[a]), "invoice OR last");
                equal = equal && walk.members.size() == alone[a].members.size();
                for (size_t m = 0; equal && m < walk.members.size(); ++m)
                    equal = walk.members[m].found.hits == alone[a].members[m].found.hits;
            }
            same[t] = equal;
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < 4; ++t) EXPECT_TRUE(same[t]) << t;
}

}  // namespace
}  // namespace trawl_test
