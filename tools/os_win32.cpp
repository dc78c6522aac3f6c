// The command's OS layer on Windows: UTF-8 paths through the wide-character
// functions, consoles written as UTF-16.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "os.h"

namespace trawl_cli::os {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// `path` (UTF-8, relative or absolute) as an extended-length path,
// \\?\C:\dir\name: the system then takes every name as it is, so that a
// file called aux.c or con.h is that file rather than the device those names
// stand for in plain paths (which would wait for a device forever), and
// paths beyond MAX_PATH open. "." and ".." are resolved by name first, as
// such a path allows neither.
std::wstring Extended(const std::string& path) {
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    std::wstring prefix = L"\\\\?\\";
    std::wstring rest;
    if (wide.compare(0, 2, L"\\\\") == 0) {  // \\server\share\...
        prefix += L"UNC\\";
        rest = wide.substr(2);
    } else if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') {
        rest = wide;
    } else {
        wchar_t current[32768] = {};
        const DWORD length = GetCurrentDirectoryW(32767, current);
        std::wstring base(current, length);
        if (wide.size() >= 2 && wide[1] == L':') return wide;  // drive-relative: left to the system
        if (!wide.empty() && wide[0] == L'\\') rest = base.substr(0, 2) + wide;  // the current drive's root
        else rest = base + L"\\" + wide;
        if (rest.compare(0, 2, L"\\\\") == 0) {
            prefix += L"UNC\\";
            rest = rest.substr(2);
        }
    }
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos) end = rest.size();
        const std::wstring part = rest.substr(start, end - start);
        if (part == L"..") {
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? L"" : L"\\") + parts[i];
    if (parts.size() == 1) out += L"\\";  // a drive's root
    return out;
}

std::string Narrow(const wchar_t* text, int units, UINT codePage) {
    if (units == 0) return std::string();
    const int bytes = WideCharToMultiByte(codePage, 0, text, units, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(codePage, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

std::string Utf8(const std::wstring& text) { return Narrow(text.data(), static_cast<int>(text.size()), CP_UTF8); }

std::string Words(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text = length > 0 ? Utf8(std::wstring(message, length)) : "error " + std::to_string(code);
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

Kind KindOfAttributes(DWORD attributes, bool follow) {
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::File;
}

// The size of what `path` names, a final link followed (false when it names nothing).
bool SizeOf(const std::wstring& path, uint64_t* size) {
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok) return false;
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

HANDLE StreamHandle(Stream stream) {
    return GetStdHandle(stream == Stream::Input ? STD_INPUT_HANDLE
                        : stream == Stream::Output ? STD_OUTPUT_HANDLE
                                                   : STD_ERROR_HANDLE);
}

}  // namespace

bool StatPath(const std::string& path, bool follow, Status* status, std::string* error) {
    *status = Status{};
    if (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "//./") == 0) {
        // A device (\\.\NUL, a named pipe's \\.\pipe\NAME) has no
        // attributes to look up: the engine's walk opens and reads it.
        status->kind = Kind::Other;
        return true;
    }
    const std::wstring wide = Extended(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME) return true;
        *error = Words(code);
        return false;
    }
    status->kind = KindOfAttributes(data.dwFileAttributes, follow);
    status->hiddenAttribute = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    status->size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !SizeOf(wide, &status->size))
        *status = Status{};  // dangling
    return true;
}

File::~File() {
    if (owned_ && handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool File::Open(const std::string& path, std::string* error) {
    HANDLE handle = CreateFileW(Extended(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = Words(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(handle);
    owned_ = true;
    return true;
}

void File::Adopt(intptr_t handle) {
    handle_ = handle;
    owned_ = false;
}

bool File::GetStatus(Status* status, std::string* error) const {
    *status = Status{};
    HANDLE handle = reinterpret_cast<HANDLE>(handle_);
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_PIPE) {
        status->kind = Kind::Fifo;
        return true;
    }
    if (type != FILE_TYPE_DISK) {
        status->kind = Kind::Other;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        *error = Words(GetLastError());
        return false;
    }
    status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::File;
    status->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, std::string* error) const {
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD wanted = static_cast<DWORD>(size - done > (1u << 30) ? (1u << 30) : size - done);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, wanted, &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            *error = Words(code);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<int64_t>(done);
}

namespace {
// The thread that prepared the process: it reads standard input and runs the
// walk, whose archive extractions may ask for a password in a dialog. A stop
// cancels the read it waits in (CancelSynchronousIo, with access
// THREAD_TERMINATE) and the dialog.
HANDLE mainThread = nullptr;
DWORD mainThreadId = 0;
std::atomic<bool> mainThreadReads{false};
volatile LONG interruption = 0;

// Marks the main thread's reads, so that a stop knows one may wait.
class MainThreadRead {
public:
    MainThreadRead() : main_(GetCurrentThreadId() == mainThreadId) {
        if (main_) mainThreadReads.store(true);
    }
    ~MainThreadRead() {
        if (main_) mainThreadReads.store(false);
    }
    MainThreadRead(const MainThreadRead&) = delete;
    MainThreadRead& operator=(const MainThreadRead&) = delete;

private:
    bool main_;
};
}  // namespace

int64_t File::ReadNext(void* buffer, size_t size, std::string* error) const {
    const MainThreadRead marked;
    // Marked first, then the stop looked at: a stop either is seen here or
    // finds the mark and cancels the read.
    if (interruption != 0) {
        *error = "stopped";
        return -1;
    }
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        *error = Words(code);
        return -1;
    }
    return got;
}

intptr_t StandardInput() { return reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE)); }

bool IsTerminal(Stream stream) { return IsConsole(StreamHandle(stream)); }

bool InputIsSearchable() {
    const DWORD type = GetFileType(StreamHandle(Stream::Input));
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(StreamHandle(Stream::Error), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

namespace {
std::atomic<bool> utf8ToFiles{false};
}  // namespace

void WriteUtf8ToFiles() { utf8ToFiles.store(true); }

int Write(Stream stream, const char* data, size_t size, std::string* error) {
    HANDLE handle = StreamHandle(stream);
    if (IsConsole(handle)) {
        const std::wstring wide = Wide(std::string(data, size));
        DWORD written = 0;
        if (!WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
            *error = Words(GetLastError());
            return kWriteFailed;
        }
        return 0;
    }
    std::string bytes;
    if (utf8ToFiles.load()) {
        bytes.assign(data, size);
    } else {
        const std::wstring wide = Wide(std::string(data, size));
        bytes = Narrow(wide.data(), static_cast<int>(wide.size()), GetACP());
    }
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
            const DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return kBrokenPipe;
            *error = Words(code);
            return kWriteFailed;
        }
        done += written;
    }
    return 0;
}

void ArgumentsUtf8(int, char**, std::string* storage, int* count, const char*** out) {
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    std::vector<size_t> starts;
    storage->clear();
    for (int i = 0; i < wideCount; ++i) {
        starts.push_back(storage->size());
        *storage += Utf8(wide[i]);
        storage->push_back('\0');
    }
    LocalFree(wide);
    static std::vector<const char*> pointers;
    pointers.clear();
    for (size_t start : starts) pointers.push_back(storage->data() + start);
    pointers.push_back(nullptr);
    *count = wideCount;
    *out = pointers.data();
}

namespace {
std::atomic<void (*)(void*)> interruptionHook{nullptr};
std::atomic<void*> interruptionData{nullptr};

constexpr DWORD kWakeIntervalMs = 20;

BOOL CALLBACK CancelDialog(HWND window, LPARAM) {
    char type[16] = {};
    if (GetClassNameA(window, type, sizeof type) > 0 && std::strcmp(type, "#32770") == 0)
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return TRUE;
}

// The main thread out of what it waits in: its read, its password dialog.
void WakeMainThread() {
    using CancelSynchronousIoCall = BOOL(WINAPI*)(HANDLE);
    // Looked up, as Windows before Vista lacks it (its reads then end by themselves).
    static const auto cancel = reinterpret_cast<CancelSynchronousIoCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
    if (cancel != nullptr && mainThread != nullptr && mainThreadReads.load()) cancel(mainThread);
    EnumThreadWindows(mainThreadId, CancelDialog, 0);
}

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // The second time, the default: the process ends.
    return StopFromConsole() ? TRUE : FALSE;
}
}  // namespace

bool StopFromConsole() {
    if (InterlockedExchange(&interruption, 2) != 0) return false;
    if (void (*hook)(void*) = interruptionHook.load()) hook(interruptionData.load());
    // Again and again, for a read or a dialog the main thread was about to
    // enter, until the command has cleaned up and ended the process (a
    // console's close allows a handler five seconds).
    for (;;) {
        WakeMainThread();
        Sleep(kWakeIntervalMs);
    }
}

int Interrupted() { return static_cast<int>(interruption); }

void OnInterruption(void (*hook)(void*), void* data) {
    interruptionData.store(data);
    interruptionHook.store(hook);
}

void EndAsInterrupted(int) { ExitProcess(130); }

void PrepareProcess() {
    mainThreadId = GetCurrentThreadId();
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, THREAD_TERMINATE,
                    FALSE, 0);
    SetConsoleCtrlHandler(OnControl, TRUE);
    for (Stream stream : {Stream::Output, Stream::Error}) {
        HANDLE handle = StreamHandle(stream);
        DWORD mode = 0;
        if (IsConsole(handle) && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
    }
}

std::string ExecutableDirectory() {
    wchar_t path[32768] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 32767);
    std::string text = Utf8(std::wstring(path, length));
    const size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

void* LoadLibraryAt(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryW(Wide(path).c_str());
    if (library == nullptr) *error = Words(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

unsigned OutputCodePage() { return GetACP(); }

}  // namespace trawl_cli::os
