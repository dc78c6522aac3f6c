/* trawl_search.h: the search API of the Trawl engine.
 *
 * Compile an expression once, then search any number of files, descriptors
 * and buffers with it, on any number of threads:
 *
 *   trawl_expression* expression;
 *   trawl_error error;
 *   if (trawl_compile("kmalloc AND kfree AND NOT vmalloc", NULL, &expression, &error) != TRAWL_OK)
 *       fprintf(stderr, "%s at %lld\n", error.message, (long long)error.position);
 *   trawl_scanner* scanner = trawl_scanner_new();          // one per thread
 *   trawl_result result;
 *   if (trawl_search_file(scanner, expression, "drivers/pci/probe.c", TRAWL_SEARCH_ALL_HITS,
 *                         on_hit, context, &result, &error) == TRAWL_OK && result.value)
 *       puts("satisfied");
 *   trawl_scanner_free(scanner);
 *   trawl_expression_free(expression);
 *
 * The expression language is the one of trawl.h (terms, ? and * wildcards,
 * byte terms, AND/UND/+, OR/ODER/|, NOT/NICHT/-, parentheses, quotes); here
 * the expression is UTF-8 text, converted to the code page the options name
 * for 8-bit text (Windows-1252, or OEM 437 with TRAWL_OEM_TEXT) and to
 * UTF-16LE for TRAWL_UTF16_TEXT, so any character can be searched in a UTF-16
 * file. A character the 8-bit code page lacks fails the compile. With
 * TRAWL_UTF8_TEXT the text searched is UTF-8 itself: the expression's bytes
 * are searched as they are.
 *
 * Files are searched whole, whatever their length, as with the ten exports:
 * through a window that moves along the file, small files read in one piece
 * into the scanner's buffer (trawl.h tells how large files are mapped, and
 * the signal handler that guards the mapping natively). Hits are 64-bit. A
 * file that shrinks while it is searched, or whose reading fails, gives
 * TRAWL_ERR_READ.
 *
 * Threads: a compiled expression is immutable and may be used by any number
 * of threads at once. A scanner belongs to one thread at a time (it holds the
 * buffers a search reuses). Archive members are extracted by plug-ins whose
 * callbacks carry no context, so extractions (and their password prompts)
 * run one at a time in the process; the search of an extracted member runs in
 * parallel again. Every function may be called from any thread unless it
 * says otherwise; none keeps a lock after it returns.
 *
 * Exported by name from libtrawl.so and trawl.dll, C calling convention of
 * the platform (cdecl on 32-bit Windows). trawl.dll also gives each call a
 * fixed ordinal from 101 on (src/api/trawl.def; the ten exports hold 1 to
 * 10): an ordinal, once given, is never reused for another call.
 */
#ifndef TRAWL_SEARCH_H
#define TRAWL_SEARCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How the functions are declared: the engine's own build defines
 * TRAWL_BUILDING; a program linking the static library (libtrawl.a) defines
 * TRAWL_STATIC (pkg-config's trawl-static and CMake's Trawl::trawl_static do);
 * every other program imports them from trawl.dll or libtrawl.so. trawl.dll
 * exports them through its .def file, with ordinals. */
#if defined(_WIN32)
#if defined(TRAWL_BUILDING) || defined(TRAWL_STATIC)
#define TRAWL_API
#else
#define TRAWL_API __declspec(dllimport)
#endif
#elif defined(TRAWL_BUILDING) && defined(__GNUC__)
#define TRAWL_API __attribute__((visibility("default")))
#else
#define TRAWL_API
#endif

#define TRAWL_VERSION_MAJOR 1
#define TRAWL_VERSION_MINOR 0
#define TRAWL_VERSION_PATCH 0
#define TRAWL_VERSION_STRING "1.0.0"

/* Result codes. Where one of the ten exports' statuses fits, it has the same
 * value. */
typedef enum trawl_code {
    TRAWL_OK = 0,
    TRAWL_ERR_INVALID = 1,           /* a required argument is null or out of range */
    TRAWL_ERR_NOT_FOUND = 2,         /* no such file */
    TRAWL_ERR_OPEN = 3,              /* the file exists but cannot be opened (the message says why) */
    TRAWL_ERR_NOT_REGULAR = 4,       /* a directory, pipe, device or socket: only regular files are searched */
    TRAWL_ERR_READ = 5,              /* reading failed, or the file shrank away while it was searched */
    TRAWL_ERR_NO_MEMORY = 8,         /* an allocation failed */
    TRAWL_ERR_STOPPED = 2926,        /* the hit callback asked to stop */
    TRAWL_ERR_BAD_BINARY = 16384,    /* a binary term holds a digit other than 0 and 1 */
    TRAWL_ERR_BAD_HEX = 16385,       /* a hexadecimal term holds a non-hex digit */
    TRAWL_ERR_OPEN_QUOTE = 16386,    /* a double quote is not closed */
    TRAWL_ERR_OPEN_PAREN = 16387,    /* a ( is not closed */
    TRAWL_ERR_CLOSE_PAREN = 16388,   /* a ) closes nothing */
    TRAWL_ERR_EXPRESSION = 16389,    /* a term or the nesting is too long, or operators are left over */
    TRAWL_ERR_SYNTAX = 16390,        /* an operator is missing or lacks an operand */
    TRAWL_ERR_ARCHIVE = 16392,       /* the member could not be extracted (the message says why) */
    TRAWL_ERR_ENCODING = 16400,      /* the expression is not valid UTF-8, or a character has no byte in the code page */
    TRAWL_ERR_NO_MEMBER = 16401,     /* the archive has no such member */
    TRAWL_ERR_NO_PLUGIN = 16402,     /* no plug-in reads this archive */
    TRAWL_ERR_DAMAGED = 16403,       /* the archive is damaged */
    TRAWL_ERR_PASSWORD = 16404,      /* the member is encrypted and no right password was given */
    TRAWL_ERR_UNSAFE_NAME = 16405,   /* the member's name would leave the extraction directory */
    TRAWL_ERR_INTERRUPTED = 16406,   /* trawl_scanner_interrupt, or the progress callback, stopped the search */
    TRAWL_ERR_TOO_LARGE = 16407,     /* the member has more bytes than its budget (trawl_archive_options) */
    TRAWL_ERR_TOO_DEEP = 16408,      /* archives nested deeper than the limit (trawl_archive_options) */
    TRAWL_END = 16409,               /* trawl_archive_next: no member is left (not a failure) */
    TRAWL_ERR_LOOP = 16420           /* a symbolic link leads back to a directory above it (trawl_walk.h) */
} trawl_code;

/* Option bits: the same values as the SEARCH_OPT_* bits of trawl.h. */
#define TRAWL_CASE_SENSITIVE 0x1u
#define TRAWL_WHOLE_WORDS 0x2u
#define TRAWL_OEM_TEXT 0x4u
#define TRAWL_UTF16_TEXT 0x8u
#define TRAWL_BYTE_TERMS 0x10u
#define TRAWL_NO_PASSWORD_PROMPT 0x00100000u
/* The search API's own bit (the ten exports have none like it): the text is
 * UTF-8. The expression's bytes are searched as given, without conversion
 * and without a check that they are valid UTF-8; case-insensitive searches
 * fold only the ASCII letters A to Z (the bytes of a multi-byte character
 * match exactly, so "M\xC3\xBCnchen" finds "m\xC3\xBCnchen" but not
 * "M\xC3\x9CNCHEN"). TRAWL_UTF16_TEXT and TRAWL_BYTE_TERMS take precedence
 * over it; with TRAWL_OEM_TEXT it is TRAWL_ERR_INVALID. */
#define TRAWL_UTF8_TEXT 0x20u
/* The search API's readings of an expression (the ten exports have none like
 * them). TRAWL_PHRASES: an expression that the boolean reading refuses (an
 * operator text inside a word, as in "hello world", whose "world" holds OR)
 * and in which no operator stands as a token of its own (AND, and, +, OR,
 * |, NOT, -, ... with white space, a parenthesis or an end of the text on
 * both sides, outside quotes) is one term, the phrase as written, with the
 * term rules for ?, * and quotes; every expression the boolean reading
 * accepts keeps its meaning. TRAWL_FIXED_STRINGS: the whole expression is
 * one term whose bytes all stand for themselves (no operators, no
 * wildcards, no quote rules, and outer stars are kept); it excludes
 * TRAWL_BYTE_TERMS. */
#define TRAWL_PHRASES 0x40u
#define TRAWL_FIXED_STRINGS 0x80u
/* A text that starts with the UTF-16LE byte-order mark (FF FE) is searched as
 * UTF-16 (as with TRAWL_UTF16_TEXT, the mark itself is part of the text and
 * offsets count from it), any other as 8-bit text as the other bits say:
 * one compiled expression for files of both kinds. A caller that shows
 * lines looks at the first two bytes to know which it was. When the
 * expression cannot be searched as UTF-16 (a term of more than 272 UTF-16
 * units), marked texts are searched as 8-bit ones. It excludes
 * TRAWL_UTF16_TEXT and TRAWL_BYTE_TERMS. */
#define TRAWL_UTF16_BOM 0x100u

/* What an expression is compiled for. Set `size` first, to
 * sizeof(trawl_options), and zero what you do not use:
 *     trawl_options options = {sizeof(trawl_options), TRAWL_WHOLE_WORDS, NULL};
 * A later version adds fields only at the end: the size tells the engine
 * which fields the caller knows, and those it does not know count as zero.
 * A size smaller than this version's record is TRAWL_ERR_INVALID. (The
 * first record, of 1.0, began with the flags; its callers must set the size
 * now.) A null options pointer compiles with all zero. */
typedef struct trawl_options {
    uint32_t size;           /* sizeof(trawl_options) */
    uint32_t flags;          /* TRAWL_* option bits */
    const char* delimiters;  /* word delimiter bytes in the searched code page; null: blanks and punctuation */
} trawl_options;

/* What went wrong, in words. `position` is the byte offset in the
 * expression the problem is at (-1 when it is not about the expression). */
typedef struct trawl_error {
    int32_t code;
    int64_t position;
    char message[256];
} trawl_error;

typedef struct trawl_expression trawl_expression;
typedef struct trawl_scanner trawl_scanner;

/* One occurrence of an item (a term of the expression, in compile order). */
typedef struct trawl_hit {
    uint64_t offset;  /* first byte, from the start of the text */
    uint64_t length;  /* bytes covered, at least 1 */
    uint32_t item;    /* the item's index */
} trawl_hit;

/* Called for every hit in the order the engine finds them (item by item, in
 * the order the evaluation runs the items). Return 0 to go on, anything else
 * to stop the search (TRAWL_ERR_STOPPED). */
typedef int (*trawl_hit_callback)(void* context, const trawl_hit* hit);

/* Search modes. */
#define TRAWL_SEARCH_ALL_HITS 0u   /* every hit of every item, and the value */
#define TRAWL_SEARCH_VALUE_ONLY 1u /* the value only, no hits: each item stops at its first occurrence, and an
                                      item whose operator the left side already decides (1 OR x, 0 AND x,
                                      0 NOT x) is not searched (its found flag stays 0) */

typedef struct trawl_result {
    int32_t value;           /* 1 when the text satisfies the expression */
    uint32_t item_count;     /* items of the expression */
    const uint8_t* found;    /* item_count flags, 1 where the item occurred; the scanner's, valid until its next search */
    uint64_t bytes_searched; /* length of the text searched */
    uint64_t hit_count;      /* hits reported (or collected) */
} trawl_result;

/* The engine's version as "MAJOR.MINOR.PATCH"; never null. */
TRAWL_API const char* trawl_version(void);

/* A code's name ("TRAWL_ERR_SYNTAX"); "unknown" for a value not listed. */
TRAWL_API const char* trawl_code_name(int32_t code);

/* The most operators an expression compiles with (AND, OR, NOT and each
 * opening parenthesis), and so the most terms but one: more is
 * TRAWL_ERR_EXPRESSION, refused before anything is built (each operator
 * takes about 5 KiB of the compiled expression). */
#define TRAWL_MAX_TERMS 65536

/* Compiles `expression` (UTF-8) with `options` (null: all zero). On success
 * *out holds the compiled expression (free it with trawl_expression_free);
 * on failure *out is null and `error` (may be null) says what and where. */
TRAWL_API int32_t trawl_compile(const char* expression, const trawl_options* options, trawl_expression** out,
                                trawl_error* error);
TRAWL_API void trawl_expression_free(trawl_expression* expression); /* null is ignored */
/* Items (terms) of a compiled expression. */
TRAWL_API uint32_t trawl_expression_items(const trawl_expression* expression);

/* An item of a compiled expression, back to the term it was compiled from,
 * so that a host can say which term a hit belongs to. Items are numbered in
 * compile order, which is not the order of the text (the right operand of
 * an operator comes first). Set `size` before the call:
 *     trawl_item item = {sizeof item};
 * A later version may add fields at the end; a caller's size smaller than
 * this version's record is TRAWL_ERR_INVALID. */
typedef struct trawl_item {
    uint32_t size;      /* sizeof(trawl_item), set by the caller */
    uint32_t item;      /* the item's index, as in trawl_hit.item */
    const char* term;   /* the term as written (UTF-8, quotes kept, NUL-terminated); the expression's own */
    int64_t start;      /* the term's first byte in the UTF-8 expression */
    int64_t end;        /* the byte after its last one */
    int32_t joined_by;  /* the operator that takes it as an operand: '+' AND, '|' OR, '-' NOT;
                           0 when none does (the expression is this one term, or a group of it) */
    int32_t prefix;     /* the operator written before it as its prefix ('-': NOT, the item counts
                           when absent), or 0 */
} trawl_item;

/* Fills *out for item `index`: TRAWL_OK, or TRAWL_ERR_INVALID for an index
 * past the items, a null argument or a size too small. */
TRAWL_API int32_t trawl_expression_item(const trawl_expression* expression, uint32_t index, trawl_item* out);

/* A scanner: the buffers one thread's searches reuse. Null when no memory. */
TRAWL_API trawl_scanner* trawl_scanner_new(void);
TRAWL_API void trawl_scanner_free(trawl_scanner* scanner); /* null is ignored */

/* Threads for one large text. A pool holds helper threads that any number
 * of scanners share, on any number of threads at once; it belongs to the
 * caller, who frees it once no search uses it. The helpers start when a
 * search first needs them, so that a pool made for the large files a run may
 * meet costs nothing while it meets none; a helper the system will not
 * start leaves its part to the others and the calling thread, with the same
 * result. Null when no memory. `threads` is at least 1. */
typedef struct trawl_pool trawl_pool;
TRAWL_API trawl_pool* trawl_pool_new(uint32_t threads);
TRAWL_API void trawl_pool_free(trawl_pool* pool); /* null is ignored */

/* Texts (buffers, files, descriptors, members) of at least TRAWL_PARALLEL_FROM
 * bytes are searched on several threads when the scanner is given them.
 * Measured with bench/ranges on 15 cores shared with other work: a hot 8 GiB
 * file went 2.6 to 5.5 times faster on 15 threads than on one, but at
 * 512 MiB starting the helpers, populating their windows and waiting for the
 * slowest range (a thread the system has descheduled) cost as much as the
 * threads gained: 0.5 to 2.4 times one thread's speed from run to run. */
#define TRAWL_PARALLEL_FROM (1ull << 30)

/* Makes the scanner's searches of texts of at least `from_bytes` bytes (0:
 * TRAWL_PARALLEL_FROM) use `threads` threads, the calling one included: the
 * helpers come from `pool`, or, when it is null, from a pool of threads - 1
 * helpers the scanner makes now and frees with itself. The text is cut into
 * ranges that the threads search at once; the hits, their order, the found
 * flags and the value are exactly those of one thread, and the callback is
 * called on the calling thread only, in the same order. A value-only search
 * stops the other ranges once each item is decided. `threads` 0 or 1 makes
 * every search one thread's again. TRAWL_ERR_NO_MEMORY when the scanner's own
 * helpers cannot be started (it then stays as it was). */
TRAWL_API int32_t trawl_scanner_set_threads(trawl_scanner* scanner, uint32_t threads, trawl_pool* pool,
                                            uint64_t from_bytes);

/* Searches `size` bytes at `data`. With a callback every hit goes to it;
 * without one the hits are collected in the scanner (trawl_scanner_hits).
 * `mode` is TRAWL_SEARCH_ALL_HITS or TRAWL_SEARCH_VALUE_ONLY. The result goes
 * to *result; `error` may be null. */
TRAWL_API int32_t trawl_search_buffer(trawl_scanner* scanner, const trawl_expression* expression, const void* data,
                                      size_t size, uint32_t mode, trawl_hit_callback callback, void* context,
                                      trawl_result* result, trawl_error* error);

/* Searches the file at `path` (UTF-8; on Windows opened with the wide-character
 * functions, so any name opens). A 0-byte file satisfies no term. */
TRAWL_API int32_t trawl_search_file(trawl_scanner* scanner, const trawl_expression* expression, const char* path,
                                    uint32_t mode, trawl_hit_callback callback, void* context, trawl_result* result,
                                    trawl_error* error);

/* Searches an open file from its start: a descriptor (POSIX) or a HANDLE
 * (Windows) passed as an integer, opened for reading. The caller keeps it
 * open and closes it. */
TRAWL_API int32_t trawl_search_descriptor(trawl_scanner* scanner, const trawl_expression* expression,
                                          intptr_t descriptor, uint32_t mode, trawl_hit_callback callback,
                                          void* context, trawl_result* result, trawl_error* error);

/* Stops the search running on `scanner`, from any thread: it ends within a
 * window of its text (at most 4 MiB of a buffer or of an archive member, a
 * file's window: 256 KiB read natively, 64 MiB mapped on Windows) with
 * TRAWL_ERR_INTERRUPTED, also a value-only search and one that finds
 * nothing. When no search runs, the next one to begin on the scanner ends at
 * once; the search that reports the interrupt clears it. A search split over
 * threads (trawl_scanner_set_threads) sees it only when it begins. */
TRAWL_API void trawl_scanner_interrupt(trawl_scanner* scanner);

/* Told the bytes of the text reached so far (the furthest window's end; an
 * expression's items may scan the text more than once) and the text's size
 * (0 while an archive member's size is not known), at each window (see
 * trawl_scanner_interrupt) and once at the end of a search that completes.
 * Return 0 to go on, anything else to stop the search
 * (TRAWL_ERR_INTERRUPTED). Called on the searching thread. */
typedef int (*trawl_progress_callback)(void* context, uint64_t bytes_done, uint64_t bytes_total);
/* The scanner's progress callback for its searches from now on; null: none. */
TRAWL_API void trawl_scanner_set_progress(trawl_scanner* scanner, trawl_progress_callback callback, void* context);

/* Whether the scanner maps large files (1, the default) or reads them into
 * its buffer (0). Mapping copies nothing, but each window mapped and unmapped
 * takes the lock of the process's address space and interrupts every core
 * that runs one of the process's threads: a host that searches files on many
 * threads at once does better reading them. The walk's workers read them
 * while more than one walk worker runs in the process, of any walk (15
 * threads over the kernel tree: 8 % faster); alone, they map them, as a
 * large file searched alone goes faster mapped. Texts searched on several threads
 * (trawl_scanner_set_threads) share one mapping in any case. POSIX: files of
 * more than 8 MiB are mapped; on Windows, which maps every file it does not
 * read whole, this changes nothing. Null is ignored. */
TRAWL_API void trawl_scanner_set_mapping(trawl_scanner* scanner, int32_t map_large_files);

/* The hits the last search without a callback collected: *count of them, in
 * the order found; valid until the scanner's next search. */
TRAWL_API const trawl_hit* trawl_scanner_hits(const trawl_scanner* scanner, uint64_t* count);

/* Extracts `member` of the archive at `archive` (both UTF-8) with the plug-in
 * the archive's extension names (or, failing that, every plug-in in turn)
 * into a fresh temporary directory, searches it as trawl_search_file does,
 * and removes the directory again (wiping the file when a password was
 * used). Extractions run one at a time in the process. On Windows the paths
 * must be representable in the ANSI code page (the plug-in interface is ANSI).
 * A password is asked for in a dialog (Windows) or on the terminal unless
 * the expression was compiled with TRAWL_NO_PASSWORD_PROMPT (that choice
 * holds for this call only; trawl_search_member_v2 takes it, and a password
 * callback, per call). A missing archive is TRAWL_ERR_NOT_FOUND, a directory
 * or other special file TRAWL_ERR_NOT_REGULAR, one that cannot be opened
 * TRAWL_ERR_OPEN, each with the archive's path and the system's words. */
TRAWL_API int32_t trawl_search_member(trawl_scanner* scanner, const trawl_expression* expression,
                                      const char* archive, const char* member, uint32_t mode,
                                      trawl_hit_callback callback, void* context, trawl_result* result,
                                      trawl_error* error);

/* Asked for the password of an encrypted member, in place of the prompt:
 * `archive` as the caller named it and `member` as the archive names it (both
 * UTF-8), `attempt` 1 for the first question about the member and one more
 * for each question about it that follows (the last answer was wrong).
 * Write the password, NUL-terminated, into `password` (`capacity` bytes;
 * the plug-ins take at most 249 bytes of it, handed on unchanged) and return
 * nonzero, or return 0 to give up on the member (TRAWL_ERR_PASSWORD). Called
 * on the calling thread, during the call, one extraction at a time in the
 * process. The engine wipes its copy of the password after use, and the
 * extracted files of a member opened with a password are wiped on removal. */
typedef int (*trawl_password_callback)(void* context, const char* archive, const char* member, uint32_t attempt,
                                       char* password, size_t capacity);

/* How a member call may ask for passwords. Set `size` to
 * sizeof(trawl_member_options) and zero what you do not use:
 *     trawl_member_options options = {sizeof options};
 * A later version may add fields at the end: the size says which the caller
 * knows, and those it does not know count as zero. */
typedef struct trawl_member_options {
    uint32_t size;                     /* sizeof(trawl_member_options) */
    uint32_t flags;                    /* TRAWL_NO_PASSWORD_PROMPT or 0 */
    trawl_password_callback password;  /* null: the dialog (Windows) or the terminal prompt */
    void* password_context;            /* handed to `password` */
} trawl_member_options;

/* trawl_search_member with the password choice of this call: with a callback,
 * it answers every password question (TRAWL_NO_PASSWORD_PROMPT then only
 * turns off the prompt, which is not used anyway); without one, the prompt
 * asks unless options->flags holds TRAWL_NO_PASSWORD_PROMPT. Null options:
 * the prompt. The expression's own TRAWL_NO_PASSWORD_PROMPT bit is not read. */
TRAWL_API int32_t trawl_search_member_v2(trawl_scanner* scanner, const trawl_expression* expression,
                                         const char* archive, const char* member,
                                         const trawl_member_options* options, uint32_t mode,
                                         trawl_hit_callback callback, void* context, trawl_result* result,
                                         trawl_error* error);

/* Where the archive plug-ins are loaded from, for the member calls here and
 * the ten exports' member searches: `directory` (UTF-8; on Windows in the
 * ANSI code page's range) from now on, or, when it is null, the engine's own
 * directory again, the default. A program linked with the static library
 * has no engine directory of its own: it names the directory (an installed
 * tree's lib/trawl/, or the directory of trawl.dll) before it searches a
 * member, which otherwise fails with TRAWL_ERR_NO_PLUGIN natively and looks
 * beside the program's executable on Windows. Process-wide; it
 * waits for an extraction that is running. TRAWL_ERR_NOT_FOUND when
 * `directory` is not a directory, TRAWL_ERR_INVALID when it is empty or so
 * long that a plug-in's path in it would not fit the plug-in interface's 271
 * characters (or has a character the ANSI code page lacks); the setting is
 * then unchanged. */
TRAWL_API int32_t trawl_set_plugin_directory(const char* directory, trawl_error* error);

/* The files of an archive, extracted once and searched as files. */
typedef struct trawl_members trawl_members;

/* Extracts the members of the archive at `archive` (UTF-8): every member, or
 * only `member` when it is not null, in one pass of the plug-in the archive's
 * extension names (or, failing that, of every plug-in in turn), into a fresh
 * temporary directory, and lists the files written there. Search them with
 * trawl_search_file (from any thread) at trawl_members_path; they belong to
 * the list until trawl_members_free. A password is asked for at most three
 * times per encrypted member, and not at all for a member the key that last
 * worked in the archive opens (so one question serves an archive whose
 * members share a key), unless `flags` holds TRAWL_NO_PASSWORD_PROMPT (the
 * only bit it takes). Extractions run one at a time in the process. Fails as
 * trawl_search_member does, with nothing left behind; on Windows the names
 * must be representable in the ANSI code page (TRAWL_ERR_OPEN otherwise). An
 * archive of nothing but directories gives an empty list. Links, devices and
 * FIFOs in an archive are never extracted and so never listed. */
TRAWL_API int32_t trawl_list_members(const char* archive, const char* member, uint32_t flags, trawl_members** out,
                                     trawl_error* error);
/* trawl_list_members with the password choice of trawl_search_member_v2. */
TRAWL_API int32_t trawl_list_members_v2(const char* archive, const char* member, const trawl_member_options* options,
                                        trawl_members** out, trawl_error* error);
TRAWL_API uint64_t trawl_members_count(const trawl_members* members);
/* The name of member `index` in the archive, UTF-8 with '/' between its
 * components; the list is in byte order of these names. Null past the end. */
TRAWL_API const char* trawl_members_name(const trawl_members* members, uint64_t index);
/* The extracted file of member `index` (UTF-8), to search. Null past the end. */
TRAWL_API const char* trawl_members_path(const trawl_members* members, uint64_t index);
/* The temporary directory that holds the members (UTF-8). */
TRAWL_API const char* trawl_members_directory(const trawl_members* members);
/* 1 when the user entered a password during the extraction. */
TRAWL_API int32_t trawl_members_password_used(const trawl_members* members);
/* Removes the directory and everything in it, wiping the files first when a
 * password was used, and frees the list; with `keep` nonzero the directory
 * stays, and is the caller's to remove. Null is ignored. */
TRAWL_API void trawl_members_free(trawl_members* members, int32_t keep);

/* ---- Archives as streams of members -----------------------------------
 *
 * An archive opened with trawl_archive_open is read front to back, member by
 * member, and each member is searched as it is decoded: nothing is written
 * to disk, no temporary directory is made, and any number of archives may be
 * read at once on different threads (an archive handle belongs to one thread
 * at a time). Every entry the archive stores is a member of its own, in
 * archive order, whatever its name (duplicates included: `occurrence` tells
 * them apart); one member's failure (damage, a missing or wrong password, an
 * unsupported method, more bytes than its budget) is that member's, and the
 * walk goes on with the next as far as the format lets the reader find it.
 *
 *   trawl_archive* archive;
 *   if (trawl_archive_open("mail.zip", NULL, &archive, &error) == TRAWL_OK) {
 *       trawl_member member;
 *       while (trawl_archive_next(archive, &member, &error) != TRAWL_END)
 *           if (error.code == TRAWL_OK && member.kind == TRAWL_KIND_FILE)
 *               trawl_archive_search(scanner, expression, archive, TRAWL_SEARCH_ALL_HITS, on_hit, context,
 *                                    &result, &error);
 *       trawl_archive_close(archive);
 *   }
 *
 * A member is searched through a window of a few MiB that moves along its
 * decoded bytes, so memory stays bounded whatever its size; a search that
 * needs bytes the window has passed (an item of a boolean expression whose
 * matches the one pass over the text could not keep) decodes the member
 * again from its start. The hits and the value are exactly those of the
 * extracted member searched as a file. After the search the rest of the
 * member is decoded, so that damage anywhere in it is reported (as the
 * search's error, with the result of the bytes before it).
 *
 * Plug-ins that offer the member stream are loaded once per process (the
 * first time an archive needs one) and stay loaded; one without it is not
 * used here (trawl_list_members still extracts through it). */

#define TRAWL_KIND_FILE 1u      /* a file: its bytes can be searched */
#define TRAWL_KIND_DIRECTORY 2u
#define TRAWL_KIND_LINK 3u      /* a symbolic or hard link */
#define TRAWL_KIND_OTHER 4u     /* a device, FIFO or socket */

#define TRAWL_MEMBER_SIZE_KNOWN 0x1u /* `size` is what the archive declares */
#define TRAWL_MEMBER_ENCRYPTED 0x2u
#define TRAWL_MEMBER_STREAM 0x4u     /* the member is the decoded stream of a compressed file */
#define TRAWL_MEMBER_ONE_BLOCK 0x8u  /* the plug-in holds all its bytes at once: trawl_archive_view */

/* A member is read up to this many bytes unless the options say otherwise
 * (64 GiB: far beyond real files, far below what a decompression bomb
 * expands to); past it the member is TRAWL_ERR_TOO_LARGE. */
#define TRAWL_DEFAULT_MAX_MEMBER_SIZE (64ull << 30)
/* Archives inside archives are opened to this depth (the outermost is 1). */
#define TRAWL_DEFAULT_MAX_DEPTH 4u

typedef struct trawl_archive trawl_archive;

typedef struct trawl_archive_options {
    uint32_t size;                     /* sizeof(trawl_archive_options) */
    uint32_t flags;                    /* TRAWL_NO_PASSWORD_PROMPT */
    uint64_t max_member_size;          /* bytes a member may have; 0: TRAWL_DEFAULT_MAX_MEMBER_SIZE */
    uint32_t max_depth;                /* 0: TRAWL_DEFAULT_MAX_DEPTH */
    uint32_t reserved;
    trawl_password_callback password;  /* null: the dialog (Windows) or the terminal prompt */
    void* password_context;
} trawl_archive_options;

typedef struct trawl_member {
    const char* name;       /* the stored name, UTF-8 where the archive says so (else its bytes as stored);
                               valid until the next call on the archive */
    uint64_t name_length;
    const char* container;  /* "" or the name of the decompressed stream whose archive holds the member
                               ("bundle.tar" for the members of "bundle.tgz") */
    uint64_t index;         /* 0-based, in archive order */
    uint64_t occurrence;    /* 1, or 2, 3, ... for later members of the same name */
    int64_t size;           /* with TRAWL_MEMBER_SIZE_KNOWN, else -1 */
    uint32_t kind;          /* TRAWL_KIND_* */
    uint32_t flags;         /* TRAWL_MEMBER_* */
    uint32_t depth;         /* 1 for the members of an archive opened by path, +1 per nesting */
} trawl_member;

/* Opens the archive at `path` (UTF-8) with the plug-in its extension names,
 * else (and when that plug-in finds it no archive of its kind) with the
 * plug-in that reads every format the library knows. TRAWL_ERR_NO_PLUGIN when
 * no plug-in takes it (not an archive); TRAWL_ERR_DAMAGED or another code
 * when it is one but cannot be read. `options` may be null. Passwords are
 * asked once per archive: the key that worked is offered for the later
 * members (and the nested archives) without asking; a wrong key is asked
 * again with `attempt` > 0. */
TRAWL_API int32_t trawl_archive_open(const char* path, const trawl_archive_options* options, trawl_archive** out,
                                     trawl_error* error);
/* Opens the `size` bytes at `data` (the caller's; they must stay until the
 * archive is closed) as an archive, with the plug-in that reads every
 * format; `name` (UTF-8) names it in password questions and names a
 * compressed stream's member. Otherwise as trawl_archive_open. */
TRAWL_API int32_t trawl_archive_open_buffer(const void* data, size_t size, const char* name,
                                            const trawl_archive_options* options, trawl_archive** out,
                                            trawl_error* error);
/* Opens the current member of `outer` as an archive of its own (the
 * every-format reader, on the member's decoded bytes as they come). Close it
 * before calling anything else on `outer`. TRAWL_ERR_NO_PLUGIN when the
 * member is no archive (its bytes are then used up: search it after a new
 * trawl_archive_next only if the format allows, else reopen), TRAWL_ERR_TOO_DEEP
 * past the depth limit. */
TRAWL_API int32_t trawl_archive_open_nested(trawl_archive* outer, trawl_archive** out, trawl_error* error);
/* The next member into *member: TRAWL_OK; TRAWL_END when none is left; or
 * the failure of a member's header (the walk may go on: call again). */
TRAWL_API int32_t trawl_archive_next(trawl_archive* archive, trawl_member* member, trawl_error* error);
/* Searches the current member as trawl_search_file searches a file, from
 * its first byte (a member already read is read again). Its failures:
 * TRAWL_ERR_DAMAGED, TRAWL_ERR_PASSWORD, TRAWL_ERR_ARCHIVE (an unsupported
 * method or encryption), TRAWL_ERR_TOO_LARGE, TRAWL_ERR_READ;
 * TRAWL_ERR_INVALID for a directory or a link. */
TRAWL_API int32_t trawl_archive_search(trawl_scanner* scanner, const trawl_expression* expression,
                                       trawl_archive* archive, uint32_t mode, trawl_hit_callback callback,
                                       void* context, trawl_result* result, trawl_error* error);
/* The current member's next decoded bytes into `buffer`: *got of them, 0 at
 * its end; fails as trawl_archive_search does (TRAWL_ERR_TOO_LARGE past the
 * budget). */
TRAWL_API int32_t trawl_archive_read(trawl_archive* archive, void* buffer, size_t capacity, size_t* got,
                                     trawl_error* error);
/* The current member's bytes where the plug-in holds them, for a member
 * flagged TRAWL_MEMBER_ONE_BLOCK that nothing has read yet: *data and *size,
 * all of them (the member is read to its end), valid until the next call on
 * the archive; saves the copy trawl_archive_read makes. TRAWL_ERR_INVALID
 * for any other member; else fails as trawl_archive_read does. */
TRAWL_API int32_t trawl_archive_view(trawl_archive* archive, const void** data, size_t* size, trawl_error* error);
/* Makes the current member read from its first byte again (the archive is
 * read again up to it). */
TRAWL_API int32_t trawl_archive_rewind(trawl_archive* archive, trawl_error* error);
/* The engine's own password question (the dialog on Windows, the terminal
 * elsewhere), naming the archive and the member, for a program's password
 * callback that wants it on a thread of its choice: the signals a terminal
 * prompt catches reach the thread that asks. 1 with the password in
 * `password` (capacity bytes, NUL-terminated), 0 when none was given. One
 * prompt at a time in the process. */
TRAWL_API int trawl_prompt_password(const char* archive, const char* member, uint32_t attempt, char* password,
                                    size_t capacity);
/* Second passes the last search needed (0 for most searches). */
TRAWL_API uint64_t trawl_archive_rewinds(const trawl_archive* archive);
TRAWL_API void trawl_archive_close(trawl_archive* archive); /* null is ignored */

#ifdef __cplusplus
}
#endif

#endif /* TRAWL_SEARCH_H */
