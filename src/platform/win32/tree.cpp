// The tree walk's view of Windows: UTF-8 paths through the wide-character
// functions, in their extended-length form.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tree.h"
#include "platform/win32/handle_files.h"
#include "platform/win32/wide_paths.h"

namespace trawl::platform::tree {
namespace {

WideString Extended(const String& path) { return win32::Extended<WideString>(path); }

WideString SystemPath(const String& path) { return win32::SystemPath<WideString>(path); }
bool IsDevicePath(const WideString& path) { return win32::IsDevicePath(path); }

String Utf8(const WideString& text) { return win32::Utf8<String>(text); }
String Words(DWORD code) { return win32::Words<String>(code); }

Kind KindOfAttributes(DWORD attributes, bool follow) { return win32::KindOfAttributes<Kind>(attributes, follow); }

// Asks for no access rights and shares everything, so that a file in use elsewhere can still be
// identified. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Links are
// followed, so the result describes the target. Either output may be null.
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
    // True while `data` holds an entry that Next has not handed out: FindFirstFileExW delivers the
    // first entry together with the handle.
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
    WIN32_FILE_ATTRIBUTE_DATA data;
    const int found = win32::LookUpAttributes<Kind>(wide.c_str(), follow, status, error, &data);
    // Zero from the lookup ends the call as a success with the status as it stands; a negative
    // result is the failure.
    if (found <= 0) return found == 0;
    // Links keep an empty identity, since opening one here would identify its target. When
    // following, the size is taken from the opened target too. If the open fails, an ordinary file
    // keeps its status without an identity, while a followed reparse point is reset.
    if (status->kind != Kind::Link && !IdentityOf(wide, &status->identity, follow ? &status->size : nullptr)) {
        if (follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) *status = Status{};  // dangling
    }
    return true;
}

Directory::~Directory() {
    auto* state = static_cast<FindState*>(state_);
    // The handle is invalid, with the state present, after opening an empty drive root.
    if (state != nullptr && state->find != INVALID_HANDLE_VALUE) FindClose(state->find);
    DeleteObject(state);
}

// state_ and path_ are set only on success, so a failed Open leaves the object as it was. Next
// needs a successful Open first, as it uses the state unchecked.
bool Directory::Open(const String& path, String* error) {
    auto* state = NewObject<FindState>();
    if (state == nullptr) {
        *error = "no memory for the listing";
        return false;
    }
    WideString pattern = Extended(path);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (state->find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {  // an empty directory of a drive root: nothing to list
            // Kept with its invalid handle, which Next takes as the end of the listing.
            state_ = state;
            path_ = path;
            return true;
        }
        DeleteObject(state);
        *error = Words(code);
        return false;
    }
    state->pending = true;
    state_ = state;
    path_ = path;
    return true;
}

// The parent and the name are not used here: the full path is opened afresh.
bool Directory::OpenBelow(const Directory&, const String&, const String& path, String* error) {
    return Open(path, error);
}

// Returns false both at the end and on failure. Only a failure writes *error, so the caller has to
// pass it in empty to tell the two apart.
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
        // Skips exactly "." and "..", which would send a walk round in circles; names such as
        // ".git" or "..." pass.
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
        entry->name = Utf8(name);
        entry->kind = KindOfAttributes(state->data.dwFileAttributes, false);
        entry->hiddenAttribute = (state->data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        return true;
    }
}

// Uses Extended, as Open does, so that a directory called nul is not taken for the device.
bool Directory::GetIdentity(Identity* identity) const { return IdentityOf(Extended(path_), identity, nullptr); }

// Any failure of StatPath counts as Missing and its message is dropped. The identity is written
// only on success, and may then still be the empty one.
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

// Sharing read, write and delete lets a file open while another process writes or removes it.
// SystemPath makes a bare NUL or CON the device.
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
    // The handle is reset along with the ownership, so that the destructor does not close it
    // again.
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    owned_ = false;
    *error = "not a file";
    return false;
}

bool File::GetStatus(Status* status, String* error) const {
    BY_HANDLE_FILE_INFORMATION info;
    if (!win32::HandleStatus<Kind>(reinterpret_cast<HANDLE>(handle_), status, error, &info)) return false;
    // `info` has no initial value and is read for these two kinds alone.
    if (status->kind == Kind::File || status->kind == Kind::Directory)
        status->identity = Identity{info.dwVolumeSerialNumber,
                                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

int64_t File::ReadAt(uint64_t offset, void* buffer, size_t size, String* error) const {
    return win32::ReadHandleAt(reinterpret_cast<HANDLE>(handle_), offset, buffer, size, error);
}

int64_t File::ReadOnceAt(uint64_t offset, void* buffer, size_t size, String* error) const {
    return ReadAt(offset, buffer, size, error);
}

int64_t File::ReadNext(void* buffer, size_t size, String* error) const {
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB: a 3 GiB request returns 1
    // GiB or less, and the caller must go on until it gets 0.
    const DWORD wanted = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) {
        const DWORD code = GetLastError();
        // A pipe whose writer has closed it is at its end, not in error.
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
    // Looked up at run time, as a direct import would keep the engine from loading where the
    // function is absent.
    static const auto function = reinterpret_cast<CancelSynchronousIoCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CancelSynchronousIo")));
    return function;
}

// A thread in ReadStream, and the stop that ends its wait.
struct StreamReader {
    HANDLE thread;  // a real handle with THREAD_TERMINATE access, as CancelSynchronousIo needs
    const std::atomic<bool>* stop;
    // Set once a cancel has succeeded, so that later passes leave this reader alone.
    bool cancelled;
};

// Guards streamReaders. It is also held during each cancel, which keeps the listed thread handles
// open meanwhile.
std::mutex streamReadersLock;
Vector<StreamReader> streamReaders;

// Lists the calling thread among the stream readers for as long as it lives.
// Listed before the reader looks at its stop, so that a stop either is seen
// by it or finds it listed.
class ListedReader {
public:
    explicit ListedReader(const std::atomic<bool>* stop) {
        // GetCurrentThread gives a pseudo-handle that means whichever thread uses it; the waking
        // thread needs a real one.
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_,
                             THREAD_TERMINATE, FALSE, 0))
            return;  // unlisted: a stop then waits for the read to end
        std::lock_guard<std::mutex> hold(streamReadersLock);
        streamReaders.push_back(StreamReader{thread_, stop, false});
    }
    ~ListedReader() {
        if (thread_ == nullptr) return;
        {
            // The entry goes before the handle is closed. In the other order, WakeStreamReaders
            // could cancel through a closed handle, or one reused for another object.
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
    // Replaces the system's words for the aborted read. Data that arrived before the stop took
    // hold is still returned.
    if (got < 0 && stop.load()) *error = "stopped";  // the read was cancelled
    return got;
}

// The caller must set `stop` before calling, or a reader could pass its check and then wait
// uncancelled. Readers are matched by the address of their stop, so those of other searches are
// untouched.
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
        // Unsigned subtraction holds when the tick count wraps: from 0xFFFFFFFE to 3 is 5 ms. At
        // the limit the call gives up, even if a reader was not reached.
        if (!outsideItsRead || GetTickCount() - began >= static_cast<DWORD>(kStreamWakeLimitMs)) return;
        // Sleeps with the lock released, so that readers can enter their read or take themselves
        // off the list.
        Sleep(1);
    }
}

void PrepareWalkWorker(bool) {}

String CurrentDirectory() {
    wchar_t path[32768] = {};
    // A failed call gives length 0 and so an empty string.
    const DWORD length = GetCurrentDirectoryW(32767, path);
    return Utf8(WideString(path, length));
}

}  // namespace trawl::platform::tree
