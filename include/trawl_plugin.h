/*
 * trawl_plugin.h - the interface between the engine and an archive plug-in.
 *
 * One plug-in library per archive format family ("ArqZip40.dll", ...), loaded
 * from the engine's own directory for one extraction and released after it.
 * Every call in both directions uses the C calling convention (the caller
 * removes the arguments).  Strings are ANSI, NUL-terminated.
 *
 * A plug-in exports all 33 entry points of TRAWL_PLUGIN_ENTRY_POINTS by
 * name; a library missing any one of them is treated as absent.  The engine
 * calls only the five callback setters, InitArcFile, GetArchiveStatus,
 * InitFileMaskList, AppendFileMask, SetDecompExtraFeatures,
 * ExtractFileMaskListArc, DoneFileMaskList and DoneArcFile; the others are
 * resolved only, and their arguments are the plug-in's choice.
 *
 * Choices the shipped plug-ins make (every one is the libarchive reader of
 * plugins/common/archive_reader.cpp with its own profile; the kinds and
 * formats are listed in the README):
 *  - Every entry point returns a status code (plugins/common/plugin_status.h),
 *    0 for success, which GetArchiveStatus then reports; the entry points the
 *    engine does not call return 0x101.
 *  - A mask selects a member when both, with '/' and '\' alike and empty and
 *    "." components dropped, are equal or the mask's '*' and '?' match it
 *    (ASCII case-insensitively on Windows). An empty list selects every
 *    member; a list that selects nothing fails with 0x304.
 *  - The value at offset 4 of DecompExtraFeatures: nonzero keeps the
 *    members' paths below the destination, 0 writes each member under its
 *    last name component only.
 *  - Member names that would leave the destination (absolute, a drive
 *    letter, a ".." component; on Windows also ':', device names, <>"|?*,
 *    control characters, a trailing '.' or ' ') fail with 0x401. Only
 *    regular files and directories are extracted; links, devices and FIFOs
 *    are skipped (never selected).
 *  - The file-name callback is called once per archive entry considered, the
 *    progress callback after every 64 KiB written (or decoded while skipping
 *    an entry of a compressed stream); a 0 from either stops the extraction
 *    (0x303). The replace callback is asked before an existing file is
 *    replaced; 2 stops. The skip-file callback is not used.
 *  - ZIP passwords (ZIP and the fallback): the key that last worked in the
 *    open archive is tried first, then the crypt-key callback is asked (kind
 *    0, the member's name) up to 3 times; a key that passes the key check
 *    but gives bad data counts as wrong. No key given: 0x301; only wrong
 *    ones: 0x302. Traditional and WinZip AES encryption are decrypted;
 *    PKWARE's strong encryption, RAR and 7z encryption fail with 0x205,
 *    unknown methods with 0x204.
 *  - An extraction writes at most 4096 times the archive's size (at least
 *    1 MiB); a member that declares more, or whose data differs from its
 *    declared size, fails with 0x203 (the first case before its file is
 *    created).
 *  - A member that fails for any reason leaves no file behind (directories
 *    made for it may remain); the extraction stops at the first failure.
 *  - A file wrapped in a decoder (gzip, bzip2, uuencode; in the fallback
 *    also xz, zstd and the others) is one member, the whole decoded stream
 *    (all members of a multi-member gzip), named by the stored name's last
 *    component, else by the archive's name less its extension (".tgz"
 *    gives ".tar"). When the masks do not select that name, the archive
 *    inside the stream is read and its selected members are extracted.
 */
#ifndef TRAWL_PLUGIN_H
#define TRAWL_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TRAWL_PLUGIN_CALL __cdecl
#define TRAWL_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define TRAWL_PLUGIN_CALL
#define TRAWL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define TRAWL_PLUGIN_CALL
#define TRAWL_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 33 entry points, in the order in which the engine resolves them. */
#define TRAWL_PLUGIN_ENTRY_POINTS(X) \
    X(SetSetCryptKeyProc)            \
    X(SetSkipFileProc)               \
    X(SetSetFileNameProc)            \
    X(SetSetProgressProc)            \
    X(SetOkToReplaceProc)            \
    X(SetGetNextDiskProc)            \
    X(SetSetSfxProgressProc)         \
    X(SetSetSignalProc)              \
    X(SetSetWarningProc)             \
    X(BuildArcFileList)              \
    X(InitArcFileList)               \
    X(DoneArcFileList)               \
    X(CreateArcFile)                 \
    X(InitArcFile)                   \
    X(DoneArcFile)                   \
    X(CompressFileMaskListArc)       \
    X(ExtractFileMaskListArc)        \
    X(DeleteFileMaskListArc)         \
    X(CreateDirectoryArc)            \
    X(TestArc)                       \
    X(CreateExeArc)                  \
    X(BuildUnDamagedArc)             \
    X(AddDamageShieldArc)            \
    X(StripDamageShieldArc)          \
    X(SetFileCommentsArc)            \
    X(GetMainCommentArc)             \
    X(SetMainCommentArc)             \
    X(SetDecompExtraFeatures)        \
    X(SetCompExtraFeatures)          \
    X(GetArchiveStatus)              \
    X(InitFileMaskList)              \
    X(DoneFileMaskList)              \
    X(AppendFileMask)

#define TRAWL_PLUGIN_ENTRY_POINT_COUNT 33

/* 8 bytes of engine storage whose contents belong to the plug-in. */
typedef struct FileMaskList {
    void* data;
#if UINTPTR_MAX == 0xFFFFFFFFu
    uint32_t spare;
#endif
} FileMaskList;

/* Extraction settings (1420 bytes, zeroed by the engine). */
#define DECOMP_FEATURES_SIZE 1420
#define DECOMP_FEATURES_DIR_OFFSET 1104
#define DECOMP_FEATURES_DIR_SIZE (DECOMP_FEATURES_SIZE - DECOMP_FEATURES_DIR_OFFSET)
typedef struct DecompExtraFeatures {
    int32_t reserved0;                                 /*    0 */
    int32_t extractWithPaths;                          /*    4: 1 from the engine */
    uint8_t reserved8[DECOMP_FEATURES_DIR_OFFSET - 8]; /*    8 */
    char destinationDir[DECOMP_FEATURES_DIR_SIZE];     /* 1104: where members are written */
} DecompExtraFeatures;

#ifdef __cplusplus
static_assert(sizeof(FileMaskList) == 8, "FileMaskList is 8 bytes");
static_assert(sizeof(DecompExtraFeatures) == DECOMP_FEATURES_SIZE, "DecompExtraFeatures is 1420 bytes");
static_assert(offsetof(DecompExtraFeatures, extractWithPaths) == 4, "flag at 4");
static_assert(offsetof(DecompExtraFeatures, destinationDir) == 1104, "directory at 1104");
#else
_Static_assert(sizeof(FileMaskList) == 8, "FileMaskList is 8 bytes");
_Static_assert(sizeof(DecompExtraFeatures) == DECOMP_FEATURES_SIZE, "DecompExtraFeatures is 1420 bytes");
#endif

/* Key kinds passed to the crypt-key callback. */
#define ARC_KEY_FILE 0      /* the password of one encrypted file */
#define ARC_KEY_DIRECTORY 1 /* any other value: the archive directory's password */
/* The crypt-key callback writes at most this many characters and a NUL. */
#define ARC_KEY_MAX_CHARS 249

/* Callbacks the engine hands to the plug-in. */
typedef int32_t(TRAWL_PLUGIN_CALL* ArcFileNameProc)(void);     /* nonzero: go on */
typedef int32_t(TRAWL_PLUGIN_CALL* ArcSkipFileProc)(void);     /* 1 */
typedef int32_t(TRAWL_PLUGIN_CALL* ArcCryptKeyProc)(int32_t reserved, char* keyBuffer,
                                                    const char* name, int32_t kind); /* 1: key written */
typedef int32_t(TRAWL_PLUGIN_CALL* ArcProgressProc)(void);     /* 1 continue, 0 stop */
typedef int32_t(TRAWL_PLUGIN_CALL* ArcOkToReplaceProc)(void);  /* 0, or 2 once a stop was requested */

/* The entry points the engine calls. */
typedef int32_t(TRAWL_PLUGIN_CALL* PluginSetProcFn)(int32_t reserved, void* callback);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginInitArcFileFn)(const char* archivePath);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginDoneArcFileFn)(const char* archivePath);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginGetArchiveStatusFn)(void); /* low 16 bits; 0 = success */
typedef int32_t(TRAWL_PLUGIN_CALL* PluginMaskListFn)(FileMaskList* list);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginAppendFileMaskFn)(const char* mask, FileMaskList* list);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginSetDecompFeaturesFn)(DecompExtraFeatures* features);
typedef int32_t(TRAWL_PLUGIN_CALL* PluginUnusedFn)(void);

/*
 * The member stream: an optional interface beside the 33 entry points, for
 * callers that search members as they are decoded instead of extracting
 * them. A plug-in offers it through one more export,
 *
 *     const TrawlMemberStream* TrawlGetMemberStream(uint32_t version);
 *
 * which returns the table of that version (null for a version it does not
 * know); a plug-in without the export is used through extraction. Nothing
 * of it is process-wide: every call works on the handle it is given, any
 * number of handles may be open at once on any threads (one thread at a
 * time per handle), and no file or directory is ever written.
 *
 * A handle reads one archive: a file named by its UTF-8 path, an open
 * descriptor (POSIX) or HANDLE (Windows) that the caller keeps (read with
 * positioned reads, never moved or closed), or the caller's read callback (a
 * sequential stream: the members of an archive inside another one). Then
 * NextMember walks the entries in archive order and ReadBlock hands out the
 * current member's decoded bytes; calling NextMember again skips the rest of
 * the member. Every entry is reported, whatever its name (exactly the bytes
 * the archive stores, UTF-8 where the format says so or the name is valid
 * UTF-8, never converted through the process's locale) and its kind;
 * duplicates are reported each time they occur. A file wrapped in a decoder
 * (gzip, bzip2, xz, ...) is one member, its decoded stream, or, when the
 * decoded stream is an archive, that archive's members with `container` set
 * to the stream's name ("bundle.tar" for "bundle.tgz"). A uuencoded file has
 * a member for each of its begin blocks.
 *
 * Statuses are those of the entry points (plugins/common/plugin_status.h);
 * a failure of one member's data (a wrong key, a bad CRC, damage) is that
 * member's, and NextMember goes on to the next entry where the format lets
 * the reader find it; once it cannot, NextMember returns the failure again.
 */
#define TRAWL_MEMBER_STREAM_VERSION 1u
#define TRAWL_MEMBER_STREAM_EXPORT "TrawlGetMemberStream"
#define TRAWL_STREAM_END 0x105 /* NextMember: no entry is left */
/* The statuses a caller of the member stream tells apart (the entry points' codes). */
#define TRAWL_STREAM_ERR_NO_MEMORY 0x104
#define TRAWL_STREAM_ERR_OPEN 0x201            /* the archive cannot be opened or read */
#define TRAWL_STREAM_ERR_NOT_ARCHIVE 0x202     /* not of this plug-in's formats */
#define TRAWL_STREAM_ERR_CORRUPT 0x203         /* truncated or damaged */
#define TRAWL_STREAM_ERR_METHOD 0x204          /* a compression method or feature not handled */
#define TRAWL_STREAM_ERR_CRYPT 0x205           /* an encryption not handled */
#define TRAWL_STREAM_ERR_CRC 0x206             /* decoded, but the checksum differs */
#define TRAWL_STREAM_ERR_NO_PASSWORD 0x301
#define TRAWL_STREAM_ERR_WRONG_PASSWORD 0x302

#define TRAWL_MEMBER_FILE 1u      /* a regular file: its bytes can be read */
#define TRAWL_MEMBER_DIRECTORY 2u
#define TRAWL_MEMBER_LINK 3u      /* a symbolic or hard link: no bytes of its own */
#define TRAWL_MEMBER_OTHER 4u     /* a device, FIFO or socket */

#define TRAWL_MEMBER_SIZE_KNOWN 0x1u  /* `size` is the size the archive declares */
#define TRAWL_MEMBER_ENCRYPTED 0x2u   /* the data is encrypted (the password callback is asked) */
#define TRAWL_MEMBER_STREAM 0x4u      /* the member is the decoded stream of a wrapped file */
/* All the member's bytes come in ReadBlock's first block, which stays valid
 * until the next NextMember or Close (a small file decoded at once). */
#define TRAWL_MEMBER_ONE_BLOCK 0x8u

typedef struct TrawlStreamHandle TrawlStreamHandle;

/* Asked for the key of an encrypted member (`member` UTF-8), `attempt` 0 for
 * the first key this member is offered: the caller answers 1 with at most
 * `capacity` - 1 bytes and a NUL in `key`, or 0 when it has no (further) key.
 * The key the archive's earlier members were opened with is tried first
 * without a call. */
typedef int32_t(TRAWL_PLUGIN_CALL* TrawlStreamPasswordProc)(void* context, const char* member, uint32_t attempt,
                                                            char* key, size_t capacity);
/* A sequential archive: the next bytes into `buffer`, 0 at the end, -1 on a failure. */
typedef int64_t(TRAWL_PLUGIN_CALL* TrawlStreamReadProc)(void* context, void* buffer, size_t capacity);

typedef struct TrawlStreamCallbacks {
    void* context;                    /* passed to every callback */
    TrawlStreamPasswordProc password; /* null: encrypted members fail with 0x301 */
    TrawlStreamReadProc read;         /* OpenStream only */
} TrawlStreamCallbacks;

typedef struct TrawlMemberEntry {
    const char* name;      /* the stored name, NUL-terminated; valid until the next call on the handle */
    uint64_t nameLength;   /* bytes of `name` */
    const char* container; /* "" or the name of the decoded stream that holds this member's archive */
    uint64_t index;        /* 0-based, in archive order, over all entries reported */
    int64_t size;          /* bytes, with TRAWL_MEMBER_SIZE_KNOWN; -1 otherwise */
    uint32_t kind;         /* TRAWL_MEMBER_* kind */
    uint32_t flags;        /* TRAWL_MEMBER_* flag bits */
} TrawlMemberEntry;

typedef struct TrawlMemberStream {
    uint32_t version;    /* TRAWL_MEMBER_STREAM_VERSION */
    uint32_t tableSize;  /* sizeof(TrawlMemberStream) */
    /* Open an archive; `name` (UTF-8) names the archive where a wrapped file's
     * member is named after it, for the descriptor and the stream. A status
     * code; on failure *out is null. */
    int32_t(TRAWL_PLUGIN_CALL* OpenPath)(const char* path, const TrawlStreamCallbacks* callbacks,
                                         TrawlStreamHandle** out);
    int32_t(TRAWL_PLUGIN_CALL* OpenDescriptor)(intptr_t descriptor, const char* name,
                                               const TrawlStreamCallbacks* callbacks, TrawlStreamHandle** out);
    int32_t(TRAWL_PLUGIN_CALL* OpenStream)(const char* name, const TrawlStreamCallbacks* callbacks,
                                           TrawlStreamHandle** out);
    /* The next entry into *entry: PLUGIN_OK, TRAWL_STREAM_END, or a status. */
    int32_t(TRAWL_PLUGIN_CALL* NextMember)(TrawlStreamHandle* handle, TrawlMemberEntry* entry);
    /* The next decoded block of the current member (valid until the next
     * call): PLUGIN_OK with *size 0 at the member's end, or a status. */
    int32_t(TRAWL_PLUGIN_CALL* ReadBlock)(TrawlStreamHandle* handle, const void** data, size_t* size);
    /* The last failure in words (never null; "" when there was none). */
    const char*(TRAWL_PLUGIN_CALL* Message)(const TrawlStreamHandle* handle);
    void(TRAWL_PLUGIN_CALL* Close)(TrawlStreamHandle* handle); /* null is ignored */
} TrawlMemberStream;

typedef const TrawlMemberStream*(TRAWL_PLUGIN_CALL* TrawlGetMemberStreamFn)(uint32_t version);

#ifdef __cplusplus
}
#endif
#endif /* TRAWL_PLUGIN_H */
