// The command's view of the operating system: directories, files opened for
// reading, the terminal and the standard streams. Paths are UTF-8 on every
// platform (Windows converts them to UTF-16 for the wide-character calls);
// errors come back as the system's words. os_posix.cpp and os_win32.cpp
// implement it; nothing else in tools/ includes an OS header but the engine
// loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trawl_cli::os {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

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
bool StatPath(const std::string& path, bool follow, Status* status, std::string* error);

struct DirectoryEntry {
    std::string name;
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

    bool Open(const std::string& path, std::string* error);
    // The next entry but "." and ".."; false at the end (or on a read error,
    // in *error, which is then non-empty).
    bool Next(DirectoryEntry* entry, std::string* error);
    bool GetIdentity(Identity* identity) const;
    // The kind of entry `name` (following a link when `follow`), for listings
    // that do not tell it or for a link to resolve.
    Kind KindOf(const std::string& name, bool follow, Identity* identity) const;
    intptr_t Native() const { return handle_; }
    const std::string& Path() const { return path_; }

private:
    intptr_t handle_ = -1;
    void* state_ = nullptr;
    std::string path_;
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
    bool Open(const std::string& path, std::string* error);
    // A file the walk listed as a regular file: opened without waiting, should
    // it have become a FIFO since.
    bool OpenListed(const Directory* directory, const std::string& name, const std::string& path, std::string* error);
    bool AdoptStandardInput();  // does not close it
    bool GetStatus(Status* status, std::string* error) const;
    // Reads up to `size` bytes at `offset` (fewer only at the end of the
    // file); -1 on an error, in *error.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size, std::string* error) const;
    // One read at `offset`: for a regular file, fewer bytes than asked for
    // mean its end (the system returns short reads of regular files only
    // there), which spares a read that would return nothing.
    int64_t ReadOnceAt(uint64_t offset, void* buffer, size_t size, std::string* error) const;
    // Reads the next bytes of a stream (a pipe): 0 at its end, -1 on an error.
    int64_t ReadNext(void* buffer, size_t size, std::string* error) const;
    // The descriptor (POSIX) or HANDLE (Windows) for trawl_search_descriptor.
    intptr_t Native() const { return handle_; }

private:
    intptr_t handle_ = -1;
    bool owned_ = false;
};

// ---- Standard streams and the terminal -------------------------------------
enum class Stream { Input = 0, Output = 1, Error = 2 };
bool IsTerminal(Stream stream);
// Standard input is a pipe or a regular file (something to search when no
// path is named), not a terminal or a device such as /dev/null.
bool InputIsSearchable();
int TerminalColumns();  // of standard error's terminal; 80 when unknown

// Writes all of `size` bytes to standard output or error. On Windows a
// console gets the text as UTF-16 (WriteConsoleW), anything else bytes in
// the ANSI code page (the text is UTF-8 here). Result: 0 on success,
// kBrokenPipe when the reader has gone, or another error with the system's
// words in *error.
constexpr int kBrokenPipe = 1;
constexpr int kWriteFailed = 2;
int Write(Stream stream, const char* data, size_t size, std::string* error);
// From now on what is not a console gets the UTF-8 text as it is, so that a
// name outside the ANSI code page is printed as itself, not as '?'
// (--output-utf8; POSIX writes UTF-8 anyway).
void WriteUtf8ToFiles();

// The process's command line as UTF-8 (Windows reads the wide one, so that
// any character typed survives); elsewhere argv as it is.
void ArgumentsUtf8(int argc, char** argv, std::string* storage, int* count, const char*** out);

// Prepares the process: a closed pipe becomes a write error (EPIPE) rather
// than a signal, so that the command can end quietly and clean up; Windows
// consoles get virtual terminal sequences for colour; Ctrl-C (SIGINT,
// SIGTERM, SIGHUP; a console's Ctrl-C or Ctrl-Break) only sets a flag the
// first time, so that the search can stop and remove what it extracted.
void PrepareProcess();
// The signal that asked the command to stop, or 0.
int Interrupted();
// Ends the process as the signal would have (POSIX: the default action,
// raised again; Windows: exit status 130).
void EndAsInterrupted(int signal);

// Called first on every worker thread. Linux: the thread gets a descriptor
// table of its own (unshare(CLONE_FILES)), so that the workers' opens and
// closes no longer wait for one another on the process's table lock, which
// otherwise takes half of a parallel search of many small files. A worker
// only uses the descriptors it opens itself (a file handed to another worker
// goes by its path), and the standard streams are in every table. A signal
// handler that writes to a descriptor (the engine's password prompt wakes up
// so) must not run on a worker, whose table holds other descriptors: workers
// block the signals PrepareProcess catches, and archives are extracted on a
// thread that keeps the process's table (ExtractionThread in search.cpp).
//
// A signal that stops the command also wakes every worker out of the system
// call it waits in (an open or a read that ends with EINTR), so that it
// stops too: the walk ends within a moment whatever its workers wait for.
void PrepareWorkerThread();
// Called last on every worker thread.
void FinishWorkerThread();

std::string ExecutableDirectory();  // with a trailing separator
void* LoadLibraryAt(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);

uint64_t MonotonicMilliseconds();
std::string CurrentDirectory();

// Windows: the ANSI code page (the output encoding for anything but a
// console); 65001 elsewhere.
unsigned OutputCodePage();

}  // namespace trawl_cli::os
