/*
 * trawl.h - the public interface of the Trawl content-search engine.
 *
 * A host loads trawl.dll (or libtrawl.so), registers up to five procedures of
 * its own, and then runs one search at a time:
 *
 *   InitSingleSearchRun(&target, &options, &hits)  prepare (and extract a member)
 *   GetSearchStatus() == SEARCH_OK                 decide success by the status
 *   RunSingleSearchRun()                           1: the file satisfies the expression
 *   ... read hits.hits[0 .. hits.count-1] ...
 *   DoneSearchRun()                                release the compiled run
 *   FreeHitList(&hits)                             release the hit array
 *
 * Ownership: the host owns the three records; the engine owns the hit array
 * inside the HitList (release it only with FreeHitList) and all of its own
 * state.  After a successful member extraction the temporary directory named
 * in target.extractDir belongs to the host, which removes it (wiping its files
 * first when target.passwordUsed is 1).
 *
 * All engine state is process-wide: one run at a time per process, and the
 * exported functions are not re-entrant.  Every exported function uses the
 * Win32 standard calling convention (TRAWL_CALL; on x64 Windows, and natively,
 * the platform's one C calling convention).  Strings are 8-bit ANSI,
 * NUL-terminated.
 *
 * Builds and file names:
 *  - 32-bit Windows (i686): trawl.dll, the ten exports by undecorated name
 *    with ordinals 1-10, beside its plug-ins ArqZip40.dll, ArqTar40.dll,
 *    ArqGZip40.dll.
 *  - 64-bit Windows (x86-64), for 64-bit hosts: the same file names, trawl.dll
 *    and ArqZip40.dll, ArqTar40.dll, ArqGZip40.dll, the same ten exports by
 *    name with ordinals 1-10, installed in a directory of their own.  A
 *    process loads only DLLs of its own architecture (a 32-bit trawl.dll
 *    found by a 64-bit host fails to load, and the other way round), so the
 *    two builds never meet in one process, as System32 and SysWOW64 hold
 *    DLLs of one name for the two kinds of process.  The engine looks for its
 *    plug-ins under these names in its own directory, which therefore holds
 *    the plug-ins of its own architecture; a plug-in of the other one counts
 *    as absent.  Keeping the names lets a host port by recompiling: its
 *    LoadLibrary("trawl.dll") and GetProcAddress calls stay as they are.
 *  - POSIX: libtrawl.so, with plug-ins under the same file names (below).
 *  - The C declarations are the same on every target; the records are laid
 *    out naturally for the target's pointer size (the sizes and offsets of
 *    both layouts are asserted below).
 *
 * Choices this header documents:
 *  - A null options pointer counts as an all-zero SearchOptions (nothing to
 *    look for); a null target counts as an empty path (the run then reports
 *    SEARCH_ERR_FILE_NOT_FOUND); a null HitList fails the preparation with
 *    SEARCH_ERR_NO_MEMORY, as when no hit array can be had. A filePath with no
 *    NUL within its 272 bytes names no file.
 *  - HitList.capacity keeps its 1024-step values, but the block behind it
 *    grows geometrically, so recording n hits costs O(n) copying.
 *  - A member whose composed search path (extraction directory, a backslash,
 *    the member name) would not fit 272 bytes fails InitSingleSearchRun with
 *    SEARCH_ERR_ARCHIVE_MEMBER.
 *  - A search covers the whole file, whatever its length (the 64-bit size
 *    the system reports when the file is opened, not nFileSizeLow), through
 *    a window of bounded size that moves along it, so that a 32-bit host
 *    searches a file of 10 GiB: on Windows views of the file mapping at
 *    moving offsets (64 MiB, tried smaller when the address space has no
 *    room); natively files up to 8 MiB are read into a buffer and larger
 *    ones mapped 8 MiB at a time (read instead when their pages map slowly:
 *    a file the page cache holds in small pieces, or not at all).  The
 *    value, the hits and their order are those of one view of the whole
 *    file.  A run reports 0 with status 0 only when not even a small window
 *    can be had.
 *  - A file that shrinks while it is searched is searched as far as its
 *    bytes could be read, and the run returns normally: a read simply ends
 *    there; a mapped page the file no longer has (truncated by another
 *    process, or gone from a network share) is caught, and the file is
 *    searched again up to that page, so that the value and the hits are
 *    those of the bytes before it.  To catch it the engine installs, once
 *    per process, a vectored exception handler on Windows and a SIGBUS
 *    handler natively (SA_SIGINFO | SA_NODEFER); that handler passes every
 *    bus error outside a search's current window to the handler it
 *    replaced, or to the default action.  A host that installs its own
 *    SIGBUS handler afterwards keeps it: the engine then reads files
 *    instead of mapping them, as it does in a thread that blocks SIGBUS.  Only regular files are searched: a
 *    pipe, a device or a directory gives what an unopenable file gives.
 *  - Expressions whose terms or operands do not fit the engine's fixed
 *    buffers (a text term over 544 compiled bytes, over 272 characters in
 *    UTF-16 mode, a term text of 1024 characters or more, an operand over 255
 *    characters, a token over 271, nesting deeper than 4096 operators) are
 *    rejected with SEARCH_ERR_EXPRESSION; a term is never shortened.
 *  - An operand followed by a single operator and nothing else ("a AND",
 *    "a -") is rejected with SEARCH_ERR_EXPRESSION.
 *  - A malformed expression whose parse would reduce an operator without both
 *    of its operands, a group with no operand, or a ")" that stood where an
 *    operand was expected is rejected with SEARCH_ERR_SYNTAX.
 *  - A term that compiles to nothing finds nothing.  When only one of the
 *    items of an expression is non-empty ("a AND \"\""), that item is searched.
 *  - A star term whose pieces are all empty ("*" with whole words on) finds
 *    nothing.
 *  - Whole words (SEARCH_OPT_WHOLE_WORDS): an occurrence from M to Z counts
 *    only when both of its sides are word boundaries: M is the first byte of
 *    the file or the byte before M is a delimiter, and Z is the last byte of
 *    the file or the byte after Z is a delimiter.  The previous hit makes no
 *    exception ("ab" finds nothing in "abab cd"), and the ends of the file
 *    count only for their own side ("invoice" finds nothing in "Invoices"
 *    nor in "ab xinvoice").  The test reads only bytes of the file.  An
 *    occurrence that is not a whole word is passed over and the search goes
 *    on at the next byte, so no whole word behind it is lost ("ab" in
 *    "ab abab ab" gives offsets 0 and 8).  The same test serves plain,
 *    wildcard and escaped terms, folded or not; hexadecimal, binary and
 *    UTF-16 searches turn whole words off.
 *  - Whole words with a star term: its first non-empty piece must begin a
 *    word, that is stand at the start of the file or after a delimiter (the
 *    previous hit makes no exception: "ab*" finds nothing in "xabab"), the
 *    later pieces and the stars between them stay inside that word, and the
 *    match may end inside the word ("ab*c" gives 0..2 in "abcd").
 *  - Hit offsets and spans are signed 32-bit values: a search stops at the
 *    first occurrence that begins more than 2^31 - 1 bytes into the file or
 *    spans more than that, as it stops when the hit list cannot grow; the
 *    term still counts as found, so the run's value is right for files of
 *    any length even where the hit list cannot show the occurrence.
 *  - Archive paths, member names and temporary paths that do not fit their
 *    fixed buffers make the extraction fail (SEARCH_ERR_ARCHIVE_MEMBER);
 *    nothing is ever shortened into a different path: an archive path or
 *    member name of 272 characters or more, a plug-in path (engine directory
 *    plus file name) over 271 characters (the plug-in counts as absent), a
 *    temporary directory over 270 characters.
 *  - When the engine cannot find its own file name (or it is longer than 271
 *    characters), a member run fails with SEARCH_ERR_ARCHIVE_MEMBER; plug-ins
 *    are only ever loaded by full path from the engine's own directory.
 *  - The temporary directory's name is a 64-bit decimal number from the
 *    system's random source (RtlGenRandom; getrandom on POSIX), so that
 *    nobody who can write the temporary directory can predict or block it.
 *    A name that anything holds is drawn again, at most 400 times; when every
 *    draw is taken, or the random source fails, the extraction fails.
 *  - Only regular (disk) files are searched: a directory, FIFO, socket, pipe
 *    or device gives the result 0 with status 0, as a file that cannot be
 *    opened, and is never waited for. An archive that is one cannot be
 *    opened. A FIFO or device in a failed extraction's directory is deleted
 *    without being opened.
 *  - The wipe covers every byte of a file of any size, beyond 4 GiB too.
 *  - Without a registered SetFileNameProc the extraction always goes on.
 *  - Removing a failed extraction's directory never leaves it: a symbolic
 *    link or junction inside is removed as a link, never followed, changed or
 *    wiped; only "." and ".." are passed over, so a member directory such as
 *    ".x" is removed (and wiped) like any other. A name whose path would
 *    exceed 351 characters stops the removal, leaving the rest on disk. A
 *    write that makes no progress counts as a failed wipe.
 *  - Passwords live only as long as they are needed: the engine's copies are
 *    cleared (with stores the compiler cannot drop) once handed to the
 *    plug-in or refused, the password field is emptied before the dialog
 *    closes, and nothing is logged. Names longer than 287 characters are cut
 *    to 287 for the dialog's message.
 *  - Without a usable owner window the password dialog is centred on the
 *    primary screen (and always kept within it).
 *  - POSIX (libtrawl.so): plug-ins are shared objects with the same file
 *    names, loaded from the directory of libtrawl.so; paths use '/' where
 *    Windows uses '\\' (extractDir, searchPath); the temporary directory is
 *    $TMPDIR or /tmp; the password prompt is the English message on the
 *    controlling terminal (/dev/tty), read with echo turned off before the
 *    message appears (never with echo on), and without a terminal counts as
 *    a dialog that cannot be shown. SIGINT, SIGQUIT, SIGTERM or SIGHUP during
 *    the prompt (unless ignored) restores the terminal and cancels it; the
 *    extraction fails and removes its directory, and the signal is then
 *    raised again under the disposition the process had before the prompt
 *    (by default the process ends of it).
 *  - The user-data values of the host procedures are pointer-sized (32-bit
 *    in the 32-bit DLL, 64-bit in the 64-bit DLL and natively on 64-bit
 *    systems) and reach SetFileNameProc unchanged.
 */
#ifndef TRAWL_H
#define TRAWL_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TRAWL_CALL __stdcall
#else
#define TRAWL_CALL
#endif

#if defined(_WIN32)
#define TRAWL_EXPORT
#elif defined(__GNUC__)
#define TRAWL_EXPORT __attribute__((visibility("default")))
#else
#define TRAWL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#define TRAWL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TRAWL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Status codes (GetSearchStatus) ------------------------------------ */
enum SearchStatus {
    SEARCH_OK = 0,                     /* no error */
    SEARCH_ERR_FILE_NOT_FOUND = 2,     /* no directory entry for the path to search */
    SEARCH_ERR_NO_MEMORY = 8,          /* an allocation during InitSingleSearchRun failed */
    SEARCH_ERR_ABORTED = 2926,         /* the host's SetFileNameProc asked to stop */
    SEARCH_ERR_BAD_BINARY = 16384,     /* a binary term holds a digit other than 0 and 1 */
    SEARCH_ERR_BAD_HEX = 16385,        /* a hexadecimal term holds a non-hex digit */
    SEARCH_ERR_OPEN_QUOTE = 16386,     /* unbalanced double quote */
    SEARCH_ERR_OPEN_PAREN = 16387,     /* more ( than ) */
    SEARCH_ERR_CLOSE_PAREN = 16388,    /* more ) than ( */
    SEARCH_ERR_EXPRESSION = 16389,     /* malformed expression: operators left over, or too long */
    SEARCH_ERR_SYNTAX = 16390,         /* operator missing, stray ), or operands no operator joins */
    SEARCH_ERR_ARCHIVE_MEMBER = 16392  /* the archive member cannot be extracted (no 16391) */
};

/* ---- Option bits (SearchOptions.flags) ---------------------------------- */
#define SEARCH_OPT_CASE_SENSITIVE     0x00000001u /* match terms with their exact case */
#define SEARCH_OPT_WHOLE_WORDS        0x00000002u /* only occurrences bounded by delimiters */
#define SEARCH_OPT_OEM_TEXT           0x00000004u /* the file's text is in the OEM code page */
#define SEARCH_OPT_UTF16_TEXT         0x00000008u /* search terms as UTF-16LE, exactly */
#define SEARCH_OPT_BYTE_TERMS         0x00000010u /* terms are hexadecimal or binary byte strings */
#define SEARCH_OPT_NO_PASSWORD_PROMPT 0x00100000u /* never show a password dialog */

/* ---- Records ------------------------------------------------------------ */
#define TRAWL_PATH_SIZE 272

/* The target of a run (820 bytes). */
typedef struct SearchRunTarget {
    char filePath[TRAWL_PATH_SIZE];   /* in: file to search, or the archive holding memberName */
    char memberName[TRAWL_PATH_SIZE]; /* in: member inside the archive; "" searches filePath */
    char extractDir[TRAWL_PATH_SIZE]; /* out: temporary directory of the extracted member */
    int32_t passwordUsed;             /* out: 1 when a password dialog was confirmed */
} SearchRunTarget;

/* How a run searches (364 bytes on 32-bit targets, 392 on 64-bit ones; the
 * offsets below are the 32-bit ones, and the field names keep them). */
typedef struct SearchOptions {
    uint32_t flags;             /*   0: SEARCH_OPT_* bits */
    uint32_t reserved4;         /*   4: not consulted */
    uint32_t reserved8;         /*   8: not consulted */
    uint32_t reserved12[2];     /*  12: 8 bytes, not consulted */
    uint32_t reserved20[2];     /*  20: 8 bytes, not consulted */
    uint32_t reserved28[6];     /*  28..48: not consulted */
    uint8_t reserved52[16];     /*  52: not consulted */
    void* ownerWindow;          /*  68: window that owns the password dialogs (HWND) */
    char reserved72[272];       /*  72: not consulted */
    void* reserved344[3];       /* 344: pointers, not consulted */
    const char* expression;     /* 356: the search expression; null or "" finds nothing to look for */
    const char* delimiters;     /* 360: word-delimiter bytes; null or "" selects the default set */
} SearchOptions;

/* One occurrence: bytes offset .. offset + span, both included (32 bytes). */
typedef struct Hit {
    int32_t offset;        /* first byte of the occurrence, from the start of the file */
    int32_t span;          /* length minus one */
    uint8_t reserved[24];  /* never written by the engine */
} Hit;

/* The hit list of a run (40 bytes on 32-bit targets, 48 on 64-bit ones). */
typedef struct HitList {
    Hit* hits;             /* allocated and released by the engine only */
    int32_t count;         /* hits recorded */
    int32_t capacity;      /* hits the array can hold: 1024, then steps of 1024 */
    uint8_t reserved[28];  /* zeroed by InitSingleSearchRun and FreeHitList */
} HitList;

/* The same for every pointer size: the target has no pointers, and the
 * options' fields before ownerWindow are 32-bit. */
TRAWL_STATIC_ASSERT(sizeof(SearchRunTarget) == 820, "SearchRunTarget is 820 bytes");
TRAWL_STATIC_ASSERT(offsetof(SearchRunTarget, memberName) == 272, "memberName at 272");
TRAWL_STATIC_ASSERT(offsetof(SearchRunTarget, extractDir) == 544, "extractDir at 544");
TRAWL_STATIC_ASSERT(offsetof(SearchRunTarget, passwordUsed) == 816, "passwordUsed at 816");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved4) == 4, "offset 4");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved8) == 8, "offset 8");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved12) == 12, "offset 12");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved20) == 20, "offset 20");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved28) == 28, "offset 28");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved52) == 52, "offset 52");
#if UINTPTR_MAX == 0xFFFFFFFFu
TRAWL_STATIC_ASSERT(sizeof(SearchOptions) == 364, "SearchOptions is 364 bytes");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, ownerWindow) == 68, "ownerWindow at 68");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved72) == 72, "offset 72");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved344) == 344, "offset 344");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, expression) == 356, "expression at 356");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, delimiters) == 360, "delimiters at 360");
TRAWL_STATIC_ASSERT(sizeof(HitList) == 40, "HitList is 40 bytes");
TRAWL_STATIC_ASSERT(offsetof(HitList, count) == 4, "count at 4");
TRAWL_STATIC_ASSERT(offsetof(HitList, capacity) == 8, "capacity at 8");
TRAWL_STATIC_ASSERT(offsetof(HitList, reserved) == 12, "reserved at 12");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* 64-bit targets: each pointer 8-byte aligned, so 4 bytes of padding before
 * ownerWindow and 4 at the end of HitList. */
TRAWL_STATIC_ASSERT(sizeof(SearchOptions) == 392, "SearchOptions is 392 bytes");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, ownerWindow) == 72, "ownerWindow at 72");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved72) == 80, "reserved72 at 80");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, reserved344) == 352, "reserved344 at 352");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, expression) == 376, "expression at 376");
TRAWL_STATIC_ASSERT(offsetof(SearchOptions, delimiters) == 384, "delimiters at 384");
TRAWL_STATIC_ASSERT(sizeof(HitList) == 48, "HitList is 48 bytes");
TRAWL_STATIC_ASSERT(offsetof(HitList, count) == 8, "count at 8");
TRAWL_STATIC_ASSERT(offsetof(HitList, capacity) == 12, "capacity at 12");
TRAWL_STATIC_ASSERT(offsetof(HitList, reserved) == 16, "reserved at 16");
#else
#error "trawl.h lays its records out for 32-bit and 64-bit pointers only"
#endif
TRAWL_STATIC_ASSERT(sizeof(Hit) == 32, "Hit is 32 bytes");
TRAWL_STATIC_ASSERT(offsetof(Hit, span) == 4, "span at 4");
TRAWL_STATIC_ASSERT(offsetof(Hit, reserved) == 8, "reserved at 8");

/* ---- Host procedures ---------------------------------------------------- */
/* The only host procedure the engine calls: polled during member extraction,
 * on every 129th file-name notification of the plug-in (counted across runs).
 * Return 1 to go on; anything else stops the run with SEARCH_ERR_ABORTED.
 * Without a registered procedure the extraction always goes on. */
typedef int32_t(TRAWL_CALL* SetFileNameProc)(uintptr_t userData, int32_t zero);
/* The other four are only stored; the engine never calls them. */
typedef void(TRAWL_CALL* SearchResProc)(void);
typedef void(TRAWL_CALL* SearchProgressProc)(void);
typedef void(TRAWL_CALL* SetDirNameProc)(void);
typedef void(TRAWL_CALL* SkipFileProc)(void);

/* ---- Exports (ordinals 1-10) -------------------------------------------- */
TRAWL_EXPORT int32_t TRAWL_CALL DoneSearchRun(void);                                  /* 1 */
TRAWL_EXPORT int32_t TRAWL_CALL FreeHitList(HitList* hitList);                        /* 2 */
TRAWL_EXPORT int32_t TRAWL_CALL GetSearchStatus(void);                                /* 3 */
TRAWL_EXPORT intptr_t TRAWL_CALL InitSingleSearchRun(SearchRunTarget* target,
                                                     const SearchOptions* options,
                                                     HitList* hitList);                /* 4 */
TRAWL_EXPORT int32_t TRAWL_CALL RunSingleSearchRun(void);                             /* 5 */
TRAWL_EXPORT SearchProgressProc TRAWL_CALL SetSearchProgressProc(uintptr_t userData,
                                                                 SearchProgressProc proc); /* 6 */
TRAWL_EXPORT SearchResProc TRAWL_CALL SetSearchResProc(uintptr_t userData,
                                                       SearchResProc proc);           /* 7 */
TRAWL_EXPORT SetDirNameProc TRAWL_CALL SetSetDirNameProc(uintptr_t userData,
                                                         SetDirNameProc proc);        /* 8 */
TRAWL_EXPORT SetFileNameProc TRAWL_CALL SetSetFileNameProc(uintptr_t userData,
                                                           SetFileNameProc proc);     /* 9 */
TRAWL_EXPORT SkipFileProc TRAWL_CALL SetSkipFileProc(uintptr_t userData,
                                                     SkipFileProc proc);              /* 10 */

/* Pointer types for hosts that resolve the exports at run time. */
typedef int32_t(TRAWL_CALL* DoneSearchRunFn)(void);
typedef int32_t(TRAWL_CALL* FreeHitListFn)(HitList*);
typedef int32_t(TRAWL_CALL* GetSearchStatusFn)(void);
typedef intptr_t(TRAWL_CALL* InitSingleSearchRunFn)(SearchRunTarget*, const SearchOptions*, HitList*);
typedef int32_t(TRAWL_CALL* RunSingleSearchRunFn)(void);
typedef SearchProgressProc(TRAWL_CALL* SetSearchProgressProcFn)(uintptr_t, SearchProgressProc);
typedef SearchResProc(TRAWL_CALL* SetSearchResProcFn)(uintptr_t, SearchResProc);
typedef SetDirNameProc(TRAWL_CALL* SetSetDirNameProcFn)(uintptr_t, SetDirNameProc);
typedef SetFileNameProc(TRAWL_CALL* SetSetFileNameProcFn)(uintptr_t, SetFileNameProc);
typedef SkipFileProc(TRAWL_CALL* SetSkipFileProcFn)(uintptr_t, SkipFileProc);

#ifdef __cplusplus
}
#endif
#endif /* TRAWL_H */
