// Removal of temporary directory trees and the wipe of their files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/run_state.h"
#include "archive/remove.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "support/temp_files.h"
#if !defined(_WIN32)
#include "support/pseudo_terminal.h"
#endif

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trawl {
namespace {

namespace fs = std::filesystem;
using platform::fault::Call;

void WriteBytes(const fs::path& path, size_t size, char fill = 'A') {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}


void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

class RemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fault::Reset();
        runState.archive.passwordUsed = 0;
        root_ = dir_.path() / "815";
        fs::create_directory(root_);
    }
    void TearDown() override {
        platform::fault::Reset();
        runState.archive.passwordUsed = 0;
    }
    int Remove() { return RemoveDirTree(root_.string().c_str(), "*.*"); }

    trawl_test::ScratchDir dir_;
    fs::path root_;
};

TEST_F(RemovalTest, AnEmptyDirectoryIsRemoved) {
    EXPECT_EQ(Remove(), 1);
    EXPECT_FALSE(fs::exists(root_));
}

// Read-only files, nested directories emptied depth first, and a directory
// named ".x", which is removed like any other (only "." and ".." are skipped).
TEST_F(RemovalTest, ReadOnlyFilesNestedDirectoriesAndDotNamesAllGo) {
    for (const bool wipe : {false, true}) {
        runState.archive.passwordUsed = wipe ? 1 : 0;
        fs::create_directories(root_);
        WriteBytes(root_ / "member.txt", 10);
        MakeReadOnly(root_ / "member.txt");
        WriteBytes(root_ / "a" / "b" / "c" / "deep.bin", 70000);
        MakeReadOnly(root_ / "a" / "b" / "c" / "deep.bin");
        WriteBytes(root_ / ".x" / "hidden.txt", 5);
        WriteBytes(root_ / ".." "more" / "f", 1);  // a name that merely begins with two dots
        fs::create_directories(root_ / "empty");
        EXPECT_EQ(Remove(), 1) << "wipe " << wipe;
        EXPECT_FALSE(fs::exists(root_)) << "wipe " << wipe;
    }
}

TEST_F(RemovalTest, AFailedDeletionStopsTheRemoval) {
    WriteBytes(root_ / "f1", 1);
    WriteBytes(root_ / "f2", 1);
    WriteBytes(root_ / "f3", 1);
    WriteBytes(root_ / "sub" / "g", 1);
    platform::fault::FailNth(Call::DeletePath, 2);
    EXPECT_EQ(Remove(), 0);
    EXPECT_EQ(platform::fault::CallsMade(Call::DeletePath), 2);  // none tried after the failure
    EXPECT_TRUE(fs::exists(root_ / "sub" / "g"));                // subdirectories not reached
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(RemovalTest, AFailedSubdirectoryRemovalStopsTheRemoval) {
    WriteBytes(root_ / "s1" / "f", 1);
    platform::fault::FailNth(Call::RemoveDir, 1);
    EXPECT_EQ(Remove(), 0);
    EXPECT_TRUE(fs::exists(root_ / "s1"));
    EXPECT_FALSE(fs::exists(root_ / "s1" / "f"));
}

TEST_F(RemovalTest, ShortPathsAreRefused) {
    for (const char* path : {"", "C:", "C:\\", "/", "ab", "abc"}) {
        EXPECT_EQ(RemoveDirTree(path, "*.*"), 0) << path;
    }
    EXPECT_EQ(platform::fault::CallsMade(Call::RemoveDir), 0);
    EXPECT_EQ(platform::fault::CallsMade(Call::DeletePath), 0);
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#if !defined(_WIN32)

// A link planted in the directory is removed as a link: neither the file nor
// the directory it points to is deleted, wiped or changed.
TEST_F(RemovalTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    const fs::path outside = dir_.path() / "outside";
    WriteBytes(outside / "precious.txt", 100, 'P');
    MakeReadOnly(outside / "precious.txt");
    fs::create_symlink(outside / "precious.txt", root_ / "file-link");
    fs::create_directory_symlink(outside, root_ / "dir-link");
    fs::create_directories(root_ / "sub");
    fs::create_directory_symlink(outside, root_ / "sub" / "nested-link");
    runState.archive.passwordUsed = 1;
    EXPECT_EQ(Remove(), 1);
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_EQ(ReadAll(outside / "precious.txt"), std::string(100, 'P'));
    const fs::perms perms = fs::status(outside / "precious.txt").permissions();
    EXPECT_EQ(perms & fs::perms::owner_write, fs::perms::none);  // attributes untouched
}

// A FIFO (or a socket or device) has no data to wipe: it is deleted without
// being opened, which for a FIFO would wait for a reader.
TEST_F(RemovalTest, AFifoIsDeletedWithoutBeingOpened) {
    for (const bool wipe : {false, true}) {
        runState.archive.passwordUsed = wipe ? 1 : 0;
        fs::create_directories(root_ / "sub");
        ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo((root_ / "sub" / "pipe").c_str(), 0600), 0);
        const int outcome = trawl_test::RunInChild([&] {
            return Remove() == 1 && platform::fault::CallsMade(Call::OpenForOverwrite) == 0 ? 0 : 3;
        });
        EXPECT_EQ(outcome, 0) << "wipe " << wipe << (outcome == trawl_test::kHung ? ": hung" : "");
        EXPECT_FALSE(fs::exists(root_)) << "wipe " << wipe;
    }
}

#endif

// A path that the system's own calls take: natively as it is, on Windows in
// the extended-length form, which lifts MAX_PATH.
#if defined(_WIN32)
std::wstring SystemPath(const fs::path& path) { return L"\\\\?\\" + fs::absolute(path).wstring(); }
bool MakeDirectory(const fs::path& path) { return CreateDirectoryW(SystemPath(path).c_str(), nullptr) != 0; }
bool MakeHardLink(const fs::path& linkPath, const fs::path& target) {
    return CreateHardLinkW(SystemPath(linkPath).c_str(), SystemPath(target).c_str(), nullptr) != 0;
}
bool WriteDeepFile(const fs::path& path, const std::string& content) {
    HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    return CloseHandle(file) && ok;
}
bool Exists(const fs::path& path) { return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }
#else
bool MakeDirectory(const fs::path& path) { return mkdir(path.c_str(), 0700) == 0; }
bool MakeHardLink(const fs::path& linkPath, const fs::path& target) {
    return ::link(target.c_str(), linkPath.c_str()) == 0;
}
bool WriteDeepFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}
bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }
#endif

// A member path of 4,000 bytes, more than ten times the removal's path buffer:
// 39 directories of 99 characters and a file of 100, with a hard link to the
// file outside the tree, which shows whether the removal wiped the file's
// data or only deleted its name.
TEST_F(RemovalTest, MemberPathsOfAnyLengthAreRemovedAndWipedWithAPassword) {
    for (const bool password : {false, true}) {
        runState.archive.passwordUsed = password ? 1 : 0;
        fs::create_directories(root_);
        fs::path deep = root_;
        std::string memberPath;
        for (int level = 0; level < 39; ++level) {
            const std::string name(99, static_cast<char>('a' + level % 26));
            deep /= name;
            memberPath += name + "/";
            ASSERT_TRUE(MakeDirectory(deep)) << level;
        }
        const std::string fileName = std::string(96, 'f') + ".txt";
        memberPath += fileName;
        ASSERT_EQ(memberPath.size(), 4000u);
        const std::string secret = "the secret of a deep member\n";
        ASSERT_TRUE(WriteDeepFile(deep / fileName, secret));
        const fs::path outside = dir_.path() / ("outside-" + std::to_string(password));
        ASSERT_TRUE(MakeHardLink(outside, deep / fileName));

        EXPECT_EQ(Remove(), 1) << "password " << password;
        EXPECT_FALSE(Exists(root_)) << "password " << password;
        const std::string left = ReadAll(outside);
        EXPECT_EQ(left.size(), secret.size());
        if (password)
            EXPECT_NE(left, secret) << "the wipe did not reach the deep file";
        else
            EXPECT_EQ(left, secret) << "without a password a file is only deleted";
    }
}

#if defined(_WIN32)
// A file another program holds open without sharing cannot be deleted: the
// removal stops there and what it has not reached stays.
TEST_F(RemovalTest, AFileHeldOpenStopsTheRemoval) {
    WriteBytes(root_ / "held.txt", 10);
    WriteBytes(root_ / "sub" / "later.txt", 10);
    HANDLE held = CreateFileA((root_ / "held.txt").string().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Remove(), 0);
    CloseHandle(held);
    EXPECT_TRUE(fs::exists(root_ / "held.txt"));
    EXPECT_TRUE(fs::exists(root_ / "sub" / "later.txt"));
}
#endif

// 100,000 bytes: three full passes of two writes each (65,536 + 34,464), then
// the first 65,536 bytes once more after a write-through reopening: 7 writes
// over 3 openings.
TEST_F(RemovalTest, WipingWritesThreePassesAndTheFirstChunkAgain) {
    WriteBytes(root_ / "secret.bin", 100000, 'S');
    const std::string path = (root_ / "secret.bin").string();
    EXPECT_EQ(WipeFile(path.c_str(), 1), 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(platform::fault::CallsMade(Call::Write), 7);
    EXPECT_EQ(platform::fault::CallsMade(Call::OpenForOverwrite), 3);

    platform::fault::Reset();
    WriteBytes(root_ / "empty.bin", 0);
    const std::string empty = (root_ / "empty.bin").string();
    EXPECT_EQ(WipeFile(empty.c_str(), 1), 1);
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_EQ(platform::fault::CallsMade(Call::Write), 0);

    EXPECT_EQ(WipeFile((root_ / "missing").string().c_str(), 1), 1);  // never a plain file
    EXPECT_EQ(WipeFile(root_.string().c_str(), 1), 1);                 // a directory: left alone
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(RemovalTest, AWipeThatCannotWriteOrReopenFailsAndKeepsTheFile) {
    for (const Call call : {Call::Write, Call::OpenForOverwrite}) {
        for (int nth = 1; nth <= 3; ++nth) {
            platform::fault::Reset();
            WriteBytes(root_ / "secret.bin", 100000, 'S');
            const std::string path = (root_ / "secret.bin").string();
            platform::fault::FailNth(call, nth);
            EXPECT_EQ(WipeFile(path.c_str(), 1), 0) << nth;
            EXPECT_TRUE(fs::exists(path));
            // Nothing stays open: the file can be deleted (on Windows an open
            // handle without sharing would prevent it).
            EXPECT_TRUE(fs::remove(path)) << nth;
        }
    }
}

// A file of `size` bytes, its blocks reserved up front where the system can
// (so that the wipe's first pass costs no block allocation), holding the
// secret `marker` in its first bytes and in its last `tail` bytes.
bool MakeLargeSecretFile(const fs::path& path, uint64_t size, uint64_t tail, const std::string& marker) {
    {
        std::ofstream(path, std::ios::binary).flush();
    }
#if defined(_WIN32)
    HANDLE file = CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation);  // a hint only
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    if (!sized) return false;
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(size));
    close(fd);
    if (reserved != 0) return false;
#endif
    std::string pattern;
    while (pattern.size() < tail) pattern += marker;
    pattern.resize(static_cast<size_t>(tail));
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.write(marker.data(), static_cast<std::streamsize>(marker.size()));
    out.seekp(static_cast<std::streamoff>(size - tail));
    out.write(pattern.data(), static_cast<std::streamsize>(pattern.size()));
    return static_cast<bool>(out.flush());
}

std::string ReadRange(const fs::path& path, uint64_t offset, size_t length) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string bytes(length, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(length));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// A decrypted member of 4 GiB + 1 MiB: the wipe covers every byte, not the
// size modulo 2^32 (which would be its first MiB only). A hard link kept
// outside sees what the wipe left: the last pass's random words of 0..32767
// in the first bytes, around the 4 GiB mark and through the last MiB.
TEST_F(RemovalTest, WipingCoversFilesBeyondFourGibibytes) {
    constexpr uint64_t kMiB = 1u << 20;
    constexpr uint64_t kSize = (uint64_t{4} << 30) + kMiB;
    const std::string marker = "SECRET-PAST-4-GIB.";
    const fs::path member = root_ / "big-secret.bin";
    const fs::path outside = dir_.path() / "kept-link.bin";
    if (!MakeLargeSecretFile(member, kSize, kMiB, marker)) {
        std::error_code error;
        fs::remove(member, error);
        GTEST_SKIP() << "no room for a file of 4 GiB + 1 MiB here";
    }
    fs::create_hard_link(member, outside);
    ASSERT_EQ(ReadRange(outside, kSize - kMiB, marker.size()), marker);
    runState.archive.passwordUsed = 1;
    EXPECT_EQ(Remove(), 1);
    EXPECT_FALSE(fs::exists(root_));
    EXPECT_EQ(fs::file_size(outside), kSize);
    const uint64_t offsets[] = {0, (uint64_t{4} << 30) - 4096, kSize - kMiB};
    for (const uint64_t offset : offsets) {
        const size_t length = static_cast<size_t>(offset == kSize - kMiB ? kMiB : 8192);
        const std::string bytes = ReadRange(outside, offset, length);
        ASSERT_EQ(bytes.size(), length) << offset;
        EXPECT_EQ(bytes.find("SECR"), std::string::npos) << "left readable at " << offset;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            ASSERT_EQ(bytes[i + 2], '\0') << offset + i;
            ASSERT_EQ(bytes[i + 3], '\0') << offset + i;
        }
    }
    EXPECT_TRUE(fs::remove(outside));
}

TEST(RandomWords, EveryWordHoldsAValueUpTo32767) {
    uint8_t buffer[4096];
    std::memset(buffer, 0xEE, sizeof buffer);
    FillRandomWords(buffer, sizeof buffer);
    int distinct = 0;
    for (size_t i = 0; i < sizeof buffer; i += 4) {
        EXPECT_EQ(buffer[i + 2], 0);
        EXPECT_EQ(buffer[i + 3], 0);
        EXPECT_LT(buffer[i + 1], 0x80);
        if (i > 0 && std::memcmp(buffer + i, buffer + i - 4, 4) != 0) ++distinct;
    }
    EXPECT_GT(distinct, 100);  // a chain of reseeded draws, not one repeated value
}

}  // namespace
}  // namespace trawl
