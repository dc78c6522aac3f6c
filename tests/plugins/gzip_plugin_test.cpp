// The gzip plug-in "ArqGZip40.dll": .gz streams made by gzip, multi-member
// streams, and the tar inside a .tgz / .tar.gz.
#include "archive_builders.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

// Runs the gzip plug-in over fixture streams and over streams built in memory, then checks the
// status and the files left in the destination. A stream can be asked for as one member, under its
// stored name or one derived from the archive's name; a tar inside it can also be asked for by the
// names of its own members. Runs within a test write to the same destination, so loops that expect
// an exact file list empty it first.
constexpr const char* kGzip = "ArqGZip40.dll";

using GzipTest = PluginTest;

TEST_F(GzipTest, TheMemberIsTheStoredNameOrTheArchiveNameLessItsExtension) {
    struct Case {
        const char* archive;
        const char* member;
        std::string expected;
    } cases[] = {
        {"msg.txt.gz", "msg.txt", Source("inbox/msg.txt")},
        {"noname.gz", "noname", Source("docs/report.txt")},
        {"multi.gz", "msg.txt", ReadFile(Fixtures() / "multi.expected")},
        {"bundle.tgz", "bundle.tar", ReadFile(Fixtures() / "bundle.tar.expected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // A file left by the previous case would show up in the exact list compared below.
        fs::remove_all(Destination());
        fs::create_directory(Destination());
        // The counter must start at zero for the check of fileNameCalls to speak of this case
        // alone.
        ResetFake();
        const Outcome outcome = Run(kGzip, Fixtures() / c.archive, {c.member});
        ASSERT_EQ(outcome.openStatus, 0);
        ASSERT_EQ(outcome.extractStatus, 0);
        EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{c.member});
        EXPECT_EQ(Extracted(c.member), c.expected);
        EXPECT_EQ(FakeEngine().fileNameCalls, 1);
    }
}

TEST_F(GzipTest, ExtractsTheNamedMemberOfATgz) {
    for (const char* archive : {"bundle.tgz", "bundle.tar.gz"}) {
        for (const char* member : {"inbox/msg.txt", "big.txt", "docs\\report.txt"}) {
            SCOPED_TRACE(std::string(archive) + " :: " + member);
            fs::remove_all(Destination());
            fs::create_directory(Destination());
            const Outcome outcome = Run(kGzip, Fixtures() / archive, {member});
            ASSERT_EQ(outcome.openStatus, 0);
            ASSERT_EQ(outcome.extractStatus, 0);
            // The mask may use backslashes, but the extracted tree is listed with forward slashes:
            // docs\report.txt is asked for and docs/report.txt is expected.
            std::string generic = member;
            std::replace(generic.begin(), generic.end(), '\\', '/');
            EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{generic});
            EXPECT_EQ(Extracted(generic), Source(generic));
        }
    }
    // A name that matches nothing is an error rather than an empty success, both for a tar's
    // members and for a plain stream's single one.
    EXPECT_EQ(Run(kGzip, Fixtures() / "bundle.tgz", {"inbox/none.txt"}).extractStatus, PLUGIN_ERR_NO_MEMBER);
    EXPECT_EQ(Run(kGzip, Fixtures() / "msg.txt.gz", {"other.txt"}).extractStatus, PLUGIN_ERR_NO_MEMBER);
}

TEST_F(GzipTest, StopsWhenTheProgressCallbackSaysSo) {
    // The stop comes at the second progress report, so big.txt must be large enough to cause two;
    // with a smaller member the run would finish normally.
    FakeEngine().stopAtProgressCall = 2;
    const Outcome outcome = Run(kGzip, Fixtures() / "bundle.tgz", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(GzipTest, AStoredNameIsReducedToItsLastComponent) {
    const fs::path archive = Archive("evil.gz", Gzip("escaped", "../../outside.txt"));
    // The mask uses the reduced name: ../../outside.txt in the header is offered to the engine as
    // outside.txt.
    const Outcome outcome = Run(kGzip, archive, {"outside.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{"outside.txt"});
    // The archive itself lies outside the destination, so it is passed as the one file allowed
    // there.
    EXPECT_EQ(WrittenOutsideDestination({"evil.gz"}), std::vector<std::string>{});
    // A name that is only ".." falls back to the archive's name.
    const fs::path dots = Archive("dots.gz", Gzip("data", ".."));
    EXPECT_EQ(Run(kGzip, dots, {"dots"}).extractStatus, 0);
    EXPECT_EQ(Extracted("dots"), "data");
}

TEST_F(GzipTest, HostileTarInsideIsRefused) {
    const std::string tar = TarEntry("../outside.txt", "escaped") + TarEnd();
    const fs::path archive = Archive("evil.tgz", Gzip(tar, ""));
    const Outcome outcome = Run(kGzip, archive, {"../outside.txt"});
    // A path inside the tar is refused outright, unlike the gzip header's name above, which is cut
    // down and then used.
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_UNSAFE_NAME);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
    EXPECT_EQ(WrittenOutsideDestination({"evil.tgz"}), std::vector<std::string>{});
}

TEST_F(GzipTest, DamagedStreamsGiveAnErrorAndNoFile) {
    const std::string good = ReadFile(Fixtures() / "part2.gz");
    std::string badCrc = good;
    // A gzip stream ends with four bytes of CRC and four of length, both little-endian. Counting
    // from the end, byte 6 falls in the CRC and byte 3 in the length, so each change damages one
    // field and leaves the compressed data intact.
    badCrc[badCrc.size() - 6] ^= 0x55;
    std::string badLength = good;
    badLength[badLength.size() - 3] ^= 0x01;
    std::string badData = good;
    // The stream must be at least 80 bytes long for these writes to stay inside the string.
    for (size_t i = 40; i < 80; ++i) badData[i] = '\xff';
    std::string reserved = good;
    // Byte 3 of the header holds the flags; 0x20 is one of the bits the gzip format reserves, and
    // a reader must reject a stream that sets it.
    reserved[3] |= 0x20;
    // The whole stream is decoded to recognise what it holds, so a damage
    // may be found when the archive is opened or only when it is extracted.
    struct Case {
        const char* what;
        std::string data;
        int32_t status;  // 0: any nonzero status
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2), PLUGIN_ERR_CORRUPT},
        {"truncated trailer", good.substr(0, good.size() - 3), PLUGIN_ERR_CORRUPT},
        {"bad CRC", badCrc, PLUGIN_ERR_CRC},
        {"bad length", badLength, PLUGIN_ERR_CRC},
        {"bad data", badData, 0},
        {"reserved flags", reserved, PLUGIN_ERR_CORRUPT},
        {"name without end", std::string("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10) + std::string(300, 'n'), 0},
        {"text", "invoice 42 and nothing else", PLUGIN_ERR_NOT_ARCHIVE},
        {"a zip", ReadFile(Fixtures() / "deflated.zip"), PLUGIN_ERR_NOT_ARCHIVE},
    };
    // The row "name without end" sets flag 0x08, which announces a stored name, and follows the
    // header with 300 letters and no zero byte. Its explicit length of 10 keeps the zeros inside
    // the header from ending the literal early.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = Archive("damaged.gz", c.data);
        const Outcome outcome = Run(kGzip, archive, {"big.txt"});
        // The first failure counts: the extraction status is looked at only when the archive
        // opened.
        const int32_t status = outcome.openStatus != 0 ? outcome.openStatus : outcome.extractStatus;
        EXPECT_NE(status, 0);
        if (c.status != 0) {
            EXPECT_EQ(status, c.status);
        }
        EXPECT_TRUE(FilesBelow(Destination()).empty());
    }
}

}  // namespace
}  // namespace plugin_test
