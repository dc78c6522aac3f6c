// The command's view of the operating system: files opened for reading (the
// engine's walk lists directories), the terminal and the standard streams. Paths are UTF-8 on every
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

struct Status {
    Kind kind = Kind::Missing;
    uint64_t size = 0;
    bool hiddenAttribute = false;  // Windows' hidden attribute
};

// Looks `path` up, following a final link when `follow` is set. False with
// the system's words in *error (a missing path is Kind::Missing and true).
bool StatPath(const std::string& path, bool follow, Status* status, std::string* error);

// A file opened for reading.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens `path`. A FIFO is opened as it is and waits for its writer, as
    // grep's does.
    bool Open(const std::string& path, std::string* error);
    // An open descriptor (POSIX) or HANDLE (Windows) of someone else's: read,
    // never closed.
    void Adopt(intptr_t handle);
    bool GetStatus(Status* status, std::string* error) const;
    // Reads up to `size` bytes at `offset` (fewer only at the end of the
    // file); -1 on an error, in *error.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size, std::string* error) const;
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
intptr_t StandardInput();  // its descriptor or HANDLE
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

// Prepares the process: its heap for many threads (POSIX); a closed pipe becomes a write error (EPIPE) rather
// than a signal, so that the command can end quietly and clean up; Windows
// consoles get virtual terminal sequences for colour; Ctrl-C (SIGINT,
// SIGTERM, SIGHUP; a console's Ctrl-C or Ctrl-Break) only sets a flag the
// first time, so that the search can stop and remove what it extracted.
void PrepareProcess();
// The signal that asked the command to stop, or 0.
int Interrupted();
#if defined(_WIN32)
// All that a console's Ctrl-C, Ctrl-Break or close does, on the handler's
// thread: false when the command was stopped before (the handler then lets
// the system end the process). The first time it sets the flag Interrupted()
// reads, calls the hook (which stops the walk and wakes its workers) and then
// wakes the thread that called PrepareProcess out of what it waits in: the
// read of standard input is cancelled, a password dialog is cancelled. It
// does so every 20 ms, for one it was about to enter, and never returns: the
// command ends the process once it has removed what it extracted.
bool StopFromConsole();
#endif
// Calls `hook(data)` from the handler when a signal (or a console's Ctrl-C)
// asks the command to stop; it must be async-signal-safe. Null: none.
void OnInterruption(void (*hook)(void*), void* data);
// Ends the process as the signal would have (POSIX: the default action,
// raised again; Windows: exit status 130).
void EndAsInterrupted(int signal);

std::string ExecutableDirectory();  // with a trailing separator
void* LoadLibraryAt(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);

uint64_t MonotonicMilliseconds();

// Windows: the ANSI code page (the output encoding for anything but a
// console); 65001 elsewhere.
unsigned OutputCodePage();

}  // namespace trawl_cli::os
