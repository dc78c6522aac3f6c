// The command on a real terminal (a tmux session, read back with
// capture-pane): lines grouped under each name with every hit coloured; the
// progress line of a long search, drawn on standard error after half a
// second and cleared at the end, and never drawn when standard error is not
// the terminal; an encrypted archive's password asked once for its members.
// Natively only.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"

namespace trawl_test {
namespace {

// A detached tmux session of its own server, 100 columns by 30 lines.
class TmuxSession {
public:
    TmuxSession(const std::string& directory, const std::string& command)
        : server_("trawl-test-" + std::to_string(getpid())) {
        const std::string script = "TERM=xterm " + command + "; echo SESSION-DONE; sleep 60";
        ShellOutput("tmux -L " + server_ + " new-session -d -x 100 -y 30 -c '" + directory + "' \"" + script + "\"");
    }
    ~TmuxSession() { ShellOutput("tmux -L " + server_ + " kill-server 2>/dev/null"); }

    std::string Screen(bool escapes = false) const {
        return ShellOutput("tmux -L " + server_ + " capture-pane -p " + (escapes ? "-e " : "") + "-t 0");
    }
    // The screen once `text` is on it (or after ten seconds).
    std::string WaitFor(const std::string& text, bool escapes = false) const {
        std::string screen;
        for (int i = 0; i < 200; ++i) {
            screen = Screen(escapes);
            if (screen.find(text) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return screen;
    }
    void Type(const std::string& keys) const { ShellOutput("tmux -L " + server_ + " send-keys -t 0 '" + keys + "' Enter"); }
    void Interrupt() const { ShellOutput("tmux -L " + server_ + " send-keys -t 0 C-c"); }

private:
    std::string server_;
};

std::string Trimmed(const std::string& screen) {
    std::string text = screen;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(CliTerminal, LinesGroupedUnderNamesWithHitsColoured) {
    CliTree tree;
    const TmuxSession session(tree.Tree(), TrawlPath() + " --sort path invoice letters invoices.txt");
    const std::string screen = session.WaitFor("SESSION-DONE");
    EXPECT_EQ(Trimmed(screen),
              "invoices.txt\n1:Invoice 1001\n4:Invoice 1002\n\n"
              "letters/dear.txt\n2:your invoice is attached.\n\n"
              "letters/old/1999.txt\n1:invoice from 1999\nSESSION-DONE");
    const std::string colored = session.Screen(true);
    // tmux writes back what it shows: magenta names, green line numbers, bold red hits.
    EXPECT_TRUE(std::regex_search(colored, std::regex("\x1b\\[35mletters/dear\\.txt"))) << colored;
    EXPECT_TRUE(std::regex_search(colored, std::regex("\x1b\\[32m2\x1b\\[39m:your \x1b\\[1m\x1b\\[31minvoice"))) << colored;
    EXPECT_TRUE(std::regex_search(colored, std::regex("\x1b\\[1m\x1b\\[31mInvoice\x1b\\[0m"))) << colored;
}

// A FIFO on the command line keeps the search waiting for its writer: long
// enough for the progress line.
TEST(CliTerminal, ProgressLineWhileSearchingClearedAtTheEnd) {
    CliTree tree;
    const std::string fifo = tree.Path("tree/slow.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const TmuxSession session(tree.Tree(), TrawlPath() + " -l invoice letters slow.fifo");
    // The line is drawn from half a second on, with the counts of then: on a
    // loaded machine the first may come before both letters are searched.
    const std::string during = session.WaitFor("2 satisfied");
    EXPECT_TRUE(std::regex_search(during, std::regex("trawl: 2 files, 67 B searched, 2 satisfied - letters"))) << during;
    std::ofstream(fifo) << "an invoice\n";
    const std::string after = session.WaitFor("SESSION-DONE");
    EXPECT_EQ(after.find("searched"), std::string::npos) << after;
    EXPECT_NE(after.find("slow.fifo\n"), std::string::npos) << after;
    EXPECT_NE(after.find("letters/dear.txt\n"), std::string::npos) << after;
}

TEST(CliTerminal, NoProgressLineWhenStandardErrorIsNotTheTerminal) {
    CliTree tree;
    const std::string fifo = tree.Path("tree/slow.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string errors = tree.Path("errors.txt").string();
    const TmuxSession session(tree.Tree(), TrawlPath() + " -l invoice letters slow.fifo 2>'" + errors + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(session.Screen().find("searched"), std::string::npos);
    std::ofstream(fifo) << "an invoice\n";
    session.WaitFor("SESSION-DONE");
    std::ifstream in(errors, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "");
}

// A stored name cannot drive the terminal: its control bytes are shown as
// \xHH (here an escape that would clear the screen and recolour it).
TEST(CliTerminal, AMembersControlBytesAreShownEscaped) {
    CliTree tree;
    const std::string dir = tree.Path("escapes").string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/bad\x1b[2J\x1b[41mname.txt") << "an invoice\n";
    ASSERT_EQ(std::system(("tar -C '" + dir + "' -cf '" + tree.Path("escapes.tar").string() + "' .").c_str()), 0);
    const TmuxSession session(tree.Root(), TrawlPath() + " -z -l --color never invoice escapes.tar");
    const std::string screen = session.WaitFor("SESSION-DONE", true);
    EXPECT_NE(screen.find("escapes.tar::./bad\\x1b[2J\\x1b[41mname.txt"), std::string::npos) << screen;
}

// Both members of the archive share the password: one question serves them.
TEST(CliTerminal, AnArchivesPasswordIsAskedOnce) {
    CliTree tree;
    const TmuxSession session(tree.Root(), TrawlPath() + " -z -c --sort path invoice archives/encrypted.zip");
    const std::string asked = session.WaitFor("Please enter the correct password");
    ASSERT_NE(asked.find("is password protected"), std::string::npos) << asked;
    session.Type("secret");
    const std::string screen = session.WaitFor("SESSION-DONE");
    EXPECT_NE(screen.find("archives/encrypted.zip::big.txt:9000\narchives/encrypted.zip::inbox/msg.txt:1\n"),
              std::string::npos)
        << screen;
    size_t prompts = 0;
    for (size_t at = screen.find("password protected"); at != std::string::npos;
         at = screen.find("password protected", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 1u) << screen;
    EXPECT_EQ(screen.find("secret"), std::string::npos) << screen;  // typed without echo
}

// Ctrl-C at the password prompt: the engine removes what it extracted, the
// command stops (the next archive is not searched) and ends by the signal,
// leaving nothing in the temporary directory.
TEST(CliTerminal, CtrlCAtThePromptStopsAndLeavesNothingBehind) {
    CliTree tree;
    const std::string temporary = tree.Path("tmp").string();
    std::filesystem::create_directories(temporary);
    // The session's shell outlives the Ctrl-C (its trap), to say how the command ended.
    const TmuxSession session(tree.Root(), "trap : INT; TMPDIR='" + temporary + "' " + TrawlPath() +
                                               " -j1 -z -l invoice archives/deflated.zip archives/encrypted.zip; "
                                               "echo status \\$?");
    const std::string asked = session.WaitFor("Please enter the correct password");
    ASSERT_NE(asked.find("is password protected"), std::string::npos) << asked;
    session.Interrupt();
    const std::string screen = session.WaitFor("SESSION-DONE");
    EXPECT_NE(screen.find("status 130"), std::string::npos) << screen;  // ended by SIGINT
    EXPECT_EQ(screen.find("deflated.zip::"), std::string::npos) << screen;
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

}  // namespace
}  // namespace trawl_test
#endif
