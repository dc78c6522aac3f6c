// The shared body of the plug-in fuzz targets: the input is written as an
// archive file, opened and extracted whole (an empty mask list) into a
// scratch directory through the plug-in's own entry points, with callbacks
// that answer a password, and the directory is removed afterwards. A member
// that lands beside the destination instead of inside it aborts the run.
// Then the same bytes go through the member stream, by path and as the
// caller's sequential stream, every member's data read.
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
const TrawlMemberStream* TrawlGetMemberStream(uint32_t);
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

extern "C" inline int32_t StreamKey(void*, const char*, uint32_t attempt, char* key, size_t) {
    if (attempt > 0) return 0;
    std::strcpy(key, "secret");
    return 1;
}

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at;
};

extern "C" inline int64_t ReadBytes(void* context, void* buffer, size_t capacity) {
    Bytes* bytes = static_cast<Bytes*>(context);
    // Short reads of an odd size, so that every boundary of the reader's head is crossed.
    size_t length = bytes->size - bytes->at;
    if (length > capacity) length = capacity;
    if (length > 777) length = 777;
    std::memcpy(buffer, bytes->data + bytes->at, length);
    bytes->at += length;
    return static_cast<int64_t>(length);
}

// Walks every member of an open handle and reads its data, up to a bound
// that keeps a bomb from taking the run's time.
inline void ReadMembers(const TrawlMemberStream* table, TrawlStreamHandle* handle) {
    uint64_t total = 0;
    int32_t last = 0;
    for (int entries = 0; entries < 100000; ++entries) {
        TrawlMemberEntry entry{};
        const int32_t status = table->NextMember(handle, &entry);
        if (status == TRAWL_STREAM_END || (status != 0 && status == last)) break;
        last = status;
        if (status != 0) continue;
        if (entry.name == nullptr || entry.container == nullptr || std::strlen(entry.name) != entry.nameLength)
            std::abort();
        for (;;) {
            const void* data = nullptr;
            size_t size = 0;
            if (table->ReadBlock(handle, &data, &size) != 0 || size == 0) break;
            total += size;
            if (total > (64u << 20)) return;
        }
        if (table->Message(handle) == nullptr) std::abort();
    }
}

inline void StreamOne(const uint8_t* data, size_t size, const fs::path& archive) {
    const TrawlMemberStream* table = TrawlGetMemberStream(TRAWL_MEMBER_STREAM_VERSION);
    if (table == nullptr) std::abort();
    TrawlStreamCallbacks callbacks{nullptr, StreamKey, nullptr};
    TrawlStreamHandle* handle = nullptr;
    if (table->OpenPath(archive.c_str(), &callbacks, &handle) == 0) ReadMembers(table, handle);
    table->Close(handle);
    Bytes bytes{data, size, 0};
    TrawlStreamCallbacks streaming{&bytes, StreamKey, ReadBytes};
    handle = nullptr;
    if (table->OpenStream(archive.filename().c_str(), &streaming, &handle) == 0) ReadMembers(table, handle);
    table->Close(handle);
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
    StreamOne(data, size, archive);
    fs::remove_all(root, error);
    return 0;
}

}  // namespace plugin_fuzz
