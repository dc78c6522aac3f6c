// The command's forms as a table of command lines with their exact output,
// messages and exit status, run natively and, the same table, through
// trawl.exe under Wine. In the expected text "{/}" is the platform's path
// separator (the command joins the names it walks with it); expected text is
// UTF-8, which trawl.exe writes in the ANSI code page when its output is not
// a console.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/cli_runner.h"

namespace trawl_test {
namespace {

struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
    const char* where = "tree";  // the directory it runs in, from the fixture's root
    bool nativeOnly = false;
    bool win32Only = false;
};

std::string Separated(std::string text) {
    const std::string marker = "{/}";
#if defined(_WIN32)
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + separator.size()))
        text.replace(at, marker.size(), separator);
#if defined(_WIN32)
    // What the command writes to a pipe: the ANSI code page.
    const std::wstring wide = Wide(text);
    std::string ansi(wide.size() * 2 + 1, '\0');
    const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &ansi[0],
                                          static_cast<int>(ansi.size()), nullptr, nullptr);
    ansi.resize(static_cast<size_t>(bytes > 0 ? bytes : 0));
    return ansi;
#else
    return text;
#endif
}

// `files` (path in the tree, content) are written before the cases run.
void RunTable(const std::vector<Case>& cases, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    CliTree tree;
    for (const auto& file : files) tree.Write("tree/" + file.first, file.second);
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.nativeOnly) continue;
#else
        if (c.win32Only) continue;
#endif
        std::string line;
        for (const std::string& argument : c.arguments) line += " '" + argument + "'";
        SCOPED_TRACE("trawl" + line);
        const CliResult run = RunTrawl(c.arguments, tree.Path(c.where).u8string());
        EXPECT_EQ(run.out, Separated(c.out));
        EXPECT_EQ(run.err, Separated(c.err));
        EXPECT_EQ(run.status, c.status);
    }
}

const char* const kAllSatisfying =
    "binary.dat\ninvoices.txt\nletters{/}dear.txt\nletters{/}old{/}1999.txt\nna\xC3\xAFve.txt\nspace name.txt\n"
    "wide.txt\n";

TEST(CliTable, OutputForms) {
    RunTable({
        {{"invoice", "invoices.txt"}, "1:Invoice 1001\n4:Invoice 1002\n", "", 0},
        {{"-l", "invoice", "--sort", "path"}, kAllSatisfying, "", 0},
        {{"--sort", "path", "invoice"},
         "binary.dat: binary file satisfies the expression (1 hit)\n"
         "invoices.txt:1:Invoice 1001\ninvoices.txt:4:Invoice 1002\n"
         "letters{/}dear.txt:2:your invoice is attached.\n"
         "letters{/}old{/}1999.txt:1:invoice from 1999\n"
         "na\xC3\xAFve.txt:1:naive invoice\n"
         "space name.txt:1:invoice with space\n"
         "wide.txt:1:invoice f\xC3\xBCr M\xC3\xBCller\r\n",
         "", 0},
        {{"-c", "--sort", "path", "invoice", "letters"}, "letters{/}dear.txt:1\nletters{/}old{/}1999.txt:1\n", "", 0},
        {{"-L", "--sort", "path", "invoice", "letters", "invoices.txt", "ansi.txt"}, "ansi.txt\n", "", 0},
        {{"-L", "invoice", "invoices.txt"}, "", "", 1},
        {{"invoice AND NOT reminder", "invoices.txt"}, "", "", 1},
        {{"NOT reminder", "--sort", "path", "letters"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"-o", "-b", "Invoice", "invoices.txt"}, "1:0:Invoice\n4:25:Invoice\n", "", 0},
        {{"-b", "pay", "invoices.txt"}, "2:13:please pay\n", "", 0},
        {{"-C1", "pay", "invoices.txt"}, "1-Invoice 1001\n2:please pay\n3-\n", "", 0},
        {{"-A1", "Invoice", "invoices.txt"}, "1:Invoice 1001\n2-please pay\n--\n4:Invoice 1002\n5-reminder sent\n", "", 0},
        {{"-B", "1", "--sort", "path", "invoice", "letters"},
         "letters{/}dear.txt-1-Dear customer,\nletters{/}dear.txt:2:your invoice is attached.\n--\n"
         "letters{/}old{/}1999.txt:1:invoice from 1999\n",
         "", 0},
        {{"please*reminder", "invoices.txt"}, "2:please pay\n3:\n4:Invoice 1002\n5:reminder sent\n", "", 0},
        // A hit over twelve lines shows its first eight.
        {{"begin*finish", "span.txt"}, "1:begin\n2:1\n3:2\n4:3\n5:4\n6:5\n7:6\n8:7\n[... 4 more lines of this hit]\n", "", 0},
        {{"--offsets", "inv*1002", "invoices.txt"}, "0:36:Invoice 1001\\x0Aplease pay\\x0A\\x0AInvoice 1002\n", "", 0},
        {{"--offsets", "-H", "pay", "invoices.txt"}, "invoices.txt:20:2:pay\n", "", 0},
        {{"-N", "invoice", "letters/dear.txt"}, "your invoice is attached.\n", "", 0},
        {{"-H", "invoice", "letters/dear.txt"}, "letters/dear.txt:2:your invoice is attached.\n", "", 0},
        {{"--no-filename", "--sort", "path", "invoice", "letters"}, "2:your invoice is attached.\n1:invoice from 1999\n",
         "", 0},
        {{"--heading", "--sort", "path", "invoice", "letters"},
         "letters{/}dear.txt\n2:your invoice is attached.\n\nletters{/}old{/}1999.txt\n1:invoice from 1999\n", "", 0},
        {{"--color=always", "invoice", "letters/dear.txt"},
         "\x1b[32m2\x1b[0m:your \x1b[1;31minvoice\x1b[0m is attached.\n", "", 0},
        {{"--color=always", "-l", "invoice", "letters/old"}, "\x1b[35mletters/old{/}1999.txt\x1b[0m\n", "", 0},
        {{"-q", "invoice", "invoices.txt"}, "", "", 0},
        {{"-q", "nothing", "invoices.txt"}, "", "", 1},
        {{"-l", "-0", "--sort", "path", "invoice", "letters"},
         std::string("letters{/}dear.txt") + '\0' + "letters{/}old{/}1999.txt" + '\0', "", 0},
        {{"--files", "--sort", "path", "letters"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"--json", "--utf8", "invoice", "letters/old/1999.txt"},
         "{\"type\":\"file\",\"path\":{\"text\":\"letters/old/1999.txt\"},\"satisfied\":true,\"hits\":1,\"bytes\":18,"
         "\"encoding\":\"UTF-8\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"letters/old/1999.txt\"},\"offset\":0,\"length\":7,\"item\":0,"
         "\"line\":1,\"text\":{\"text\":\"invoice\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":1,\"files_satisfied\":1,\"hits\":1,\"bytes_searched\":18,"
         "\"errors\":0}\n",
         "", 0},
        {{"--json", "-u", "f\xC3\xBCr", "wide.txt"},
         "{\"type\":\"file\",\"path\":{\"text\":\"wide.txt\"},\"satisfied\":true,\"hits\":1,\"bytes\":42,"
         "\"encoding\":\"UTF-16LE\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"wide.txt\"},\"offset\":18,\"length\":6,\"item\":0,\"line\":1,"
         "\"text\":{\"text\":\"f\\u00fcr\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":1,\"files_satisfied\":1,\"hits\":1,\"bytes_searched\":42,"
         "\"errors\":0}\n",
         "", 0},
        // Names and hit text that are not UTF-8 come as their bytes (base64),
        // so that the file named with the byte E9 and the one named with the
        // four characters \xe9 stay apart.
        {{"--json", "--sort", "path", "word", "names"},
         "{\"type\":\"file\",\"path\":{\"text\":\"names/latin1-\\\\xe9.txt\"},\"satisfied\":true,\"hits\":1,"
         "\"bytes\":5,\"encoding\":\"UTF-8\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"names/latin1-\\\\xe9.txt\"},\"offset\":0,\"length\":4,\"item\":0,"
         "\"line\":1,\"text\":{\"text\":\"word\"}}\n"
         "{\"type\":\"file\",\"path\":{\"bytes\":\"bmFtZXMvbGF0aW4xLekudHh0\"},\"satisfied\":true,\"hits\":1,"
         "\"bytes\":7,\"encoding\":\"UTF-8\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"bytes\":\"bmFtZXMvbGF0aW4xLekudHh0\"},\"offset\":0,\"length\":4,\"item\":0,"
         "\"line\":1,\"text\":{\"text\":\"word\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":2,\"files_satisfied\":2,\"hits\":2,\"bytes_searched\":12,"
         "\"errors\":0}\n",
         "", 0, "", true},
        {{"--json", "-x", "e9h", "names/latin1-\xe9.txt"},
         "{\"type\":\"file\",\"path\":{\"bytes\":\"bmFtZXMvbGF0aW4xLekudHh0\"},\"satisfied\":true,\"hits\":1,"
         "\"bytes\":7,\"encoding\":\"UTF-8\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"bytes\":\"bmFtZXMvbGF0aW4xLekudHh0\"},\"offset\":5,\"length\":1,\"item\":0,"
         "\"line\":1,\"text\":{\"bytes\":\"6Q==\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":1,\"files_satisfied\":1,\"hits\":1,\"bytes_searched\":7,"
         "\"errors\":0}\n",
         "", 0, "", true},
        // In a code page every byte is a character: the text says it exactly.
        {{"--json", "--ansi", "m\xC3\xBCnchen", "ansi.txt"},
         "{\"type\":\"file\",\"path\":{\"text\":\"ansi.txt\"},\"satisfied\":true,\"hits\":1,\"bytes\":8,"
         "\"encoding\":\"Windows-1252\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"ansi.txt\"},\"offset\":0,\"length\":7,\"item\":0,\"line\":1,"
         "\"text\":{\"text\":\"M\\u00fcnchen\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":1,\"files_satisfied\":1,\"hits\":1,\"bytes_searched\":8,"
         "\"errors\":0}\n",
         "", 0},
        // A line's carriage return is its own byte, printed as it is.
        {{"second", "edge/crlf.txt"}, "2:second line\r\n", "", 0, ""},
        {{"-C1", "-n", "second", "edge/crlf.txt"}, "1-first\r\n2:second line\r\n", "", 0, ""},
        // -q is quiet whatever form follows it.
        {{"-q", "-l", "invoice", "invoices.txt"}, "", "", 0},
        {{"-q", "--json", "-c", "invoice", "invoices.txt"}, "", "", 0},
        {{"-q", "-L", "nothing", "invoices.txt"}, "", "", 1},
        {{"-q", "--files", "letters"}, "", "", 0},
        {{"-q", "--stats", "invoice", "invoices.txt"}, "", "", 0},
    });
}

TEST(CliTable, BinaryAndEncodedFiles) {
    RunTable({
        {{"invoice", "binary.dat"}, "binary file satisfies the expression (1 hit)\n", "", 0},
        {{"-a", "invoice", "binary.dat"}, "1:invoice\\x00\\x01 data\n", "", 0},
        {{"-c", "invoice", "binary.dat"}, "1\n", "", 0},
        // A UTF-16 file's lines decoded; its terms are matched exactly (case
        // and all), as UTF-16 terms are.
        {{"M\xC3\xBCller", "wide.txt"}, "1:invoice f\xC3\xBCr M\xC3\xBCller\r\n", "", 0},
        {{"m\xC3\xBCller", "wide.txt"}, "", "", 1},
        {{"--utf8", "M\xC3\xBCller", "wide.txt"}, "", "", 1},  // an explicit mode: no byte-order mark rule
        {{"--utf16", "-o", "f\xC3\xBCr", "wide.txt"}, "1:f\xC3\xBCr\n", "", 0},
        {{"--oem", "m\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"}, "oem.txt:1:M\xC3\xBCnchen\n", "",
         0},
        {{"--ansi", "m\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"}, "ansi.txt:1:M\xC3\xBCnchen\n",
         "", 0},
        {{"--utf8", "M\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"},
         "munich.txt:1:M\xC3\xBCnchen\n", "", 0},
        // By default natively UTF-8 as typed, in trawl.exe Windows-1252.
        {{"M\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"}, "munich.txt:1:M\xC3\xBCnchen\n",
         "", 0, "tree", true},
        {{"M\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"}, "ansi.txt:1:M\xC3\xBCnchen\n", "", 0,
         "tree", false, true},
        {{"--hex", "49 6e 76", "-c", "invoices.txt"}, "2\n", "", 0},
        {{"-x", "496e76h", "-c", "invoices.txt"}, "2\n", "", 0},
        {{"-x", "b1", "-c", "binary.dat"}, "1\n", "", 0},
    });
}

TEST(CliTable, TheWalk) {
    RunTable({
        {{"-l", "--hidden", "--sort", "path", "invoice"}, std::string(".hidden.txt\n") + kAllSatisfying, "", 0},
        {{"-l", "-u", "--sort", "path", "invoice"},
         "binary.dat\nbuild{/}out.txt\ndebug.log\ninvoices.txt\nletters{/}dear.txt\nletters{/}old{/}1999.txt\n"
         "na\xC3\xAFve.txt\nspace name.txt\nwide.txt\n",
         "", 0},
        {{"-l", "-uuu", "--sort", "path", "invoice", "."},
         ".{/}.git{/}notes.txt\n.{/}.hidden.txt\n.{/}binary.dat\n.{/}build{/}out.txt\n.{/}debug.log\n.{/}invoices.txt\n"
         ".{/}letters{/}dear.txt\n.{/}letters{/}old{/}1999.txt\n.{/}na\xC3\xAFve.txt\n"
         ".{/}space name.txt\n.{/}wide.txt\n",
         "", 0},
        {{"-l", "-g", "*.txt", "--sort", "path", "invoice"},
         "invoices.txt\nletters{/}dear.txt\nletters{/}old{/}1999.txt\nna\xC3\xAFve.txt\nspace name.txt\nwide.txt\n",
         "", 0},
        {{"-l", "-g", "!letters/", "-g", "!*.dat", "--sort", "path", "invoice"},
         "invoices.txt\nna\xC3\xAFve.txt\nspace name.txt\nwide.txt\n", "", 0},
        {{"-l", "-g", "letters/**/*.txt", "--sort", "path", "invoice"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "",
         0},
        {{"-l", "-g", "*.log", "--sort", "path", "invoice"}, "debug.log\n", "", 0},  // a glob decides before .gitignore
        {{"-l", "--max-depth", "1", "invoice", "letters"}, "letters{/}dear.txt\n", "", 0},
        {{"-l", "--max-depth", "0", "invoice", "letters", "invoices.txt"}, "invoices.txt\n", "", 0},
        {{"-l", "--max-filesize", "20", "invoice", "letters"}, "letters{/}old{/}1999.txt\n", "", 0},
        {{"--files", "--max-filesize", "20", "letters"}, "letters{/}old{/}1999.txt\n", "", 0},
        {{"-l", "--sort", "path", "invoice", "invoices.txt", "space name.txt", "na\xC3\xAFve.txt"},
         "invoices.txt\nna\xC3\xAFve.txt\nspace name.txt\n", "", 0},
        {{"-l", "invoice", "build/out.txt", "debug.log", "--sort", "path"}, "build/out.txt\ndebug.log\n", "", 0},
        {{"-l", "-j1", "-j", "3", "--sort", "path", "invoice", "letters"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n",
         "", 0},
        {{"-l", "--sort", "path", "invoice", "odd"}, "odd{/}ok.txt\n",
         "trawl: odd{/}secret.txt: Permission denied\n", 2, "", true},
        {{"-l", "--follow", "--sort", "path", "invoice", "odd"}, "odd{/}ok.txt\n",
         "trawl: odd{/}loop: a symbolic link loop back to odd (not searched again)\n"
         "trawl: odd{/}secret.txt: Permission denied\n",
         2, "", true},
    });
}

TEST(CliTable, WalkSelections) {
    const std::string unreadable = "trawl: the glob '*.{txt': a '{' is not closed\n";
    RunTable({
        {{"-l", "--sort", "path", "-g", "*.{dat,log}", "invoice"}, "binary.dat\ndebug.log\n", "", 0},
        {{"-l", "--sort", "path", "-g", "letters/{old/*,de*}.txt", "invoice"},
         "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"-l", "-g", "*.{txt", "invoice"}, "", unreadable, 2},
        {{"-l", "--exclude", "*.{txt", "invoice"}, "", "trawl: the glob '!*.{txt': a '{' is not closed\n", 2},
        {{"-l", "--sort", "path", "--include", "*.dat", "invoice"}, "binary.dat\n", "", 0},
        {{"-l", "--sort", "path", "--exclude", "*.txt", "invoice"}, "binary.dat\n", "", 0},
        {{"-l", "--sort", "path", "--exclude-dir", "old", "invoice", "letters"}, "letters{/}dear.txt\n", "", 0},
        {{"-l", "--sort", "path", "-t", "txt", "invoice", "letters"},
         "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"-l", "--sort", "path", "-T", "txt", "invoice"}, "binary.dat\n", "", 0},
        {{"-l", "--sort", "path", "--type-add", "data:*.dat,*.log", "-t", "data", "invoice"}, "binary.dat\n", "",
         0},  // the .gitignore still leaves debug.log out: types decide after it
        {{"-l", "-t", "nosuch", "invoice"}, "", "trawl: unknown file type 'nosuch' (--type-list lists them)\n", 2},
        {{"-l", "-t", "txt", "-T", "nosuch", "invoice"}, "", "trawl: unknown file type 'nosuch' (--type-list lists them)\n",
         2},
        {{"--type-add", "data", "invoice"}, "",
         "trawl: option '--type-add' cannot take 'data'\n"
         "trawl: write --type-add NAME:GLOB, such as --type-add 'web:*.{html,css}'\n",
         2},
    });
}

TEST(CliTable, TypeListAndFilesFrom) {
    CliTree tree;
    const CliResult list = RunTrawl({"--type-list", "--type-add", "data:*.dat"}, tree.Tree());
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\nc: *.[chH], *.[chH].in, *.cats\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\ndata: *.dat\n"), std::string::npos);
    EXPECT_NE(list.out.find("\nrust: *.rs\n"), std::string::npos);
    // A list with NUL bytes is split at them only; one without, at newlines.
    tree.Write("zeros.list", std::string("tree/letters/dear.txt") + '\0' + "tree/space name.txt" + '\0');
    tree.Write("lines.list", "tree/letters/dear.txt\r\n\ntree/space name.txt\n");
    tree.Write("empty.list", "");
    const std::string root = tree.Path(".").u8string();
    for (const char* listFile : {"zeros.list", "lines.list"}) {
        SCOPED_TRACE(listFile);
        const CliResult run = RunTrawl({"-l", "--sort", "path", "invoice", "--files-from", listFile}, root);
        EXPECT_EQ(run.out, Separated("tree/letters/dear.txt\ntree/space name.txt\n"));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    const CliResult empty = RunTrawl({"-l", "invoice", "--files-from", "empty.list"}, root);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.status, 1);
    const CliResult missing = RunTrawl({"-l", "invoice", "--files-from", "no.list"}, root);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("trawl: --files-from no.list: ", 0), 0u) << missing.err;
}

TEST(CliTable, ArchivesAndMembers) {
    RunTable({
        {{"Friday", "archives/deflated.zip::inbox/msg.txt"}, "2:please pay by Friday\n", "", 0, ""},
        {{"-H", "Friday", "archives/bundle.tgz::inbox/msg.txt"},
         "archives/bundle.tgz::inbox/msg.txt:2:please pay by Friday\n", "", 0, ""},
        {{"Friday", "archives/bundle.tgz::bundle.tar::inbox/msg.txt"}, "2:please pay by Friday\n", "", 0, ""},
        {{"Friday", "--member", "inbox/msg.txt", "archives/ustar.tar"}, "2:please pay by Friday\n", "", 0, ""},
        {{"Friday", "archives/deflated.zip::no/such.txt"}, "",
         "trawl: archives/deflated.zip::no/such.txt: the archive has no such member: no/such.txt\n", 2, ""},
        {{"Friday", "archives/missing.zip::inbox/msg.txt"}, "",
         "trawl: archives/missing.zip::inbox/msg.txt: No such file or directory\n", 2, ""},
        {{"Friday", "archives/deflated.zip::"}, "",
         "trawl: archives/deflated.zip::: no member name after '::' (write ARCHIVE::MEMBER)\n", 2, ""},
        // Every kind, an archive in a stream as ARCHIVE::INNER::MEMBER; 7-Zip
        // stored the link inbox/link as the file it points to.
        {{"-z", "-l", "--no-password-prompt", "--sort", "path", "invoice AND Friday", "archives"},
         "archives{/}bundle.7z::inbox/link\n"
         "archives{/}bundle.7z::inbox/msg.txt\n"
         "archives{/}bundle.tar.bz2::bundle.tar::inbox/msg.txt\n"
         "archives{/}bundle.tgz::bundle.tar::inbox/msg.txt\n"
         "archives{/}deflated.zip::inbox/msg.txt\n"
         "archives{/}lh5.lzh::inbox/msg.txt\n"
         "archives{/}mail.rar::inbox/msg.txt\n"
         "archives{/}msg.txt.gz::msg.txt\n"
         "archives{/}mszip.cab::inbox/msg.txt\n"
         "archives{/}ustar.tar::inbox/msg.txt\n",
         // Each encrypted member is its own failure; the others are searched.
         "trawl: archives{/}encrypted.zip::big.txt: the member is encrypted and no right password was given\n"
         "trawl: archives{/}encrypted.zip::inbox/msg.txt: the member is encrypted and no right password was given\n",
         2, ""},
        {{"-z", "-c", "--sort", "path", "report", "archives/mail.uue", "archives/deflated.zip"},
         "archives/deflated.zip::docs/report.txt:1\narchives/mail.uue::report.txt:1\n", "", 0, ""},
        // --max-filesize judges an archive by its own size.
        {{"-z", "-l", "--max-filesize", "1K", "--sort", "path", "invoice", "archives"},
         "archives{/}mail.rar::inbox/msg.txt\narchives{/}mail.uue::report.txt\narchives{/}msg.txt.gz::msg.txt\n", "", 0,
         ""},
        // Known by content, every member on its own, a failure its member's only.
        {{"-z", "-c", "--sort", "path", "invoice OR copy OR report", "streams"},
         "streams{/}damaged.zip::docs/report.txt:2\nstreams{/}damaged.zip::inbox/msg.txt:1\n"
         "streams{/}dup.tar::same.txt:1\nstreams{/}dup.tar::same.txt#2:1\n"
         "streams{/}renamed.dat::big.txt:9000\nstreams{/}renamed.dat::docs/report.txt:2\n"
         "streams{/}renamed.dat::inbox/msg.txt:1\nstreams{/}two.uue::msg.txt:1\nstreams{/}two.uue::report.txt:2\n",
         "trawl: streams{/}damaged.zip::big.txt: the archive is damaged: ZIP uncompressed data is wrong size (read "
         "375885, expected 375904)\n",
         2, ""},
        // --member takes its name whole: "::" inside a stored name; the
        // operand finds it too, the member's whole name coming before nesting.
        {{"perl", "--member", "names/Algorithm::Diff.3pm", "streams/names.7z"}, "1:a perl manual page\n", "", 0, ""},
        {{"perl", "streams/names.7z::names/Algorithm::Diff.3pm"}, "1:a perl manual page\n", "", 0, ""},
        // Every name the walk shows is an operand: the N-th of a repeated
        // name as NAME#N, a stream's member with its stream's name.
        {{"copy", "streams/dup.tar::same.txt#2"}, "1:the second copy\n", "", 0, ""},
        {{"second", "streams/dup.tar::same.txt"}, "", "", 1, ""},
        {{"copy", "streams/dup.tar::same.txt#3"}, "",
         "trawl: streams/dup.tar::same.txt#3: the archive has no such member: same.txt#3\n", 2, ""},
        {{"Friday", "--member", "bundle.tar::inbox/msg.txt", "archives/bundle.tgz"}, "2:please pay by Friday\n", "", 0,
         ""},
        {{"invoice", "edge/deep.zip::l1.zip::l2.zip::note.txt"}, "",
         "trawl: edge/deep.zip::l1.zip::l2.zip::note.txt: the archive has no such member: note.txt\n", 2, ""},
        {{"invoice", "edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip::l5.zip::note.txt"}, "",
         "trawl: edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip::l5.zip::note.txt: archives are nested deeper than the "
         "limit\n",
         2, ""},
        // A named member's failure is its own; the key from the file opens it.
        {{"invoice", "streams/damaged.zip::big.txt"}, "",
         "trawl: streams/damaged.zip::big.txt: the archive is damaged: ZIP uncompressed data is wrong size (read "
         "375885, expected 375904)\n",
         2, ""},
        {{"-c", "--password-file", "streams/keys.txt", "invoice", "archives/encrypted.zip::big.txt"}, "9000\n", "", 0,
         ""},
        {{"-c", "--no-password-prompt", "invoice", "archives/encrypted.zip::big.txt"}, "",
         "trawl: archives/encrypted.zip::big.txt: the member is encrypted and no right password was given\n", 2, ""},
        // Passwords from a file, tried in turn; the one that works serves the archive.
        {{"-z", "-c", "--sort", "path", "--password-file", "streams/keys.txt", "invoice", "archives/encrypted.zip"},
         "archives/encrypted.zip::big.txt:9000\narchives/encrypted.zip::inbox/msg.txt:1\n", "", 0, ""},
        // A member's byte budget instead of a ratio.
        {{"-z", "-c", "--sort", "path", "--max-member-size", "1K", "invoice", "archives/deflated.zip"},
         "archives/deflated.zip::docs/report.txt:1\narchives/deflated.zip::inbox/msg.txt:1\n",
         "trawl: archives/deflated.zip::big.txt: the member is larger than its byte budget\n", 2, ""},
        // (Members come in archive order.)
        {{"--files", "-z", "--max-filesize", "60K", "archives/deflated.zip"},
         "archives/deflated.zip::inbox/msg.txt\narchives/deflated.zip::docs/report.txt\narchives/deflated.zip::empty.txt\n",
         "", 0, ""},
        // One nesting limit in every mode, and what lies deeper is named.
        {{"--files", "-z", "edge/deep.zip"}, "edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip\n",
         "trawl: edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip: not opened: archives inside archives are opened 4 "
         "levels deep\n",
         2, ""},
        {{"-z", "-l", "invoice", "edge/deep.zip"}, "edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip\n",
         "trawl: edge/deep.zip::l1.zip::l2.zip::l3.zip::l4.zip: not opened: archives inside archives are opened 4 "
         "levels deep\n",
         2, ""},
    });
}

// A named member too large to hold (over 16 MiB) is searched through the
// engine's window and its lines read again from the stream: the command
// says of it what it says of the same bytes as a file.
TEST(CliTable, ALargeNamedMemberReportsAsItsFile) {
    CliTree tree;
    std::string text;
    for (int line = 0; text.size() < (18u << 20); ++line) {
        const size_t start = text.size();
        text += "line " + std::to_string(line) + " of the log, padded out to a longer line of text";
        // Hits at the start, across the 16 MiB mark, and at the end, and
        // a line far longer than what is kept behind a read.
        const bool acrossTheMark = start < (16u << 20) && text.size() + 64 >= (16u << 20);
        if (line == 2 || acrossTheMark || text.size() + 64 >= (18u << 20)) text += " needle";
        if (line == 150000) text += std::string(3u << 20, 'x') + " marker";
        text += "\n";
    }
    tree.Write("tree/big.log", text);
    plugin_test::ZipMember member;
    member.name = "logs/big.log";
    member.data = text;
    tree.Write("tree/big.zip", plugin_test::Zip({member}));
    const std::vector<std::vector<std::string>> searches = {
        {"needle"}, {"-c", "needle"}, {"-o", "needle"}, {"-e", "marker", "-e", "needle"},
        {"needle AND NOT absent"}, {"-C", "1", "marker AND needle"}, {"-l", "absent"}, {"--json", "needle"},
    };
    for (const auto& search : searches) {
        std::vector<std::string> asFile = search, asMember = search;
        asFile.push_back("big.log");
        asMember.push_back("big.zip::logs/big.log");
        SCOPED_TRACE(asMember.front() + " " + asMember[asMember.size() - 2]);
        const CliResult file = RunTrawl(asFile, tree.Tree());
        CliResult named = RunTrawl(asMember, tree.Tree());
        // JSON names the file on each record.
        for (size_t at; (at = named.out.find(asMember.back())) != std::string::npos;)
            named.out.replace(at, asMember.back().size(), asFile.back());
        EXPECT_EQ(named.out, file.out);
        EXPECT_EQ(named.err, file.err);
        EXPECT_EQ(named.status, file.status);
    }
}

TEST(CliTable, ErrorsAndStandardInput) {
    RunTable({
        {{"invoice", "missing.txt"}, "", "trawl: missing.txt: No such file or directory\n", 2},
        {{"invoice", "missing.txt", "invoices.txt"}, "invoices.txt:1:Invoice 1001\ninvoices.txt:4:Invoice 1002\n",
         "trawl: missing.txt: No such file or directory\n", 2},
        {{"-q", "invoice", "missing.txt", "invoices.txt"}, "", "trawl: missing.txt: No such file or directory\n", 0},
        {{"invoice AND (pay", "invoices.txt"}, "",
         "trawl: error in the expression: this ( is never closed\n  invoice AND (pay\n              ^\n"
         "trawl: add the ) that closes it\n",
         2},
        {{"-x", "6b", "invoices.txt"}, "",
         "trawl: error in the expression: a binary term holds a digit other than 0 and 1\n  6b\n  ^\n"
         "trawl: in -x terms a leading or trailing b means binary digits: -x 1b is the bit pattern 1, and -x 6b, "
         "-x $1b and -x 0x6b are refused; write the byte 1B as 1bh, or use --hex 1b\n",
         2},
        {{"pay", "-"}, "", "", 1},  // nothing on standard input
        // A device named is read (grep's idiom for forcing names), and so is
        // a file whose size reads 0 but that holds text.
        {{"invoice", "invoices.txt", "/dev/null"}, "invoices.txt:1:Invoice 1001\ninvoices.txt:4:Invoice 1002\n", "", 0,
         "tree", true},
        {{"-c", "invoice", "/dev/null"}, "", "", 1, "tree", true},
        {{"-c", "-s", "MemTotal", "/proc/meminfo"}, "1\n", "", 0, "tree", true},
        // Windows' NUL is that device in any case (not a file of that name
        // in the directory, which the extended-length paths would open).
        {{"invoice", "invoices.txt", "NUL"}, "invoices.txt:1:Invoice 1001\ninvoices.txt:4:Invoice 1002\n", "", 0,
         "tree", false, true},
        {{"-c", "invoice", "nul"}, "", "", 1, "tree", false, true},
        {{"-l", "invoice", "NUL:", "invoices.txt"}, "invoices.txt\n", "", 0, "tree", false, true},
        // The files the options read may be that device too: no paths.
        {{"--files-from", "/dev/null", "invoice"}, "", "", 1, "tree", true},
        {{"--files-from", "NUL", "invoice"}, "", "", 1, "tree", false, true},
    });
    CliTree tree;
    const CliResult piped = RunTrawl({"-c", "pay"}, tree.Tree(), "please pay\npay day\n", false);
    EXPECT_EQ(piped.out, "2\n");
    EXPECT_EQ(piped.status, 0);
    const CliResult named = RunTrawl({"-H", "pay", "-"}, tree.Tree(), "please pay\n", false);
    EXPECT_EQ(named.out, "<stdin>:1:please pay\n");
}

#if defined(_WIN32)
// A named pipe named (in the device namespace, which no extended-length form
// may take) is read to its end, as a FIFO named is natively.
TEST(CliTable, ANamedPipeNamedIsReadToItsEnd) {
    CliTree tree;
    const std::string name = "\\\\.\\pipe\\trawl-cli-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread writer([server] {
        if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return CloseHandle(server), void();
        const char text[] = "invoice 7\nplease pay\ninvoice 8\n";
        DWORD written = 0;
        WriteFile(server, text, sizeof text - 1, &written, nullptr);
        CloseHandle(server);  // the reader gets what is left, then its end
    });
    const CliResult run = RunTrawl({"-c", "invoice", name}, tree.Tree());
    if (run.status != 0) {  // perhaps no client came: one, so that the writer stops waiting for it
        HANDLE client = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
    writer.join();
    EXPECT_EQ(run.out, "2\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}
#endif

// Text in which operator words hide inside words, and a term that starts
// with a dash.
const std::vector<std::pair<std::string, std::string>> kPhraseFiles = {
    {"phrases.txt", "hello world\nbrand new e-mail\nsound check\nerror message: e-mail world\nrun --verbose now\n"},
    {"fixed.txt", "x a*b?\"c\" AND d y\npay*\none and two\n"},
    {"terms.txt", "pay\n\n  reminder sent  \r\n"},
};

TEST(CliTable, PhrasesAndTheOperatorsInsideWords) {
    RunTable({
        // No operator stands on its own, and the boolean reading fails (world
        // holds OR, brand AND): the whole text is the phrase.
        {{"hello world", "phrases.txt"}, "1:hello world\n", "", 0},
        {{"brand new", "phrases.txt"}, "2:brand new e-mail\n", "", 0},
        {{"Sound Check", "phrases.txt"}, "3:sound check\n", "", 0},
        {{"e-mail world", "phrases.txt"}, "4:error message: e-mail world\n", "", 0},
        {{"hello w*d", "-o", "phrases.txt"}, "1:hello world\n", "", 0},
        // An operator of its own keeps the boolean reading, errors and all.
        {{"hello world AND check", "phrases.txt"}, "",
         "trawl: error in the expression: an operator is missing here, or lacks an operand\n"
         "  hello world AND check\n        ^\n"
         "trawl: AND, OR and NOT (also and, or, not, UND, ODER, NICHT, +, | and -) each need a term beside them; to "
         "search for such a word, quote it: '\"terms and conditions\"'\n",
         2},
        {{"\"hello world\" AND check", "phrases.txt"}, "1:hello world\n3:sound check\n", "", 0},
        // A symbol inside a word is an operator where the expression is
        // boolean: said once, with the quoted form.
        {{"e-mail AND world", "phrases.txt"}, "",
         "trawl: note: e-mail reads as e NOT mail; to search for the word, write '\"e-mail\" AND world'\n", 1},
        {{"\"e-mail\" AND world", "phrases.txt"},
         "1:hello world\n2:brand new e-mail\n4:error message: e-mail world\n", "", 0},
        {{"a+b OR x-y", "-l", "phrases.txt"}, "phrases.txt\n",
         "trawl: note: a+b reads as a AND b, x-y reads as x NOT y; to search for the words, write '\"a+b\" OR "
         "\"x-y\"'\n",
         0},
        {{"e-mail", "-c", "phrases.txt"}, "2\n", "", 0},  // one term, no space: searched as written
    },
             kPhraseFiles);
}

TEST(CliTable, ExpressionOptions) {
    RunTable({
        // -e: repeatable, ORed, each its own expression; every operand a path.
        {{"-e", "pay", "-e", "sent", "invoices.txt"}, "2:please pay\n5:reminder sent\n", "", 0},
        {{"-e", "--verbose", "phrases.txt"}, "5:run --verbose now\n", "", 0},
        {{"-l", "-e", "invoice", "--sort", "path", "invoices.txt", "letters"},
         "invoices.txt\nletters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"-e", "hello world", "-e", "e-mail AND sound", "phrases.txt"}, "1:hello world\n",
         "trawl: note: e-mail reads as e NOT mail; to search for the word, write '\"e-mail\" AND sound'\n", 0},
        {{"-e", "nothing", "-e", "(pay OR x", "invoices.txt"}, "",
         "trawl: error in the expression: this ( is never closed\n  (pay OR x\n  ^\ntrawl: add the ) that closes it\n",
         2},
        {{"--json", "-e", "1001", "-e", "please", "invoices.txt"},
         "{\"type\":\"file\",\"path\":{\"text\":\"invoices.txt\"},\"satisfied\":true,\"hits\":2,\"bytes\":52,"
         "\"encoding\":\"UTF-8\",\"binary\":false}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"invoices.txt\"},\"offset\":8,\"length\":4,\"item\":0,\"line\":1,"
         "\"text\":{\"text\":\"1001\"}}\n"
         "{\"type\":\"hit\",\"path\":{\"text\":\"invoices.txt\"},\"offset\":13,\"length\":6,\"item\":1,\"line\":2,"
         "\"text\":{\"text\":\"please\"}}\n"
         "{\"type\":\"summary\",\"files_searched\":1,\"files_satisfied\":1,\"hits\":2,\"bytes_searched\":52,"
         "\"errors\":0}\n",
         "", 0, "tree", true},
        // -f: one expression a line, blank lines skipped, the line's ends trimmed.
        {{"-f", "terms.txt", "invoices.txt"}, "2:please pay\n5:reminder sent\n", "", 0},
        {{"-f", "terms.txt", "-e", "1002", "-c", "invoices.txt"}, "3\n", "", 0},
        {{"-f", "missing.txt", "invoices.txt"}, "", "trawl: missing.txt: No such file or directory\n", 2},
        // -F: one literal term, operators, wildcards, quotes and outer stars included.
        {{"-F", "-o", "a*b?\"c\" AND d", "fixed.txt"}, "1:a*b?\"c\" AND d\n", "", 0},
        {{"-F", "-o", "*", "fixed.txt"}, "1:*\n2:*\n", "", 0},
        {{"-F", "*pay", "invoices.txt"}, "", "", 1},
        {{"-F", "-x", "1b", "invoices.txt"}, "",
         "trawl: -F conflicts with -x\ntrawl: -F searches text as typed; -x and --hex search bytes\n", 2},
        // -S: case-sensitive when a term has an upper-case letter; the
        // operator words do not count; the last of -S, -s and -i wins.
        {{"-S", "-l", "--sort", "path", "Invoice", "invoices.txt", "letters"}, "invoices.txt\n", "", 0},
        {{"-S", "-l", "--sort", "path", "invoice AND NOT reminder", "invoices.txt", "letters"},
         "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "", 0},
        {{"-S", "-i", "-l", "INVOICE", "invoices.txt"}, "invoices.txt\n", "", 0},
        {{"-i", "-S", "-l", "INVOICE", "invoices.txt"}, "", "", 1},
        // With -F the operator words are text like any other.
        {{"-S", "-F", "-c", "one and two", "fixed.txt"}, "1\n", "", 0},
        {{"-S", "-F", "-c", "one AND two", "fixed.txt"}, "", "", 1},
        {{"-S", "-c", "one AND two", "fixed.txt"}, "2\n", "", 0},
    },
             kPhraseFiles);
}

TEST(CliTable, CountsAndEncodings) {
    RunTable({
        // -m: the first N hits of a file, in its order; -m 0 satisfies nothing.
        {{"-m", "1", "Invoice", "invoices.txt"}, "1:Invoice 1001\n", "", 0},
        {{"--max-count=1", "-c", "invoice OR pay", "invoices.txt"}, "1\n", "", 0},
        {{"-m1", "-o", "-b", "pay OR invoice", "invoices.txt"}, "1:0:Invoice\n", "", 0},
        {{"-m", "0", "invoice", "invoices.txt"}, "", "", 1},
        // One term that counts when present stops at its Nth hit; NOT before
        // it leaves the whole search to decide.
        {{"-m", "1", "-c", "-b", "-o", "invoice", "invoices.txt"}, "1\n", "", 0},
        {{"-m", "2", "-o", "-b", "e", "invoices.txt"}, "1:6:e\n2:15:e\n", "", 0},
        {{"-m", "1", "NOT reminder", "--sort", "path", "letters"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n",
         "", 0},
        {{"-m", "1", "-c", "NOT reminder", "invoices.txt"}, "", "", 1},
        {{"-l", "-m", "1", "--sort", "path", "invoice", "letters"}, "letters{/}dear.txt\nletters{/}old{/}1999.txt\n", "",
         0},
        {{"-m", "x", "invoice"}, "", "trawl: option '-m' cannot take 'x'\ntrawl: give a whole number, such as -m 2\n", 2},
        // --encoding: one spelling for the text options, which overrides the
        // byte-order mark as they do.
        {{"--encoding", "utf16", "-o", "f\xC3\xBCr", "wide.txt"}, "1:f\xC3\xBCr\n", "", 0},
        {{"--encoding=UTF-8", "M\xC3\xBCller", "wide.txt"}, "", "", 1},
        {{"--encoding", "oem", "m\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"},
         "oem.txt:1:M\xC3\xBCnchen\n", "", 0},
        {{"--encoding", "ansi", "m\xC3\xBCnchen", "--sort", "path", "ansi.txt", "oem.txt", "munich.txt"},
         "ansi.txt:1:M\xC3\xBCnchen\n", "", 0},
        {{"--encoding", "latin1", "invoice"}, "",
         "trawl: option '--encoding' cannot take 'latin1'\ntrawl: write --encoding utf8, ansi, oem or utf16\n", 2},
        {{"--encoding", "oem", "--utf8", "invoice"}, "",
         "trawl: option '--utf8' conflicts with --encoding\ntrawl: choose one of --utf8, --ansi, --oem, --utf16 and "
         "-x/--hex: each says what the text is\n",
         2},
    });
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableW(Wide(name).c_str(), value.empty() ? nullptr : Wide(value).c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// ripgrep's --stats, the time aside; TRAWL_CONFIG_PATH's options before the
// command line's.
TEST(CliTable, StatisticsAndTheConfigurationFile) {
    CliTree tree;
    const CliResult stats = RunTrawl({"--stats", "--sort", "path", "invoice", "invoices.txt", "letters"}, tree.Tree());
    const size_t lastLine = stats.out.rfind('\n', stats.out.size() - 2);
    ASSERT_NE(lastLine, std::string::npos) << stats.out;
    const std::string seconds = stats.out.substr(lastLine + 1);
    EXPECT_EQ(seconds.find_first_not_of("0123456789."), seconds.size() - std::string(" seconds\n").size()) << seconds;
    EXPECT_EQ(stats.out.substr(0, lastLine + 1),
              Separated("invoices.txt:1:Invoice 1001\ninvoices.txt:4:Invoice 1002\n"
                        "letters{/}dear.txt:2:your invoice is attached.\nletters{/}old{/}1999.txt:1:invoice from 1999\n"
                        "\n4 hits\n3 files satisfied the expression\n3 files searched\n119 bytes searched\n"));
    EXPECT_EQ(stats.status, 0);
    const CliResult piped = RunTrawl({"-f", "-", "invoices.txt"}, tree.Tree(), "pay\n\nsent\n", false);
    EXPECT_EQ(piped.out, "2:please pay\n5:reminder sent\n");
    EXPECT_EQ(piped.status, 0);

    tree.Write("config", "# the defaults\n--smart-case\n\n  --sort=path  \r\n-g\n!*.md\n");
    SetEnvironment("TRAWL_CONFIG_PATH", tree.Path("config").u8string());
    tree.Write("tree/letters/Invoice.md", "Invoice\n");
    const CliResult configured = RunTrawl({"-l", "Invoice", "letters", "invoices.txt"}, tree.Tree());
    const CliResult unconfigured = RunTrawl({"-l", "Invoice", "letters", "--no-config", "invoices.txt"}, tree.Tree());
    tree.Write("config", "--smart-case\ninvoice\n");
    const CliResult wrong = RunTrawl({"-l", "Invoice", "invoices.txt"}, tree.Tree());
    SetEnvironment("TRAWL_CONFIG_PATH", tree.Path("no-such-config").u8string());
    const CliResult missing = RunTrawl({"-l", "Invoice", "invoices.txt"}, tree.Tree());
    SetEnvironment("TRAWL_CONFIG_PATH", "");
    EXPECT_EQ(configured.out, "invoices.txt\n");
    EXPECT_EQ(configured.status, 0);
    EXPECT_EQ(unconfigured.status, 0);
    EXPECT_NE(unconfigured.out.find(Separated("letters{/}dear.txt\n")), std::string::npos) << unconfigured.out;
    EXPECT_NE(unconfigured.out.find(Separated("letters{/}Invoice.md\n")), std::string::npos) << unconfigured.out;
    EXPECT_EQ(wrong.err, Separated("trawl: " + tree.Path("config").u8string() +
                                   ":2: 'invoice' is not an option\ntrawl: the configuration file holds options "
                                   "only, one a line, such as --smart-case or --glob=!*.min.js\n"));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(missing.out, "invoices.txt\n");
    EXPECT_EQ(missing.err, "trawl: TRAWL_CONFIG_PATH: " + tree.Path("no-such-config").u8string() +
                               ": No such file or directory\n");
}

// trawl.exe writes names in the ANSI code page to a pipe by default, where a
// name outside it cannot be shown; --output-utf8 prints it as it is, so that
// it can be opened again. Natively the output is UTF-8 either way.
TEST(CliTable, NamesOutsideTheAnsiCodePage) {
    CliTree tree;
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.txt";  // 日本.txt
    tree.Write("far/" + name, "invoice\n");
    const std::string shown = "far" + Separated("{/}") + name + "\n";
    const CliResult lossless = RunTrawl({"-l", "--output-utf8", "invoice", "far"}, tree.Root());
    EXPECT_EQ(lossless.out, shown);
    EXPECT_EQ(lossless.status, 0);
    const CliResult again = RunTrawl({"-c", "--output-utf8", "invoice", shown.substr(0, shown.size() - 1)}, tree.Root());
    EXPECT_EQ(again.out, "1\n");
    EXPECT_EQ(again.err, "");
    const CliResult byDefault = RunTrawl({"-l", "invoice", "far"}, tree.Root());
#if defined(_WIN32)
    EXPECT_EQ(byDefault.out, Separated("far{/}" + name + "\n"));  // in the ANSI code page
    EXPECT_NE(byDefault.out, shown);
#else
    EXPECT_EQ(byDefault.out, shown);
#endif
}

}  // namespace
}  // namespace trawl_test
