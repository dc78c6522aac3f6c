// The shared body of the plug-in fuzz targets: the input is written as an
// archive file, opened and extracted whole (an empty mask list) into a
// scratch directory through the plug-in's own entry points, with callbacks
// that answer a password, and the directory is removed afterwards. A member
// that lands beside the destination instead of inside it aborts the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "trawl_plugin.h"

extern "C" {
int32_t SetSetCryptKeyProc(int32_t, void*);
int32_t SetSetFileNameProc(int32_t, void*);
int32_t SetSetProgressProc(int32_t, void*);
int32_t SetOkToReplaceProc(int32_t, void*);
int32_t InitArcFile(const char*);
int32_t DoneArcFile(const char*);
int32_t GetArchiveStatus(void);
int32_t InitFileMaskList(FileMaskList*);
int32_t AppendFileMask(const char*, FileMaskList*);
int32_t DoneFileMaskList(FileMaskList*);
int32_t SetDecompExtraFeatures(DecompExtraFeatures*);
int32_t ExtractFileMaskListArc(FileMaskList*);
}

namespace plugin_fuzz {

namespace fs = std::filesystem;

inline int keyRequests = 0;

extern "C" inline int32_t Continue(void) { return 1; }
extern "C" inline int32_t Replace(void) { return 0; }
// Two answers per input: the password the seed archives use, then a wrong one.
extern "C" inline int32_t CryptKey(int32_t, char* key, const char*, int32_t) {
    const char* answers[] = {"secret", "wrong"};
    if (keyRequests >= 2) return 0;
    std::strcpy(key, answers[keyRequests++]);
    return 1;
}

template <typename Proc>
void* Code(Proc proc) {
    void* address;
    std::memcpy(&address, &proc, sizeof address);
    return address;
}

// A fresh directory per input, removed with everything in it afterwards
// (libFuzzer may end the process without running exit handlers).
inline fs::path MakeScratchRoot() {
    char pattern[] = "/tmp/trawl-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) std::abort();
    return fs::path(made);
}

// Extracts the archive `data` whole, or with a mask list holding `mask`.
inline int RunOne(const uint8_t* data, size_t size, const char* archiveName, const char* mask = nullptr) {
    const fs::path root = MakeScratchRoot();
    const fs::path archive = root / archiveName;
    const fs::path destination = root / "dest";
    FILE* out = std::fopen(archive.c_str(), "wb");
    if (out == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
    std::error_code error;
    fs::create_directory(destination, error);

    keyRequests = 0;
    SetSetFileNameProc(0, Code(&Continue));
    SetSetProgressProc(0, Code(&Continue));
    SetOkToReplaceProc(0, Code(&Replace));
    SetSetCryptKeyProc(0, Code(&CryptKey));
    InitArcFile(archive.c_str());
    if ((GetArchiveStatus() & 0xFFFF) == 0) {
        FileMaskList list;
        InitFileMaskList(&list);
        if (mask != nullptr) AppendFileMask(mask, &list);
        static DecompExtraFeatures features;
        std::memset(&features, 0, sizeof features);
        features.extractWithPaths = 1;
        std::strcpy(features.destinationDir, destination.c_str());
        SetDecompExtraFeatures(&features);
        ExtractFileMaskListArc(&list);
        DoneFileMaskList(&list);
        DoneArcFile(archive.c_str());
    }
    // Only the archive and the destination may exist in the scratch root.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const fs::path name = entry.path().filename();
        if (name != archiveName && name != "dest") {
            std::fprintf(stderr, "member escaped the destination: %s\n", entry.path().c_str());
            std::abort();
        }
    }
    fs::remove_all(root, error);
    return 0;
}

}  // namespace plugin_fuzz
