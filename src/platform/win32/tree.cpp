// The tree walk's view of Windows: UTF-8 paths through the wide-character
// functions, in their extended-length form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tree.h"

namespace trawl::platform::tree {
namespace {

WideString Wide(const String& text) {
    if (text.empty()) return WideString();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    WideString wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// `path` (UTF-8, relative or absolute) as an extended-length path,
// \\?\C:\dir\name: the system then takes every name as it is, so that a
// file called aux.c or con.h is that file rather than the device those names
// stand for in plain paths (which would wait for a device forever), and
// paths beyond MAX_PATH open. "." and ".." are resolved by name first, as
// such a path allows neither.
WideString Extended(const String& path) {
    WideString wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    WideString prefix = L"\\\\?\\";
    WideString rest;
    if (wide.compare(0, 2, L"\\\\") == 0) {  // \\server\share\...
        prefix += L"UNC\\";
        rest = wide.substr(2);
    } else if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') {
        rest = wide;
    } else {
        wchar_t current[32768] = {};
        const DWORD length = GetCurrentDirectoryW(32767, current);
        WideString base(current, length);
        if (wide.size() >= 2 && wide[1] == L':') return wide;  // drive-relative: left to the system
        if (!wide.empty() && wide[0] == L'\\') rest = base.substr(0, 2) + wide;  // the current drive's root
        else rest = base + L"\\" + wide;
        if (rest.compare(0, 2, L"\\\\") == 0) {
            prefix += L"UNC\\";
            rest = rest.substr(2);
        }
    }
    Vector<WideString> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == WideString::npos) end = rest.size();
        const WideString part = rest.substr(start, end - start);
        if (part == L"..") {
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    WideString out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? L"" : L"\\") + parts[i];
    if (parts.size() == 1) out += L"\\";  // a drive's root
    return out;
}

// A DOS device's name (NUL, CON, AUX, PRN, COM1-COM9, LPT1-LPT9, CONIN$,
// CONOUT$, in any case, a colon after it allowed), as a path is named on
// the command line: `trawl PATTERN FILE NUL` reads the device, as
// `/dev/null` is read elsewhere. Only the whole path counts: dir\nul or
// nul.txt (devices too in plain Win32 paths) stay the files they name.
bool IsDosDeviceName(WideString name) {
    if (!name.empty() && name.back() == L':') name.pop_back();
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* device : {L"NUL", L"CON", L"AUX", L"PRN", L"CONIN$", L"CONOUT$"})
        if (name == device) return true;
    return name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0) &&
           name[3] >= L'1' && name[3] <= L'9';
}

bool IsDevicePath(const WideString& path) { return path.compare(0, 4, L"\\\\.\\") == 0; }

// The path the wide-character calls get for `path`: a device as \\.\NAME
// (a DOS device's name, or a path in that namespace already, such as a
// named pipe's \\.\pipe\NAME), anything else in its extended-length form.
WideString SystemPath(const String& path) {
    WideString wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (IsDevicePath(wide)) return wide;
    if (IsDosDeviceName(wide)) {
        if (wide.back() == L':') wide.pop_back();
        return L"\\\\.\\" + wide;
    }
    return Extended(path);
}

String Narrow(const wchar_t* text, int units, UINT codePage) {
    if (units == 0) return String();
    const int bytes = WideCharToMultiByte(codePage, 0, text, units, nullptr, 0, nullptr, nullptr);
    String narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(codePage, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

String Utf8(const WideString& text) { return Narrow(text.data(), static_cast<int>(text.size()), CP_UTF8); }

String Words(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    String text = length > 0 ? Utf8(WideString(message, length)) : "error " + String(std::to_string(code).c_str());
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

Kind KindOfAttributes(DWORD attributes, bool follow) {
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Directory : Kind::File;
}

bool IdentityOf(const WideString& path, Identity* identity, uint64_t* size) {
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok) return false;
    if (identity != nullptr)
        *identity = Identity{info.dwVolumeSerialNumber,
                             (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    if (size != nullptr) *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

struct FindState {
    HANDLE find = INVALID_HANDLE_VALUE;
    bool pending = false;
    WIN32_FIND_DATAW data{};
};

}  // namespace

bool StatPath(const String& path, bool follow, Status* status, String* error) {
    *status = Status{};
    const WideString wide = SystemPath(path);
    if (IsDevicePath(wide)) {
        // A device has no attributes to look up (and opening it to ask would
        // connect to a named pipe): the open tells whether it is there.
        status->kind = Kind::Other;
        return true;
    }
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
    if (status->kind != Kind::Link && !IdentityOf(wide, &status->identity, follow ? &status->size : nullptr)) {
        if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) *status = Status{};  // dangling
    }
    return true;
}

Directory::~Directory() {
    auto* state = static_cast<FindState*>(state_);
    if (state != nullptr && state->find != INVALID_HANDLE_VALUE) FindClose(state->find);
    delete state;
}

bool Directory::Open(const String& path, String* error) {
    auto* state = new FindState;
    WideString pattern = Extended(path);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        delete state;
        if (code == ERROR_FILE_NOT_FOUND) {  // an empty directory of a drive root
            state_ = new FindState;
            path_ = path;
            return true;
        }
        *error = Words(code);
        return false;
    }
    state->pending = true;
    state_ = state;
    path_ = path;
    return true;
}

bool Directory::Next(DirectoryEntry* entry, String* error) {
    auto* state = static_cast<FindState*>(state_);
    if (state->find == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        if (!state->pending && !FindNextFileW(state->find, &state->data)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) *error = Words(code);
            return false;
        }
        state->pending = false;
        const wchar_t* name = state->data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        entry->name = Utf8(name);
        entry->kind = KindOfAttributes(state->data.dwFileAttributes, false);
        entry->hiddenAttribute = (state->data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        return true;
    }
}

bool Directory::GetIdentity(Identity* identity) const { return IdentityOf(Extended(path_), identity, nullptr); }

Kind Directory::KindOf(const String& name, bool follow, Identity* identity) const {
    Status status;
    String ignored;
    String path = path_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    if (!StatPath(path + name, follow, &status, &ignored)) return Kind::Missing;
    if (identity != nullptr) *identity = status.identity;
    return status.kind;
}

File::~File() {
    if (owned_ && handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool File::Open(const String& path, String* error) {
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

bool File::OpenListed(const Directory*, const String&, const String& path, String* error) {
    if (!Open(path, error)) return false;
    // Listed as a file: anything else (a device) is not read, it could wait forever.
    if (GetFileType(reinterpret_cast<HANDLE>(handle_)) == FILE_TYPE_DISK) return true;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    owned_ = false;
    *error = "not a file";
    return false;
}

bool File::GetStatus(Status* status, String* error) const {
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
    status->identity =
        Identity{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, String* error) const {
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

int64_t File::ReadOnceAt(uint64_t offset, void* buffer, size_t size, String* error) const {
    return ReadAt(offset, buffer, size, error);
}

int64_t File::ReadNext(void* buffer, size_t size, String* error) const {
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

bool File::OpenNamed(const String& path, String* error) { return Open(path, error); }

namespace {

using CancelSynchronousIoCall = BOOL(WINAPI*)(HANDLE);

// Null on a Windows older than Vista, which lacks it.
CancelSynchronousIoCall CancelSynchronousIoFunction() {
    static const auto function = reinterpret_cast<CancelSynchronousIoCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
    return function;
}

// A thread in ReadStream, and the stop that ends its wait.
struct StreamReader {
    HANDLE thread;  // a real handle with THREAD_TERMINATE access, as CancelSynchronousIo needs
    const std::atomic<bool>* stop;
    bool cancelled;
};

std::mutex streamReadersLock;
Vector<StreamReader> streamReaders;

// Lists the calling thread among the stream readers for as long as it lives.
// Listed before the reader looks at its stop, so that a stop either is seen
// by it or finds it listed.
class ListedReader {
public:
    explicit ListedReader(const std::atomic<bool>* stop) {
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_,
                             THREAD_TERMINATE, FALSE, 0))
            return;  // unlisted: a stop then waits for the read to end
        std::lock_guard<std::mutex> hold(streamReadersLock);
        streamReaders.push_back(StreamReader{thread_, stop, false});
    }
    ~ListedReader() {
        if (thread_ == nullptr) return;
        {
            std::lock_guard<std::mutex> hold(streamReadersLock);
            for (size_t i = 0; i < streamReaders.size(); ++i) {
                if (streamReaders[i].thread != thread_) continue;
                streamReaders.erase(streamReaders.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        CloseHandle(thread_);
    }
    ListedReader(const ListedReader&) = delete;
    ListedReader& operator=(const ListedReader&) = delete;

private:
    HANDLE thread_ = nullptr;
};

}  // namespace

int64_t File::ReadStream(void* buffer, size_t size, const std::atomic<bool>& stop, String* error) const {
    const ListedReader listed(&stop);
    if (stop.load()) {
        *error = "stopped";
        return -1;
    }
    const int64_t got = ReadNext(buffer, size, error);
    if (got < 0 && stop.load()) *error = "stopped";  // the read was cancelled
    return got;
}

void WakeStreamReaders(const std::atomic<bool>& stop) {
    const CancelSynchronousIoCall cancel = CancelSynchronousIoFunction();
    if (cancel == nullptr) return;
    const DWORD began = GetTickCount();
    for (;;) {
        bool outsideItsRead = false;
        {
            std::lock_guard<std::mutex> hold(streamReadersLock);
            for (StreamReader& reader : streamReaders) {
                if (reader.stop != &stop || reader.cancelled) continue;
                // ERROR_NOT_FOUND: about to enter its read, or just out of
                // it; it may not see the stop before it waits.
                if (cancel(reader.thread)) reader.cancelled = true;
                else outsideItsRead = true;
            }
        }
        if (!outsideItsRead || GetTickCount() - began >= static_cast<DWORD>(kStreamWakeLimitMs)) return;
        Sleep(1);
    }
}

void PrepareWalkWorker(bool) {}

String CurrentDirectory() {
    wchar_t path[32768] = {};
    const DWORD length = GetCurrentDirectoryW(32767, path);
    return Utf8(WideString(path, length));
}

}  // namespace trawl::platform::tree
