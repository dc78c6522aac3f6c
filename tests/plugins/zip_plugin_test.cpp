// The ZIP plug-in "ArqZip40.dll" on archives made by Info-ZIP's zip and on
// hand-built hostile ones.
#include "archive_builders.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

// Runs the ZIP plug-in on fixture archives and on archives built in memory, covering plain
// extraction, callbacks, passwords, and unsupported, hostile or damaged input. Hand-made members
// are ZipMember records that Zip turns into bytes; Archive writes those beside the destination and
// Run opens and extracts them. Results are judged by the statuses, the fake's counters and key
// requests, and the files found below the destination. The fake hands out passwords in order
// across a whole run, so tests set them after any ResetFake() and before Run.
constexpr const char* kZip = "ArqZip40.dll";

using ZipTest = PluginTest;

// `source` does double duty: it names the file to compare with and the path at which the member
// must appear. The row with a backslash in `member` therefore still expects `inbox/msg.txt`.
struct MemberCase {
    const char* archive;
    const char* member;  // as the engine names it; either slash
    const char* source;  // the original file under src/
};

// Each archive from the real tool, each kind of member: a short stored one,
// a deflated one spanning several chunks, an empty one.
const MemberCase kToolMembers[] = {
    {"deflated.zip", "inbox/msg.txt", "inbox/msg.txt"},
    {"deflated.zip", "inbox\\msg.txt", "inbox/msg.txt"},
    {"deflated.zip", "big.txt", "big.txt"},
    {"deflated.zip", "empty.txt", "empty.txt"},
    {"stored.zip", "big.txt", "big.txt"},
    {"stored.zip", "docs/report.txt", "docs/report.txt"},
    {"zip64.zip", "big.txt", "big.txt"},
    {"zip64.zip", "inbox/msg.txt", "inbox/msg.txt"},
    {"streamed.zip", "big.txt", "big.txt"},
    {"streamed.zip", "inbox/msg.txt", "inbox/msg.txt"},
    {"streamed_zip64.zip", "big.txt", "big.txt"},
    {"selfextract.exe", "big.txt", "big.txt"},
};

TEST_F(ZipTest, ExtractsMembersOfToolMadeArchivesByteForByte) {
    for (const MemberCase& c : kToolMembers) {
        SCOPED_TRACE(std::string(c.archive) + " :: " + c.member);
        // Each row starts from an empty destination, because the list of files is compared
        // exactly.
        fs::remove_all(Destination());
        fs::create_directory(Destination());
        ResetFake();
        const Outcome outcome = Run(kZip, Fixtures() / c.archive, {c.member});
        ASSERT_EQ(outcome.openStatus, 0);
        ASSERT_EQ(outcome.extractStatus, 0);
        EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{c.source});
        EXPECT_EQ(Extracted(c.source), Source(c.source));
        EXPECT_GE(FakeEngine().fileNameCalls, 1);
        // Members that are not encrypted must not lead to a key request, although the callback is
        // registered.
        EXPECT_TRUE(FakeEngine().keyNames.empty());
    }
}

TEST_F(ZipTest, CallsTheFileNameCallbackOncePerEntryAndProgressWhileWriting) {
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {"big.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(FakeEngine().fileNameCalls, 4);  // the four entries of the archive
    // Five full pieces make 327680 bytes and the remaining 48224 need a sixth; the bound of 5
    // leaves room for one call fewer.
    EXPECT_GE(FakeEngine().progressCalls, 5);  // 375904 bytes in 64 KiB pieces
}

TEST_F(ZipTest, AnEmptyMaskListExtractsEveryMember) {
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {});
    ASSERT_EQ(outcome.extractStatus, 0);
    // FilesBelow sorts its result and leaves directories out, so the expected names have to be in
    // sorted order and include no `docs` or `inbox`.
    EXPECT_EQ(FilesBelow(Destination()),
              (std::vector<std::string>{"big.txt", "docs/report.txt", "empty.txt", "inbox/msg.txt"}));
}

TEST_F(ZipTest, WithoutPathsMembersLandDirectlyInTheDestination) {
    // The mask still carries the full stored name; only the output path loses `inbox/`. The `true`
    // keeps the key callback registered and the 0 is withPaths.
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {"inbox/msg.txt"}, true, 0);
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{"msg.txt"});
}

TEST_F(ZipTest, AMissingMemberIsAFailure) {
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {"inbox/none.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_NO_MEMBER);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(ZipTest, StopsWhenTheFileNameCallbackSaysSo) {
    // Refuses at the first entry, whether or not that is the member asked for.
    FakeEngine().stopAtFileNameCall = 1;
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(ZipTest, StoppingInTheMiddleOfAMemberLeavesNoPartialFile) {
    FakeEngine().stopAtProgressCall = 2;
    const Outcome outcome = Run(kZip, Fixtures() / "deflated.zip", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_ABORTED);
    // An exact count: once refused, the plug-in must not ask again. The fake would go on answering
    // 0, so any further call would show up here.
    EXPECT_EQ(FakeEngine().progressCalls, 2);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

// ---- Passwords -------------------------------------------------------------

TEST_F(ZipTest, AsksForTheMembersPasswordAndDecrypts) {
    for (const char* archive : {"encrypted.zip", "streamed_encrypted.zip"}) {
        SCOPED_TRACE(archive);
        fs::remove_all(Destination());
        fs::create_directory(Destination());
        ResetFake();
        // Set after ResetFake, which empties the list. One password is enough, as one member is
        // extracted and one request expected.
        FakeEngine().passwords = {"secret"};
        const Outcome outcome = Run(kZip, Fixtures() / archive, {"big.txt"});
        ASSERT_EQ(outcome.extractStatus, 0);
        EXPECT_EQ(Extracted("big.txt"), Source("big.txt"));
        // Comparing whole vectors checks the number of requests together with their content:
        // exactly one, for this name, of this kind and with a reserved argument of 0.
        EXPECT_EQ(FakeEngine().keyNames, std::vector<std::string>{"big.txt"});
        EXPECT_EQ(FakeEngine().keyKinds, std::vector<int32_t>{ARC_KEY_FILE});
        EXPECT_EQ(FakeEngine().keyReserved, std::vector<int32_t>{0});
    }
}

TEST_F(ZipTest, AsksAgainAfterAWrongPassword) {
    // Answered in order: the first request gets `wrong`, the second `secret`. A plug-in that gave
    // up after one failure would never reach the second.
    FakeEngine().passwords = {"wrong", "secret"};
    const Outcome outcome = Run(kZip, Fixtures() / "encrypted.zip", {"inbox/msg.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("inbox/msg.txt"), Source("inbox/msg.txt"));
    EXPECT_EQ(FakeEngine().keyNames.size(), 2u);
}

TEST_F(ZipTest, ThePasswordThatWorkedIsTriedFirstForTheNextMember) {
    // Only one password is available, so a second request would be refused. Both members coming
    // out after a single request shows that the key was reused.
    FakeEngine().passwords = {"secret"};
    const Outcome outcome = Run(kZip, Fixtures() / "encrypted.zip", {"inbox/msg.txt", "big.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(FakeEngine().keyNames.size(), 1u);
    EXPECT_EQ(Extracted("big.txt"), Source("big.txt"));
}

TEST_F(ZipTest, WrongPasswordsAreAskedABoundedNumberOfTimesAndLeaveNothing) {
    // Eight answers are ready but three requests are expected, so it is the plug-in's own limit
    // that ends the asking, not the fake running out.
    FakeEngine().passwords = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const Outcome outcome = Run(kZip, Fixtures() / "encrypted.zip", {"big.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_WRONG_PASSWORD);
    EXPECT_EQ(FakeEngine().keyNames.size(), 3u);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(ZipTest, NoPasswordFailsCleanly) {
    // The callback refuses (the user cancelled), or none is registered.
    for (bool withCallback : {true, false}) {
        // Leaves the password list empty, so the fake refuses the first request. With no callback
        // registered nothing can be recorded, hence 1 request against 0 for the same status.
        ResetFake();
        const Outcome outcome = Run(kZip, Fixtures() / "encrypted.zip", {"big.txt"}, withCallback);
        EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_NO_PASSWORD);
        EXPECT_EQ(FakeEngine().keyNames.size(), withCallback ? 1u : 0u);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
    }
}

// A wrong password can pass the one-byte check (1 in 256 do): the data then
// fails to decode or its CRC differs, which must count as a wrong password
// and remove the partial file.
TEST_F(ZipTest, AWrongPasswordPassingTheCheckByteLeavesNoPartialFile) {
    const std::string plain = Source("big.txt");
    const uint32_t crc = Crc(plain);
    // The traditional ZIP encryption header has 12 bytes, encrypted together with the data: 11
    // filler bytes here and, last, the check byte, which is the top byte of the CRC.
    std::string header(11, 'h');
    header += static_cast<char>(crc >> 24);
    // Stored (method 0) with flag bit 0 set, which marks the member as encrypted. With no
    // compression involved, a wrong key can only be noticed by the CRC once the check byte has
    // passed.
    ZipMember member{"secret.txt", PkEncrypt("right", header + plain), 0, 1, crc};
    // The member's data is longer than the plain text by the 12-byte header, so the uncompressed
    // size is given explicitly.
    member.declaredSize = static_cast<int64_t>(plain.size());
    const fs::path archive = Archive("crypt.zip", Zip({member}));
    std::string impostor;
    // About one candidate in 256 fits the check byte, so a match normally turns up after a few
    // hundred tries. The input is fixed, so each run finds the same one.
    for (int i = 0; i < 100000 && impostor.empty(); ++i) {
        const std::string candidate = "pw" + std::to_string(i);
        if (DecryptedHeaderByte(candidate, member.data) == static_cast<uint8_t>(crc >> 24))
            impostor = candidate;
    }
    // Without such a password the runs below would only repeat the ordinary wrong-password case.
    ASSERT_FALSE(impostor.empty());

    // Three copies, one for each request the plug-in makes before it gives up. Each passes the
    // check byte and fails later, and the result must still be a wrong password rather than a CRC
    // error.
    FakeEngine().passwords = {impostor, impostor, impostor};
    Outcome outcome = Run(kZip, archive, {"secret.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_WRONG_PASSWORD);
    EXPECT_TRUE(FilesBelow(Destination()).empty());

    ResetFake();
    // The late failure must lead to another request as an early one does, and what the first
    // attempt wrote must not spoil the second.
    FakeEngine().passwords = {impostor, "right"};
    outcome = Run(kZip, archive, {"secret.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("secret.txt"), plain);
}

// ---- Unsupported and hostile archives ---------------------------------------

TEST_F(ZipTest, UnsupportedEncryptionAndMethodsFailWithoutOutput) {
    // The length is passed because the bytes include zeros, at which a plain C string would end.
    // The literal is split before `AE` because both letters are hex digits and would otherwise be
    // read as part of the preceding \x00 escape.
    const std::string aesExtra = std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11);
    struct Case {
        const char* what;
        ZipMember member;
        int32_t status;
        size_t keyRequests;
    } cases[] = {
        // Method 99 without its AES parameters: nothing to derive a key for.
        {"AES without parameters", {"aes.txt", "ciphertext", 99, 1}, PLUGIN_ERR_UNSUPPORTED_CRYPT, 0},
        // AES with parameters asks for the key; the test engine has none.
        {"AES", {"aes2.txt", std::string(40, 'c'), 99, 1, 0, "", -1, -1, aesExtra}, PLUGIN_ERR_NO_PASSWORD, 1},
        {"strong encryption", {"strong.txt", "ciphertext", 0, 0x41}, PLUGIN_ERR_UNSUPPORTED_CRYPT, 0},
        {"implode", {"imp.txt", "....", 6}, PLUGIN_ERR_UNSUPPORTED_METHOD, 0},
        {"deflate64", {"d64.txt", "....", 9}, PLUGIN_ERR_UNSUPPORTED_METHOD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No passwords are set, so a key request is refused. Rows expecting 0 requests therefore
        // also check that the member is turned down before the user would be asked for anything.
        ResetFake();
        const fs::path archive = Archive("unsupported.zip", Zip({c.member}));
        const Outcome outcome = Run(kZip, archive, {c.member.name});
        // An archive with a member that cannot be extracted still opens; the failure belongs to
        // the extraction.
        ASSERT_EQ(outcome.openStatus, 0);
        EXPECT_EQ(outcome.extractStatus, c.status);
        EXPECT_EQ(FakeEngine().keyNames.size(), c.keyRequests);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
    }
}

TEST_F(ZipTest, NamesLeavingTheDestinationAreRefused) {
    const std::string outside = (Scratch() / "outside.txt").string();
    // Covers both slashes, a climb hidden behind a folder, absolute paths and drive prefixes,
    // including `c:outside.txt`, which has no slash at all. Drive forms must be refused on each
    // platform, even where they would be ordinary file names.
    std::vector<std::string> names = {"../outside.txt", "inbox/../../outside.txt",
                                      "..\\outside.txt", outside, "/outside.txt", "C:\\outside.txt",
                                      "c:outside.txt"};
#if defined(_WIN32)
    // Special only to Windows: device names keep their meaning with an extension or in a folder, a
    // colon selects a stream, and trailing dots and spaces are dropped. Elsewhere these are
    // ordinary names, so the rows are added there only.
    for (const char* device : {"NUL", "con.txt", "inbox/COM1", "LPT1.log", "a:b", "dots.. ", "x."})
        names.push_back(device);
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // One member per archive, so the status can only come from the name under test.
        const fs::path archive = Archive("hostile.zip", Zip({{name, "escaped"}}));
        const Outcome outcome = Run(kZip, archive, {});
        ASSERT_EQ(outcome.openStatus, 0);
        EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_UNSAFE_NAME);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
        // Looks through the scratch directory only; for a name aimed elsewhere, such as
        // `/outside.txt`, the status above is what tells.
        EXPECT_EQ(WrittenOutsideDestination({"hostile.zip"}), std::vector<std::string>{});
    }
}

TEST_F(ZipTest, BackslashNamesBecomeSubdirectories) {
    // Stored with backslashes but asked for with slashes, so both the match and the output path
    // depend on treating the two alike.
    const fs::path archive = Archive("dos.zip", Zip({{"inbox\\sub\\msg.txt", "invoice"}}));
    const Outcome outcome = Run(kZip, archive, {"inbox/sub/msg.txt"});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("inbox/sub/msg.txt"), "invoice");
}

TEST_F(ZipTest, LyingSizesAndBadDataGiveAnErrorAndNoFile) {
    const std::string text = Source("big.txt");
    const std::string deflated = RawDeflate(text);
    const std::string zeros(1 << 20, '\0');
    // The last two numbers of a row are the declared uncompressed and compressed sizes. The
    // deflate rows bracket the real 375904 bytes with 1000 and 400000, and the bomb row claims
    // 4294967280 bytes for data that inflates to 1048576.
    struct Case {
        const char* what;
        ZipMember member;
        int32_t status;
    } cases[] = {
        {"compressed size beyond the file", {"a.txt", "short", 0, 0, 0, "", 5, 1 << 30}, PLUGIN_ERR_CORRUPT},
        {"stored sizes differ", {"a.txt", "short", 0, 0, 0, "", 50}, PLUGIN_ERR_CORRUPT},
        {"bad CRC", {"a.txt", "payload", 0, 0, 0x12345678}, PLUGIN_ERR_CRC},
        {"deflate declares less than it holds", {"a.txt", deflated, 8, 0, 0, text, 1000}, PLUGIN_ERR_CORRUPT},
        {"deflate declares more than it holds", {"a.txt", deflated, 8, 0, 0, text, 400000}, PLUGIN_ERR_CORRUPT},
        {"bomb-sized declaration", {"a.txt", RawDeflate(zeros), 8, 0, 0, zeros, 0xFFFFFFF0}, PLUGIN_ERR_CORRUPT},
        {"truncated deflate stream", {"a.txt", deflated.substr(0, deflated.size() / 2), 8, 0, 0, text}, PLUGIN_ERR_CORRUPT},
        {"garbage deflate stream", {"a.txt", std::string(300, '\xff'), 8, 0, 0, "x"}, PLUGIN_ERR_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path archive = Archive("lying.zip", Zip({c.member}));
        const Outcome outcome = Run(kZip, archive, {"a.txt"});
        // The directory itself is well formed, so opening succeeds and the lie is met only when
        // the member is read.
        ASSERT_EQ(outcome.openStatus, 0);
        EXPECT_EQ(outcome.extractStatus, c.status);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
    }
}

// Central entries that share one local record would let a small file stand
// for any number of full-size members ("overlapping" bombs): the record is
// extracted once, under the first name.
TEST_F(ZipTest, EntriesSharingOneLocalRecordAreExtractedOnce) {
    const std::string text = Source("big.txt");
    ZipMember first{"a.txt", RawDeflate(text), 8, 0, 0, text};
    std::vector<ZipMember> aliases = {first};
    for (int i = 0; i < 50; ++i) {
        ZipMember alias = first;
        alias.name = "b" + std::to_string(i) + ".txt";
        // An index into the vector passed to Zip: all 50 copies point at the local record of
        // `a.txt`, giving 51 directory entries for one record.
        alias.aliasOf = 0;
        aliases.push_back(alias);
    }
    Outcome outcome = Run(kZip, Archive("alias.zip", Zip(aliases)), {});
    EXPECT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{"a.txt"});
    // Asking for an alias alone does not bring it back: the record belongs to the first name even
    // when the mask leaves that name out.
    outcome = Run(kZip, Archive("alias.zip", Zip(aliases)), {"b7.txt"});
    EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_NO_MEMBER);
    // Distinct records are fine, in any order of the central directory.
    ZipMember second{"b.txt", "second"};
    // The first run left `a.txt` behind; unless it is removed, the check below could pass on the
    // old file.
    fs::remove_all(Destination());
    fs::create_directory(Destination());
    outcome = Run(kZip, Archive("two.zip", Zip({second, first})), {});
    ASSERT_EQ(outcome.extractStatus, 0);
    EXPECT_EQ(Extracted("a.txt"), text);
    EXPECT_EQ(Extracted("b.txt"), "second");
}

TEST_F(ZipTest, DamagedArchivesAreRefusedAtOpenOrExtraction) {
    const std::string good = ReadFile(Fixtures() / "deflated.zip");
    std::string lyingCount = good;
    // The end record takes the last 22 bytes when there is no archive comment, as this offset
    // assumes. Its counts, for this disk at byte 8 and in total at byte 10, are little-endian;
    // changing both low bytes turns 4 into 64 and keeps the two in agreement.
    lyingCount[lyingCount.size() - 22 + 10] = '\x40';  // 64 entries in the end record
    lyingCount[lyingCount.size() - 22 + 8] = '\x40';
    std::string lyingOffset = good;
    // Byte 19 is the highest of the four offset bytes at 16 to 19, so the offset becomes at least
    // 0x7f000000, about 2 GiB.
    lyingOffset[lyingOffset.size() - 22 + 19] = '\x7f';  // directory offset far beyond the file
    // An end record that lies about the count or the offset is recovered
    // from by finding the directory where it is: the members come out
    // intact, or nothing does.
    struct Case {
        const char* what;
        std::string data;
        bool recoverable = false;
    } cases[] = {
        {"empty file", ""},
        {"text", "invoice 42, not an archive at all"},
        {"truncated to half", good.substr(0, good.size() / 2)},
        {"end record only", good.substr(good.size() - 22)},
        {"entry count beyond the directory", lyingCount, true},
        {"directory offset beyond the file", lyingOffset, true},
        {"a tar file", ReadFile(Fixtures() / "ustar.tar")},
        {"a gzip file", ReadFile(Fixtures() / "msg.txt.gz")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetFake();
        const fs::path archive = Archive("damaged.zip", c.data);
        fs::remove_all(Destination());
        fs::create_directory(Destination());
        const Outcome outcome = Run(kZip, archive, {"big.txt"});
        // A recoverable row may go either way, but success must mean the complete file. If either
        // status is not 0, it has to meet the same demands as the other rows.
        if (c.recoverable && outcome.openStatus == 0 && outcome.extractStatus == 0) {
            EXPECT_EQ(Extracted("big.txt"), Source("big.txt"));
        } else {
            EXPECT_TRUE(outcome.openStatus != 0 || outcome.extractStatus != 0);
            EXPECT_TRUE(FilesBelow(Destination()).empty());
        }
    }
    // A path that does not exist must fail at opening, not merely yield no members later.
    EXPECT_NE(Run(kZip, Scratch() / "missing.zip", {"a"}).openStatus, 0);
}

}  // namespace
}  // namespace plugin_test
