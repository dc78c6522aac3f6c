// The tree walk's view of the operating system: directories listed and
// their files opened for reading, by UTF-8 paths on every platform (Win32
// converts them to UTF-16 and opens the extended-length form); errors come
// back as the system's words. posix/tree.cpp and win32/tree.cpp implement it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include "platform/heap.h"
#include "platform/platform.h"

namespace trawl::platform::tree {

constexpr char kSeparator = kPathSeparator;

enum class Kind { Missing, File, Directory, Link, Fifo, Other };  // Other: a socket or a device

// What identifies a directory, for loop detection: device and inode, or on
// Windows the volume serial number and the file index.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
    bool operator<(const Identity& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

struct Status {
    Kind kind = Kind::Missing;
    uint64_t size = 0;
    Identity identity;
    bool hiddenAttribute = false;  // Windows' hidden attribute
};

// Looks `path` up, following a final link when `follow` is set. False with
// the system's words in *error (a missing path is Kind::Missing and true).
bool StatPath(const String& path, bool follow, Status* status, String* error);

struct DirectoryEntry {
    String name;
    Kind kind = Kind::Missing;  // as the listing tells it; a link is Kind::Link
    bool hiddenAttribute = false;
};

// One directory, open for listing and for opening its files by name.
class Directory {
public:
    Directory() = default;
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    bool Open(const String& path, String* error);
    // Opens the directory `relative` (components joined by kSeparator) below
    // the open directory `ancestor`, which `path` names in full: POSIX looks
    // up only the components below the ancestor (openat), Win32 the path.
    bool OpenBelow(const Directory& ancestor, const String& relative, const String& path, String* error);
    // The next entry but "." and ".."; false at the end (or on a read error,
    // in *error, which is then non-empty).
    bool Next(DirectoryEntry* entry, String* error);
    bool GetIdentity(Identity* identity) const;
    // The kind of entry `name` (following a link when `follow`), for listings
    // that do not tell it or for a link to resolve.
    Kind KindOf(const String& name, bool follow, Identity* identity) const;
    intptr_t Native() const { return handle_; }
    const String& Path() const { return path_; }

private:
#if !defined(_WIN32)
    // Opens `name` relative to the directory descriptor `base` (or AT_FDCWD).
    bool OpenAt(int base, const String& name, const String& path, String* error);
#endif
    intptr_t handle_ = -1;
    void* state_ = nullptr;
    String path_;
};

// A file opened for reading.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path`, or `name` in the open `directory` (cheaper: no lookup of
    // the whole path; `path` names it in errors). A FIFO is opened as it is
    // and waits for its writer, as grep's does: the walk never opens one.
    bool Open(const String& path, String* error);
    // A file the walk listed as a regular file: opened without waiting, should
    // it have become a FIFO since.
    bool OpenListed(const Directory* directory, const String& name, const String& path, String* error);
    bool GetStatus(Status* status, String* error) const;
    // Reads up to `size` bytes at `offset` (fewer only at the end of the
    // file); -1 on an error, in *error.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size, String* error) const;
    // One read at `offset`: for a regular file, fewer bytes than asked for
    // mean its end (the system returns short reads of regular files only
    // there), which spares a read that would return nothing.
    int64_t ReadOnceAt(uint64_t offset, void* buffer, size_t size, String* error) const;
    // Reads the next bytes of a stream (a pipe): 0 at its end, -1 on an error.
    int64_t ReadNext(void* buffer, size_t size, String* error) const;
    // A path the caller named, whatever it is: a FIFO is opened without
    // waiting for its writer (ReadStream waits instead, where a stop is seen).
    bool OpenNamed(const String& path, String* error);
    // Reads the next bytes of a stream: 0 at its end, -1 on an error or once
    // `stop` is set (POSIX waits for data in slices of kStreamWaitMs, looking
    // at `stop` between them; Win32 waits in one read, which
    // WakeStreamReaders cancels).
    int64_t ReadStream(void* buffer, size_t size, const std::atomic<bool>& stop, String* error) const;
    // The descriptor (POSIX) or HANDLE (Windows), for the engine's searches.
    intptr_t Native() const { return handle_; }

private:
    intptr_t handle_ = -1;
    bool owned_ = false;
};

// How long a stream's reader waits before it looks at a stop again: a stop
// (a signal) then ends the walk within a twentieth of a second.
constexpr int kStreamWaitMs = 50;

// Called once `stop` is set: every thread waiting in ReadStream with this
// `stop` returns. Win32 cancels the read each one waits in
// (CancelSynchronousIo, looked up at run time), and tries again for a thread
// that is about to enter its read or has just left it, for at most
// kStreamWakeLimitMs; a Windows without the call leaves the reads to end by
// themselves. POSIX has nothing to do, as its reads look at `stop` every
// kStreamWaitMs, and stays async-signal-safe; Win32 takes a lock, which is
// safe there, where a console's Ctrl-C handler and the C runtime's SIGINT
// handler run on a thread of their own.
void WakeStreamReaders(const std::atomic<bool>& stop);
constexpr int kStreamWakeLimitMs = 1000;

// Called first on every worker thread of a walk: the thread blocks SIGINT,
// SIGTERM, SIGHUP and SIGQUIT (POSIX), so that they reach the thread that
// started the walk; with `privateDescriptors` on Linux it gets a descriptor
// table of its own (unshare(CLONE_FILES)), so that the workers' opens and
// closes no longer wait for one another on the process's table lock, which
// otherwise takes half of a parallel search of many small files. Such a
// worker only uses the descriptors it opens itself (a file handed to another
// worker goes by its path); the standard streams are in every table.
void PrepareWalkWorker(bool privateDescriptors);

String CurrentDirectory();

}  // namespace trawl::platform::tree
