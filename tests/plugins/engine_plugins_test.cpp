// The real plug-ins behind the loaded engine: a private copy of the engine
// with all nine beside it, searched through the exports as a host does. The
// kind comes from the extension; an archive whose extension names no kind,
// or whose plug-in refuses it, is offered to kinds 0 to 7 in turn, and the
// fallback "ArqSqx40.dll" (kind 0) is the one that opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_builders.h"
#include "support/built_plugins.h"
#include "support/plugin_bench.h"
#include "support/real_archives.h"
#include "support/search.h"
#if defined(_WIN32)
#include "support/dialog_driver.h"
#endif

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAllPlugins[] = {"ArqSqx40.dll", "ArqCab40.dll", "ArqLha40.dll",  "ArqRar40.dll", "ArqZip40.dll",
                                       "ArqGZip40.dll", "ArqTar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll"};

class EnginePlugins : public BuiltPluginsTest {
protected:
    void SetUp() override { LoadWith(kAllPlugins); }
    // The fixture copied into the bench under `name` (another extension).
    std::string As(const char* fixture, const char* name) const {
        return bench_.Write(name, ReadWhole(FixturePath(fixture)));
    }
};

// Each case: an archive, a member and its original; "invoice" occurs in
// every original used, so a hit shows the member was searched.
struct EndToEndCase {
    std::string archive;
    const char* member;
    const char* original;  // relative to the fixtures
};

TEST_F(EnginePlugins, EveryKindIsSearchedByExtensionOrByTryingAll) {
    const std::string rar4 = bench_.Write("four.rar", plugin_test::Rar4({{"inbox/msg.txt", ReadFixture("src/inbox/msg.txt")}}));
    const std::string rar5 = bench_.Write("five.rar", plugin_test::Rar5({{"big.txt", ReadFixture("src/big.txt")}}));
    const std::string rarSfx = bench_.Write(
        "setuprar.exe", "MZ" + std::string(0x10000 - 2, '\0') + plugin_test::Rar5({{"big.txt", ReadFixture("src/big.txt")}}));
    const std::vector<EndToEndCase> cases = {
        // By extension.
        {FixturePath("mszip.cab"), "docs/report.txt", "src/docs/report.txt"},
        {FixturePath("lh5.lzh"), "big.txt", "src/big.txt"},
        {rar4, "inbox/msg.txt", "src/inbox/msg.txt"},
        {rar5, "big.txt", "src/big.txt"},
        {FixturePath("big.uue"), "big.txt", "src/big.txt"},
        {FixturePath("big.txt.bz2"), "big.txt", "src/big.txt"},
        {FixturePath("bundle.tar.bz2"), "inbox/msg.txt", "src/inbox/msg.txt"},
        {FixturePath("aes256.zip"), "big.txt", "src/big.txt"},  // no key needed to refuse: see below
        // No kind from the extension: the fallback.
        {FixturePath("setup7z.exe"), "inbox/msg.txt", "src/inbox/msg.txt"},
        {FixturePath("selfextract.exe"), "big.txt", "src/big.txt"},
        {rarSfx, "big.txt", "src/big.txt"},
        {FixturePath("bundle.7z"), "docs/report.txt", "src/docs/report.txt"},
        {FixturePath("big.txt.xz"), "big.txt", "src/big.txt"},
        {FixturePath("bundle.tar.xz"), "inbox/msg.txt", "src/inbox/msg.txt"},
        {FixturePath("bundle.iso"), "inbox/msg.txt", "src/inbox/msg.txt"},
        {FixturePath("renamed.dat"), "big.txt", "src/big.txt"},
        // The extension's plug-in refuses it (a 7z named .zip, a tar named .cab).
        {As("bundle.7z", "mislabelled.zip"), "big.txt", "src/big.txt"},
        {As("ustar.tar", "mislabelled.cab"), "docs/report.txt", "src/docs/report.txt"},
    };
    for (const EndToEndCase& c : cases) {
        SCOPED_TRACE(c.archive + "::" + c.member);
        const bool encrypted = c.archive.find("aes256") != std::string::npos;
        const RunOutcome outcome = Run(c.archive, c.member, "invoice", encrypted ? SEARCH_OPT_NO_PASSWORD_PROMPT : 0);
        if (encrypted) {
            // Without a prompt the key cannot be had: the member error, nothing left.
            EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
            EXPECT_TRUE(bench_.TempEntries().empty());
            continue;
        }
        ASSERT_EQ(outcome.initStatus, SEARCH_OK);
        EXPECT_EQ(outcome.runResult, 1);
        EXPECT_FALSE(outcome.hits.empty());
        EXPECT_EQ(target_.passwordUsed, 0);
        const std::string directory = target_.extractDir;
        EXPECT_EQ(ReadWhole(directory + trawl_host::kSeparator + c.member), ReadFixture(c.original));
        fs::remove_all(directory);
        EXPECT_TRUE(bench_.TempEntries().empty());
    }
}

// What no plug-in opens fails with the member error and leaves nothing:
// plain text under an archive's extension or none, an encrypted RAR member.
TEST_F(EnginePlugins, WhatNoPluginReadsIsAMemberError) {
    std::vector<plugin_test::RarMember> members = {{"secret.txt", "invoice"}};
    members[0].encrypted = true;
    const std::string cases[] = {
        As("src/big.txt", "text.zip"), As("src/big.txt", "text.bin"), As("src/empty.txt", "empty.7z"),
        bench_.Write("locked.rar", plugin_test::Rar5(members)),
    };
    for (const std::string& archive : cases) {
        const RunOutcome outcome = Run(archive, archive.find("locked") != std::string::npos ? "secret.txt" : "big.txt",
                                       "invoice");
        EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER) << archive;
        EXPECT_TRUE(bench_.TempEntries().empty()) << archive;
    }
}

#if defined(_WIN32)
// WinZip AES (7-Zip's -mem=AES256 and AES128; traditional encryption has
// tests/win32/real_archive_password_test.cpp): the plug-in asks the engine's crypt-key callback, the engine shows dialog
// 109, and a driver thread answers it, first wrongly, then rightly.
TEST_F(EnginePlugins, EncryptedZipMembersAskThroughTheEnginesDialog) {
    // The renamed one goes through trying all: the fallback asks the same way.
    const std::string cases[] = {FixturePath("aes256.zip"), FixturePath("aes128.zip"),
                                 As("aes256.zip", "renamed.dat")};
    for (const std::string& path : cases) {
        {
            SCOPED_TRACE(path);
            DialogDriver driver({{true, "wrong", ""}, {true, "secret", ""}});
            const RunOutcome outcome = Run(path, "inbox/msg.txt", "invoice");
            driver.Finish();
            ASSERT_EQ(outcome.initStatus, SEARCH_OK);
            EXPECT_EQ(driver.seen().size(), 2u);
            EXPECT_EQ(driver.unexpected(), 0);
            EXPECT_EQ(target_.passwordUsed, 1);
            EXPECT_EQ(outcome.runResult, 1);
            EXPECT_EQ(ReadWhole(std::string(target_.extractDir) + "\\inbox\\msg.txt"),
                      ReadFixture("src/inbox/msg.txt"));
            fs::remove_all(target_.extractDir);
        }
    }
}
#endif

}  // namespace
}  // namespace trawl_test
