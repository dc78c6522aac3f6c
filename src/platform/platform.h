// The engine's only view of the operating system. No OS type crosses this
// header; win32/ and posix/ implement it. Every function returns 1/0 (or a
// pointer / count) and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl::platform {

// A directory entry in the 320-byte WIN32_FIND_DATAA layout, which is what a
// MatchProc receives. Only nFileSizeLow (and the attributes) mean anything to
// the engine; POSIX fills the same fields from stat().
struct FileEntry {
    uint32_t dwFileAttributes;
    uint32_t ftCreationTime[2];
    uint32_t ftLastAccessTime[2];
    uint32_t ftLastWriteTime[2];
    uint32_t nFileSizeHigh;
    uint32_t nFileSizeLow;
    uint32_t dwReserved0;
    uint32_t dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
    uint8_t padding[2];
};
static_assert(sizeof(FileEntry) == 320, "WIN32_FIND_DATAA is 320 bytes");
static_assert(offsetof(FileEntry, nFileSizeLow) == 32, "nFileSizeLow at 32");
static_assert(offsetof(FileEntry, cFileName) == 44, "cFileName at 44");

constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

// ---- Memory: the engine's own heap ------------------------------------------
void* AllocateZeroed(size_t size);  // null on failure
void Release(void* block);          // null is ignored
// Grows or shrinks `block` to `size` bytes, keeping its contents and moving it
// only when it must (large blocks are remapped, not copied); bytes beyond the
// old size are undefined. A null `block` is allocated. Null on failure, with
// `block` left as it was.
void* Reallocate(void* block, size_t size);

// ---- Threads: a pool's helpers, a walk's workers ----------------------------
// A thread the OS refuses (no memory, a limit on threads) is no error: the
// caller does the work on the threads it has. Never throws.
struct Thread {
    intptr_t handle;  // the OS thread, while `running`
    bool running;
};
// Runs `run(context)` on a new thread; false, with nothing started, when the
// OS refuses one.
bool StartThread(Thread* thread, void (*run)(void* context), void* context);
// Waits for a started thread to return; a thread not running is ignored.
void JoinThread(Thread* thread);

// ---- Searched file ----------------------------------------------------------
// Looks up the directory entry of `path` (FindFirstFileA + FindClose).
int FindFileEntry(const char* path, FileEntry* entry);

// Why a window that was read ends before the file's size at opening did.
enum class ReadShortfall : int { None, FileShrank, ReadFailed };

// A searched file, read through a window that moves along it: any length on
// any platform, with memory that stays bounded. Win32 maps views of the file
// (CreateFileA with the random-access hint, CreateFileMappingA, MapViewOfFile
// at the window's offset); POSIX reads small files into a buffer and maps
// larger ones a window at a time while a guarded scan runs (reading them
// otherwise).
struct SearchFile {
    intptr_t file;         // OS handles, opaque here
    intptr_t mapping;      // Win32: the file mapping; POSIX: the mapped window's size, 0 when read
    uint64_t size;         // the file's length when it was opened
    size_t windowSize;     // bytes a window shows when the file has them
    const uint8_t* view;   // the window: file bytes [viewOffset, viewOffset + viewSize)
    uint64_t viewOffset;
    size_t viewSize;
    int viewMapped;        // 1: the window is a mapped view, unmapped when it moves; 0: it lies in `buffer`
    uint8_t* buffer;       // the read buffer (`capacity` bytes): POSIX always, Win32 for files read whole
    size_t capacity;
    int borrowed;          // 1: the handle is the caller's, and closing leaves it open
    uint64_t mappedBytes;   // POSIX: bytes of the windows mapped so far,
    uint64_t mappingNanos;  // and the time their pages took to map
    ReadShortfall shortfall;  // why a read window holds less than the file's size promised
    int64_t ownerThread;      // POSIX: the thread whose descriptor table holds `file`
    SearchFile* original;     // a twin's file (ShareSearchFile), whose mapping cost the twins add up; else null
    const uint8_t* wholeView;  // POSIX, 64-bit: the whole file mapped once for its twins (ShareViews), or null
};

// Why a file could not be opened for searching.
enum class OpenProblem { None, NotFound, NotRegular, Denied, Other };
struct OpenFailure {
    OpenProblem problem;
    char reason[160];  // the system's words for it
};

// For the search API: `path` is UTF-8 (Win32 opens it with the wide-character
// functions); files up to kReadWholeLimit bytes are read into the buffer in
// one piece, not mapped. A 0-byte regular file opens (size 0). On failure
// *failure says why.
// Measured under Wine with bench/small_files.cpp (200 files, best of 3): read
// whole / mapped 312 / 813 us a file at 4 KiB, 427 / 769 at 64 KiB, 565 / 985
// at 1 MiB, and mapping as fast or faster from 4 MiB on (1598 us mapped).
constexpr uint64_t kReadWholeLimit = 1 << 20;
int OpenSearchFileUtf8(const char* path, SearchFile* file, OpenFailure* failure);
// 1 when `path` (UTF-8) names a regular file that opens for reading (opened
// and closed again, nothing read, a FIFO never waited for); 0 with *failure
// saying why otherwise.
int ProbeRegularFileUtf8(const char* path, OpenFailure* failure);
// The same for a file the caller has open (a descriptor, or a HANDLE on
// Win32), searched from its start; closing leaves it open.
int AdoptSearchFile(intptr_t descriptor, SearchFile* file, OpenFailure* failure);

// FindFileEntry, and where one lookup of the path can serve both (POSIX),
// the file opened for searching as OpenSearchFile would: *file is then open,
// or closed (all zero) when the path names no regular file of at least one
// byte or it could not be opened, and the search opens it itself. 0 (file
// closed) when the path has no entry.
int FindAndOpenFile(const char* path, FileEntry* entry, SearchFile* file);

// Opens `path` for searching: a regular file of at least one byte. 0 for a
// missing or unopenable file, a directory, any other kind of file or any
// failure, with nothing left open.
int OpenSearchFile(const char* path, SearchFile* file);
// Shows the file from `offset` on: viewOffset <= offset, and at least
// `minimum` bytes from `offset` unless the file ends before (it may have
// shrunk since it was opened); windowSize bytes when the file has them. A
// window that cannot be had is tried smaller before giving up. 0 when not
// even the byte at `offset` could be read.
int ShowSearchFile(SearchFile* file, uint64_t offset, size_t minimum);
void CloseSearchFile(SearchFile* file);  // releases the window, closes the file

// A second window onto the open `file`, for the calling thread: the same
// file and size, a window and buffer of its own; closing it leaves `file`
// open. Windows then move independently (POSIX reads with pread, Win32 maps
// views of its own mapping handle). A thread with a descriptor table of its
// own (a host's workers may unshare theirs) cannot use the descriptor, so
// POSIX opens the file anew for any thread but the one that opened it,
// through the opener's descriptor. 0 when it cannot be had.
int ShareSearchFile(SearchFile& file, SearchFile* twin);
// Maps the whole of `file` once, where the address space has room (64-bit
// POSIX), for the twins made from then on: their windows are then pages of
// that one mapping, populated and released with a page-table call each
// instead of a mapping each. The mapping of a window takes the lock of the
// process's address space for writing, which every other thread's page
// faults then wait for: on 15 threads mapping windows of their own spent
// more time waiting than scanning. A no-op elsewhere; released by
// CloseSearchFile. Before any twin is made, on the thread that opened it.
void ShareViews(SearchFile& file);
// Makes `file` read from now on where it would be mapped (POSIX: a file
// longer than the mapped window; Win32 maps every file it does not read
// whole, and this does nothing there). Mapping copies nothing, but each
// window mapped and unmapped takes the lock of the process's address space
// for writing and interrupts every core running one of its threads, costs
// that grow with the threads a host searches on.
void ReadRatherThanMap(SearchFile* file);
// Asks the system to start reading file bytes [offset, offset + length) into
// the cache now, so that a window shown there later does not wait for the
// device; a hint, which may do nothing.
void HintReadAhead(const SearchFile& file, uint64_t offset, uint64_t length);

// The window size of files opened from now on; 0 restores the measured
// default (test hook: tiny windows must give the results of one view).
void SetSearchWindowSize(size_t bytes);

// Runs `scan(context)` so that a fault while reading a window (a mapped page
// the file no longer has: truncated, or gone from a network share) ends it
// instead of the process. 1 when it ran to its end; 0 after such a fault,
// with the text position of the unreadable byte in *faultOffset. Win32 guards
// with a vectored exception handler, POSIX with a SIGBUS handler installed
// once per process (chaining to the one it replaced); a file's windows are
// mapped only while such a guard runs.
int RunGuardedScan(void (*scan)(void* context), void* context, const SearchFile* file, uint64_t* faultOffset);

// ---- Text, in the ANSI (Windows-1252) and OEM (437) code pages --------------
void CharLowerInPlace(char* text);  // CharLowerA
void CharUpperInPlace(char* text);  // CharUpperA
void AnsiToOemInPlace(char* text);  // CharToOemA
void OemToAnsiInPlace(char* text);  // OemToCharA
// MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length, out, capacity):
// the number of UTF-16 units written, 0 on failure.
int AnsiToUtf16(const char* text, int length, uint16_t* out, int capacity);
// Names between the search API (UTF-8) and the plug-in interface (ANSI): the
// converted text and a NUL in `out` (`capacity` bytes), and its length; 0
// when it does not fit or, towards ANSI, when a character has no ANSI form.
// POSIX names are bytes, UTF-8 by convention: both copy.
size_t Utf8ToAnsiName(const char* text, char* out, size_t capacity);
size_t AnsiToUtf8Name(const char* text, char* out, size_t capacity);

// ---- Archive access: modules, temporary directories, removal, wiping -------
// Paths use the platform's separator: '\\' on Win32, '/' on POSIX.
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The full file name of the module that contains `moduleHandle` (Win32: the
// HMODULE; POSIX: any address inside the library), at most `limit` characters
// and a NUL in `out` (capacity > limit). The length, or 0 on failure or when
// the name would be longer than `limit`.
size_t GetModulePath(void* moduleHandle, char* out, size_t limit);
// The module handle GetModulePath takes for the module that holds `address`
// (the engine's own, for an address of its code); null when none does.
void* ModuleOfAddress(const void* address);
void* LoadLibraryAt(const char* path);                   // null on failure
void* FindProcedure(void* library, const char* name);    // null when absent
void FreeLibraryHandle(void* library);                   // null is ignored

// GetTempPathA(limit, out): the system's temporary directory (out holds
// limit + 1 bytes). The length, 0 on failure; a length above `limit` means the
// path did not fit and `out` holds nothing useful.
size_t GetTempDirectory(char* out, size_t limit);

// What a path names, without following a final link or junction. Other is
// a FIFO, socket or device (POSIX only): it holds no data and opening it could
// wait for a peer.
enum class EntryKind { None, File, Directory, Link, Other };
EntryKind GetEntryKind(const char* path);

int CreateDirectoryAt(const char* path);  // 1 when created (not when it existed)
int RemoveDirectoryAt(const char* path);  // an empty directory, or a directory link
int DeleteFileAt(const char* path);       // a file, or a file link itself
int RemoveLinkAt(const char* path);       // a link or junction itself, never its target

// File attributes in the Win32 sense; POSIX maps read-only to the owner's
// write permission and ignores the others.
int GetAttributes(const char* path, uint32_t* attributes);
int SetAttributes(const char* path, uint32_t attributes);

// One directory listing: the entries of `directory` (ending with the
// separator) whose names match `mask` ("*.*" and "*" match all), including
// "." and ".." where the system lists them.
struct DirectoryEntry {
    char name[260];
    EntryKind kind;
};
struct DirectoryListing {
    intptr_t handle;  // opaque; 0 when closed
    char directory[352];
    char mask[64];
    int pendingFirst;  // Win32: the entry FindFirstFileA returned is unread
    DirectoryEntry first;
    int inHandle;      // 1: opened by OpenListingIn (entries relative to a DirectoryHandle)
};
int OpenListing(const char* directory, const char* mask, DirectoryListing* listing);  // 0: none, or failure
int NextListingEntry(DirectoryListing* listing, DirectoryEntry* entry);              // 0 at the end
void CloseListing(DirectoryListing* listing);

// A directory held open so that its entries are listed, opened and removed
// by name, however deep it lies: natively a descriptor (openat, unlinkat),
// on Windows the directory's extended-length path (\\?\...), whose wide
// functions take 32,767 characters. Names are single components in the
// platform's encoding (ANSI on Windows), as DirectoryEntry gives them.
struct DirectoryHandle {
    intptr_t handle;  // opaque; 0 when closed
};
int OpenDirectoryHandle(const char* path, DirectoryHandle* out);  // 0 on failure
// `name` in `parent` when it is a directory and not a link or junction; 0
// otherwise, or on failure.
int OpenChildDirectory(const DirectoryHandle& parent, const char* name, DirectoryHandle* out);
void CloseDirectoryHandle(DirectoryHandle* directory);  // a closed one is ignored
// OpenListing of the directory a handle holds; the handle outlives the
// listing. A directory with no entry matching `mask` gives an empty listing,
// so 0 always means a failure.
int OpenListingIn(const DirectoryHandle& directory, const char* mask, DirectoryListing* listing);
// GetEntryKind, RemoveDirectoryAt, DeleteFileAt, RemoveLinkAt, Get/SetAttributes
// and OpenForOverwrite for the entry `name` of a held directory, with the same
// rules and failure points.
EntryKind GetEntryKindIn(const DirectoryHandle& directory, const char* name);
int RemoveDirectoryIn(const DirectoryHandle& directory, const char* name);
int DeleteFileIn(const DirectoryHandle& directory, const char* name);
int RemoveLinkIn(const DirectoryHandle& directory, const char* name);
int GetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t* attributes);
int SetAttributesIn(const DirectoryHandle& directory, const char* name, uint32_t attributes);
intptr_t OpenForOverwriteIn(const DirectoryHandle& directory, const char* name, int writeThrough);

// A file opened for overwriting: OPEN_EXISTING, GENERIC_WRITE, no sharing,
// normal attributes, optionally FILE_FLAG_WRITE_THROUGH (POSIX: O_SYNC). Never
// follows a final symbolic link on POSIX. -1 on failure.
intptr_t OpenForOverwrite(const char* path, int writeThrough);
int GetFileSize64(intptr_t file, uint64_t* size);  // the whole size, beyond 4 GiB too
int SeekToStart(intptr_t file);
int WriteBytes(intptr_t file, const void* data, uint32_t count, uint32_t* written);
void CloseFileHandle(intptr_t file);

// The operating system's random source (getrandom; RtlGenRandom on Win32):
// `size` unpredictable bytes into `buffer`, 1 on success, 0 on failure.
int FillSystemRandom(void* buffer, size_t size);

// The millisecond clock and the C library's pseudo-random generator (values
// 0 to 32767), which make the wipe's last pattern.
uint32_t TickCountMs();
void SeedRandom(uint32_t seed);
int NextRandom();

}  // namespace trawl::platform
