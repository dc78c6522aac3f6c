// The password dialogs as a user meets them: a test plug-in asks for a key,
// trawl.dll shows dialog 109 or 5022, and a driver thread reads the dialog's
// texts, types a password and presses OK or Cancel. The suite runs once in
// the default (English) UI language and once under de_DE.UTF-8, where
// TRAWL_EXPECT_UI_LANGUAGE=0407 demands the German resources. Each dialog is
// saved as a screenshot under build/<preset>/screenshots (under Wine, with
// ImageMagick's import).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dialog_driver.h"
#include "support/plugin_bench.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

// The wording one UI language is expected to show. Both messages are formats holding a single %s
// for the name, the label keeps its & because it is compared with the text as the driver read it,
// and the tag keeps the screenshots of the two runs apart.
struct Texts {
    const char* caption;
    const char* fileMessage;
    const char* archiveMessage;
    const char* label;
    const char* cancel;
    const char* tag;
};
const Texts kEnglish = {
    "Prompt for Password", "The file \"%s\" is password protected. Please enter the correct password.",
    "The directory of the archive %s is encrypted. Please enter the correct password for the archive directory.",
    "&Password:", "Cancel", "en"};
// \xFC is the single-byte ANSI u-umlaut, written as an escape so that the encoding of this source
// cannot change it. A hex escape takes in every hex digit that follows; here it stops at the t,
// but a letter from a to f would need a split string literal.
const Texts kGerman = {
    "Kennwort-Abfrage",
    "Der Zugriff auf die Datei %s ist mit einem Kennwort gesch\xFCtzt. Bitte geben Sie das korrekte Kennwort an.",
    "Das Archivverzeichnis der Datei %s ist mit einem Kennwort gesch\xFCtzt. Bitte geben Sie das korrekte Kennwort "
    "an.",
    "&Kennwort:", "Abbrechen", "de"};

// Replaces the first %s and inserts the name literally, so percent signs in a name do no harm. The
// format must contain %s: otherwise find gives npos and replace throws std::out_of_range.
std::string Fill(const char* format, const std::string& name) {
    std::string text(format);
    return text.replace(text.find("%s"), 2, name);
}

// Only the primary language counts: 0x0407 and the Austrian 0x0C07 both reduce to 0x07,
// LANG_GERMAN. Every other language is expected to get the English texts.
const Texts& ExpectedTexts() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_GERMAN ? kGerman : kEnglish;
}

class PasswordDialog : public ::testing::Test {
protected:
    void SetUp() override {
        char expected[16] = {};
        // The call gives 0 when the variable is unset, so the default run skips this check. "0407"
        // is read as hexadecimal, 0x407. Without the check, a German run whose locale did not take
        // effect would compare English with English and pass.
        if (GetEnvironmentVariableA("TRAWL_EXPECT_UI_LANGUAGE", expected, sizeof expected) > 0) {
            ASSERT_EQ(GetUserDefaultUILanguage(), std::stoi(expected, nullptr, 16))
                << "the UI language this run was started for is not in effect";
        }
        bench_.Install("ArqZip40.dll");
        bench_.Install("ArqRar40.dll");
        ASSERT_TRUE(bench_.Load());
    }
    // Builds a new target on each call, so passwordUsed does not carry over from an earlier run,
    // and keeps it in target_ for the test to read afterwards. The call blocks while a dialog is
    // open, so the DialogDriver that answers it has to exist first.
    RunOutcome Run(const std::string& archive, uint32_t flags = 0, HWND owner = nullptr) {
        target_ = MakeTarget(archive, "m.txt");
        SearchOptions options = MakeOptions("", flags);
        options.ownerWindow = owner;
        const RunOutcome outcome = RunSearch(bench_.engine, target_, options);
        // Only a successful start leaves an extracted member to clean up here. After a failure
        // nothing is removed, so that a test can check that the engine did it.
        if (outcome.initStatus == SEARCH_OK) fs::remove_all(target_.extractDir);
        return outcome;
    }
    std::string Tag() const { return ExpectedTexts().tag; }

    PluginBench bench_;
    SearchRunTarget target_{};
};

TEST_F(PasswordDialog, FileDialogShowsTheMembersNameAndHandsOnThePassword) {
    bench_.Script("file $MEMBER x\ncryptkey 0 docs\\report.txt\n");
    // Each entry answers one dialog, in order: true for OK or false for Cancel, the text to type,
    // and the screenshot's file name, empty in the tests that name none.
    DialogDriver driver({{true, "s3cret", "dialog-109-" + Tag() + ".png"}});
    const RunOutcome outcome = Run(bench_.Archive("mail.zip"));
    driver.Finish();
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    ASSERT_EQ(driver.seen().size(), 1u);
    const Texts& texts = ExpectedTexts();
    const Seen& seen = driver.seen()[0];
    EXPECT_EQ(seen.caption, texts.caption);
    EXPECT_EQ(seen.messageId, 1003);
    // The plug-in passes docs\report.txt, but the message is to show only the last path component,
    // while the callback's log line below keeps the whole name.
    EXPECT_EQ(seen.message, Fill(texts.fileMessage, "report.txt"));
    EXPECT_EQ(seen.label, texts.label);
    EXPECT_EQ(seen.okText, "OK");
    EXPECT_EQ(seen.cancelText, texts.cancel);
    EXPECT_TRUE(seen.hasIcon);
    EXPECT_EQ(target_.passwordUsed, 1);
    EXPECT_NE(bench_.LogText().find("callback cryptkey kind=0 name=docs\\report.txt -> 1 length=6 beyond=0 key=s3cret"),
              std::string::npos)
        << bench_.LogText();
}

TEST_F(PasswordDialog, ArchiveDialogNamesTheArchiveAndCutsALongPassword) {
    // Kind 1 asks for the archive directory's key. The name "whatever" must not appear: the
    // message is expected to name backup.rar, without its path.
    bench_.Script("open.cryptkey 1 whatever\nfile $MEMBER x\n");
    std::string typed;
    // The repeating alphabet makes a shifted or wrongly cut key visible: the last of the 249
    // characters kept has index 248, and 248 % 26 = 14 gives 'o'.
    for (int i = 0; i < 300; ++i) typed += static_cast<char>('a' + i % 26);
    DialogDriver driver({{true, typed, "dialog-5022-" + Tag() + ".png"}});
    const RunOutcome outcome = Run(bench_.Archive("backup.rar"));
    driver.Finish();
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    ASSERT_EQ(driver.seen().size(), 1u);
    const Seen& seen = driver.seen()[0];
    EXPECT_EQ(seen.caption, ExpectedTexts().caption);
    EXPECT_EQ(seen.messageId, 1001);
    EXPECT_EQ(seen.message, Fill(ExpectedTexts().archiveMessage, "backup.rar"));
    EXPECT_EQ(target_.passwordUsed, 1);
    // The newline closes the match. Without it, a logged key longer than 249 characters would
    // still match as a prefix.
    EXPECT_NE(bench_.LogText().find("-> 1 length=249 beyond=0 key=" + typed.substr(0, 249) + "\n"), std::string::npos)
        << bench_.LogText();
}

TEST_F(PasswordDialog, CancelGivesNoKeyAndLeavesThePasswordFlag) {
    bench_.Script("file $MEMBER x\ncryptkey 0 first.txt\ncryptkey 0 second.txt\n");
    // Two requests within one run, the first confirmed and the second cancelled. Text is typed
    // into the cancelled dialog too, to show that it does not reach the plug-in.
    DialogDriver driver({{true, "pw", ""}, {false, "ignored", ""}});
    ASSERT_EQ(Run(bench_.Archive("c.zip")).initStatus, SEARCH_OK);
    driver.Finish();
    EXPECT_EQ(driver.seen().size(), 2u);
    EXPECT_EQ(target_.passwordUsed, 1);  // the first dialog was confirmed
    const std::string log = bench_.LogText();
    EXPECT_NE(log.find("name=first.txt -> 1 length=2 beyond=0 key=pw"), std::string::npos) << log;
    EXPECT_NE(log.find("name=second.txt -> 0 untouched=1"), std::string::npos) << log;

    bench_.ClearLog();
    bench_.Script("file $MEMBER x\ncryptkey 0 only.txt\n");
    // The counterpart with a cancelled dialog alone: the flag stays 0, so the 1 above came from
    // the confirmed dialog and not from merely showing one.
    DialogDriver cancelOnly({{false, "x", ""}});
    ASSERT_EQ(Run(bench_.Archive("c.zip")).initStatus, SEARCH_OK);
    cancelOnly.Finish();
    EXPECT_EQ(target_.passwordUsed, 0);
    EXPECT_NE(bench_.LogText().find("name=only.txt -> 0 untouched=1"), std::string::npos);
}

TEST_F(PasswordDialog, NoPasswordPromptShowsNoDialog) {
    bench_.Script("open.cryptkey 1 dir\nfile $MEMBER x\ncryptkey 0 a.txt\n");
    // With no answers listed, a dialog that appears counts as unexpected. The script asks for both
    // kinds of key, so both dialogs are covered.
    DialogDriver watcher({});
    ASSERT_EQ(Run(bench_.Archive("n.zip"), SEARCH_OPT_NO_PASSWORD_PROMPT).initStatus, SEARCH_OK);
    // Gives a dialog that shows up late time to be noticed before the watcher stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watcher.Finish();
    EXPECT_EQ(watcher.unexpected(), 0);
    EXPECT_EQ(target_.passwordUsed, 0);
    EXPECT_NE(bench_.LogText().find("name=a.txt -> 0 untouched=1"), std::string::npos);
}

// Centred over the owner, and moved left when the owner sits at the right
// edge of the screen so that the dialog stays on it.
TEST_F(PasswordDialog, CentredOverTheOwnerWithinTheScreen) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // One owner well inside the screen, one 150 pixels wide at the right edge, and one reaching
    // past the top left corner. The last has its centre at (-100, -125), so both coordinates have
    // to be moved up to 0.
    const RECT owners[] = {{100, 100, 700, 500}, {width - 150, 200, width, 400}, {-300, -300, 100, 50}};
    for (const RECT& place : owners) {
        HWND owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP | WS_VISIBLE, place.left, place.top,
                                     place.right - place.left, place.bottom - place.top, nullptr, nullptr, nullptr,
                                     nullptr);
        ASSERT_NE(owner, nullptr);
        RECT o{};
        // The expected place is worked out from the rectangle the window really got, not from the
        // one requested.
        GetWindowRect(owner, &o);
        bench_.Script("file $MEMBER x\ncryptkey 0 a.txt\n");
        DialogDriver driver({{false, "", ""}});
        Run(bench_.Archive("o.zip"), 0, owner);
        driver.Finish();
        // Destroyed before the assertions, since a failing ASSERT leaves the test at once and
        // would leave the window on the screen.
        DestroyWindow(owner);
        ASSERT_EQ(driver.seen().size(), 1u);
        const RECT d = driver.seen()[0].rect;
        const int dw = d.right - d.left, dh = d.bottom - d.top;
        int x = o.left + ((o.right - o.left) - dw) / 2;
        int y = o.top + ((o.bottom - o.top) - dh) / 2;
        // On a screen 1024 wide, a dialog 300 wide over the second owner (874 to 1024) would start
        // at 799 and is moved to 724. The outer max lets the left and top edges win if the dialog
        // were larger than the screen.
        x = std::max(0, std::min(width - dw, x));
        y = std::max(0, std::min(height - dh, y));
        EXPECT_EQ(d.left, x) << place.left;
        EXPECT_EQ(d.top, y) << place.left;
        EXPECT_LE(d.right, width);
        EXPECT_GE(d.left, 0);
    }
}

// Without an owner, or with a handle that names no window, the dialog is
// still shown, centred on the screen.
TEST_F(PasswordDialog, WithoutAnOwnerTheDialogIsCentredOnTheScreen) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    for (HWND owner : {static_cast<HWND>(nullptr), reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0))}) {
        bench_.Script("file $MEMBER x\ncryptkey 0 a.txt\n");
        DialogDriver driver({{true, "pw", ""}});
        Run(bench_.Archive("s.zip"), 0, owner);
        driver.Finish();
        ASSERT_EQ(driver.seen().size(), 1u);
        const RECT d = driver.seen()[0].rect;
        EXPECT_EQ(d.left, (width - (d.right - d.left)) / 2);
        EXPECT_EQ(d.top, (height - (d.bottom - d.top)) / 2);
        EXPECT_EQ(target_.passwordUsed, 1);
    }
}

// A confirmed password and then a failing plug-in: the files are overwritten
// before they are deleted, as a hard link kept outside shows.
TEST_F(PasswordDialog, AFailureAfterAConfirmedPasswordWipesTheMember) {
    const std::string outside = bench_.DataPath("outside-link.bin");
    // The order matters: the password is confirmed first, the member must exist before it can be
    // linked, and the failure comes last. The link shares the member's data, which therefore stays
    // readable after the engine deletes its own name for it.
    bench_.Script("cryptkey 0 m.txt\nbigfile $MEMBER 100000\nhardlink $MEMBER " + outside + "\nextract_status 5\n");
    DialogDriver driver({{true, "pw", ""}});
    EXPECT_EQ(Run(bench_.Archive("w.zip")).initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    driver.Finish();
    EXPECT_TRUE(bench_.TempEntries().empty());
    std::ifstream in(outside, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unchanged size shows that the data was overwritten in place, not truncated. It also keeps
    // the loop below in bounds: its last step, i = 99996, reads byte 99999.
    ASSERT_EQ(bytes.size(), 100000u);
    EXPECT_EQ(bytes.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    for (size_t i = 0; i < bytes.size(); i += 4) ASSERT_EQ(bytes[i + 3], 0) << i;
}

}  // namespace
}  // namespace trawl_test
