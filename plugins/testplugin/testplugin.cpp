// A scriptable archive plug-in for the tests. It exports all 33 entry points
// (the "partial" build lacks GetMainCommentArc), does what a script file says
// and appends one line per call and per callback answer to a log file:
//
//   TRAWL_TESTPLUGIN_SCRIPT  path of the script (optional)
//   TRAWL_TESTPLUGIN_LOG     path of the log (optional)
//
// Script lines, in order; a line may start with "NAME:" (a plug-in file name
// such as ArqZip40.dll) to apply only to the copy installed under that name:
//   open_status N            GetArchiveStatus after InitArcFile (default 0)
//   extract_status N         GetArchiveStatus after ExtractFileMaskListArc (default 0)
//   open.ACTION / ACTION     run ACTION inside InitArcFile / inside ExtractFileMaskListArc
// Actions:
//   filename N               call the file-name callback N times
//   skip | progress | replace
//   cryptkey KIND NAME       call the crypt-key callback with a 256-byte buffer
//   file NAME TEXT...        write TEXT to NAME ("$MEMBER" is the appended mask)
//   bigfile NAME SIZE        write SIZE bytes of the pattern 'A' + i % 26
//   readonly NAME | mkdir NAME | symlink NAME TARGET | hardlink NAME OUTSIDE
// NAMEs are relative to the destination directory, with '/' between parts.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trawl_plugin.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
// Separator of native paths: Target turns the script's '/' into it, and OwnName and MakeParents
// split paths at it.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// A field is null until its setter has run, and again after a setter was given null, so each
// caller tests it first and logs -1 in place of an answer.
struct Callbacks {
    ArcFileNameProc fileName;
    ArcSkipFileProc skip;
    ArcCryptKeyProc cryptKey;
    ArcProgressProc progress;
    ArcOkToReplaceProc replace;
};

// Carries what one entry point leaves for a later one. The mask calls fill `mask` and
// SetDecompExtraFeatures fills `destination`, both of which Target reads when an action names a
// file, so both must come before ExtractFileMaskListArc. `status` holds the outcome of the last
// phase run, which GetArchiveStatus hands out. There is no lock around it.
struct State {
    Callbacks callbacks;
    int32_t status;
    std::string mask;
    std::string destination;
};
State state;

std::string Environment(const char* name) {
#if defined(_WIN32)
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // When the buffer is too small the call returns the size it needs, which is not below sizeof
    // value, so an overlong value counts as unset rather than being cut.
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
#else
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
#endif
}

// The file name this copy was installed under.
std::string OwnName() {
    // Zero-filled so that the string stays terminated: the last byte is not offered to
    // GetModuleFileNameA, and a failed dladdr leaves an empty name.
    char path[1024] = {};
#if defined(_WIN32)
    HMODULE self = nullptr;
    // The module is looked up by an address inside it, which gives this library and not the host
    // program. The reference count is left alone, so asking does not keep the library loaded.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnName), &self);
    GetModuleFileNameA(self, path, sizeof path - 1);
#else
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnName), &info) != 0 && info.dli_fname != nullptr)
        std::snprintf(path, sizeof path, "%s", info.dli_fname);
#endif
    const char* slash = std::strrchr(path, kSeparator);
    return slash != nullptr ? slash + 1 : path;
}

// Opens, appends and closes for each line, so a line is in the file before the host regains
// control, and several installed copies can share one log, told apart by the leading name. Without
// a log path, or when the file cannot be opened, the line is dropped. Arguments are evaluated
// before the call, so the log is not held open here while a host callback runs.
void Log(const char* format, ...) {
    const std::string path = Environment("TRAWL_TESTPLUGIN_LOG");
    if (path.empty()) return;
    FILE* log = std::fopen(path.c_str(), "ab");
    if (log == nullptr) return;
    std::fprintf(log, "%s ", OwnName().c_str());
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
    std::fputc('\n', log);
    std::fclose(log);
}

// The script's lines that apply to this copy, without their name prefix.
std::vector<std::string> ScriptLines() {
    // The script is read afresh on each call, so a script changed between opening and extracting
    // takes effect. No script, or one that cannot be opened, gives no lines, hence no actions and
    // status 0.
    std::vector<std::string> lines;
    const std::string path = Environment("TRAWL_TESTPLUGIN_SCRIPT");
    FILE* script = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (script == nullptr) return lines;
    const std::string own = OwnName();
    char line[2048];
    while (std::fgets(line, sizeof line, script) != nullptr) {
        // The file is opened in binary mode, so both CR and LF have to be taken off here.
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        const size_t colon = text.find(": ");
        const size_t space = text.find(' ');
        // A ": " counts as a name prefix only when it ends the first word. "ArqZip40.dll: skip"
        // has its colon at 12 and its first space at 13, so it is a prefix; in "file a.txt note:
        // x" the first space is at 4, before the colon, so the line is kept whole.
        if (colon != std::string::npos && colon < space) {
            if (text.compare(0, colon, own) != 0) continue;
            text.erase(0, colon + 2);
        }
        lines.push_back(text);
    }
    std::fclose(script);
    return lines;
}

// Gives word `index`, counted from 0, or with `rest` everything from that word to the end of the
// line. For "file a.txt two words", index 2 gives "two", and with `rest` "two words". A missing
// word gives "", and since each single space separates, a doubled space makes an empty word.
std::string Word(const std::string& line, int index, bool rest = false) {
    size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        begin = line.find(' ', begin);
        if (begin == std::string::npos) return "";
        ++begin;
    }
    if (rest) return line.substr(begin);
    const size_t end = line.find(' ', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Maps a script name to a path under the destination: "a/b.txt" with destination "/tmp/out" gives
// "/tmp/out/a/b.txt". The separator is added only when the destination lacks one. Actions run
// while opening use the destination left by the last SetDecompExtraFeatures, empty before the
// first.
std::string Target(const std::string& name) {
    std::string relative = name == "$MEMBER" ? state.mask : name;
    for (char& c : relative)
        if (c == '/') c = kSeparator;
    std::string path = state.destination;
    if (!path.empty() && path.back() != kSeparator) path += kSeparator;
    return path + relative;
}

// A path that already exists counts as success, so MakeParents can walk over directories made by
// earlier actions.
bool MakeDirectory(const std::string& path) {
#if defined(_WIN32)
    return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
#else
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
#endif
}

// Creates each directory between the destination and the last component; the destination itself is
// not created. With "/tmp/out" the scan starts at index 9, so "/tmp/out/a/b.txt" makes only
// "/tmp/out/a". Failures are not reported here; they show when the file is then opened.
void MakeParents(const std::string& path) {
    for (size_t at = state.destination.size() + 1; at < path.size(); ++at)
        if (path[at] == kSeparator) MakeDirectory(path.substr(0, at));
}

bool WriteContent(const std::string& path, const std::string& content) {
    MakeParents(path);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), out) == content.size();
    // fclose stands first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail only when flushed.
    return std::fclose(out) == 0 && ok;
}

bool MakeReadOnly(const std::string& path) {
#if defined(_WIN32)
    return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
#else
    return chmod(path.c_str(), 0444) == 0;
#endif
}

// `target` is used as the script gives it, not placed under the destination.
bool MakeSymlink(const std::string& path, const std::string& target) {
    MakeParents(path);
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesA(target.c_str());
    // Windows distinguishes links to directories from links to files, so the flag is 1 when the
    // target exists and is a directory; a missing target gets a file link.
    const DWORD flags = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    // Some systems (Wine) report success without making a link: check it is there.
    return CreateSymbolicLinkA(path.c_str(), target.c_str(), flags) != 0 &&
           GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return symlink(target.c_str(), path.c_str()) == 0;
#endif
}

// `path` is the existing file and `outside` the new name for it, taken as the script gives it. The
// file must have been written by then, and the two systems' calls take the names in opposite
// order.
bool MakeHardLink(const std::string& path, const std::string& outside) {
#if defined(_WIN32)
    return CreateHardLinkA(outside.c_str(), path.c_str(), nullptr) != 0;
#else
    return link(path.c_str(), outside.c_str()) == 0;
#endif
}

// Fills the buffer with 0x5A before the call so that what the callback wrote can be told from what
// it left. An answer of 1 logs the key and the count of changed bytes behind its NUL; other
// answers, including -1 for no callback, log whether the first byte is still 0x5A.
void CallCryptKey(const std::string& line) {
    const int kind = std::atoi(Word(line, 1).c_str());
    const std::string name = Word(line, 2, true);
    char key[256];
    std::memset(key, 0x5A, sizeof key);
    const int32_t result = state.callbacks.cryptKey != nullptr ? state.callbacks.cryptKey(0, key, name.c_str(), kind) : -1;
    // Bytes behind the key's NUL that the callback must not have touched.
    const size_t length = strnlen(key, sizeof key);
    size_t touched = 0;
    // For a key "abc" the length is 3 and bytes 4 to 255 are checked. Without a NUL the length is
    // 256 and the loop does not run.
    for (size_t i = length + 1; i < sizeof key; ++i)
        if (static_cast<unsigned char>(key[i]) != 0x5A) ++touched;
    if (result == 1)
        Log("callback cryptkey kind=%d name=%s -> %d length=%u beyond=%u key=%s", kind, name.c_str(), result,
            static_cast<unsigned>(length), static_cast<unsigned>(touched), std::string(key, length).c_str());
    else
        Log("callback cryptkey kind=%d name=%s -> %d untouched=%d", kind, name.c_str(), result,
            static_cast<unsigned char>(key[0]) == 0x5A ? 1 : 0);
}

// One action; false when it failed, which makes the extraction fail.
bool RunAction(const std::string& line) {
    const std::string verb = Word(line, 0);
    const Callbacks& cb = state.callbacks;
    if (verb == "filename") {
        const int count = std::atoi(Word(line, 1).c_str());
        // The answers are only logged: a callback that asks to stop does not end the loop or fail
        // the action.
        for (int i = 0; i < count; ++i) Log("callback filename -> %d", cb.fileName != nullptr ? cb.fileName() : -1);
    } else if (verb == "skip") {
        Log("callback skip -> %d", cb.skip != nullptr ? cb.skip() : -1);
    } else if (verb == "progress") {
        Log("callback progress -> %d", cb.progress != nullptr ? cb.progress() : -1);
    } else if (verb == "replace") {
        Log("callback replace -> %d", cb.replace != nullptr ? cb.replace() : -1);
    } else if (verb == "cryptkey") {
        CallCryptKey(line);
    } else if (verb == "file") {
        const bool ok = WriteContent(Target(Word(line, 1)), Word(line, 2, true));
        Log("wrote %s %d", Word(line, 1).c_str(), ok ? 1 : 0);
        return ok;
    } else if (verb == "bigfile") {
        // A missing or unreadable SIZE gives 0 and so an empty file. The whole content is built in
        // memory; byte 25 is 'Z' and byte 26 is 'A' again.
        std::string content(static_cast<size_t>(std::atol(Word(line, 2).c_str())), '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 26);
        return WriteContent(Target(Word(line, 1)), content);
    } else if (verb == "readonly") {
        return MakeReadOnly(Target(Word(line, 1)));
    } else if (verb == "mkdir") {
        // The added separator makes MakeParents create the named directory too; the next call then
        // finds it there and supplies the result.
        MakeParents(Target(Word(line, 1)) + kSeparator);
        return MakeDirectory(Target(Word(line, 1)));
    } else if (verb == "symlink") {
        // Unlike a failed hard link, a failed symbolic link is only logged and does not fail the
        // phase.
        const bool ok = MakeSymlink(Target(Word(line, 1)), Word(line, 2, true));
        Log("symlink %s %d", Word(line, 1).c_str(), ok ? 1 : 0);
    } else if (verb == "hardlink") {
        const bool ok = MakeHardLink(Target(Word(line, 1)), Word(line, 2, true));
        Log("hardlink %s %d", Word(line, 1).c_str(), ok ? 1 : 0);
        return ok;
    }
    // Callback actions and unknown verbs end here, as successes.
    return true;
}

// Runs the actions of one phase ("open." prefixed or not) and picks up the
// status the script sets for it.
int32_t RunPhase(bool opening) {
    int32_t status = 0;
    bool failed = false;
    for (const std::string& line : ScriptLines()) {
        const std::string verb = Word(line, 0);
        if (verb == (opening ? "open_status" : "extract_status")) {
            // When a status line is repeated, the last one wins; its place among the actions does
            // not matter.
            status = std::atoi(Word(line, 1).c_str());
            continue;
        }
        if (verb == "open_status" || verb == "extract_status") continue;
        const bool openAction = line.compare(0, 5, "open.") == 0;
        if (openAction != opening) continue;
        // A failure does not stop the phase; the remaining actions still run.
        if (!RunAction(openAction ? line.substr(5) : line)) failed = true;
    }
    // A status set by the script takes precedence over a failed action: a failure gives 99 with no
    // status line or status 0, but 5 with "extract_status 5".
    return failed && status == 0 ? 99 : status;
}

// `slot` must point to a field of Callbacks. The pointer's bytes are copied because the fields
// have different function types, and a null callback clears the field.
void SetCallback(const char* setter, int32_t reserved, void* callback, void* slot) {
    std::memcpy(slot, &callback, sizeof callback);
    Log("%s %d %s", setter, reserved, callback != nullptr ? "callback" : "null");
}

}  // namespace

// C linkage keeps the exported names unmangled, so they can be looked up by their plain names.
#define PLUGIN_EXPORT extern "C" TRAWL_PLUGIN_EXPORT int32_t TRAWL_PLUGIN_CALL

PLUGIN_EXPORT SetSetCryptKeyProc(int32_t reserved, void* callback) {
    SetCallback("SetSetCryptKeyProc", reserved, callback, &state.callbacks.cryptKey);
    return 0;
}
PLUGIN_EXPORT SetSkipFileProc(int32_t reserved, void* callback) {
    SetCallback("SetSkipFileProc", reserved, callback, &state.callbacks.skip);
    return 0;
}
PLUGIN_EXPORT SetSetFileNameProc(int32_t reserved, void* callback) {
    SetCallback("SetSetFileNameProc", reserved, callback, &state.callbacks.fileName);
    return 0;
}
PLUGIN_EXPORT SetSetProgressProc(int32_t reserved, void* callback) {
    SetCallback("SetSetProgressProc", reserved, callback, &state.callbacks.progress);
    return 0;
}
PLUGIN_EXPORT SetOkToReplaceProc(int32_t reserved, void* callback) {
    SetCallback("SetOkToReplaceProc", reserved, callback, &state.callbacks.replace);
    return 0;
}

// Returns 0 whatever the script says; the outcome of the opening phase is left for
// GetArchiveStatus, until extraction replaces it.
PLUGIN_EXPORT InitArcFile(const char* archivePath) {
    Log("InitArcFile %s", archivePath);
    state.status = RunPhase(true);
    return 0;
}
PLUGIN_EXPORT DoneArcFile(const char* archivePath) {
    Log("DoneArcFile %s", archivePath);
    return 0;
}
PLUGIN_EXPORT GetArchiveStatus(void) {
    Log("GetArchiveStatus -> %d", static_cast<int>(state.status));
    return state.status;
}
// The address of state.mask serves as the list's handle. The later list calls compare against it
// and log list=1 when the host passes back the list prepared here.
PLUGIN_EXPORT InitFileMaskList(FileMaskList* list) {
    Log("InitFileMaskList");
    list->data = &state.mask;
    state.mask.clear();
    return 0;
}
// Keeps one mask: a second call replaces the first, and "$MEMBER" then stands for the latest.
PLUGIN_EXPORT AppendFileMask(const char* mask, FileMaskList* list) {
    Log("AppendFileMask %s list=%d", mask, list->data == &state.mask ? 1 : 0);
    state.mask = mask;
    return 0;
}
// Clears only the host's handle; the mask text stays until the next InitFileMaskList or
// AppendFileMask.
PLUGIN_EXPORT DoneFileMaskList(FileMaskList* list) {
    Log("DoneFileMaskList list=%d", list->data == &state.mask ? 1 : 0);
    list->data = nullptr;
    return 0;
}
PLUGIN_EXPORT SetDecompExtraFeatures(DecompExtraFeatures* features) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(features);
    // The length is bounded by the field's size, so a directory that fills it without a NUL is not
    // read past its end.
    state.destination.assign(features->destinationDir, strnlen(features->destinationDir, DECOMP_FEATURES_DIR_SIZE));
    // Every byte outside the flag and the directory string must be zero.
    unsigned other = 0;
    for (size_t i = 0; i < sizeof *features; ++i) {
        const bool flag = i >= 4 && i < 8;
        // The range includes the string's NUL: for "/out" the first five bytes of the field are
        // exempt, and anything non-zero left behind them is counted.
        const bool directory = i >= DECOMP_FEATURES_DIR_OFFSET && i <= DECOMP_FEATURES_DIR_OFFSET + state.destination.size();
        if (!flag && !directory && bytes[i] != 0) ++other;
    }
    Log("SetDecompExtraFeatures flag4=%d dir=%s other=%u", static_cast<int>(features->extractWithPaths),
        state.destination.c_str(), other);
    return 0;
}
// Runs the actions without the "open." prefix and overwrites the status from opening. It returns 0
// even when an action failed, so the host has to ask GetArchiveStatus.
PLUGIN_EXPORT ExtractFileMaskListArc(FileMaskList* list) {
    Log("ExtractFileMaskListArc list=%d", list->data == &state.mask ? 1 : 0);
    state.status = RunPhase(false);
    return 0;
}

// Entry points the engine only resolves.
#define TESTPLUGIN_UNUSED(name)     \
    PLUGIN_EXPORT name(void) {      \
        Log(#name);                 \
        return 0;                   \
    }
// Each of these logs its own name and answers 0, so an unexpected call shows up in the log.
TESTPLUGIN_UNUSED(SetGetNextDiskProc)
TESTPLUGIN_UNUSED(SetSetSfxProgressProc)
TESTPLUGIN_UNUSED(SetSetSignalProc)
TESTPLUGIN_UNUSED(SetSetWarningProc)
TESTPLUGIN_UNUSED(BuildArcFileList)
TESTPLUGIN_UNUSED(InitArcFileList)
TESTPLUGIN_UNUSED(DoneArcFileList)
TESTPLUGIN_UNUSED(CreateArcFile)
TESTPLUGIN_UNUSED(CompressFileMaskListArc)
TESTPLUGIN_UNUSED(DeleteFileMaskListArc)
TESTPLUGIN_UNUSED(CreateDirectoryArc)
TESTPLUGIN_UNUSED(TestArc)
TESTPLUGIN_UNUSED(CreateExeArc)
TESTPLUGIN_UNUSED(BuildUnDamagedArc)
TESTPLUGIN_UNUSED(AddDamageShieldArc)
TESTPLUGIN_UNUSED(StripDamageShieldArc)
TESTPLUGIN_UNUSED(SetFileCommentsArc)
#if !defined(TESTPLUGIN_OMIT_GET_MAIN_COMMENT)
TESTPLUGIN_UNUSED(GetMainCommentArc)
#endif
TESTPLUGIN_UNUSED(SetMainCommentArc)
TESTPLUGIN_UNUSED(SetCompExtraFeatures)
