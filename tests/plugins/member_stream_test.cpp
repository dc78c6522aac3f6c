// The member stream of the real plug-ins on archives the real tools made:
// every member with its stored name and exactly the bytes the tools put in,
// each failure its own member's, nothing written anywhere, and handles that
// share nothing (two threads on one loaded plug-in).
#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <chrono>
#include <thread>

#include "archive_builders.h"
#include "member_stream_driver.h"
#include "plugin_fixture.h"
#include "member_ahead.h"
#include "xz_source.h"

#include <lzma.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plugin_test {
namespace {

// A member expected in an archive: its name and the source file it holds
// ("" for a directory or link, whose bytes are not compared).
struct Expected {
    const char* name;
    const char* source;
    uint32_t kind;
};

struct ArchiveCase {
    const char* plugin;
    const char* archive;
    const char* container;  // of every member
    std::vector<Expected> members;
};

#if TRAWL_PLUGIN_LIBDEFLATE
constexpr bool kDecodedAtOnce = true;
#else
constexpr bool kDecodedAtOnce = false;  // this build decodes every gzip file as it is read
#endif

constexpr uint32_t kFile = TRAWL_MEMBER_FILE, kDir = TRAWL_MEMBER_DIRECTORY, kLink = TRAWL_MEMBER_LINK;

const std::vector<Expected> kZipFiles = {
    {"inbox/msg.txt", "inbox/msg.txt", kFile}, {"docs/report.txt", "docs/report.txt", kFile},
    {"big.txt", "big.txt", kFile}, {"empty.txt", "empty.txt", kFile}};
const std::vector<Expected> kTwoFiles = {{"inbox/msg.txt", "inbox/msg.txt", kFile}, {"big.txt", "big.txt", kFile}};
const std::vector<Expected> kBundle = {
    {"inbox/", "", kDir}, {"inbox/msg.txt", "inbox/msg.txt", kFile}, {"inbox/link", "", kLink},
    {"docs/", "", kDir}, {"docs/report.txt", "docs/report.txt", kFile}, {"big.txt", "big.txt", kFile}};

// Compares the walk with the expected members, by name in any order for
// formats whose order the tool chooses.
void ExpectMembers(const ArchiveCase& c, const StreamedArchive& got) {
    SCOPED_TRACE(std::string(c.plugin) + " " + c.archive);
    ASSERT_EQ(got.openStatus, 0);
    EXPECT_EQ(got.endStatus, TRAWL_STREAM_END);
    std::map<std::string, const StreamedMember*> byName;
    for (const StreamedMember& member : got.members) {
        EXPECT_EQ(member.status, 0) << member.name << ": " << member.message;
        EXPECT_EQ(member.container, c.container) << member.name;
        std::string name = member.name;
        if (member.kind == kDir && !name.empty() && name.back() != '/') name += '/';
        byName[name] = &member;
    }
    EXPECT_EQ(got.members.size(), c.members.size());
    for (const Expected& expected : c.members) {
        auto found = byName.find(expected.name);
        ASSERT_NE(found, byName.end()) << expected.name;
        EXPECT_EQ(found->second->kind, expected.kind) << expected.name;
        if (expected.kind != kFile) continue;
        EXPECT_EQ(found->second->data, Source(expected.source)) << expected.name;
        if (found->second->flags & TRAWL_MEMBER_SIZE_KNOWN) {
            EXPECT_EQ(static_cast<size_t>(found->second->size), found->second->data.size()) << expected.name;
        }
    }
}

TEST(MemberStream, EveryPluginOffersTheTable) {
    for (const char* plugin : {"ArqZip40.dll", "ArqTar40.dll", "ArqGZip40.dll", "ArqBZIP40.dll", "ArqCab40.dll",
                               "ArqLha40.dll", "ArqRar40.dll", "ArqUUX40.dll", "ArqSqx40.dll"}) {
        const TrawlMemberStream* table = StreamTable(plugin);
        ASSERT_NE(table, nullptr) << plugin;
        EXPECT_EQ(table->version, TRAWL_MEMBER_STREAM_VERSION);
        EXPECT_EQ(table->tableSize, sizeof(TrawlMemberStream));
    }
    TrawlGetMemberStreamFn get = nullptr;
    Assign(trawl_host::ResolveExport(LoadPlugin("ArqZip40.dll").library, TRAWL_MEMBER_STREAM_EXPORT), get);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(TRAWL_MEMBER_STREAM_VERSION + 1), nullptr);
}

TEST(MemberStream, MembersAreTheToolsFiles) {
    const std::vector<ArchiveCase> cases = {
        {"ArqZip40.dll", "deflated.zip", "", kZipFiles},
        {"ArqZip40.dll", "stored.zip", "", kZipFiles},
        {"ArqZip40.dll", "streamed.zip", "", kTwoFiles},
        {"ArqZip40.dll", "zip64.zip", "", kTwoFiles},
        {"ArqZip40.dll", "selfextract.exe", "", kZipFiles},
        {"ArqTar40.dll", "bundle.tar.xz", "bundle.tar", kBundle},
        {"ArqTar40.dll", "bundle.tar.zst", "bundle.tar", kBundle},
        {"ArqGZip40.dll", "bundle.tgz", "bundle.tar", kBundle},
        {"ArqGZip40.dll", "msg.txt.gz", "", {{"msg.txt", "inbox/msg.txt", kFile}}},
        {"ArqGZip40.dll", "noname.gz", "", {{"noname", "docs/report.txt", kFile}}},
        {"ArqBZIP40.dll", "big.txt.bz2", "", {{"big.txt", "big.txt", kFile}}},
        {"ArqCab40.dll", "mszip.cab", "",
         {{"inbox/msg.txt", "inbox/msg.txt", kFile}, {"docs/report.txt", "docs/report.txt", kFile},
          {"big.txt", "big.txt", kFile}}},
        {"ArqLha40.dll", "lh5.lzh", "",
         {{"inbox/msg.txt", "inbox/msg.txt", kFile}, {"docs/report.txt", "docs/report.txt", kFile},
          {"big.txt", "big.txt", kFile}}},
        {"ArqUUX40.dll", "mail.uue", "", {{"report.txt", "docs/report.txt", kFile}}},
        {"ArqUUX40.dll", "two.uue", "",
         {{"report.txt", "docs/report.txt", kFile}, {"msg.txt", "inbox/msg.txt", kFile}}},
        // 7-Zip stores the link's target in its place.
        {"ArqSqx40.dll", "bundle.7z", "",
         {{"inbox/", "", kDir}, {"inbox/msg.txt", "inbox/msg.txt", kFile}, {"inbox/link", "inbox/msg.txt", kFile},
          {"docs/", "", kDir},
          {"docs/report.txt", "docs/report.txt", kFile}, {"big.txt", "big.txt", kFile}}},
        {"ArqSqx40.dll", "big.txt.xz", "", {{"big.txt", "big.txt", kFile}}},
        {"ArqSqx40.dll", "big.txt.lz", "", {{"big.txt", "big.txt", kFile}}},
        {"ArqSqx40.dll", "bundle.cpio", "",
         {{"big.txt", "big.txt", kFile}, {"docs/", "", kDir}, {"docs/report.txt", "docs/report.txt", kFile},
          {"inbox/", "", kDir}, {"inbox/link", "", kLink}, {"inbox/msg.txt", "inbox/msg.txt", kFile}}},
        {"ArqSqx40.dll", "bundle.a", "", {{"report.txt", "docs/report.txt", kFile}}},
    };
    for (const ArchiveCase& c : cases) ExpectMembers(c, StreamPath(c.plugin, Fixtures() / c.archive));
}

TEST(MemberStream, NamesAreTheStoredUtf8WhateverTheLocale) {
    // The test runs in the C locale, in which the library's locale-dependent
    // name is null for these names.
    const std::string umlauts = "names/Gr\xc3\xbc\xc3\x9f" "e.txt";
    for (const char* archive : {"names.7z", "names.zip"}) {
        const StreamedArchive got = StreamPath("ArqSqx40.dll", Fixtures() / archive);
        std::map<std::string, std::string> files;
        for (const StreamedMember& member : got.members)
            if (member.kind == kFile) files[member.name] = member.data;
        // (The source file by its UTF-8 name: on Windows a narrow path is ANSI.)
        EXPECT_EQ(files[umlauts], ReadFile(Fixtures() / "src" / fs::u8path(umlauts))) << archive;
        EXPECT_EQ(files["names/Algorithm::Diff.3pm"], Source("names/Algorithm::Diff.3pm")) << archive;
        EXPECT_EQ(files.size(), 2u) << archive;
    }
}

TEST(MemberStream, NoNameIsRefusedAndDuplicatesAreEachTheirOwn) {
    const StreamedArchive hostile = StreamPath("ArqTar40.dll", Fixtures() / "hostile.tar");
    ASSERT_EQ(hostile.members.size(), 2u);
    EXPECT_EQ(hostile.members[0].name, "../escape.txt");
    EXPECT_EQ(hostile.members[0].data, Source("names/Algorithm::Diff.3pm"));
    EXPECT_EQ(hostile.members[1].name, "/abs/C:x");
    EXPECT_EQ(hostile.members[1].data, Source("inbox/msg.txt"));

    const StreamedArchive dup = StreamPath("ArqTar40.dll", Fixtures() / "dup.tar");
    ASSERT_EQ(dup.members.size(), 2u);
    EXPECT_EQ(dup.members[0].name, "same.txt");
    EXPECT_EQ(dup.members[1].name, "same.txt");
    EXPECT_EQ(dup.members[0].data, "the first copy\n");
    EXPECT_EQ(dup.members[1].data, "the second copy\n");
}

TEST(MemberStream, SkippedMembersLeaveTheNextIntact) {
    // 7z is solid: getting past a member means decoding it.
    const StreamedArchive got = StreamPath("ArqSqx40.dll", Fixtures() / "bundle.7z", nullptr, {"inbox/msg.txt", "big.txt"});
    std::map<std::string, std::string> files;
    for (const StreamedMember& member : got.members) files[member.name] = member.data;
    EXPECT_EQ(files["docs/report.txt"], Source("docs/report.txt"));
    EXPECT_EQ(files["inbox/msg.txt"], "");
    EXPECT_EQ(got.endStatus, TRAWL_STREAM_END);
}

TEST(MemberStream, AFailureIsThatMembersOnly) {
    const StreamedArchive damaged = StreamPath("ArqZip40.dll", Fixtures() / "damaged.zip");
    ASSERT_EQ(damaged.members.size(), 3u);
    EXPECT_EQ(damaged.members[0].data, Source("inbox/msg.txt"));
    EXPECT_EQ(damaged.members[1].name, "big.txt");
    EXPECT_NE(damaged.members[1].status, 0);
    EXPECT_STRNE(damaged.members[1].message.c_str(), "");
    EXPECT_EQ(damaged.members[2].data, Source("docs/report.txt"));
    EXPECT_EQ(damaged.members[2].status, 0);

    // A .tgz cut inside its last member: the members before it are whole,
    // the cut one fails, and nothing is searched as if it were complete.
    // The reader cannot go past the cut: the walk ends with the member that
    // reported it.
    const StreamedArchive cut = StreamPath("ArqGZip40.dll", Fixtures() / "cut.tgz");
    ASSERT_EQ(cut.members.size(), 3u);
    EXPECT_EQ(cut.members[0].data, Source("inbox/msg.txt"));
    EXPECT_EQ(cut.members[1].data, Source("docs/report.txt"));
    EXPECT_EQ(cut.members[2].name, "big.txt");
    EXPECT_NE(cut.members[2].status, 0);
    EXPECT_EQ(cut.endStatus, TRAWL_STREAM_END);
}

// `file` read by the plug-in as a stream handed over in awkward pieces (so
// never from another thread), named `name`.
StreamedArchive StreamInPieces(const char* plugin, const std::string& file, const char* name,
                               KeyRing* keys = nullptr, size_t readAtMost = SIZE_MAX) {
    const TrawlMemberStream* table = StreamTable(plugin);
    struct Pieces {
        const std::string* data;
        size_t at;
        KeyRing* keys;
    } pieces{&file, 0, keys};
    auto read = [](void* context, void* buffer, size_t capacity) -> int64_t {
        auto* p = static_cast<Pieces*>(context);
        const size_t n = std::min({capacity, p->data->size() - p->at, size_t{4093}});
        std::memcpy(buffer, p->data->data() + p->at, n);
        p->at += n;
        return static_cast<int64_t>(n);
    };
    auto giveKey = [](void* context, const char* member, uint32_t attempt, char* key, size_t capacity) -> int32_t {
        return GiveKey(static_cast<Pieces*>(context)->keys, member, attempt, key, capacity);
    };
    TrawlStreamCallbacks streaming{&pieces, keys != nullptr ? +giveKey : nullptr, read};
    TrawlStreamHandle* handle = nullptr;
    StreamedArchive got;
    if (table == nullptr) return got;
    got.openStatus = table->OpenStream(name, &streaming, &handle);
    if (got.openStatus == 0) {
        got = ReadWalk(table, handle, {}, readAtMost);
        table->Close(handle);
    }
    return got;
}

// A file that is one decoded stream gave `content` (status 0), or failed
// with `status` (-1: any failure) after bytes that are a start of `content`.
void ExpectStreamMember(const StreamedArchive& got, const std::string& content, int32_t expected) {
    // A failure may be met when the file is opened (its first bytes are decoded to see what it holds).
    const bool member = got.openStatus == 0 && got.members.size() == 1;
    const int32_t status = got.openStatus != 0 ? got.openStatus : member ? got.members[0].status : -2;
    const std::string data = member ? got.members[0].data : "";
    if (expected == 0) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(data.size(), content.size());
        EXPECT_TRUE(data == content) << "not the content";
        return;
    }
    EXPECT_NE(status, 0);
    if (expected > 0) {
        EXPECT_EQ(status, expected);
    }
    EXPECT_LT(data.size(), content.size() + 1);
    EXPECT_EQ(content.compare(0, data.size(), data), 0) << "not the start of the content";
}

// A small gzip file is decoded at once, any other as it is read: either way
// its member is what gunzip writes, and a file that is not one clean member
// (several members, bytes after it, damage, a header CRC) gives what the
// reading decoder gives: the bytes before the failure, then the failure. By
// path and as a stream read in awkward pieces.
TEST(MemberStream, GzipFilesGiveWhatGunzipWrites) {
    trawl_test::ScratchDir scratch;
    std::string text;  // compressed, larger than the reader's first look at a file
    for (uint32_t i = 0; text.size() < (3u << 20); ++i) text += "line " + std::to_string(i * 2654435761u) + "\n";
    const std::string small = "invoice 42\n";
    const std::string big = Gzip(text, "big.txt");
    // After trailing bytes, a length that fits (the file's last four bytes are taken for one).
    const std::string isize = big.substr(big.size() - 4);
    const std::string smallFile = Gzip(small, "a.txt");
    std::string badCrc = big;
    badCrc[badCrc.size() - 6] ^= 0x55;
    std::string badLength = big;
    badLength[badLength.size() - 3] ^= 0x01;
    gz_header checked{};
    checked.hcrc = 1;
    const std::string headerChecked = Deflate(small, MAX_WBITS + 16, &checked, 64);
    std::string badHeaderCrc = headerChecked;
    badHeaderCrc[10] ^= 0x01;  // the header's CRC-16, after its ten fixed bytes
    struct Case {
        const char* what;
        std::string file;
        std::string content;  // all of it, or what the bytes before a failure are the start of
        int32_t status;       // -1: any failure
        bool held;            // decoded at once (by path, where the build can): the member is one block
    } cases[] = {
        {"small", smallFile, small, 0, true},
        {"larger than the first look", big, text, 0, true},
        {"two members", smallFile + big, small + text, 0, false},
        {"bytes after the member", big + std::string(4, '\0') + isize, text, 0, true},
        {"a member's magic after it", smallFile + "\x1f\x8bx" + smallFile.substr(smallFile.size() - 4), small, -1,
         false},
        {"bad CRC", badCrc, text, TRAWL_STREAM_ERR_CRC, false},
        {"bad length", badLength, text, TRAWL_STREAM_ERR_CRC, false},
        {"bad CRC in the first of two members", badCrc + smallFile, text, TRAWL_STREAM_ERR_CRC, false},
        {"bad CRC in the second of two members", smallFile + badCrc, small + text, TRAWL_STREAM_ERR_CRC, false},
        {"cut", big.substr(0, big.size() / 2), text, -1, false},
        {"a header CRC", headerChecked, small, 0, false},
        {"a header CRC that differs", badHeaderCrc, small, -1, false},
    };
    ASSERT_NE(StreamTable("ArqGZip40.dll"), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = scratch.path() / "file.gz";
        WriteFile(path, c.file);
        const StreamedArchive byStream = StreamInPieces("ArqGZip40.dll", c.file, "file.gz");
        const StreamedArchive byPath = StreamPath("ArqGZip40.dll", path);
        if (c.held && kDecodedAtOnce) {
            ASSERT_EQ(byPath.members.size(), 1u);
            EXPECT_NE(byPath.members[0].flags & TRAWL_MEMBER_ONE_BLOCK, 0u);
        } else if (byPath.members.size() == 1) {
            EXPECT_EQ(byPath.members[0].flags & TRAWL_MEMBER_ONE_BLOCK, 0u);
        }
        for (const StreamedArchive& got : {byPath, byStream}) ExpectStreamMember(got, c.content, c.status);
    }
}

// `data` as an xz file with `check`, a block ended after every `blockSize`
// bytes (0: one block, as xz writes).
std::string Xz(const std::string& data, lzma_check check, size_t blockSize = 0) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, 1, check) != LZMA_OK) return "";
    std::string out;
    uint8_t buffer[1 << 16];
    size_t at = 0;
    for (;;) {
        const size_t piece = blockSize == 0 ? data.size() - at : std::min(blockSize, data.size() - at);
        stream.next_in = reinterpret_cast<const uint8_t*>(data.data()) + at;
        stream.avail_in = piece;
        at += piece;
        const lzma_action action = at == data.size() ? LZMA_FINISH : LZMA_FULL_FLUSH;
        lzma_ret result = LZMA_OK;
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            result = lzma_code(&stream, action);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (result == LZMA_OK && (stream.avail_in > 0 || stream.avail_out == 0));
        if (action == LZMA_FINISH) break;
    }
    lzma_end(&stream);
    return out;
}

// What liblzma's own stream decoder makes of `file`, as the library's xz
// filter sets it up: the bytes it gives, and whether it ends cleanly.
struct XzDecoded {
    std::string bytes;
    bool clean;
};
XzDecoded XzReference(const std::string& file) {
    lzma_stream stream = LZMA_STREAM_INIT;
    XzDecoded decoded{"", false};
    if (lzma_stream_decoder(&stream, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return decoded;
    stream.next_in = reinterpret_cast<const uint8_t*>(file.data());
    stream.avail_in = file.size();
    uint8_t buffer[1 << 16];
    lzma_ret result = LZMA_OK;
    while (result == LZMA_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = lzma_code(&stream, LZMA_FINISH);
        decoded.bytes.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    }
    lzma_end(&stream);
    decoded.clean = result == LZMA_STREAM_END;
    return decoded;
}

// The offset of the last block's stored check in a one-stream xz file: just
// before the index, whose size the footer gives.
size_t LastCheckOffset(const std::string& file, lzma_check check) {
    lzma_stream_flags footer{};
    EXPECT_EQ(lzma_stream_footer_decode(&footer, reinterpret_cast<const uint8_t*>(file.data()) + file.size() - 12),
              LZMA_OK);
    return file.size() - 12 - static_cast<size_t>(footer.backward_size) - lzma_check_size(check);
}

// An xz file is decoded as it is read, a large one on a thread of its own
// when the plug-in reads the file itself (by path), on the caller's thread
// when it is the caller's stream: either way its member is what xz writes,
// checked as liblzma's stream decoder checks it, and a damaged or cut file
// gives (a start of) the bytes that decoder gives, then the failure.
TEST(MemberStream, XzFilesGiveWhatXzWrites) {
    trawl_test::ScratchDir scratch;
    std::string text;  // 1.5 MiB, some 450 KiB compressed: decoded ahead
    for (uint32_t i = 0; text.size() < (3u << 19); ++i) text += "line " + std::to_string(i * 2654435761u) + "\n";
    const std::string small = "invoice 42\n";
    const std::string big = Xz(text, LZMA_CHECK_CRC64);
    ASSERT_GE(big.size(), trawl_plugin::kXzAheadMinimum);
    const std::string big32 = Xz(text, LZMA_CHECK_CRC32);
    const auto damaged = [](std::string file, size_t at) {
        file[at] ^= 0x20;
        return file;
    };
    const int32_t kCorrupt = TRAWL_STREAM_ERR_CORRUPT;
    struct Case {
        const char* what;
        std::string file;
        std::string content;  // all of it (with status 0)
        int32_t status;       // -1: any failure
    } cases[] = {
        {"small", Xz(small, LZMA_CHECK_CRC64), small, 0},
        {"large", big, text, 0},
        {"CRC-32", big32, text, 0},
        {"SHA-256", Xz(text, LZMA_CHECK_SHA256), text, 0},
        {"no check", Xz(text, LZMA_CHECK_NONE), text, 0},
        // Blocks that end inside the decoder's chunks and at their edges.
        {"many blocks", Xz(text, LZMA_CHECK_CRC64, 100000), text, 0},
        {"blocks of a chunk each", Xz(text, LZMA_CHECK_CRC32, 128u << 10), text, 0},
        {"two streams and padding", Xz(small, LZMA_CHECK_CRC32) + std::string(8, '\0') + big, small + text, 0},
        {"padding after", big + std::string(4, '\0'), text, 0},
        {"padding not in fours", big + std::string(3, '\0'), text, kCorrupt},
        {"bytes after the stream", big + "junk", text, kCorrupt},
        {"a CRC-64 that differs", damaged(big, LastCheckOffset(big, LZMA_CHECK_CRC64)), text, kCorrupt},
        {"a CRC-32 that differs", damaged(big32, LastCheckOffset(big32, LZMA_CHECK_CRC32)), text, kCorrupt},
        {"a damaged index", damaged(big, big.size() - 14), text, kCorrupt},
        {"damaged data", damaged(big, big.size() / 2), text, -1},
        {"cut", big.substr(0, big.size() / 2), text, -1},
        {"cut in the footer", big.substr(0, big.size() - 5), text, -1},
    };
    for (const char* plugin : {"ArqSqx40.dll", "ArqTar40.dll"}) ASSERT_NE(StreamTable(plugin), nullptr) << plugin;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = scratch.path() / "file.txt.xz";
        WriteFile(path, c.file);
        const XzDecoded reference = XzReference(c.file);
        EXPECT_EQ(reference.clean, c.status == 0);
        if (c.status == 0) {
            EXPECT_TRUE(reference.bytes == c.content);
        }
        ExpectStreamMember(StreamPath("ArqSqx40.dll", path), reference.bytes, c.status);
        ExpectStreamMember(StreamInPieces("ArqSqx40.dll", c.file, "file.txt.xz"), reference.bytes, c.status);
    }
    // A tar inside, decoded ahead: its members are read from the decoded
    // chunks, across their edges.
    const fs::path tar = scratch.path() / "bundle.tar.xz";
    WriteFile(tar, Xz(TarEntry("big.txt", text) + TarEntry("a.txt", small) + TarEnd(), LZMA_CHECK_CRC64));
    const StreamedArchive bundle = StreamPath("ArqTar40.dll", tar);
    ASSERT_EQ(bundle.members.size(), 2u);
    EXPECT_EQ(bundle.members[0].status, 0);
    EXPECT_TRUE(bundle.members[0].data == text);
    EXPECT_EQ(bundle.members[1].data, small);
}

TEST(MemberStream, PasswordsComeFromTheCallerOncePerArchive) {
    struct KeyCase {
        const char* archive;
        std::vector<std::string> keys;
        std::vector<int32_t> statuses;      // of the members, in archive order
        std::vector<uint32_t> attempts;     // of the password calls, in order
    };
    const int32_t kNone = PLUGIN_ERR_NO_PASSWORD, kWrong = PLUGIN_ERR_WRONG_PASSWORD;
    const KeyCase cases[] = {
        // One question for the archive: the key that worked is tried first.
        {"encrypted.zip", {"secret"}, {0, 0}, {0}},
        {"aes256.zip", {"secret"}, {0, 0}, {0}},
        {"streamed_encrypted.zip", {"secret"}, {0, 0}, {0}},
        {"encrypted.zip", {}, {kNone, kNone}, {0, 0}},
        // Three tries for a member; the next member is asked afresh.
        {"aes128.zip", {"wrong", "also wrong", "still wrong"}, {kWrong, kNone}, {0, 1, 2, 0}},
        {"aes128.zip", {"wrong", "secret"}, {0, 0}, {0, 1}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with " + std::to_string(c.keys.size()) + " keys");
        KeyRing ring{c.keys, {}};
        const StreamedArchive got = StreamPath("ArqZip40.dll", Fixtures() / c.archive, &ring);
        ASSERT_EQ(got.members.size(), c.statuses.size());
        for (size_t i = 0; i < got.members.size(); ++i) {
            const StreamedMember& member = got.members[i];
            EXPECT_TRUE(member.flags & TRAWL_MEMBER_ENCRYPTED) << member.name;
            EXPECT_EQ(member.status, c.statuses[i]) << member.name;
            if (c.statuses[i] == 0) {
                EXPECT_EQ(member.data, Source(member.name)) << member.name;
            }
        }
        std::vector<uint32_t> attempts;
        for (const auto& question : ring.asked) attempts.push_back(question.second);
        EXPECT_EQ(attempts, c.attempts);
        if (!ring.asked.empty()) {
            EXPECT_EQ(ring.asked[0].first, got.members[0].name);
        }
    }
}

// The OS's descriptor of `fd`, as OpenDescriptor takes it.
intptr_t DescriptorOf(int fd) {
#if defined(_WIN32)
    return _get_osfhandle(fd);
#else
    return fd;
#endif
}

// The archive at `path` read through a descriptor of the caller's (so
// never from another thread).
StreamedArchive WalkDescriptor(const char* plugin, const fs::path& path, KeyRing* keys, size_t readAtMost) {
    const TrawlMemberStream* table = StreamTable(plugin);
    StreamedArchive got;
    const int fd = open(path.string().c_str(), O_RDONLY);
    if (table == nullptr || fd < 0) return got;
    TrawlStreamCallbacks callbacks{keys, keys != nullptr ? GiveKey : nullptr, nullptr};
    TrawlStreamHandle* handle = nullptr;
    got.openStatus = table->OpenDescriptor(DescriptorOf(fd), path.filename().string().c_str(), &callbacks, &handle);
    if (got.openStatus == 0) {
        got = ReadWalk(table, handle, {}, readAtMost);
        table->Close(handle);
    }
    close(fd);
    return got;
}

// A large 7z member is read ahead on a thread of its own when the plug-in
// opens the file itself, and on the caller's thread alone when it reads the
// caller's descriptor: either way the walk is the same (names, bytes,
// every member's status and words, how it ends), whether the caller reads a
// member to its end or goes on before it (the reading thread may then have
// met damage the caller never asked for), and with damage anywhere. An
// encrypted member is never read ahead (the library reads no encrypted 7z
// and asks no key for one): the same walk too, and any key question on the
// caller's thread.
TEST(MemberStream, ReadAheadGivesWhatReadingInlineGives) {
    trawl_test::ScratchDir scratch;
    const std::string large = ReadFile(Fixtures() / "large.7z");
    ASSERT_GE(Source("large.txt").size(), static_cast<size_t>(trawl_plugin::kMemberAheadMinimum));
    const auto damaged = [&](size_t at) {
        std::string file = large;
        file[at] ^= 0x55;
        return file;
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"plain", large, {}},
        {"encrypted", ReadFile(Fixtures() / "large_encrypted.7z"), {"secret"}},
        {"encrypted, no key", ReadFile(Fixtures() / "large_encrypted.7z"), {}},
        {"damaged early", damaged(32 + 3000), {}},
        {"damaged within the first MiB", damaged(32 + 60000), {}},
        {"damaged late", damaged(large.size() * 3 / 4), {}},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Case& c : cases) {
        for (const size_t readAtMost : {SIZE_MAX, size_t{100000}}) {
            SCOPED_TRACE(std::string(c.name) + (readAtMost == SIZE_MAX ? ", read whole" : ", left early"));
            const fs::path path = scratch.path() / "large.7z";
            WriteFile(path, c.file);
            KeyRing aheadKeys{c.keys, {}, {}};
            KeyRing inlineKeys{c.keys, {}, {}};
            const StreamedArchive ahead = StreamPath("ArqSqx40.dll", path, &aheadKeys, {}, readAtMost);
            const StreamedArchive here = WalkDescriptor("ArqSqx40.dll", path, &inlineKeys, readAtMost);
            EXPECT_EQ(ahead.openStatus, here.openStatus);
            EXPECT_EQ(ahead.endStatus, here.endStatus);
            ASSERT_EQ(ahead.members.size(), here.members.size());
            for (size_t i = 0; i < here.members.size(); ++i) {
                EXPECT_EQ(ahead.members[i].name, here.members[i].name);
                EXPECT_EQ(ahead.members[i].status, here.members[i].status) << here.members[i].name;
                EXPECT_EQ(ahead.members[i].message, here.members[i].message) << here.members[i].name;
                EXPECT_TRUE(ahead.members[i].data == here.members[i].data) << here.members[i].name;
            }
            EXPECT_EQ(aheadKeys.asked, inlineKeys.asked);
            for (const std::thread::id asked : aheadKeys.askedOn) EXPECT_EQ(asked, caller);
        }
    }
    // The caller goes on after the first block of a member damaged some
    // 700 KB in, once the reading thread has had the time to meet the
    // damage: the next entry's read says what the library's skip over the
    // damage says.
    const fs::path cut = scratch.path() / "damaged.7z";
    WriteFile(cut, damaged(32 + 60000));
    const auto leaveEarly = [](const TrawlMemberStream* table, TrawlStreamHandle* handle) {
        std::vector<std::pair<int32_t, std::string>> nexts;  // every NextMember's status and words, and Message's
        for (int guard = 0; guard < 10; ++guard) {
            TrawlMemberEntry entry{};
            const int32_t status = table->NextMember(handle, &entry);
            nexts.emplace_back(status, status != 0 ? table->Message(handle) : entry.name);
            const bool again = status != 0 && nexts.size() > 1 && status == nexts[nexts.size() - 2].first;
            if (status == TRAWL_STREAM_END || again) break;
            const void* data = nullptr;
            size_t size = 0;
            if (status == 0 && std::string(entry.name) == "large.txt") {
                EXPECT_EQ(table->ReadBlock(handle, &data, &size), 0);
                EXPECT_GT(size, 0u);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                nexts.emplace_back(0, table->Message(handle));  // no failure reached the caller yet
            }
        }
        return nexts;
    };
    const TrawlMemberStream* table = StreamTable("ArqSqx40.dll");
    ASSERT_NE(table, nullptr);
    TrawlStreamCallbacks none{nullptr, nullptr, nullptr};
    TrawlStreamHandle* handle = nullptr;
    ASSERT_EQ(table->OpenPath(cut.string().c_str(), &none, &handle), 0);
    const auto ahead = leaveEarly(table, handle);
    table->Close(handle);
    const int fd = open(cut.string().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(table->OpenDescriptor(DescriptorOf(fd), "damaged.7z", &none, &handle), 0);
    const auto here = leaveEarly(table, handle);
    table->Close(handle);
    close(fd);
    EXPECT_EQ(ahead, here);
    ASSERT_GE(here.size(), 4u);
    EXPECT_EQ(here[1].second, "large.txt");
    EXPECT_EQ(here[2].second, "");
    EXPECT_EQ(here[3].first, TRAWL_STREAM_ERR_CORRUPT);

    // The intact archive is what 7-Zip put in.
    const StreamedArchive got = StreamPath("ArqSqx40.dll", Fixtures() / "large.7z");
    std::map<std::string, std::string> files;
    for (const StreamedMember& member : got.members) {
        EXPECT_EQ(member.status, 0) << member.name << ": " << member.message;
        files[member.name] = member.data;
    }
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["large.txt"] == Source("large.txt"));
    EXPECT_EQ(files["inbox/msg.txt"], Source("inbox/msg.txt"));
}

TEST(MemberStream, DescriptorAndStreamGiveWhatThePathGives) {
    const TrawlMemberStream* table = StreamTable("ArqGZip40.dll");
    ASSERT_NE(table, nullptr);
    const fs::path archive = Fixtures() / "bundle.tgz";
    const StreamedArchive byPath = StreamPath("ArqGZip40.dll", archive);
    ASSERT_EQ(byPath.members.size(), kBundle.size());

    const int fd = open(archive.string().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    TrawlStreamCallbacks none{nullptr, nullptr, nullptr};
    TrawlStreamHandle* handle = nullptr;
    ASSERT_EQ(table->OpenDescriptor(DescriptorOf(fd), "bundle.tgz", &none, &handle), 0);
    const StreamedArchive byDescriptor = ReadWalk(table, handle);
    table->Close(handle);
    close(fd);

    // The stream is read in pieces of an awkward size, to cross every boundary.
    struct Pieces {
        std::string data;
        size_t at = 0;
    } pieces{ReadFile(archive)};
    auto read = [](void* context, void* buffer, size_t capacity) -> int64_t {
        auto* p = static_cast<Pieces*>(context);
        const size_t n = std::min({capacity, p->data.size() - p->at, size_t{4093}});
        std::memcpy(buffer, p->data.data() + p->at, n);
        p->at += n;
        return static_cast<int64_t>(n);
    };
    TrawlStreamCallbacks streaming{&pieces, nullptr, read};
    ASSERT_EQ(table->OpenStream("bundle.tgz", &streaming, &handle), 0);
    const StreamedArchive byStream = ReadWalk(table, handle);
    table->Close(handle);

    for (const StreamedArchive* other : {&byDescriptor, &byStream}) {
        ASSERT_EQ(other->members.size(), byPath.members.size());
        for (size_t i = 0; i < byPath.members.size(); ++i) {
            EXPECT_EQ(other->members[i].name, byPath.members[i].name);
            EXPECT_EQ(other->members[i].container, "bundle.tar");
            EXPECT_EQ(other->members[i].data, byPath.members[i].data);
        }
    }
}

TEST(MemberStream, NotAnArchiveIsSaidSo) {
    TrawlStreamHandle* handle = nullptr;
    const TrawlMemberStream* table = StreamTable("ArqSqx40.dll");
    ASSERT_NE(table, nullptr);
    TrawlStreamCallbacks none{nullptr, nullptr, nullptr};
    EXPECT_EQ(table->OpenPath((Fixtures() / "src" / "big.txt").string().c_str(), &none, &handle),
              PLUGIN_ERR_NOT_ARCHIVE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(table->OpenPath((Fixtures() / "no such file").string().c_str(), &none, &handle), PLUGIN_ERR_OPEN);
    EXPECT_EQ(table->OpenStream("x", &none, &handle), PLUGIN_ERR_BAD_ARGUMENT);
}

// Two threads on one loaded plug-in, each with its own archives, at once:
// each sees exactly what it sees alone (the ThreadSanitizer build runs this
// too, and finds any state the handles share).
TEST(MemberStream, TwoThreadsShareNothing) {
    const char* const archives[2][3] = {{"deflated.zip", "bundle.7z", "encrypted.zip"},
                                        {"bundle.tar.xz", "aes256.zip", "names.zip"}};
    StreamedArchive alone[2][3];
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 3; ++i) {
            KeyRing ring{{"secret"}, {}};
            alone[t][i] = StreamPath("ArqSqx40.dll", Fixtures() / archives[t][i], &ring);
        }
    bool same[2] = {true, true};
    auto run = [&](int t) {
        for (int round = 0; round < 4; ++round)
            for (int i = 0; i < 3; ++i) {
                KeyRing ring{{"secret"}, {}};
                const StreamedArchive got = StreamPath("ArqSqx40.dll", Fixtures() / archives[t][i], &ring);
                bool equal = got.members.size() == alone[t][i].members.size();
                for (size_t m = 0; equal && m < got.members.size(); ++m)
                    equal = got.members[m].name == alone[t][i].members[m].name &&
                            got.members[m].data == alone[t][i].members[m].data &&
                            got.members[m].status == alone[t][i].members[m].status;
                same[t] = same[t] && equal;
            }
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(alone[t][i].members.empty()) << archives[t][i];
}

}  // namespace
}  // namespace plugin_test
