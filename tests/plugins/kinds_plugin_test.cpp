// The plug-ins of the other kinds ("ArqCab40.dll", "ArqLha40.dll",
// "ArqRar40.dll", "ArqUUX40.dll", "ArqBZIP40.dll", compressed tars in
// "ArqTar40.dll", WinZip AES in "ArqZip40.dll") and the fallback
// "ArqSqx40.dll", on archives the real tools made (RAR: built here, as no
// free tool writes it), member by member, byte for byte.
#include "archive_builders.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

using KindsTest = PluginTest;

// Runs plug-ins over fixture and built archives, then checks the status, the files in the
// destination and what the fake engine was asked. Most tests walk a table or nested loops; each
// round goes through Run, usually after clearing both the destination and the fake. The fallback
// library is tried on many of the same archives as the specialised ones, since it must read their
// formats too. Expected contents come from the original files or from the bytes a test builds, not
// from another plug-in's output.
constexpr const char* kFallback = "ArqSqx40.dll";

// One row asks for a single member and expects exactly that file, with the bytes of the source.
struct KindCase {
    const char* plugin;
    const char* archive;  // in the fixtures directory
    const char* member;   // as the engine names it
    const char* source;   // the original, relative to the fixtures directory
};

// Some archives appear under several plug-ins or member names on purpose. bundle.uue is read both
// as the tar it encodes and as a member inside that tar, so two layers are undone in one call.
// big.bz yields the member big, because a bzip2 stream stores no name and the archive's name less
// its extension stands in. renamed.dat has an extension that tells nothing, so it has to be
// recognised by its content.
const KindCase kKindCases[] = {
    {"ArqCab40.dll", "stored.cab", "inbox/msg.txt", "src/inbox/msg.txt"},
    {"ArqCab40.dll", "mszip.cab", "big.txt", "src/big.txt"},
    {"ArqCab40.dll", "mszip.cab", "docs\\report.txt", "src/docs/report.txt"},
    {"ArqLha40.dll", "lh5.lzh", "big.txt", "src/big.txt"},
    {"ArqLha40.dll", "lh5.lzh", "docs/report.txt", "src/docs/report.txt"},
    {"ArqLha40.dll", "lh7.lzh", "big.txt", "src/big.txt"},
    {"ArqLha40.dll", "stored0.lzh", "inbox/msg.txt", "src/inbox/msg.txt"},
    {"ArqTar40.dll", "bundle.tar.bz2", "big.txt", "src/big.txt"},
    {"ArqTar40.dll", "bundle.tar.xz", "docs/report.txt", "src/docs/report.txt"},
    {"ArqTar40.dll", "bundle.tar.zst", "inbox/msg.txt", "src/inbox/msg.txt"},
    {"ArqTar40.dll", "bundle.tgz", "big.txt", "src/big.txt"},
    {"ArqBZIP40.dll", "big.txt.bz2", "big.txt", "src/big.txt"},
    {"ArqBZIP40.dll", "big.bz", "big", "src/big.txt"},
    {"ArqBZIP40.dll", "bundle.tar.bz2", "inbox/msg.txt", "src/inbox/msg.txt"},
    {"ArqUUX40.dll", "big.uue", "big.txt", "src/big.txt"},
    {"ArqUUX40.dll", "mail.uue", "report.txt", "src/docs/report.txt"},
    {"ArqUUX40.dll", "base64.uue", "msg.txt", "src/inbox/msg.txt"},
    {"ArqUUX40.dll", "bundle.uue", "bundle.tar", "bundle.tar.expected"},
    {"ArqUUX40.dll", "bundle.uue", "docs/report.txt", "src/docs/report.txt"},
    {kFallback, "bundle.7z", "docs/report.txt", "src/docs/report.txt"},
    {kFallback, "bundle.7z", "big.txt", "src/big.txt"},
    {kFallback, "setup7z.exe", "inbox/msg.txt", "src/inbox/msg.txt"},
    {kFallback, "selfextract.exe", "big.txt", "src/big.txt"},
    {kFallback, "renamed.dat", "docs/report.txt", "src/docs/report.txt"},
    {kFallback, "big.txt.xz", "big.txt", "src/big.txt"},
    {kFallback, "big.txt.lz", "big.txt", "src/big.txt"},
    {kFallback, "big.txt.zst", "big.txt", "src/big.txt"},
    {kFallback, "bundle.tar.xz", "inbox/msg.txt", "src/inbox/msg.txt"},
    {kFallback, "bundle.cpio", "docs/report.txt", "src/docs/report.txt"},
    {kFallback, "bundle.iso", "big.txt", "src/big.txt"},
    {kFallback, "bundle.iso", "inbox/msg.txt", "src/inbox/msg.txt"},
    {kFallback, "bundle.a", "report.txt", "src/docs/report.txt"},
    {kFallback, "mszip.cab", "inbox/msg.txt", "src/inbox/msg.txt"},
    {kFallback, "lh5.lzh", "big.txt", "src/big.txt"},
    {kFallback, "gnu.tar", "big.txt", "src/big.txt"},
    {kFallback, "msg.txt.gz", "msg.txt", "src/inbox/msg.txt"},
    {kFallback, "big.txt.bz2", "big.txt", "src/big.txt"},
    {kFallback, "big.uue", "big.txt", "src/big.txt"},
};

// Call this before setting passwords or other behaviour of the fake, because it ends with a reset.
// Removing a directory that does not exist is no error, but create_directory makes only the last
// level, so the parent must be there already.
void FreshDestination(const fs::path& destination) {
    fs::remove_all(destination);
    fs::create_directory(destination);
    ResetFake();
}

std::string Generic(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

TEST_F(KindsTest, EachKindExtractsItsMembersByteForByte) {
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.archive + " :: " + c.member);
        FreshDestination(Destination());
        const Outcome outcome = Run(c.plugin, Fixtures() / c.archive, {c.member});
        ASSERT_EQ(outcome.openStatus, 0);
        ASSERT_EQ(outcome.extractStatus, 0);
        // Comparing the whole list also proves that no other member of the archive was written
        // along with the one asked for.
        EXPECT_EQ(FilesBelow(Destination()), std::vector<std::string>{Generic(c.member)});
        EXPECT_EQ(Extracted(Generic(c.member)), ReadFile(Fixtures() / c.source));
        EXPECT_GE(FakeEngine().fileNameCalls, 1);
    }
}

// The plug-in of a kind opens its own format only; the fallback opens all.
TEST_F(KindsTest, EachPluginRefusesWhatIsNotItsFormat) {
    const struct {
        const char* plugin;
        const char* archive;
    } refused[] = {
        {"ArqCab40.dll", "lh5.lzh"},       {"ArqCab40.dll", "deflated.zip"}, {"ArqLha40.dll", "mszip.cab"},
        {"ArqLha40.dll", "ustar.tar"},     {"ArqRar40.dll", "bundle.7z"},    {"ArqRar40.dll", "deflated.zip"},
        {"ArqUUX40.dll", "msg.txt.gz"},    {"ArqUUX40.dll", "ustar.tar"},    {"ArqBZIP40.dll", "bundle.tgz"},
        {"ArqBZIP40.dll", "big.txt.xz"},   {"ArqTar40.dll", "big.txt.bz2"},  {"ArqTar40.dll", "bundle.7z"},
        {"ArqZip40.dll", "bundle.7z"},     {"ArqGZip40.dll", "big.txt.bz2"}, {kFallback, "src/big.txt"},
        {kFallback, "src/empty.txt"},      {kFallback, "long_name.list"},
    };
    // The tar plug-in refuses big.txt.bz2 here yet opens bundle.tar.bz2 in the table above: being
    // compressed is not enough, the content must be a tar. The fallback has rows as well, since it
    // must still refuse files that are no archive.
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.archive);
        // No member is named, because only the result of opening is judged.
        const Outcome outcome = Run(c.plugin, Fixtures() / c.archive, {});
        EXPECT_NE(outcome.openStatus, 0);
    }
}

// ---- RAR ---------------------------------------------------------------------

std::vector<RarMember> RarMembers() {
    // The order matters: the encryption test marks index 2 and relies on it being big.txt. The
    // docs entry comes before the file inside it and carries no data.
    return {{"docs", "", true}, {"docs/report.txt", Source("docs/report.txt")}, {"big.txt", Source("big.txt")},
            {"inbox/msg.txt", Source("inbox/msg.txt")}};
}

TEST_F(KindsTest, RarFourAndFiveStoredMembers) {
    const struct {
        const char* name;
        // In the setup.exe row, "MZ" takes 2 bytes and the zeros 65534, so the RAR data begins at
        // offset 65536 exactly, the 64 KiB mark from which the library searches.
        std::string bytes;
    } archives[] = {
        {"four.rar", Rar4(RarMembers())},
        {"five.rar", Rar5(RarMembers())},
        // A self-extractor: an executable's stub in front (the library looks
        // for the archive from 64 KiB on, where real stubs end).
        {"setup.exe", "MZ" + std::string(0x10000 - 2, '\0') + Rar4(RarMembers())},
    };
    for (const auto& a : archives) {
        // Written once per format, then read by both plug-ins for both members, which makes four
        // runs on each file.
        const fs::path archive = Archive(a.name, a.bytes);
        for (const char* plugin : {"ArqRar40.dll", kFallback}) {
            for (const char* member : {"big.txt", "docs\\report.txt"}) {
                SCOPED_TRACE(std::string(plugin) + " " + a.name + " :: " + member);
                FreshDestination(Destination());
                const Outcome outcome = Run(plugin, archive, {member});
                ASSERT_EQ(outcome.openStatus, 0);
                ASSERT_EQ(outcome.extractStatus, 0);
                EXPECT_EQ(Extracted(Generic(member)), Source(Generic(member)));
            }
        }
    }
}

// The library decrypts no RAR: an encrypted member fails with its own
// status, no key is asked for, nothing is written; the plain members of the
// same archive stay readable.
TEST_F(KindsTest, EncryptedRarAnd7zMembersFailClearly) {
    std::vector<RarMember> members = RarMembers();
    // Only this entry changes, so the same archive also holds plain members with which to show
    // that they can still be read.
    members[2].encrypted = true;  // big.txt
    const fs::path four = Archive("four.rar", Rar4(members));
    const fs::path five = Archive("five.rar", Rar5(members));
    for (const fs::path& archive : {four, five}) {
        for (const char* plugin : {"ArqRar40.dll", kFallback}) {
            SCOPED_TRACE(std::string(plugin) + " " + archive.filename().string());
            FreshDestination(Destination());
            Outcome outcome = Run(plugin, archive, {"big.txt"});
            ASSERT_EQ(outcome.openStatus, 0);
            EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_UNSUPPORTED_CRYPT);
            EXPECT_TRUE(FakeEngine().keyNames.empty());
            EXPECT_TRUE(FilesBelow(Destination()).empty());
            // The destination needs no clearing in between, as the check above has just required
            // it to be empty. This run follows a failed one, so it also shows that the failure
            // does not carry over to the next use of the plug-in.
            outcome = Run(plugin, archive, {"inbox/msg.txt"});
            EXPECT_EQ(outcome.extractStatus, 0);
        }
    }
    FreshDestination(Destination());
    // A password is on offer, so the failure expected here cannot be put down to a lack of one.
    FakeEngine().passwords = {"secret"};
    const Outcome outcome = Run(kFallback, Fixtures() / "encrypted.7z", {"inbox/msg.txt"});
    // Either stage may refuse the 7z archive: the open status is used when it is nonzero, the
    // extraction status otherwise.
    EXPECT_NE(outcome.openStatus == 0 ? outcome.extractStatus : outcome.openStatus, 0);
    EXPECT_TRUE(FilesBelow(Destination()).empty());
}

TEST_F(KindsTest, RarNamesLeavingTheDestinationAreRefused) {
    // The second name enters one directory and climbs two, so it ends one level above the
    // destination although it does not begin with dots. The third is absolute.
    for (const char* name : {"../outside.txt", "a/../../outside.txt", "/outside.txt"}) {
        for (const std::string& bytes : {Rar4({{name, "escaped"}}), Rar5({{name, "escaped"}})}) {
            SCOPED_TRACE(name);
            const fs::path archive = Archive("hostile.rar", bytes);
            // With no mask every member is selected, so the hostile name is really tried and
            // cannot be passed over as a member nobody asked for.
            const Outcome outcome = Run("ArqRar40.dll", archive, {});
            // Any failure will do at opening, but once the archive is open the extraction must
            // give the code for a bad name.
            EXPECT_TRUE(outcome.openStatus != 0 || outcome.extractStatus == PLUGIN_ERR_UNSAFE_NAME);
            EXPECT_EQ(WrittenOutsideDestination({"hostile.rar"}), std::vector<std::string>{});
            // The destination is not cleared between rounds, so one stray file would make the
            // later rounds fail as well.
            EXPECT_TRUE(FilesBelow(Destination()).empty());
        }
    }
}

// ---- WinZip AES --------------------------------------------------------------

TEST_F(KindsTest, AesZipMembersDecryptWithTheKeyFromTheCallback) {
    for (const char* plugin : {"ArqZip40.dll", kFallback}) {
        for (const char* archive : {"aes256.zip", "aes128.zip"}) {
            SCOPED_TRACE(std::string(plugin) + " " + archive);
            FreshDestination(Destination());
            // Set after FreshDestination, which resets the fake. The first answer fails and the
            // second works, so both the repeat question and the reuse of a good key are exercised
            // in one run.
            FakeEngine().passwords = {"wrong", "secret"};
            Outcome outcome = Run(plugin, Fixtures() / archive, {"big.txt", "inbox/msg.txt"});
            ASSERT_EQ(outcome.extractStatus, 0);
            EXPECT_EQ(Extracted("big.txt"), Source("big.txt"));
            EXPECT_EQ(Extracted("inbox/msg.txt"), Source("inbox/msg.txt"));
            // Asked twice for the first member; the key that worked opens the second.
            EXPECT_EQ(FakeEngine().keyNames.size(), 2u);
            // One kind is recorded per question, so two entries match the two calls counted above.
            EXPECT_EQ(FakeEngine().keyKinds, (std::vector<int32_t>{ARC_KEY_FILE, ARC_KEY_FILE}));

            FreshDestination(Destination());
            // Four passwords are ready, but only three may be asked for: after "c" fails the
            // plug-in gives up, and "d" stays unused.
            FakeEngine().passwords = {"a", "b", "c", "d"};
            outcome = Run(plugin, Fixtures() / archive, {"big.txt"});
            EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_WRONG_PASSWORD);
            EXPECT_EQ(FakeEngine().keyNames.size(), 3u);
            EXPECT_TRUE(FilesBelow(Destination()).empty());

            FreshDestination(Destination());
            outcome = Run(plugin, Fixtures() / archive, {"big.txt"}, false);
            // Having no password to try must be told apart from having tried wrong ones, which
            // gave a different code in the run before.
            EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_NO_PASSWORD);
            EXPECT_TRUE(FilesBelow(Destination()).empty());
        }
    }
}

// ---- Bombs -------------------------------------------------------------------

// Output is bounded by the archive's size: a member that declares more is
// refused before its file is created (no progress was reported, so nothing
// was written); a stream that declares nothing is stopped when it passes the
// bound, and its file removed.
TEST_F(KindsTest, BombsAreRefusedByTheirRatio) {
    const struct {
        const char* plugin;
        const char* archive;
        const char* member;
        // True where a tar header states the member's size before any data is decoded; false for a
        // bare compressed stream, whose excess shows only while it is being unpacked.
        bool declared;
    } bombs[] = {
        {"ArqTar40.dll", "zeros.tar.bz2", "zeros.bin", true},
        {"ArqBZIP40.dll", "zeros.tar.bz2", "zeros.bin", true},
        {"ArqBZIP40.dll", "zeros.bz2", "zeros", false},
        {kFallback, "zeros.xz", "zeros", false},
    };
    for (const auto& c : bombs) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.archive);
        FreshDestination(Destination());
        const Outcome outcome = Run(c.plugin, Fixtures() / c.archive, {c.member});
        // Opening must succeed even for these archives; the bound is enforced when the member is
        // extracted.
        ASSERT_EQ(outcome.openStatus, 0);
        EXPECT_EQ(outcome.extractStatus, PLUGIN_ERR_CORRUPT);
        EXPECT_TRUE(FilesBelow(Destination()).empty());
        if (c.declared) {
            // Checked only for declared sizes, as a bare stream may have reported progress before
            // it reached the bound.
            EXPECT_EQ(FakeEngine().progressCalls, 0);
        }
    }
}

}  // namespace
}  // namespace plugin_test
