// Loads the engine library at run time and resolves its ten exports by name,
// exactly as a host program does. Header-only; used by the CLI and the tests.
#pragma once

#include <cstring>
#include <string>

#include "trawl.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace trawl_host {

// The handle and the pointers belong together: the addresses lie inside the loaded library and are
// dead once it is unloaded, so LoadEngine and UnloadEngine reset the whole struct at once. A copy
// of the struct takes no further reference on the library, so just one of the copies may be
// unloaded.
struct Engine {
    void* library = nullptr;
    DoneSearchRunFn DoneSearchRun = nullptr;
    FreeHitListFn FreeHitList = nullptr;
    GetSearchStatusFn GetSearchStatus = nullptr;
    InitSingleSearchRunFn InitSingleSearchRun = nullptr;
    RunSingleSearchRunFn RunSingleSearchRun = nullptr;
    SetSearchProgressProcFn SetSearchProgressProc = nullptr;
    SetSearchResProcFn SetSearchResProc = nullptr;
    SetSetDirNameProcFn SetSetDirNameProc = nullptr;
    SetSetFileNameProcFn SetSetFileNameProc = nullptr;
    SetSkipFileProcFn SetSkipFileProc = nullptr;
};

#if defined(_WIN32)
constexpr const char* kLibraryName = "trawl.dll";
constexpr char kSeparator = '\\';
#else
constexpr const char* kLibraryName = "libtrawl.so";
constexpr char kSeparator = '/';
#endif

// The directory of the running executable, with a trailing separator.
inline std::string ExecutableDirectory() {
    // Zero-filled and read with one byte less than its size, so the text in it is closed by a zero
    // whatever the system call writes.
    char path[4096] = {};
#if defined(_WIN32)
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path - 1);
#else
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink reports failure as -1, which the cast to size_t below would turn into an enormous
    // length. With 0 the text is empty and so is the directory returned.
    if (length < 0) length = 0;
#endif
    std::string text(path, static_cast<size_t>(length));
    // The cut keeps the separator itself: /opt/trawl/bin/trawl gives /opt/trawl/bin/, ready for a
    // file name to be appended.
    const size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

inline void* ResolveExport(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

// Looks up one export and stores its address in a pointer of whatever function type the caller
// passes. A missing name leaves that pointer null and returns false.
template <typename Fn>
bool Resolve(void* library, const char* name, Fn& out) {
    void* address = ResolveExport(library, name);
    // Copies the bits because C++ does not promise a direct cast from an object pointer to a
    // function pointer; it relies on both having the same size, as they do on Windows and POSIX.
    std::memcpy(&out, &address, sizeof out);
    return address != nullptr;
}

// Loads `path` and resolves all ten exports; false (and nothing loaded) when
// the library or any export is missing.
inline bool LoadEngine(const std::string& path, Engine& engine) {
    // Overwrites the table without unloading what it held, so a table in use has to go through
    // UnloadEngine first or its handle is lost.
    engine = Engine{};
#if defined(_WIN32)
    void* library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
#else
    // RTLD_NOW binds the library's own undefined symbols here, so a missing dependency fails the
    // load and not a later call. RTLD_LOCAL keeps its symbols from satisfying those of libraries
    // loaded afterwards.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (library == nullptr) return false;
    engine.library = library;
    // The chain stops at the first missing export, leaving the pointers after it null and those
    // before it set.
    const bool ok = Resolve(library, "DoneSearchRun", engine.DoneSearchRun) &&
                    Resolve(library, "FreeHitList", engine.FreeHitList) &&
                    Resolve(library, "GetSearchStatus", engine.GetSearchStatus) &&
                    Resolve(library, "InitSingleSearchRun", engine.InitSingleSearchRun) &&
                    Resolve(library, "RunSingleSearchRun", engine.RunSingleSearchRun) &&
                    Resolve(library, "SetSearchProgressProc", engine.SetSearchProgressProc) &&
                    Resolve(library, "SetSearchResProc", engine.SetSearchResProc) &&
                    Resolve(library, "SetSetDirNameProc", engine.SetSetDirNameProc) &&
                    Resolve(library, "SetSetFileNameProc", engine.SetSetFileNameProc) &&
                    Resolve(library, "SetSkipFileProc", engine.SetSkipFileProc);
    if (!ok) {
#if defined(_WIN32)
        FreeLibrary(static_cast<HMODULE>(library));
#else
        dlclose(library);
#endif
        // The pointers resolved before the failure now lead into an unloaded library, so they are
        // cleared along with the handle.
        engine = Engine{};
    }
    return ok;
}

// Releases a library LoadEngine loaded and clears the table; a no-op on an
// empty one. On Windows a loaded DLL cannot be deleted, so a host (or test)
// that loaded a private copy must unload it before removing the file.
inline void UnloadEngine(Engine& engine) {
    if (engine.library == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(engine.library));
#else
    dlclose(engine.library);
#endif
    // Clearing the handle is what makes a second call return at the top and not release the
    // library twice.
    engine = Engine{};
}

// Joins the two parts without adding a separator, since ExecutableDirectory already ends in one.
inline bool LoadEngineBesideExecutable(Engine& engine) {
    return LoadEngine(ExecutableDirectory() + kLibraryName, engine);
}

// The name and a one-line explanation of a status code.
inline const char* StatusName(int32_t status) {
    // Returns string literals, so the caller frees nothing, and the default case means the result
    // is not null for a value it does not know. A new status code needs a case here and in
    // StatusExplanation.
    switch (status) {
        case SEARCH_OK: return "SEARCH_OK";
        case SEARCH_ERR_FILE_NOT_FOUND: return "SEARCH_ERR_FILE_NOT_FOUND";
        case SEARCH_ERR_NO_MEMORY: return "SEARCH_ERR_NO_MEMORY";
        case SEARCH_ERR_ABORTED: return "SEARCH_ERR_ABORTED";
        case SEARCH_ERR_BAD_BINARY: return "SEARCH_ERR_BAD_BINARY";
        case SEARCH_ERR_BAD_HEX: return "SEARCH_ERR_BAD_HEX";
        case SEARCH_ERR_OPEN_QUOTE: return "SEARCH_ERR_OPEN_QUOTE";
        case SEARCH_ERR_OPEN_PAREN: return "SEARCH_ERR_OPEN_PAREN";
        case SEARCH_ERR_CLOSE_PAREN: return "SEARCH_ERR_CLOSE_PAREN";
        case SEARCH_ERR_EXPRESSION: return "SEARCH_ERR_EXPRESSION";
        case SEARCH_ERR_SYNTAX: return "SEARCH_ERR_SYNTAX";
        case SEARCH_ERR_ARCHIVE_MEMBER: return "SEARCH_ERR_ARCHIVE_MEMBER";
        default: return "SEARCH_ERR_UNKNOWN";
    }
}

inline const char* StatusExplanation(int32_t status) {
    switch (status) {
        case SEARCH_OK: return "no error";
        case SEARCH_ERR_FILE_NOT_FOUND: return "the file to search does not exist";
        case SEARCH_ERR_NO_MEMORY: return "the engine ran out of memory";
        case SEARCH_ERR_ABORTED: return "the search was stopped by the host";
        case SEARCH_ERR_BAD_BINARY: return "a binary term holds a digit other than 0 and 1";
        case SEARCH_ERR_BAD_HEX: return "a hexadecimal term holds a character that is not a hex digit";
        case SEARCH_ERR_OPEN_QUOTE: return "a double quote in the expression is not closed";
        case SEARCH_ERR_OPEN_PAREN: return "the expression has more ( than )";
        case SEARCH_ERR_CLOSE_PAREN: return "the expression has more ) than (";
        case SEARCH_ERR_EXPRESSION: return "the expression is malformed or too long (operators left over)";
        case SEARCH_ERR_SYNTAX: return "the expression lacks an operator or an operand, or has a stray )";
        case SEARCH_ERR_ARCHIVE_MEMBER: return "the archive member cannot be extracted";
        default: return "unknown status";
    }
}

}  // namespace trawl_host
