// Archive members end to end: a private copy of the engine with the real
// plug-ins ("ArqZip40.dll", "ArqTar40.dll", "ArqGZip40.dll") beside it,
// driven through the exports, on the archives make_fixtures.sh made with zip,
// tar and gzip and on hand-built hostile ones. The encrypted archives need a
// password prompt: tests/win32/real_archive_password_test.cpp answers the
// dialog; tests/native/real_archive_terminal_test.cpp has a process without a
// terminal, where the prompt cannot be shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

// The case tables give only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "plugins/archive_builders.h"
#include "support/built_plugins.h"
#include "support/plugin_bench.h"
#include "support/real_archives.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

struct MemberCase {
    const char* archive;     // in the fixtures directory
    std::string member;
    std::string original;    // the file the member was made from, relative to the fixtures
    const char* expression;  // a single term: the hits are those of a plain search
    int32_t result;
};

std::vector<MemberCase> MemberCases() {
    const std::string longName = LongFixtureName();
    return {
        {"deflated.zip", "inbox/msg.txt", "src/inbox/msg.txt", "invoice", 1},
        {"deflated.zip", "big.txt", "src/big.txt", "invoice 77", 1},
        {"deflated.zip", "empty.txt", "src/empty.txt", "invoice", 0},
        {"stored.zip", "docs/report.txt", "src/docs/report.txt", "report", 1},
        {"stored.zip", "big.txt", "src/big.txt", "member", 1},
        {"zip64.zip", "big.txt", "src/big.txt", "line 8999 ", 1},
        {"zip64.zip", "inbox/msg.txt", "src/inbox/msg.txt", "friday", 1},
        {"streamed.zip", "big.txt", "src/big.txt", "invoice 1", 1},
        {"streamed_zip64.zip", "inbox/msg.txt", "src/inbox/msg.txt", "pay", 1},
        {"ustar.tar", "docs/report.txt", "src/docs/report.txt", "invoice", 1},
        {"ustar.tar", longName, "src/" + longName, "longer", 1},
        {"gnu.tar", longName, "src/" + longName, "characters", 1},
        {"gnu.tar", "big.txt", "src/big.txt", "of the", 1},
        {"pax.tar", longName, "src/" + longName, "member", 1},
        {"pax.tar", "inbox/msg.txt", "src/inbox/msg.txt", "reminder", 0},
        {"msg.txt.gz", "msg.txt", "src/inbox/msg.txt", "invoice", 1},
        {"noname.gz", "noname", "src/docs/report.txt", "quarterly", 1},
        {"multi.gz", "msg.txt", "multi.expected", "invoice 9", 1},
        {"bundle.tgz", "inbox/msg.txt", "src/inbox/msg.txt", "42", 1},
        {"bundle.tar.gz", "big.txt", "src/big.txt", "big member", 1},
    };
}

// Every occurrence of the lower-case `term` in the ASCII `original`, as the
// default (case-folded) search finds them; a hit's span is its length minus one.
std::vector<HitPair> PlainHits(const std::string& original, const std::string& term) {
    std::string text = original;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<HitPair> hits;
    for (size_t at = text.find(term); at != std::string::npos; at = text.find(term, at + 1))
        hits.push_back({static_cast<int32_t>(at), static_cast<int32_t>(term.size()) - 1});
    return hits;
}

// Every regular file below `root`, relative, generic form.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).generic_string());
    return files;
}

class RealArchive : public BuiltPluginsTest {
protected:
    void SetUp() override { LoadWith(kRealPlugins); }
};

TEST_F(RealArchive, EachKindOfArchiveGivesItsMembersHits) {
    for (const MemberCase& c : MemberCases()) {
        SCOPED_TRACE(std::string(c.archive) + "::" + c.member);
        const RunOutcome outcome = Run(FixturePath(c.archive), c.member, c.expression);
        ASSERT_EQ(outcome.initStatus, SEARCH_OK);
        EXPECT_EQ(outcome.runStatus, SEARCH_OK);
        EXPECT_EQ(outcome.runResult, c.result);
        const std::string original = ReadFixture(c.original);
        EXPECT_EQ(outcome.hits, PlainHits(original, c.expression));
        EXPECT_EQ(c.result == 1, !outcome.hits.empty());  // the case table is sound
        EXPECT_EQ(target_.passwordUsed, 0);

        // The directory holds the member under its name; it is the host's to remove.
        const std::string directory = target_.extractDir;
        ASSERT_EQ(directory.compare(0, bench_.TempDir().size(), bench_.TempDir()), 0) << directory;
        EXPECT_NE(directory.back(), trawl_host::kSeparator);
        EXPECT_EQ(ReadWhole(directory + trawl_host::kSeparator + c.member), original);
        fs::remove_all(directory);
        EXPECT_TRUE(bench_.TempEntries().empty());
    }
}

// The kind comes from the last extension in any case; with no plug-in of
// kind 0 in the bench, the try-all fallback cannot be what opened these.
TEST_F(RealArchive, TheExtensionChoosesThePluginWhateverItsCase) {
    const struct {
        const char* fixture;
        const char* name;
    } cases[] = {{"deflated.zip", "Mail.JAR"}, {"deflated.zip", "B.Zip"}, {"ustar.tar", "u.TaR"},
                 {"bundle.tgz", "x.TGZ"}, {"bundle.tar.gz", "x.tar.Gz"}};
    for (const auto& c : cases) {
        const std::string archive = bench_.Write(c.name, ReadWhole(FixturePath(c.fixture)));
        const RunOutcome outcome = Run(archive, "inbox/msg.txt", "invoice");
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << c.name;
        EXPECT_EQ(outcome.runResult, 1) << c.name;
        fs::remove_all(target_.extractDir);
    }
}

TEST_F(RealArchive, ABooleanExpressionOverAMember) {
    const struct {
        const char* expression;
        int32_t result;
    } cases[] = {{"invoice AND NOT friday", 0}, {"invoice AND NOT reminder", 1}, {"reminder OR pay", 1}};
    for (const auto& c : cases) {
        const RunOutcome outcome = Run(FixturePath("deflated.zip"), "inbox/msg.txt", c.expression);
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << c.expression;
        EXPECT_EQ(outcome.runResult, c.result) << c.expression;
        fs::remove_all(target_.extractDir);
    }
}

#if defined(_WIN32)
// Hosts on Windows write member names with backslashes; the plug-ins take
// either separator, and the engine searches "DIR\inbox\msg.txt".
TEST_F(RealArchive, AMemberNamedWithBackslashes) {
    for (const char* archive : {"deflated.zip", "ustar.tar", "bundle.tgz"}) {
        const RunOutcome outcome = Run(FixturePath(archive), "inbox\\msg.txt", "invoice");
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << archive;
        EXPECT_EQ(outcome.runResult, 1) << archive;
        EXPECT_EQ(outcome.hits, (std::vector<HitPair>{{0, 6}})) << archive;
        EXPECT_TRUE(fs::is_regular_file(std::string(target_.extractDir) + "\\inbox\\msg.txt")) << archive;
        fs::remove_all(target_.extractDir);
    }
}
#endif

TEST_F(RealArchive, AMemberTheArchiveLacksIsAMemberError) {
    for (const char* archive : {"deflated.zip", "ustar.tar", "bundle.tgz"}) {
        const RunOutcome outcome = Run(FixturePath(archive), "inbox/none.txt", "invoice");
        EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER) << archive;
        EXPECT_EQ(target_.passwordUsed, 77) << archive;  // untouched
        EXPECT_TRUE(bench_.TempEntries().empty()) << archive;
    }
}

// An encrypted member without a prompt: the plug-in gets no key and fails.
TEST_F(RealArchive, AnEncryptedMemberWithoutPromptIsAMemberError) {
    for (const char* archive : {"encrypted.zip", "streamed_encrypted.zip"}) {
        const RunOutcome outcome =
            Run(FixturePath(archive), "inbox/msg.txt", "invoice", SEARCH_OPT_NO_PASSWORD_PROMPT);
        EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER) << archive;
        EXPECT_TRUE(bench_.TempEntries().empty()) << archive;
    }
}

// Hostile archives: each one fails with the member error, the extraction's
// directory is gone, and no file appeared anywhere in the bench (the
// traversing names aim at the temporary and the data directory).
TEST_F(RealArchive, HostileArchivesFailWithoutLeavingOrPlantingFiles) {
    using namespace plugin_test;
    const std::string msg = ReadFixture("src/inbox/msg.txt");
    const std::string deflated = ReadWhole(FixturePath("deflated.zip"));
    const std::string ustar = ReadWhole(FixturePath("ustar.tar"));
    const std::string gz = ReadWhole(FixturePath("msg.txt.gz"));
    ZipMember lyingZip{"inbox/msg.txt", msg};
    lyingZip.declaredSize = lyingZip.declaredCompressed = 1 << 20;
    ZipMember lyingDeflate{"inbox/msg.txt", RawDeflate(msg), 8};
    lyingDeflate.plain = msg;
    lyingDeflate.declaredSize = 5;
    // An absolute name aimed at the data directory, in the archive's form ('/').
    const std::string absolute = fs::path(bench_.DataPath("evil.txt")).generic_string();
    struct Case {
        const char* name;
        std::string bytes;
        std::string member;
    };
    std::vector<Case> cases = {
        {"abs.zip", Zip({{absolute, "evil"}}), absolute},
        {"abs.tar", TarEntry(absolute, "evil") + TarEnd(), absolute},
        {"up.zip", Zip({{"../evil.txt", "evil"}}), "../evil.txt"},
        {"up2.zip", Zip({{"../../data/evil.txt", "evil"}}), "../../data/evil.txt"},
        {"up.tar", TarEntry("../evil.txt", "evil") + TarEnd(), "../evil.txt"},
        {"up2.tar", TarEntry("../../data/evil.txt", "evil") + TarEnd(), "../../data/evil.txt"},
        {"up.gz", Gzip("evil", "../evil.txt"), "../evil.txt"},
        {"cut.zip", deflated.substr(0, deflated.size() / 2), "big.txt"},
        {"cut.tar", ustar.substr(0, ustar.size() / 2), "big.txt"},
        {"cut.gz", gz.substr(0, gz.size() - 12), "msg.txt"},
        {"lying.zip", Zip({lyingZip}), "inbox/msg.txt"},
        {"lying-deflate.zip", Zip({lyingDeflate}), "inbox/msg.txt"},
        {"lying.tar", TarEntry("inbox/msg.txt", msg, '0', 1 << 20) + TarEnd(), "inbox/msg.txt"},
    };
#if defined(_WIN32)
    // Device names open the device, not a file in the directory.
    cases.push_back({"device.zip", Zip({{"con.txt", "evil"}}), "con.txt"});
    cases.push_back({"device.tar", TarEntry("inbox/aux", "evil") + TarEnd(), "inbox/aux"});
#endif
    std::vector<std::string> archives;
    for (const auto& c : cases) archives.push_back(bench_.Write(c.name, c.bytes));
    const std::set<std::string> before = FilesBelow(bench_.Root());
    for (size_t i = 0; i < archives.size(); ++i) {
        const RunOutcome outcome = Run(archives[i], cases[i].member, "evil");
        EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER) << cases[i].name;
        EXPECT_EQ(target_.passwordUsed, 77) << cases[i].name;
        EXPECT_TRUE(bench_.TempEntries().empty()) << cases[i].name;
        EXPECT_EQ(FilesBelow(bench_.Root()), before) << cases[i].name;
    }
}

int pollCalls = 0;
int32_t pollAnswer = 1;
int32_t TRAWL_CALL CountingPoll(uintptr_t, int32_t) {
    ++pollCalls;
    return pollAnswer;
}

// The real plug-ins report every member they consider through the file-name
// callback; with 200 members ahead of the wanted one every run crosses a
// poll of the host (one in 129 calls). Without a host procedure the plug-in
// goes on, run after run. An answer of 1 goes on; 0 stops the plug-in, and
// the run ends with the member error and nothing left behind.
TEST_F(RealArchive, TheHostIsPolledWhileAPluginWalksTheArchive) {
    using namespace plugin_test;
    std::vector<ZipMember> zipMembers;
    std::string tar;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "filler/" + std::to_string(i) + ".txt";
        zipMembers.push_back({name, "filler"});
        tar += TarEntry(name, "filler");
    }
    zipMembers.push_back({"wanted.txt", "an invoice"});
    tar += TarEntry("wanted.txt", "an invoice") + TarEnd();
    const std::string archives[] = {bench_.Write("many.zip", Zip(zipMembers)), bench_.Write("many.tar", tar)};
    for (const std::string& archive : archives) {
        for (int run = 0; run < 3; ++run) {
            const RunOutcome outcome = Run(archive, "wanted.txt", "invoice");
            ASSERT_EQ(outcome.initStatus, SEARCH_OK) << archive << " run " << run;
            EXPECT_EQ(outcome.runResult, 1) << archive;
            fs::remove_all(target_.extractDir);
        }
    }
    bench_.engine.SetSetFileNameProc(7, &CountingPoll);
    for (const std::string& archive : archives) {
        pollCalls = 0;
        pollAnswer = 1;
        RunOutcome outcome = Run(archive, "wanted.txt", "invoice");
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << archive;
        EXPECT_EQ(outcome.runResult, 1) << archive;
        EXPECT_GE(pollCalls, 1) << archive;
        fs::remove_all(target_.extractDir);

        pollCalls = 0;
        pollAnswer = 0;
        outcome = Run(archive, "wanted.txt", "invoice");
        EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER) << archive;
        EXPECT_EQ(pollCalls, 1) << archive;  // the plug-in stopped at the first stop
        EXPECT_TRUE(bench_.TempEntries().empty()) << archive;
    }
    bench_.engine.SetSetFileNameProc(0, nullptr);
}

// A ZIP behind a 3000-byte stub under an .exe name: no kind from the
// extension, so kinds 0 to 7 are offered it in turn. Stand-ins that refuse
// every archive fill kinds 0 to 5; the real Zip plug-in (kind 6) opens it.
TEST_F(RealArchive, ASelfExtractingZipIsOpenedByTryingAll) {
    for (const char* name : {"ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll", "ArqCab40.dll", "ArqLha40.dll",
                             "ArqRar40.dll"})
        bench_.Install(name);
    bench_.Script("open_status 1\n");
    const std::string archive = FixturePath("selfextract.exe");
    RunOutcome outcome = Run(archive, "inbox/msg.txt", "invoice");
    ASSERT_EQ(outcome.initStatus, SEARCH_OK) << bench_.LogText();
    EXPECT_EQ(outcome.runResult, 1);
    EXPECT_EQ(outcome.hits, (std::vector<HitPair>{{0, 6}}));
    std::vector<std::string> opened;
    for (const std::string& line : CallsOf(bench_.Log(), "InitArcFile")) opened.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(opened, (std::vector<std::string>{"ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll", "ArqCab40.dll",
                                                "ArqLha40.dll", "ArqRar40.dll"}));
    EXPECT_TRUE(CallsOf(bench_.Log(), "ExtractFileMaskListArc").empty());  // none of the stand-ins extracted
    fs::remove_all(target_.extractDir);

    // Without kind 0 the search stops at once: the Zip plug-in is never asked.
    fs::remove(bench_.EngineDir() + "ArqSqx40.dll");
    bench_.ClearLog();
    outcome = Run(archive, "inbox/msg.txt", "invoice");
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_TRUE(bench_.Log().empty());
    EXPECT_TRUE(bench_.TempEntries().empty());
}

}  // namespace
}  // namespace trawl_test
