// The callbacks the plug-ins call: the host poll on every 129th file-name
// call counted across runs, and the answers before and after a stop.
#include <gtest/gtest.h>

#include <cstring>

#include "api/run_state.h"
#include "archive/callbacks.h"

namespace trawl {
namespace {

int hostCalls = 0;
int32_t hostAnswer = 1;
uintptr_t hostUserData = 0;
int32_t hostSecond = -1;

int32_t TRAWL_CALL HostFileNameProc(uintptr_t userData, int32_t zero) {
    ++hostCalls;
    hostUserData = userData;
    hostSecond = zero;
    return hostAnswer;
}

class CallbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        runState.status = SEARCH_OK;
        runState.flags = RunFlags{};
        runState.archive.fileNamePollCount = 0;
        runState.archive.passwordUsed = 0;
        runState.registrations.setFileName = {};
        hostCalls = 0;
        hostAnswer = 1;
    }
    void TearDown() override {
        runState.registrations.setFileName = {};
        runState.status = SEARCH_OK;
        runState.flags = RunFlags{};
    }
    static void Register() { runState.registrations.setFileName = {&HostFileNameProc, 0xC0FFEE}; }
    // Asks for a key for a first and a repeated attempt; both must be refused
    // with the key buffer untouched and no password marked as used.
    static void ExpectBothAttemptsRefused() {
        char key[256];
        std::memset(key, 0x5A, sizeof key);
        EXPECT_EQ(ArcCryptKeyCallback(0, key, "a.txt", 0), 0);
        EXPECT_EQ(ArcCryptKeyCallback(0, key, "a.txt", 1), 0);
        EXPECT_EQ(static_cast<unsigned char>(key[0]), 0x5A);
        EXPECT_EQ(runState.archive.passwordUsed, 0);
    }
};

// Nobody registered to be asked, so nobody asked to stop: every call goes on.
TEST_F(CallbackTest, WithoutAHostProcedureEveryCallGoesOn) {
    for (int round = 0; round < 3; ++round) {
        for (int32_t call = 1; call <= 128; ++call) ASSERT_EQ(ArcFileNameCallback(), call);
        EXPECT_EQ(ArcFileNameCallback(), 1);
        EXPECT_EQ(runState.status, SEARCH_OK);
    }
    EXPECT_EQ(ArcFileNameCallback(), 1);  // counting starts again
    EXPECT_EQ(ArcFileNameCallback(), 2);
}

TEST_F(CallbackTest, TheHostIsPolledOnEvery129thCallWithItsUserData) {
    Register();
    for (int round = 0; round < 3; ++round) {
        for (int32_t call = 1; call <= 128; ++call) ASSERT_EQ(ArcFileNameCallback(), call);
        EXPECT_EQ(ArcFileNameCallback(), 1);
        EXPECT_EQ(hostCalls, round + 1);
    }
    EXPECT_EQ(hostUserData, 0xC0FFEEu);
    EXPECT_EQ(hostSecond, 0);
    EXPECT_EQ(runState.status, SEARCH_OK);
}

TEST_F(CallbackTest, AStopAnswersZeroProgressTwoReplaceAndNoKey) {
    EXPECT_EQ(ArcProgressCallback(), 1);
    EXPECT_EQ(ArcOkToReplaceCallback(), 0);
    EXPECT_EQ(ArcSkipFileCallback(), 1);
    Register();
    for (const int32_t answer : {0, 5}) {
        runState.status = SEARCH_OK;
        hostAnswer = answer;
        runState.archive.fileNamePollCount = 128;
        EXPECT_EQ(ArcFileNameCallback(), answer);
        EXPECT_EQ(runState.status, SEARCH_ERR_ABORTED);
        EXPECT_EQ(ArcProgressCallback(), 0);
        EXPECT_EQ(ArcOkToReplaceCallback(), 2);
        EXPECT_EQ(ArcSkipFileCallback(), 1);
        char key[256];
        std::memset(key, 0x5A, sizeof key);
        EXPECT_EQ(ArcCryptKeyCallback(0, key, "a.txt", 0), 0);
        EXPECT_EQ(static_cast<unsigned char>(key[0]), 0x5A);
    }
}

TEST_F(CallbackTest, NoPromptMeansNoKey) {
    runState.flags.noPasswordPrompt = 1;
    ExpectBothAttemptsRefused();
    runState.flags.noPasswordPrompt = 0;
    EXPECT_EQ(ArcCryptKeyCallback(0, nullptr, "a.txt", 0), 0);  // no buffer to write to
}

#if defined(_WIN32)
// Linked into a test program, the engine has no dialog resources: the dialog
// cannot be created, which counts as a refusal.
TEST_F(CallbackTest, ADialogThatCannotBeShownGivesNoKey) {
    ExpectBothAttemptsRefused();
    for (const char c : runState.archive.passwordText) ASSERT_EQ(c, 0);
}
#endif

}  // namespace
}  // namespace trawl
