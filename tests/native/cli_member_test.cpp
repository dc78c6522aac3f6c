// The command with archive members: --member and ARCHIVE::MEMBER, the
// extraction directory removed afterwards, or kept and named on stderr with
// --keep.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/plugin_bench.h"
#include "support/real_archives.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

struct CliRun {
    int exitCode;
    std::string out, err;
};

// Reads bytes unchanged, so line ends compare exactly. A file that cannot be opened yields an
// empty string, the same as a command that printed nothing.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the copy of the command in the bench's engine directory, so a test must put it there first.
// The arguments go to the shell as they are, and callers quote their own paths.
CliRun RunCli(const PluginBench& bench, const std::string& arguments) {
    // Both files are reused by each run; the shell's redirection empties them first, so only the
    // latest output is read back.
    const std::string out = bench.DataPath("cli.out"), err = bench.DataPath("cli.err");
    const std::string command =
        "'" + bench.EngineDir() + "trawl' " + arguments + " >'" + out + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, which has to be unpacked from it. A
    // command ended by a signal gives -1, which matches no expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
}

// The directory named in "trawl: ...: kept the extracted member in DIR".
std::string KeptDirectory(const std::string& err) {
    const std::string marker = "kept the extracted member in ";
    const size_t at = err.find(marker);
    if (at == std::string::npos) return "";
    const size_t end = err.find('\n', at);
    // The count is what lies between the marker and the line end: with the 29-character marker at
    // 10 and the newline at 59, 20 characters are taken from 39. Without a newline the count is
    // huge and substr stops at the end of the text.
    return err.substr(at + marker.size(), end - at - marker.size());
}

TEST(CliMember, ExtractsAndRemovesTheDirectoryUnlessKept) {
    PluginBench bench;
    bench.Install("ArqZip40.dll");
    fs::copy_file(trawl_host::ExecutableDirectory() + "trawl", bench.EngineDir() + "trawl");
    bench.Script("file $MEMBER an invoice\n");
    const std::string archive = bench.Archive("mail.zip");

    // Both ways of naming the member must give the same output, leave stderr empty and leave
    // nothing in the temporary directory.
    for (const std::string& form : {"--member docs.txt invoice '" + archive + "'", "invoice '" + archive + "::docs.txt'"}) {
        const CliRun run = RunCli(bench, form);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "1:an invoice\n");
        EXPECT_TRUE(run.err.empty()) << run.err;
        EXPECT_TRUE(bench.TempEntries().empty());
        EXPECT_NE(bench.LogText().find("AppendFileMask docs.txt"), std::string::npos);
    }

    const CliRun kept = RunCli(bench, "--keep --member docs.txt invoice '" + archive + "'");
    EXPECT_EQ(kept.exitCode, 0);
    const std::string directory = KeptDirectory(kept.err);
    // This has to stop the test on a mismatch, because the directory is deleted recursively below.
    // When no directory was named, the empty string fails here too.
    ASSERT_EQ(directory.compare(0, bench.TempDir().size(), bench.TempDir()), 0) << kept.err;
    EXPECT_TRUE(fs::is_regular_file(directory + "/docs.txt")) << kept.err;
    // The kept directory is removed by hand so that the last check for leftovers sees only what
    // the failed extraction left.
    fs::remove_all(directory);

    // From here extraction reports a failure, which must give exit code 2, one exact message
    // naming archive and member, and the same cleanup as a success.
    bench.Script("extract_status 4\n");
    const CliRun failed = RunCli(bench, "--member docs.txt invoice '" + archive + "'");
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.err, "trawl: " + archive + ": the member could not be extracted: docs.txt\n");
    EXPECT_TRUE(bench.TempEntries().empty());
}

// ARCHIVE::MEMBER with the real plug-ins, for each of the three formats.
TEST(CliMember, SearchesAMemberOfEachRealFormat) {
    PluginBench bench;
    for (const char* plugin : kRealPlugins) bench.InstallBuilt(plugin);
    fs::copy_file(trawl_host::ExecutableDirectory() + "trawl", bench.EngineDir() + "trawl");
    // The three container archives hold the member under a folder, while the plain gzip file has a
    // single member without one. The .tgz is a tar inside gzip, so both layers must be opened.
    const struct {
        const char* archive;
        const char* member;
    } cases[] = {{"deflated.zip", "inbox/msg.txt"}, {"ustar.tar", "inbox/msg.txt"},
                 {"bundle.tgz", "inbox/msg.txt"}, {"msg.txt.gz", "msg.txt"}};
    for (const auto& c : cases) {
        const CliRun run = RunCli(bench, "--offsets invoice '" + FixturePath(c.archive) + "::" + c.member + "'");
        EXPECT_EQ(run.exitCode, 0) << c.archive << ": " << run.err;
        // Offset 0 and span 6 stand for the seven bytes of "invoice" at the very start of the
        // member, and they must be its only hit.
        EXPECT_EQ(run.out, "0:6:invoice\n") << c.archive;
        EXPECT_TRUE(bench.TempEntries().empty()) << c.archive;
    }
    const CliRun unnamed = RunCli(bench, "invoice '" + FixturePath("deflated.zip") + "::'");
    EXPECT_EQ(unnamed.exitCode, 2);
    EXPECT_TRUE(unnamed.out.empty()) << unnamed.out;  // not a search of the archive file itself
    EXPECT_NE(unnamed.err.find("no member name"), std::string::npos) << unnamed.err;

    // With prompting turned off the run cannot wait for input, so the encrypted member must end in
    // an error at once.
    const CliRun refused = RunCli(bench, "--no-password-prompt invoice '" + FixturePath("encrypted.zip") +
                                             "::inbox/msg.txt'");
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("the member is encrypted and no right password was given"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(bench.TempEntries().empty());
}

}  // namespace
}  // namespace trawl_test
