// The command's OS layer on Windows: UTF-8 paths through the wide-character
// functions, consoles written as UTF-16.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "os.h"
#include "platform/win32/handle_files.h"
#include "platform/win32/wide_paths.h"

namespace trawl_cli::os {
namespace {

std::wstring Wide(const std::string& text) { return trawl::platform::win32::Wide<std::wstring>(text); }
// A device's name (NUL, \\.\pipe\NAME) as the device, any other path extended.
std::wstring SystemPath(const std::string& path) { return trawl::platform::win32::SystemPath<std::wstring>(path); }
std::string Narrow(const wchar_t* text, int units, UINT codePage) {
    return trawl::platform::win32::Narrow<std::string>(text, units, codePage);
}
std::string Utf8(const std::wstring& text) { return trawl::platform::win32::Utf8<std::string>(text); }
std::string Words(DWORD code) { return trawl::platform::win32::Words<std::string>(code); }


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
    const std::wstring wide = SystemPath(path);
    if (trawl::platform::win32::IsDevicePath(wide)) {
        // A device (NUL, \\.\NUL, a named pipe's \\.\pipe\NAME) has no
        // attributes to look up: the engine's walk opens and reads it.
        status->kind = Kind::Other;
        return true;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    const int found = trawl::platform::win32::LookUpAttributes<Kind>(wide.c_str(), follow, status, error, &data);
    if (found <= 0) return found == 0;
    if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !SizeOf(wide, &status->size))
        *status = Status{};  // dangling
    return true;
}

File::~File() {
    if (owned_ && handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool File::Open(const std::string& path, std::string* error) {
    HANDLE handle = CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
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
    BY_HANDLE_FILE_INFORMATION info;
    return trawl::platform::win32::HandleStatus<Kind>(reinterpret_cast<HANDLE>(handle_), status, error, &info);
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, std::string* error) const {
    return trawl::platform::win32::ReadHandleAt(reinterpret_cast<HANDLE>(handle_), offset, buffer, size, error);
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
