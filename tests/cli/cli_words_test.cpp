// The command's words: the help and the manual describe the language and its
// traps, every usage error says what was wrong and how to put it right,
// --version names the command's and the engine's versions, text is shown in
// the terminal's encoding; a write error on standard output is exit status 2
// with a message, a closed pipe a quiet end. Natively and through trawl.exe
// (the shell redirections natively only).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

// Runs the command as a user would and checks its words, its exit status and which stream they
// went to. Each test builds its own CliTree and passes arguments to RunTrawl, except the last,
// which needs real redirections and goes through bash. The help and the manual are searched for
// key phrases, so their other wording may change freely, whereas error messages are compared to
// the last character. Across the tests, status 0 stands for success, 1 for nothing found and 2 for
// an error.
TEST(CliWords, TheHelpExplainsTheLanguageAndItsTraps) {
    CliTree tree;
    for (const char* option : {"--help", "-h"}) {
        const CliResult help = RunTrawl({option}, tree.Tree());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        for (const char* words :
             {"usage: trawl [OPTIONS] EXPRESSION [PATH...]", "AND (UND, +), OR (ODER, |), NOT (NICHT, -)",
              "means terms AND conditions", "in lower case too", "'\"?\"' '\"*\"' '\"\"\"'", "-- ends the options",
              "-x 1b is the BIT pattern 1", "-x 0x6b fail as binary", "write the byte 1B as 1bh", "--hex 1b5b",
              "SPAN is the length minus one", "UTF-16LE byte-order", "--json", "--no-ignore (no ignore files)",
              "Exit status: 0", "--help-all"})
            EXPECT_NE(help.out.find(words), std::string::npos) << words;
    }
    const CliResult manual = RunTrawl({"--help-all"}, tree.Tree());
    EXPECT_EQ(manual.status, 0);
    // The manual's words, whatever the lines they were set in.
    std::string text;
    // Runs of blanks and line ends shrink to one space and leading ones vanish, so a phrase broken
    // over two lines, "Byte\n   terms", is still found as "Byte terms". Carriage returns count as
    // blanks too.
    for (char c : manual.out) {
        const bool blank = c == ' ' || c == '\n' || c == '\r';
        if (!blank) text += c;
        else if (!text.empty() && text.back() != ' ') text += ' ';
    }
    for (const char* words : {"THE EXPRESSION", "Byte terms", "-x 1b searches the bit pattern 1", "1bh", "OUTPUT",
                              "SEARCH OPTIONS", "THE WALK", "EXIT STATUS", "EXAMPLES", "--max-filesize SIZE",
                              "--max-member-size SIZE", "--password-file FILE"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
}

TEST(CliWords, VersionsOfTheCommandAndTheEngine) {
    CliTree tree;
    const CliResult version = RunTrawl({"--version"}, tree.Tree());
    EXPECT_EQ(version.status, 0);
    // Command and engine must both report the version this test was compiled with; a library from
    // another build next to the command would fail here.
    const std::string first = "trawl " TRAWL_VERSION_STRING "\nengine " TRAWL_VERSION_STRING " (";
    EXPECT_EQ(version.out.compare(0, first.size(), first), 0) << version.out;
#if defined(_WIN32)
    // Only the end of the output is compared, since the directory in front of the library's name
    // depends on where it was built or installed.
    const std::string library = "trawl.dll)\n";
#else
    const std::string library = "libtrawl.so)\n";
#endif
    // Without this check a shorter output would make the subtraction below wrap round and substr
    // throw.
    ASSERT_GE(version.out.size(), library.size());
    EXPECT_EQ(version.out.substr(version.out.size() - library.size()), library) << version.out;
}

TEST(CliWords, UsageErrorsSayWhatWasWrongAndHowToPutItRight) {
    CliTree tree;
    // err is the complete error output, hints included, so rewording a message means changing its
    // row. In the last row the caret stands after nine spaces: two for the indent of the quoted
    // expression and seven for "please ", which puts it under the p of "pay".
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{}, "trawl: no expression given\ntrawl: usage: trawl [OPTIONS] EXPRESSION [PATH...]; trawl --help explains\n"},
        {{"--folow", "x", "."}, "trawl: unknown option '--folow'\ntrawl: did you mean --follow?\n"},
        {{"--max-dep", "1", "x"}, "trawl: unknown option '--max-dep'\ntrawl: did you mean --max-depth NUM?\n"},
        {{"-follow", "x"}, "trawl: unknown option '-follow'\ntrawl: long options take two dashes: --follow\n"},
        {{"-yoo", "x"},
         "trawl: unknown option '-y' in '-yoo'\ntrawl: to search for a term that starts with '-', give it with -e: "
         "trawl -e '-yoo' [PATH...]; trawl --help lists the options\n"},
        {{"-foo", "x"}, "trawl: oo: No such file or directory\n"},  // -f oo, as grep reads it
        {{"--context=x", "y"}, "trawl: option '--context' cannot take 'x'\ntrawl: give a whole number, such as --context 2\n"},
        {{"-A", "x", "y"}, "trawl: option '-A' cannot take 'x'\ntrawl: give a whole number, such as -A 2\n"},
        {{"--color=sometimes", "x"},
         "trawl: option '--color' cannot take 'sometimes'\ntrawl: write --color=auto, --color=always or --color=never\n"},
        {{"--utf16", "--oem", "x"},
         "trawl: option '--oem' conflicts with --utf16\ntrawl: choose one of --utf8, --ansi, --oem, --utf16 and "
         "-x/--hex: each says what the text is\n"},
        {{"--json=1", "x"}, "trawl: option '--json' takes no value\ntrawl: write it alone: --json\n"},
        {{"x", "--max-depth"}, "trawl: option '--max-depth' needs a value\ntrawl: write --max-depth NUM\n"},
        {{"--max-filesize", "ten", "x"},
         "trawl: option '--max-filesize' cannot take 'ten'\ntrawl: give bytes, or a number with K, M or G, such as "
         "--max-filesize 10M\n"},
        {{""}, "trawl: the expression is empty\ntrawl: give a term to search for, such as trawl invoice notes.txt\n"},
        {{"--member", "m", "x"},
         "trawl: --member needs exactly one archive\ntrawl: write trawl --member NAME EXPRESSION ARCHIVE, or "
         "EXPRESSION ARCHIVE::NAME\n"},
        {{"--hex", "1b zz", "invoices.txt"},
         "trawl: 'zz' is not hexadecimal: --hex takes the digits 0-9 and a-f, spaces between them allowed "
         "(--hex '1b 5b'), and the operators\n"},
        {{"please pay AND Invoice", "invoices.txt"},
         "trawl: error in the expression: an operator is missing here, or lacks an operand\n"
         "  please pay AND Invoice\n         ^\n"
         "trawl: AND, OR and NOT (also and, or, not, UND, ODER, NICHT, +, | and -) each need a term beside them; to "
         "search for such a word, quote it: '\"terms and conditions\"'\n"},
    };
    for (const auto& c : cases) {
        // This line serves the trace alone; the command receives the arguments as the vector holds
        // them, so the quotes added here are not part of them.
        std::string line;
        for (const std::string& argument : c.arguments) line += " '" + argument + "'";
        SCOPED_TRACE("trawl" + line);
        const CliResult run = RunTrawl(c.arguments, tree.Tree());
        // A usage error leaves standard output empty, so a script reading the results never takes
        // a message for a hit.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 2);
    }
}

TEST(CliWords, TermsAndTextInTheirEncodings) {
    CliTree tree;
    // In Windows-1252 the byte E9 is é, but before a space it is broken UTF-8. The same line is
    // therefore printed as é under --ansi and as \xE9 under --utf8.
    tree.Write("tree/latin.txt", "caf\xE9 au lait\n");
    tree.Write("tree/dash.txt", "a -v b\n");
    // The text begins with the byte-order mark, by which the file is recognised without an option:
    // the table searches it once with --utf16 and once with none.
    tree.Write("tree/wide-munich.txt", CliTree::Utf16("\xEF\xBB\xBFin M\xC3\xBCnchen\n"));
    // out is written in UTF-8 and converted further down where the platform needs it. An empty out
    // also stands for exit status 1. In the row for dash.txt, -- keeps the term from being read as
    // an option and the inner quotes keep its dash from being read as NOT. The bytes of the --hex
    // row spell "Invoice 1001".
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"--ansi", "caf\xC3\xA9", "latin.txt"}, "1:caf\xC3\xA9 au lait\n"},
        {{"--utf8", "caf", "latin.txt"}, "1:caf\\xE9 au lait\n"},  // not UTF-8: the byte is escaped
        {{"--utf16", "M\xC3\xBCnchen", "wide-munich.txt"}, "1:in M\xC3\xBCnchen\n"},
        {{"M\xC3\xBCnchen", "wide-munich.txt"}, "1:in M\xC3\xBCnchen\n"},
        {{"--oem", "-o", "M\xC3\xBCnchen", "oem.txt"}, "1:M\xC3\xBCnchen\n"},
        {{"--", "\"-v\"", "dash.txt"}, "1:a -v b\n"},
        {{"-x", "1bh", "-c", "invoices.txt"}, ""},
        {{"--hex", "49 6e 76 6f 69 63 65 20 31 30 30 31", "invoices.txt"}, "1:Invoice 1001\n"},
    };
    for (const auto& c : cases) {
        // Both indexes are read unchecked, so a row needs at least two arguments.
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const CliResult run = RunTrawl(c.arguments, tree.Tree());
        std::string expected = c.out;
#if defined(_WIN32)
        // trawl.exe writes in the system's ANSI code page, so the expectation is converted through
        // UTF-16. The buffer has room for two bytes per wide character and is then cut to the
        // length returned; for an empty expectation that length is 0.
        const std::wstring wide = Wide(expected);
        expected.assign(wide.size() * 2 + 1, '\0');
        expected.resize(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                                &expected[0], static_cast<int>(expected.size()),
                                                                nullptr, nullptr)));
#endif
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, c.out.empty() ? 1 : 0);  // found something exactly when it printed a line
    }
}

#if !defined(_WIN32)
// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The command is set in single quotes, so it must not contain one itself; callers put paths in
// double quotes. The quotes also keep the outer shell from expanding ${PIPESTATUS[0]}, which is
// bash's own, hence bash and not the plain shell of system(). A command ended by a signal gives
// -1.
int Shell(const std::string& command) {
    const int status = std::system(("bash -c '" + command + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliWords, AFullDeviceIsAnErrorAClosedPipeAQuietEnd) {
    CliTree tree;
    const std::string trawl = TrawlPath();
    const std::string err = tree.Path("err.txt").string();
    // Writes to /dev/full fail with "no space left". Three kinds of output are tried: a list of
    // names, the help, and results that are sorted first.
    for (const std::string& arguments : {std::string("-l invoice"), std::string("--help"), std::string("--sort path invoice")}) {
        SCOPED_TRACE(arguments);
        const int status = Shell("cd \"" + tree.Tree() + "\" && \"" + trawl + "\" " + arguments + " > /dev/full 2>\"" + err + "\"");
        EXPECT_EQ(status, 2);
        EXPECT_EQ(Slurp(err), "trawl: writing the output: No space left on device\n");
    }
    std::string lines;
    // 50000 lines of 16 bytes make 800000 bytes, far more than a pipe holds, so the command still
    // has output to write when head has taken its one line and gone.
    for (int i = 0; i < 50000; ++i) lines += "an invoice line\n";
    tree.Write("tree/many.txt", lines);
    const std::string status = tree.Path("status.txt").string();
    // The status of a pipeline is that of its last command, here head; PIPESTATUS[0] is the one of
    // trawl, written to a file to be read back.
    Shell("cd \"" + tree.Tree() + "\" && \"" + trawl + "\" invoice many.txt 2>\"" + err + "\" | head -1 >/dev/null; "
          "echo ${PIPESTATUS[0]} >\"" + status + "\"");
    EXPECT_EQ(Slurp(err), "");
    EXPECT_EQ(Slurp(status), "0\n");
}
#endif

}  // namespace
}  // namespace trawl_test
