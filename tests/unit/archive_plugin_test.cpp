// Plug-in selection, loading and the member extraction, with the engine linked
// in so that RunState can be examined and OS calls made to fail.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "api/run_state.h"
#include "archive/centre.h"
#include "archive/extract.h"
#include "archive/password.h"
#include "archive/plugin.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "support/plugin_bench.h"

namespace trawl {
namespace {

namespace fs = std::filesystem;
using trawl_test::CallsOf;
using trawl_test::PluginBench;

TEST(ArchiveKind, FromTheLastComponentsExtensionUpperCasedAndExact) {
    const struct {
        const char* path;
        int kind;
    } cases[] = {
        {"C:\\a\\b.zip", 6},  {"C:\\a\\B.Zip", 6},     {"C:\\a\\b.JAR", 6},   {"x.gz", 8},
        {"x.bz", 11},         {"x.tar.gz", 8},         {"x.zipx", -1},        {"x.z", -1},
        {"x", -1},            {"C:\\dir.zip\\file", -1}, {"dir.zip/file", -1}, {"C:x.rar", 5},
        {"a.sqx", 0},         {"a.ace", 1},            {"a.arj", 2},          {"a.cab", 3},
        {"a.lzh", 4},         {"a.scb", 7},            {"a.tgz", 8},          {"a.tar", 9},
        {"a.uue", 10},        {"a.uux", 10},           {"a.bz2", 11},         {"a.", -1},
        {".zip", 6},          {"", -1},                {"a.zip.", -1},        {"a.ZIP ", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(ArchiveKindFromName(c.path), c.kind) << c.path;
}

TEST(ArchiveKind, PluginFileNamesInTheirExactCase) {
    const char* expected[] = {"ArqSqx40.dll", "ArqAce40.dll", "ArqArj40.dll",  "ArqCab40.dll",
                              "ArqLha40.dll", "ArqRar40.dll", "ArqZip40.dll",  "ArqScb40.dll",
                              "ArqGZip40.dll", "ArqTar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll"};
    for (int kind = 0; kind < kArchiveKindCount; ++kind) EXPECT_STREQ(PluginFileName(kind), expected[kind]);
    EXPECT_EQ(PluginFileName(-1), nullptr);
    EXPECT_EQ(PluginFileName(12), nullptr);
}

TEST(ArchivePaths, AppendSeparatorAndLastComponent) {
    const std::string sep(1, platform::kPathSeparator);
    char buffer[32];
    AppendBackslash("C:", buffer);
    EXPECT_EQ(std::string(buffer), "C:" + sep);
    std::strcpy(buffer, ("dir" + sep).c_str());
    AppendBackslash(buffer, buffer);  // same buffer, already terminated by one
    EXPECT_EQ(std::string(buffer), "dir" + sep);
    AppendBackslash("", buffer);
    EXPECT_EQ(std::string(buffer), sep);
    EXPECT_STREQ(LastPathComponent("docs\\report.txt"), "report.txt");
    EXPECT_STREQ(LastPathComponent("C:\\Data\\backup.rar"), "backup.rar");
    EXPECT_STREQ(LastPathComponent("a/b/c"), "c");
    EXPECT_STREQ(LastPathComponent("C:name"), "name");
    EXPECT_STREQ(LastPathComponent("dir\\"), "");
}

TEST(DialogCentring, OverTheOwnerAndWithinTheScreen) {
    const struct {
        ScreenRect owner, dialog;
        int width, height;
        ScreenPoint expected;
    } cases[] = {
        {{100, 100, 500, 400}, {0, 0, 200, 100}, 1024, 768, {200, 200}},
        {{100, 100, 301, 201}, {0, 0, 100, 50}, 1024, 768, {150, 125}},    // (201-100)/2 = 50 truncated
        {{100, 100, 150, 130}, {0, 0, 101, 51}, 1024, 768, {75, 90}},      // -25.5 and -10.5 toward zero
        {{900, 50, 1024, 150}, {0, 0, 300, 100}, 1024, 768, {724, 50}},    // owner at the right edge
        {{-400, -300, -100, -100}, {0, 0, 200, 100}, 1024, 768, {0, 0}},   // owner off screen to the upper left
        {{0, 0, 640, 480}, {0, 0, 800, 600}, 640, 480, {0, 0}},            // dialog larger than the screen
        {{0, 600, 1024, 768}, {0, 0, 200, 300}, 1024, 768, {412, 468}},    // pushed up to fit
    };
    for (const auto& c : cases) {
        const ScreenPoint at = CenteredPosition(c.owner, c.dialog, c.width, c.height);
        EXPECT_EQ(at.x, c.expected.x) << c.owner.left << "," << c.owner.top;
        EXPECT_EQ(at.y, c.expected.y) << c.owner.left << "," << c.owner.top;
    }
}

// The engine's directory comes from its own module; when that cannot be
// found, no directory is known and no plug-in path can be built, so a member
// run fails instead of loading plug-ins from wherever the system looks.
TEST(ModuleDirectory, FromTheEnginesOwnFileOrNotAtAll) {
    void* const saved = runState.moduleHandle;
#if defined(_WIN32)
    runState.moduleHandle = GetModuleHandleA(nullptr);  // the test program holds the engine here
#else
    runState.moduleHandle = reinterpret_cast<void*>(&FindModuleDirectory);
#endif
    ASSERT_EQ(FindModuleDirectory(), 1);
    EXPECT_EQ(std::string(runState.archive.moduleDirectory), trawl_host::ExecutableDirectory());
    char path[kPathBufferSize];
    ASSERT_EQ(BuildPluginPath(6, path), 1);
    EXPECT_EQ(std::string(path), trawl_host::ExecutableDirectory() + "ArqZip40.dll");

    runState.moduleHandle = reinterpret_cast<void*>(16);  // inside no module
    EXPECT_EQ(FindModuleDirectory(), 0);
    EXPECT_EQ(runState.archive.moduleDirectory[0], '\0');
    EXPECT_EQ(BuildPluginPath(6, path), 0);
    SearchRunTarget target;
    std::memset(&target, 0, sizeof target);
    std::strcpy(target.filePath, "a.zip");
    std::strcpy(target.memberName, "m.txt");
    SearchOptions options;
    std::memset(&options, 0, sizeof options);
    HitList hits{};
    EXPECT_EQ(InitSingleSearchRun(&target, &options, &hits), 0);
    EXPECT_EQ(GetSearchStatus(), SEARCH_ERR_ARCHIVE_MEMBER);
    runState.moduleHandle = saved;
}

// The engine linked into the test with its module directory pointed at a
// bench of plug-in copies.
class ExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fault::Reset();
        runState.status = SEARCH_OK;
        runState.flags = RunFlags{};
        runState.archive.passwordUsed = 0;
        const std::string directory = bench_.EngineDir();
        ASSERT_LT(directory.size(), sizeof runState.archive.moduleDirectory);
        std::strcpy(runState.archive.moduleDirectory, directory.c_str());
        std::memset(&options_, 0, sizeof options_);
        options_.flags = SEARCH_OPT_NO_PASSWORD_PROMPT;
    }
    void TearDown() override { platform::fault::Reset(); }

    int Extract(const std::string& archive, const char* member) {
        std::memset(directory_, 0, sizeof directory_);
        flag_ = -5;
        return ExtractArchiveMember(archive.c_str(), member, &options_, directory_, &flag_);
    }

    PluginBench bench_;
    SearchOptions options_;
    char directory_[kPathBufferSize + 1];
    int32_t flag_ = 0;
};

TEST_F(ExtractionTest, SuccessHandsOutTheDirectoryAndThePasswordFlag) {
    bench_.Install("ArqZip40.dll");
    bench_.Script("file $MEMBER contents\n");
    runState.archive.passwordUsed = 1;  // as after a confirmed dialog
    ASSERT_EQ(Extract(bench_.Archive("a.zip"), "m.txt"), 1);
    EXPECT_EQ(flag_, 1);
    EXPECT_EQ(runState.archive.passwordUsed, 0);
    const std::string directory = directory_;
    ASSERT_EQ(directory.compare(0, bench_.TempDir().size(), bench_.TempDir()), 0) << directory;
    const std::string digits = directory.substr(bench_.TempDir().size());
    ASSERT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(digits == "0" || digits[0] != '0');
    EXPECT_LE(digits.size(), 20u);  // 64 bits
    EXPECT_TRUE(fs::is_regular_file(directory + platform::kPathSeparator + "m.txt"));
    EXPECT_FALSE(bench_.IsLoaded("ArqZip40.dll"));
    EXPECT_EQ(runState.archive.plugin.module, nullptr);
    EXPECT_STREQ(runState.archive.currentArchive, bench_.DataPath("a.zip").c_str());
    EXPECT_EQ(runState.flags.noPasswordPrompt, 1);
    fs::remove_all(directory);
}

TEST_F(ExtractionTest, FailuresBeforeThePluginsExtractionLeaveNothingBehind) {
    bench_.Install("ArqZip40.dll");
    const platform::fault::Call calls[] = {platform::fault::Call::TempPath, platform::fault::Call::SystemRandom,
                                           platform::fault::Call::MakeDirectory};
    for (const platform::fault::Call call : calls) {
        bench_.ClearLog();
        platform::fault::Reset();
        platform::fault::FailNth(call, 1);
        EXPECT_EQ(Extract(bench_.Archive("a.zip"), "m.txt"), 0);
        EXPECT_EQ(flag_, -5);
        EXPECT_EQ(directory_[0], '\0');
        EXPECT_TRUE(bench_.TempEntries().empty());
        EXPECT_FALSE(bench_.IsLoaded("ArqZip40.dll"));
        const auto log = bench_.Log();
        EXPECT_EQ(CallsOf(log, "InitArcFile").size(), 1u);
        EXPECT_TRUE(CallsOf(log, "DoneArcFile").empty());  // unloaded without closing
        EXPECT_TRUE(CallsOf(log, "ExtractFileMaskListArc").empty());
    }
}

// Whichever of the eight plug-ins fails to load, the ones after it are never
// tried and nothing stays loaded.
TEST_F(ExtractionTest, TryingAllStopsAtWhicheverPluginFailsToLoad) {
    bench_.InstallAll();
    std::string script;
    for (int kind = 0; kind < 7; ++kind) script += std::string(PluginFileName(kind)) + ": open_status 1\n";
    bench_.Script(script);  // only ArqScb40.dll, the eighth, would open it
    for (int nth = 1; nth <= kTryAllKindCount; ++nth) {
        bench_.ClearLog();
        platform::fault::Reset();
        platform::fault::FailNth(platform::fault::Call::LoadPlugin, nth);
        EXPECT_EQ(Extract(bench_.Archive("setup.exe"), "m.txt"), 0) << nth;
        EXPECT_EQ(CallsOf(bench_.Log(), "InitArcFile").size(), static_cast<size_t>(nth - 1)) << nth;
        EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::LoadPlugin), nth);
        EXPECT_EQ(runState.archive.plugin.module, nullptr);
        EXPECT_TRUE(bench_.TempEntries().empty());
    }
    platform::fault::Reset();
    ASSERT_EQ(Extract(bench_.Archive("setup.exe"), "m.txt"), 1);
    fs::remove_all(directory_);
}

TEST_F(ExtractionTest, OverlongPathsAreRefusedBeforeAnythingIsLoaded) {
    bench_.Install("ArqZip40.dll");
    char longName[kPathBufferSize + 10];
    std::memset(longName, 'a', sizeof longName);
    longName[sizeof longName - 1] = '\0';
    std::memcpy(longName + sizeof longName - 5, ".zip", 4);
    EXPECT_EQ(Extract(longName, "m.txt"), 0);
    EXPECT_EQ(Extract(bench_.Archive("a.zip"), longName), 0);
    EXPECT_TRUE(bench_.Log().empty());
    // A module directory that leaves no room for the plug-in's name.
    std::memset(runState.archive.moduleDirectory, 'd', kPathBufferSize - 1);
    runState.archive.moduleDirectory[kPathBufferSize - 1] = '\0';
    char path[kPathBufferSize];
    EXPECT_EQ(BuildPluginPath(6, path), 0);
    EXPECT_EQ(path[0], '\0');
    runState.archive.moduleDirectory[0] = '\0';
    EXPECT_EQ(BuildPluginPath(6, path), 0);  // no directory known: never a bare name
}

// After a confirmed password a failed extraction overwrites every file before
// deleting it; a hard link kept outside sees the overwritten bytes.
TEST_F(ExtractionTest, FailureAfterAPasswordWipesTheFiles) {
    bench_.Install("ArqZip40.dll");
    const std::string outside = bench_.DataPath("kept-link.bin");
    bench_.Script("bigfile $MEMBER 100000\nhardlink $MEMBER " + outside + "\nextract_status 3\n");
    runState.archive.passwordUsed = 1;
    EXPECT_EQ(Extract(bench_.Archive("a.zip"), "secret.bin"), 0);
    EXPECT_EQ(runState.archive.passwordUsed, 0);
    EXPECT_TRUE(bench_.TempEntries().empty());
    ASSERT_NE(bench_.LogText().find("hardlink $MEMBER 1"), std::string::npos) << bench_.LogText();
    std::ifstream in(outside, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 100000u);
    // The last pass leaves pseudo-random words of 0..32767 repeated every 64 KiB.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        ASSERT_EQ(static_cast<unsigned char>(bytes[i + 2]), 0) << i;
        ASSERT_EQ(static_cast<unsigned char>(bytes[i + 3]), 0) << i;
        ASSERT_LT(static_cast<unsigned char>(bytes[i + 1]), 0x80) << i;
    }
    EXPECT_EQ(bytes.compare(65536, 100000 - 65536, bytes, 0, 100000 - 65536), 0);
    EXPECT_EQ(bytes.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST_F(ExtractionTest, FailureWithoutAPasswordDeletesWithoutWriting) {
    bench_.Install("ArqZip40.dll");
    const std::string outside = bench_.DataPath("kept-link.bin");
    bench_.Script("bigfile $MEMBER 1000\nhardlink $MEMBER " + outside + "\nextract_status 3\n");
    EXPECT_EQ(Extract(bench_.Archive("a.zip"), "plain.bin"), 0);
    EXPECT_TRUE(bench_.TempEntries().empty());
    EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::Write), 0);
    std::ifstream in(outside, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// What the C library's generator seeded with the time in seconds gives: the
// names anyone could predict for that second.
std::string PredictableName(int64_t second) {
    platform::SeedRandom(static_cast<uint32_t>(second));
    return std::to_string(platform::NextRandom());
}

// Names drawn from the system's random source: 64 bits, so that pre-creating
// names in a shared temporary directory cannot stop an extraction. The names
// a clock-seeded generator would give for the seconds around now are all
// taken here, and extractions still get their directories.
TEST_F(ExtractionTest, NamesComeFromTheSystemsRandomSourceOverSixtyFourBits) {
    const std::string base = bench_.TempDir();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (int64_t second = now - 2; second <= now + 5; ++second) fs::create_directory(base + PredictableName(second));
    std::set<std::string> names;
    bool beyond32Bits = false;
    for (int draw = 0; draw < 64; ++draw) {
        char out[kTempNameSize];
        ASSERT_EQ(MakeUniqueTempName(base.c_str(), out), 1);
        const std::string digits = std::string(out).substr(base.size());
        ASSERT_FALSE(digits.empty());
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
        ASSERT_TRUE(digits == "0" || digits[0] != '0') << digits;
        ASSERT_LE(digits.size(), 20u);
        if (std::stoull(digits) > 0xFFFFFFFFull) beyond32Bits = true;
        names.insert(digits);
    }
    EXPECT_EQ(names.size(), 64u);
    EXPECT_TRUE(beyond32Bits);  // all 64 below 2^32 by chance: once in 2^2048
    bench_.Install("ArqZip40.dll");
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(Extract(bench_.Archive("a.zip"), "m.txt"), 1) << run;
        fs::remove_all(directory_);
    }
}

// Whatever holds a drawn name (a directory, a plain file) makes the search
// draw again, without waiting.
TEST_F(ExtractionTest, ATakenNameIsDrawnAgain) {
    const std::string base = bench_.TempDir();
    const uint64_t draws[] = {18446744073709551615ull, 18446744073709551615ull, 815, 42};
    platform::fault::ScriptRandom(draws, 4);
    fs::create_directory(base + "18446744073709551615");
    std::ofstream(base + "815") << "x";
    char out[kTempNameSize];
    ASSERT_EQ(MakeUniqueTempName(base.c_str(), out), 1);
    EXPECT_EQ(std::string(out), base + "42");
    EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::SystemRandom), 4);

    // The longest name, 20 digits, is handed out as drawn.
    platform::fault::Reset();
    platform::fault::ScriptRandom(draws, 1);
    fs::remove(base + "18446744073709551615");
    bench_.Install("ArqZip40.dll");
    ASSERT_EQ(Extract(bench_.Archive("a.zip"), "m.txt"), 1);
    EXPECT_EQ(std::string(directory_), base + "18446744073709551615");
    fs::remove_all(directory_);
    fs::remove(base + "815");
}

// The number of draws is bounded; a random source that fails gives no name
// (never a predictable one).
TEST_F(ExtractionTest, TheNameSearchGivesUpWhenEveryCandidateIsTakenOrTheSourceFails) {
    const std::string base = bench_.TempDir();
    const uint64_t draw = 815;
    platform::fault::ScriptRandom(&draw, 1);
    fs::create_directory(base + "815");
    char out[kTempNameSize];
    EXPECT_EQ(MakeUniqueTempName(base.c_str(), out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::SystemRandom), kMaxTempNameTries);
    fs::remove(base + "815");

    platform::fault::Reset();
    platform::fault::FailNth(platform::fault::Call::SystemRandom, 1);
    EXPECT_EQ(MakeUniqueTempName(base.c_str(), out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(platform::fault::CallsMade(platform::fault::Call::SystemRandom), 1);
}

}  // namespace
}  // namespace trawl
