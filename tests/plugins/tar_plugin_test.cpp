// The tar plug-in "ArqTar40.dll" on archives made by GNU tar in its three
// formats and on hand-built hostile ones.
#include "archive_builders.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

// Runs the tar plug-in on fixture archives and on archives assembled in memory, then checks the
// statuses, the fake engine's counters and the files on disk. Hand-built archives are joined from
// TarEntry blocks and TarEnd, written beside the destination by Archive and passed to Run. The
// fixture gives each test an empty destination and a fresh fake; a test that runs the plug-in
// several times resets by hand whatever the next run depends on.
constexpr const char* kTar = "ArqTar40.dll";

using TarTest = PluginTest;

// Strips trailing line ends of either style, because the name serves as a mask and as a path under
// src/, where a stray newline would match nothing.
std::string LongName() {
    std::string name = ReadFile(Fixtures() / "long_name.list");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
}

TEST_F(TarTest, ExtractsMembersOfEveryFormatByteForByte) {
    const std::string longName = LongName();
    ASSERT_GT(longName.size(), 100u);  // needs the ustar prefix, GNU 'L' or pax "path"
    for (const char* archive : {"ustar.tar", "gnu.tar", "pax.tar"}) {
        for (const std::string& member : {std::string("inbox/msg.txt"), std::string("big.txt"), longName}) {
            SCOPED_TRACE(std::string(archive) + " :: " + member);
            // Without a fresh destination, the file of the previous pass would still be there and
            // the exact list below would fail.
            fs::remove_all(Destination());
            fs::create_directory(Destination());
            ResetFake();
            const Outcome outcome = Run(kTar, Fixtures() / archive, {member});
            ASSERT_EQ(outcome.openStatus, 0);
            ASSERT_EQ(outcome.extractStatus, 0);
            EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{member});
            EXPECT_EQ(Extracted(member), Source(member));
        }
    }
}

// The file name callback runs for entries the mask does not select as well: one member is asked
// for, yet all nine entries are reported.
TEST_F(TarTest, CallsBackPerEntryAndForProgress) {
    const Outcome outcome = Run(kTar, Fixtures() / "ustar.tar", {"big.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    // inbox/, msg.txt, link, docs/, report.txt, big.txt, empty.txt, the long
    // name's directory and file: 9 entries, each considered once.
    EXPECT_EQ(FakeEngine().fileNameCalls, 9);
    EXPECT_GE(FakeEngine().progressCalls, 5);
}

TEST_F(TarTest, DirectoriesAreCreatedAndOtherTypesSkipped) {
    Outcome outcome = Run(kTar, Fixtures() / "ustar.tar", {"docs"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_TRUE(fs::is_directory(Destination() / "docs"));
    // inbox/link is a symbolic link: skipped, so nothing matches.
    outcome = Run(kTar, Fixtures() / "ustar.tar", {"inbox/link"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_NO_MEMBER);
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // and hide that it had been created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Destination() / "inbox" / "link")));
}

TEST_F(TarTest, StopsWhenACallbackSaysSoAndLeavesNoPartialFile) {
    // The first progress call is let through, so the stop comes while big.txt is being extracted.
    FakeEngine().stopAtProgressCall = 2;
    Outcome outcome = Run(kTar, Fixtures() / "gnu.tar", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
    // Clears the progress stop and its counter; otherwise the second run could abort for the old
    // reason instead of at its first entry.
    ResetFake();
    FakeEngine().stopAtFileNameCall = 1;
    outcome = Run(kTar, Fixtures() / "gnu.tar", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(TarTest, NamesLeavingTheDestinationAreRefused) {
    const std::string outside = (Scratch() / "outside.txt").string();
    // The second name climbs out only at its end: `a` goes one level down, the first `..` returns
    // to the destination and the second leaves it.
    for (const std::string& name : {std::string("../outside.txt"), std::string("a/../../outside.txt"), outside,
                                    std::string("C:\\outside.txt")}) {
        SCOPED_TRACE(name);
        // Short names in the header; the long absolute one through a GNU 'L' entry.
        std::string tar = name.size() < 100 ? TarEntry(name, "escaped")
                                            : TarEntry("././@LongLink", name + '\0', 'L') +
                                                  TarEntry("placeholder", "escaped");
        const fs::path archive = Archive("hostile.tar", tar + TarEnd());
        // An empty mask list selects the entry whatever its name, so the status cannot be a mere
        // failure to match.
        const Outcome outcome = Run(kTar, archive, {});
        ASSERT_EQ(outcome.openStatus, 0);
        EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_UNSAFE_NAME);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
        // A file that escaped by one level would land next to the archive and be listed here.
        EXPECT_EQ(WrittenOutsideDestination({"hostile.tar"}), std::vector<std::string>{});
    }
}

TEST_F(TarTest, ALaterEntryOfTheSameNameReplacesTheFirstUnlessTheEngineStops) {
    // `a.txt` and `./a.txt` must count as one name: the replace question is asked once, for the
    // second entry.
    const std::string tar = TarEntry("./", "", '5') + TarEntry("a.txt", "first") +
                            TarEntry("./a.txt", "second") + TarEnd();
    const fs::path archive = Archive("twice.tar", tar);
    Outcome outcome = Run(kTar, archive, {});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("a.txt"), "second");
    EXPECT_EQ(FakeEngine().replaceCalls, 1);
    fs::remove_all(Destination());
    fs::create_directory(Destination());
    // Has to precede the new answer, since it sets replaceAnswer back to 0.
    ResetFake();
    FakeEngine().replaceAnswer = 2;  // the engine's answer once a stop was requested
    outcome = Run(kTar, archive, {"a.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    EXPECT_EQ(Extracted("a.txt"), "first");
}

TEST_F(TarTest, PaxPathAndSizeOverrideTheHeader) {
    const std::string data = "pax says so";
    // A pax record's length counts itself: 2 digits, a space, `path=` (5), the name (12) and the
    // newline make 21. The size record likewise comes to 2 + 1 + 5 + 2 + 1 = 11.
    const std::string record = "21 path=pax/name.txt\n";
    const std::string size = "11 size=11\n";
    // The header declares size 0 and only its 512 bytes are kept; the 11 data bytes and 501 zeros
    // are added by hand. A reader trusting the header would take the data for the next header.
    const std::string tar = TarEntry("PaxHeaders/x", record + size, 'x') +
                            TarEntry("header-name.txt", data, '0', 0).substr(0, 512) + data +
                            std::string(512 - data.size(), '\0') + TarEnd();
    const Outcome outcome = Run(kTar, Archive("pax.tar", tar), {"pax/name.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("pax/name.txt"), data);
}

TEST_F(TarTest, HostileAndDamagedArchivesGiveAnErrorAndNoFile) {
    // The truncated case keeps 512 * 20 + 100 = 10340 bytes, so the cut falls 100 bytes into the
    // 21st block.
    const std::string good = ReadFile(Fixtures() / "ustar.tar");
    std::string badChecksum = TarEntry("big.txt", "data");
    // Changed after the entry was built and not passed through Resum, unlike the edited size
    // fields, so the stored checksum no longer fits.
    badChecksum[0] = 'B';
    // The first header is read when the archive is opened: a damage there is
    // refused at once, a later one when the extraction meets it.
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"size beyond the file", TarEntry("big.txt", "data", '0', 1 << 30)},
        {"huge base-256 size", [] {
             std::string e = TarEntry("big.txt", "data");
             // The size field covers bytes 124 to 135. The high bit of its first byte selects
             // base-256, and the eleven 0xff bytes give 2^88 - 1, more than 64 bits can hold.
             e[124] = '\x80';
             for (int i = 125; i < 136; ++i) e[i] = '\xff';
             return Resum(e);
         }()},
        {"truncated inside data", good.substr(0, 512 * 20 + 100)},
        {"truncated inside a header", TarEntry("x.txt", "x") + std::string(300, 'a')},
        {"bad checksum later", TarEntry("a.txt", "a") + badChecksum},
        {"not octal", [] {
             std::string e = TarEntry("big.txt", "data");
             e[124] = 'z';
             return Resum(e);
         }()},
        {"text", std::string(2048, 't')},
        {"short file", "invoice"},
        {"a zip", ReadFile(Fixtures() / "deflated.zip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = Archive("damaged.tar", c.data);
        const Outcome outcome = Run(kTar, archive, {"big.txt"});
        // Only a failure is required, not a particular code, since a damage may show at opening or
        // during extraction.
        EXPECT_TRUE(outcome.openStatus != 0 || outcome.extractStatus != 0);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
    }
}

}  // namespace
}  // namespace plugin_test
