// Archive members as a host sees them: a private copy of the engine with
// copies of the scriptable test plug-in beside it, driven through the exports.
// Terms are not compiled here, so a run with an empty expression checks what
// the run looks up: an existing extracted member gives 1, a missing one -1.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/plugin_bench.h"
#include "support/search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

// Drives the engine through its run functions while a scripted plug-in plays the archive and logs
// each call it gets. A test installs plug-ins, loads the engine, writes a script, runs a search on
// a member and then compares status, log and what is left on disk. Order matters: plug-ins are put
// in place before Load, and the script is written before the run that follows it. After a
// successful start the extraction directory belongs to the test, which removes it; after a failed
// one the engine must have left nothing behind.
std::vector<std::string> Expected(const std::string& plugin, const std::vector<std::string>& calls) {
    std::vector<std::string> lines;
    for (const std::string& call : calls) lines.push_back(plugin + " " + call);
    return lines;
}

// The engine hands over its five callbacks in this order, and the complete log is compared, so a
// changed order here fails the test.
const std::vector<std::string> kRegistration = {
    "SetSetFileNameProc 0 callback", "SetSkipFileProc 0 callback", "SetSetCryptKeyProc 0 callback",
    "SetSetProgressProc 0 callback", "SetOkToReplaceProc 0 callback"};

// The plug-in names, in order, that InitArcFile was called in.
std::vector<std::string> OpenOrder(const std::vector<std::string>& log) {
    // A plug-in that refuses the archive appears too, as its call is logged whatever it answers.
    // The name is the part of the log line before the first space.
    std::vector<std::string> names;
    for (const std::string& line : CallsOf(log, "InitArcFile")) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

class ArchiveHost : public ::testing::Test {
protected:
    // Returns the outcome of the start and of the run; the fields the engine fills in are left in
    // target_, where ExtractDir() and the tests read them. Each call sets target_ up afresh, so a
    // directory has to be removed before the next Run, or its path is lost.
    RunOutcome Run(const std::string& archive, const std::string& member, uint32_t flags = 0) {
        target_ = MakeTarget(archive, member);
        // Marks that the engine would not write itself: a test can tell a field left alone
        // ("untouched", 77) from one that was set, even to 0.
        std::strcpy(target_.extractDir, "untouched");
        target_.passwordUsed = 77;
        return RunSearch(bench_.engine, target_, MakeOptions("", flags));
    }
    // Holds a directory only after a successful start; otherwise it is still "untouched", which
    // must not be passed to remove_all.
    std::string ExtractDir() const { return target_.extractDir; }

    PluginBench bench_;
    SearchRunTarget target_{};
};

// Follows one extraction from start to end. The whole log is compared in order, so an additional
// or missing call to the plug-in fails as well as a wrong one.
TEST_F(ArchiveHost, AMemberIsExtractedIntoAFreshDirectoryAndSearchedThere) {
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    bench_.Script("file $MEMBER an invoice\n");
    const std::string archive = bench_.Archive("mail.zip");
    const RunOutcome outcome = Run(archive, "docs.txt");
    ASSERT_EQ(outcome.initStatus, SEARCH_OK) << bench_.LogText();
    EXPECT_NE(outcome.initResult, 0);
    EXPECT_EQ(outcome.runResult, 1);  // the extracted member exists where the run looked
    const std::string directory = ExtractDir();
    ASSERT_EQ(directory.compare(0, bench_.TempDir().size(), bench_.TempDir()), 0) << directory;
    EXPECT_NE(directory.back(), trawl_host::kSeparator);
    // The new directory is named by digits alone. TempDir() ends with its separator, so the rest
    // of the path is just that name, and a separator in it would fail this check.
    EXPECT_EQ(directory.substr(bench_.TempDir().size()).find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(target_.passwordUsed, 0);
    EXPECT_TRUE(fs::is_regular_file(directory + trawl_host::kSeparator + "docs.txt"));
    // By now the plug-in is unloaded: the run searches the extracted file and has no more need of
    // it.
    EXPECT_FALSE(bench_.IsLoaded("ArqZip40.dll"));

    std::vector<std::string> calls = kRegistration;
    calls.push_back("InitArcFile " + archive);
    calls.push_back("GetArchiveStatus -> 0");
    // The callbacks are registered a second time once the archive is open, before the file list is
    // made.
    calls.insert(calls.end(), kRegistration.begin(), kRegistration.end());
    calls.insert(calls.end(), {"InitFileMaskList", "AppendFileMask docs.txt list=1",
                               "SetDecompExtraFeatures flag4=1 dir=" + directory + " other=0",
                               "ExtractFileMaskListArc list=1", "wrote $MEMBER 1", "GetArchiveStatus -> 0",
                               "DoneFileMaskList list=1", "DoneArcFile " + archive});
    EXPECT_EQ(bench_.Log(), Expected("ArqZip40.dll", calls));
    fs::remove_all(directory);  // the host's job
}

// A plug-in that reports success without writing the member does not fail the start. It shows up
// in the run, as -1 and file not found, and the directory has been handed out all the same, so the
// test removes it.
TEST_F(ArchiveHost, AMemberThePluginDidNotWriteIsNotFoundByTheRun) {
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    const RunOutcome outcome = Run(bench_.Archive("a.zip"), "absent.txt");
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    EXPECT_EQ(outcome.runResult, -1);
    EXPECT_EQ(outcome.runStatus, SEARCH_ERR_FILE_NOT_FOUND);
    EXPECT_TRUE(fs::is_directory(ExtractDir()));
    fs::remove_all(ExtractDir());
}

TEST_F(ArchiveHost, AFailedExtractionReportsTheMemberAndRemovesItsDirectory) {
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    // Leftovers that are awkward to delete: read-only files, one of them deep in nested
    // directories, a name that starts with a dot and an empty directory. The failing
    // extract_status comes on top, so the engine has to clear them away itself.
    bench_.Script(
        "file $MEMBER text\nreadonly $MEMBER\nbigfile a/b/c/deep.bin 70000\nreadonly a/b/c/deep.bin\n"
        "file .x/inner.txt kept?\nmkdir empty/dir\nextract_status 7\n");
    SearchRunTarget target = MakeTarget(bench_.Archive("a.zip"), "m.txt");
    std::strcpy(target.extractDir, "untouched");
    target.passwordUsed = 77;
    const SearchOptions options = MakeOptions("");
    HitList hits;
    // Fills the result with a pattern, so a count still at 0x33333333 below proves that the failed
    // start did not write it. Run() offers no access to the hits, hence the direct call.
    std::memset(&hits, 0x33, sizeof hits);
    EXPECT_EQ(bench_.engine.InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(bench_.engine.GetSearchStatus(), SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_STREQ(target.extractDir, "untouched");
    EXPECT_EQ(target.passwordUsed, 77);
    EXPECT_EQ(hits.count, 0x33333333);
    EXPECT_TRUE(bench_.TempEntries().empty());  // ".x" went too
    // Running after a failed start repeats the start's error and searches nothing; DoneSearchRun
    // is called to end it nevertheless.
    EXPECT_EQ(bench_.engine.RunSingleSearchRun(), SEARCH_ERR_ARCHIVE_MEMBER);
    bench_.engine.DoneSearchRun();
    const auto log = bench_.Log();
    // The failure does not skip the closing calls: the list and the archive are each closed once,
    // and the plug-in is unloaded.
    EXPECT_EQ(CallsOf(log, "DoneFileMaskList").size(), 1u);
    EXPECT_EQ(CallsOf(log, "DoneArcFile").size(), 1u);
    EXPECT_FALSE(bench_.IsLoaded("ArqZip40.dll"));
}

TEST_F(ArchiveHost, AnExtractedMemberWhosePathCannotBeComposedIsRemovedAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "the member's path exceeds MAX_PATH, which the ANSI file functions can neither write nor remove";
#endif
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    bench_.Script("file $MEMBER text\n");
    // Fits the member field, but not the temporary directory plus the member.
    const std::string member = std::string(200, 'd') + "/" + std::string(265 - 201, 'm');
    // The member has 200 + 1 + 64 = 265 characters, in two parts because a single file name of
    // that length would exceed the 255 bytes common file systems allow.
    const RunOutcome outcome = Run(bench_.Archive("a.zip"), member);
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    // The path is refused after the plug-in has written the file, so the engine has to take the
    // file away again and hand out no directory.
    EXPECT_EQ(ExtractDir(), "untouched");
    EXPECT_TRUE(bench_.TempEntries().empty()) << bench_.LogText();
}

// Kinds 0 to 7 are offered the archive in order when the extension names no
// kind, or when the kind's plug-in cannot open it; 8 to 11 never are.
TEST_F(ArchiveHost, TryingAllPluginsFollowsTheKindOrder) {
    bench_.InstallAll();
    ASSERT_TRUE(bench_.Load());
    // Relies on PluginNames() listing the plug-ins in the order of their kinds.
    const std::vector<std::string> first8(PluginNames().begin(), PluginNames().begin() + 8);
    std::vector<std::string> gzOrder = {"ArqGZip40.dll"};
    gzOrder.insert(gzOrder.end(), first8.begin(), first8.end());
    std::string refuseAll;
    // A line that starts with a plug-in's name applies to that plug-in alone, and a later line for
    // the same one wins. The cases use this: all refuse, then one added line lets a single plug-in
    // accept.
    for (const std::string& name : PluginNames()) refuseAll += name + ": open_status 1\n";
    const struct {
        std::string archive;
        std::string script;
        std::vector<std::string> order;
        int32_t status;
    } cases[] = {
        // A self-extracting archive that the Zip plug-in accepts.
        {"setup.exe", refuseAll + "ArqZip40.dll: open_status 0\n",
         {"ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll", "ArqCab40.dll", "ArqLha40.dll", "ArqRar40.dll",
          "ArqZip40.dll"},
         SEARCH_OK},
        // A .zip the Zip plug-in refuses: offered to all eight, Zip included.
        {"odd.zip", refuseAll + "ArqScb40.dll: open_status 0\n",
         {"ArqZip40.dll", "ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll", "ArqCab40.dll", "ArqLha40.dll",
          "ArqRar40.dll", "ArqZip40.dll", "ArqScb40.dll"},
         SEARCH_OK},
        // Nobody opens a .gz: its own plug-in, then 0 to 7, and no others.
        {"x.gz", refuseAll, gzOrder, SEARCH_ERR_ARCHIVE_MEMBER},
    };
    for (const auto& c : cases) {
        // The log goes on growing over the runs of a test; without this the order of one case
        // would include the calls of the one before.
        bench_.ClearLog();
        bench_.Script(c.script);
        const RunOutcome outcome = Run(bench_.Archive(c.archive), "m.txt");
        EXPECT_EQ(outcome.initStatus, c.status) << c.archive;
        const auto log = bench_.Log();
        EXPECT_EQ(OpenOrder(log), c.order) << c.archive;
        // A refusing plug-in is unloaded without DoneArcFile; the one that
        // opened is closed after the extraction.
        EXPECT_EQ(CallsOf(log, "DoneArcFile").size(), c.status == SEARCH_OK ? 1u : 0u) << c.archive;
        if (c.status == SEARCH_OK) fs::remove_all(ExtractDir());
        // Whether a plug-in refused, opened the archive or was not asked, none may stay loaded
        // after the run.
        for (const std::string& name : PluginNames()) EXPECT_FALSE(bench_.IsLoaded(name)) << name;
    }
}

// Trying all kinds ends at the first plug-in that is not there, and the missing one is the very
// first, kind 0. For setup.exe nobody is asked at all. For b.zip the extension leads to the Zip
// plug-in first, which refuses, and the search through the kinds then ends at once.
TEST_F(ArchiveHost, TryingAllStopsAtTheFirstMissingPlugin) {
    for (const std::string& name : PluginNames())
        if (name != "ArqSqx40.dll") bench_.Install(name);
    ASSERT_TRUE(bench_.Load());
    bench_.Script("ArqZip40.dll: open_status 4\n");
    EXPECT_EQ(Run(bench_.Archive("setup.exe"), "m.txt").initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_TRUE(bench_.Log().empty());  // Zip could have opened it, but is never asked
    EXPECT_EQ(Run(bench_.Archive("b.zip"), "m.txt").initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_EQ(OpenOrder(bench_.Log()), std::vector<std::string>{"ArqZip40.dll"});
    EXPECT_TRUE(bench_.TempEntries().empty());
}

TEST_F(ArchiveHost, APluginLackingOneEntryPointCountsAsAbsent) {
    bench_.InstallAll();
    // Replaces the complete copy that InstallAll put there.
    bench_.Install("ArqZip40.dll", /*partial=*/true);
    ASSERT_TRUE(bench_.Load());
    bench_.Script("file $MEMBER x\n");
    const RunOutcome outcome = Run(bench_.Archive("c.zip"), "m.txt");
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    // The extension asks for the Zip plug-in; as it counts as absent, the kinds are tried from the
    // start and the first one accepts. The Zip plug-in gets no call whatever, not even the
    // registration of callbacks.
    EXPECT_EQ(OpenOrder(bench_.Log()), std::vector<std::string>{"ArqSqx40.dll"});
    EXPECT_EQ(bench_.LogText().find("ArqZip40.dll"), std::string::npos);
    fs::remove_all(ExtractDir());
}

// Globals, because the engine takes a plain function pointer that cannot carry state of the test.
// They outlive a test, so one that uses them sets them first.
int pollCalls = 0;
int32_t pollAnswer = 1;
// The answer goes back to the plug-in through the engine: 1 lets the run go on, 0 asks it to stop.
int32_t TRAWL_CALL CountingPoll(uintptr_t, int32_t) {
    ++pollCalls;
    return pollAnswer;
}

// The file-name callbacks are counted since the library was loaded: the poll
// falls on the 129th call overall, whatever run it lands in.
TEST_F(ArchiveHost, ThePollCountCarriesAcrossRunsAndAStopAbortsTheRun) {
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    const std::string archive = bench_.Archive("p.zip");
    // Reads the log anew at each call and returns the number at the end of each file-name line,
    // which is what the plug-in was answered.
    auto fileNameAnswers = [&] {
        std::vector<int> answers;
        for (const std::string& line : CallsOf(bench_.Log(), "callback filename"))
            answers.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
        return answers;
    };
    // Without a poll the callback answers with its running count, so after 100 calls the last
    // answer is 100 and the count stands there for the next run.
    bench_.Script("file $MEMBER x\nfilename 100\n");
    ASSERT_EQ(Run(archive, "m.txt").initStatus, SEARCH_OK);
    fs::remove_all(ExtractDir());
    EXPECT_EQ(fileNameAnswers().back(), 100);

    pollCalls = 0;
    pollAnswer = 1;
    bench_.engine.SetSetFileNameProc(7, &CountingPoll);
    bench_.ClearLog();
    ASSERT_EQ(Run(archive, "m.txt").initStatus, SEARCH_OK);
    fs::remove_all(ExtractDir());
    const std::vector<int> second = fileNameAnswers();
    ASSERT_EQ(second.size(), 100u);
    // The count goes on from 100: index 27 is the 28th call of this run and gives 128. The next
    // one is the 129th and asks the host, after which counting restarts, so index 99 gives 99 - 28
    // = 71.
    EXPECT_EQ(second[27], 128);
    EXPECT_EQ(second[28], 1);  // the 129th call: the host's answer
    EXPECT_EQ(second[29], 1);  // counting again from 1
    EXPECT_EQ(second[99], 71);
    EXPECT_EQ(pollCalls, 1);

    // The host asks to stop on the 129th call (the 58th of this run); the
    // plug-in still succeeds: 2926, with the directory handed out.
    pollAnswer = 0;
    bench_.ClearLog();
    // The count stands at 71, and 71 + 58 = 129, so the last of these file-name calls brings the
    // host's stop. The callbacks listed after it show what a plug-in is told once the run is
    // stopping.
    bench_.Script("file $MEMBER x\nfilename 58\nprogress\nreplace\ncryptkey 0 secret.txt\nskip\n");
    RunOutcome outcome = Run(archive, "m.txt");
    // A stop returns its error code from the start as well, unlike a failed extraction, which
    // returns 0 and leaves the code to the status.
    EXPECT_EQ(outcome.initResult, SEARCH_ERR_ABORTED);
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ABORTED);
    EXPECT_EQ(fileNameAnswers().back(), 0);
    const std::string log = bench_.LogText();
    EXPECT_NE(log.find("callback progress -> 0"), std::string::npos);
    EXPECT_NE(log.find("callback replace -> 2"), std::string::npos);
    EXPECT_NE(log.find("callback cryptkey kind=0 name=secret.txt -> 0 untouched=1"), std::string::npos) << log;
    EXPECT_NE(log.find("callback skip -> 1"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(ExtractDir() + trawl_host::kSeparator + "m.txt"));
    fs::remove_all(ExtractDir());

    // The same stop with a failing plug-in: the member error replaces it.
    bench_.Script("file $MEMBER x\nfilename 129\nextract_status 2\n");
    outcome = Run(archive, "m.txt");
    EXPECT_EQ(outcome.initResult, 0);
    EXPECT_EQ(outcome.initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    EXPECT_STREQ(target_.extractDir, "untouched");
    EXPECT_TRUE(bench_.TempEntries().empty());
    bench_.engine.SetSetFileNameProc(0, nullptr);
}

TEST_F(ArchiveHost, NoPasswordPromptGivesThePluginNoKey) {
    bench_.Install("ArqRar40.dll");
    ASSERT_TRUE(bench_.Load());
    // The plug-in asks for a key twice, with kind 1 for the directory and with kind 0 for the
    // member. Both times the answer must be 0 with the key buffer left as it was.
    bench_.Script("open.cryptkey 1 directory\nfile $MEMBER x\ncryptkey 0 m.txt\n");
    const RunOutcome outcome = Run(bench_.Archive("backup.rar"), "m.txt", SEARCH_OPT_NO_PASSWORD_PROMPT);
    ASSERT_EQ(outcome.initStatus, SEARCH_OK);
    EXPECT_EQ(target_.passwordUsed, 0);
    const std::string log = bench_.LogText();
    EXPECT_NE(log.find("callback cryptkey kind=1 name=directory -> 0 untouched=1"), std::string::npos) << log;
    EXPECT_NE(log.find("callback cryptkey kind=0 name=m.txt -> 0 untouched=1"), std::string::npos) << log;
    fs::remove_all(ExtractDir());
}

TEST_F(ArchiveHost, APlantedLinkIsRemovedWithoutTouchingItsTarget) {
    bench_.Install("ArqZip40.dll");
    ASSERT_TRUE(bench_.Load());
    // The targets lie among the bench's data and not in the temporary directory, so whatever
    // happens to them can only have come through the links.
    const std::string outsideFile = bench_.Write("precious.txt", "precious");
    const std::string outsideDir = bench_.DataPath("precious-dir");
    fs::create_directory(outsideDir);
    bench_.Write("precious-dir/inner.txt", "inner");
    // The failing status makes the engine remove the directory with both links in it. A removal
    // that followed dir-link would delete inner.txt, which is why that file is checked at the end.
    bench_.Script("file $MEMBER x\nsymlink file-link " + outsideFile + "\nsymlink dir-link " + outsideDir +
                  "\nextract_status 1\n");
    EXPECT_EQ(Run(bench_.Archive("l.zip"), "m.txt").initStatus, SEARCH_ERR_ARCHIVE_MEMBER);
    const std::string log = bench_.LogText();
    // The plug-in logs 1 for a link it could make. Where the system does not allow links the
    // remaining checks would prove nothing, so the test is skipped.
    if (log.find("symlink file-link 1") == std::string::npos)
        GTEST_SKIP() << "symbolic links cannot be created here";
    EXPECT_TRUE(bench_.TempEntries().empty());
    EXPECT_TRUE(fs::is_regular_file(outsideFile));
    EXPECT_TRUE(fs::is_regular_file(outsideDir + trawl_host::kSeparator + "inner.txt"));
}

}  // namespace
}  // namespace trawl_test
