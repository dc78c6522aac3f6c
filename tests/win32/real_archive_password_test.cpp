// Encrypted ZIP members (zip -e -P secret) through the engine and the real
// "ArqZip40.dll": the plug-in asks the engine's crypt-key callback, the
// engine shows dialog 109, and a driver thread answers it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dialog_driver.h"
#include "support/plugin_bench.h"
#include "support/real_archives.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

class RealPassword : public ::testing::Test {
protected:
    void SetUp() override {
        bench_.InstallBuilt("ArqZip40.dll");
        ASSERT_TRUE(bench_.Load());
    }
    RunOutcome Run(const char* archive, const std::string& member, uint32_t flags = 0) {
        target_ = MakeTarget(FixturePath(archive), member);
        target_.passwordUsed = 77;
        return RunSearch(bench_.engine, target_, MakeOptions("invoice", flags));
    }

    PluginBench bench_;
    SearchRunTarget target_{};
};

// With and without data descriptors (the check byte then comes from the
// modification time instead of the CRC).
TEST_F(RealPassword, TheRightPasswordExtractsTheMember) {
    for (const char* archive : {"encrypted.zip", "streamed_encrypted.zip"}) {
        DialogDriver driver({{true, "secret", ""}});
        const RunOutcome outcome = Run(archive, "inbox/msg.txt");
        driver.Finish();
        ASSERT_EQ(outcome.initStatus, SEARCH_OK) << archive;
        ASSERT_EQ(driver.seen().size(), 1u) << archive;
        EXPECT_EQ(driver.seen()[0].messageId, 1003);
        EXPECT_NE(driver.seen()[0].message.find("msg.txt"), std::string::npos) << driver.seen()[0].message;
        EXPECT_EQ(target_.passwordUsed, 1) << archive;
        EXPECT_EQ(outcome.runResult, 1) << archive;
        EXPECT_EQ(outcome.hits, (std::vector<HitPair>{{0, 6}})) << archive;
        EXPECT_EQ(ReadWhole(std::string(target_.extractDir) + "\\inbox\\msg.txt"), ReadFixture("src/inbox/msg.txt"));
        fs::remove_all(target_.extractDir);
    }
}

// After a wrong password the plug-in asks again: a second dialog, answered
// correctly, extracts the member.
TEST_F(RealPassword, AWrongPasswordIsAskedForAgain) {
    DialogDriver driver({{true, "wrong", ""}, {true, "secret", ""}});
    const RunOutcome outcome = Run("encrypted.zip", "big.txt");
    driver.Finish();
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    EXPECT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(driver.unexpected(), 0);
    EXPECT_EQ(target_.passwordUsed, 1);
    EXPECT_EQ(outcome.runResult, 1);
    EXPECT_EQ(ReadWhole(std::string(target_.extractDir) + "\\big.txt"), ReadFixture("src/big.txt"));
    fs::remove_all(target_.extractDir);
}

// A wrong password and then Cancel: the member error, and the directory
// (wiped, as a password was confirmed) is gone.
TEST_F(RealPassword, AWrongPasswordThenCancelFails) {
    DialogDriver driver({{true, "wrong", ""}, {false, "", ""}});
    const RunOutcome outcome = Run("encrypted.zip", "inbox/msg.txt");
    driver.Finish();
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(target_.passwordUsed, 77);  // untouched
    EXPECT_TRUE(bench_.TempEntries().empty());
}

// Three wrong passwords: the plug-in stops asking and fails.
TEST_F(RealPassword, TheAskingIsBounded) {
    DialogDriver driver({{true, "one", ""}, {true, "two", ""}, {true, "three", ""}});
    const RunOutcome outcome = Run("encrypted.zip", "inbox/msg.txt");
    driver.Finish();
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(driver.seen().size(), 3u);
    EXPECT_EQ(driver.unexpected(), 0);
    EXPECT_TRUE(bench_.TempEntries().empty());
}

TEST_F(RealPassword, NoPasswordPromptShowsNoDialogAndFails) {
    DialogDriver watcher({});
    const RunOutcome outcome = Run("encrypted.zip", "inbox/msg.txt", SEARCH_OPT_NO_PASSWORD_PROMPT);
    watcher.Finish();
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(watcher.unexpected(), 0);
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_TRUE(bench_.TempEntries().empty());
}

}  // namespace
}  // namespace trawl_test
