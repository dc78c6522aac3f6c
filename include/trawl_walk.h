/* trawl_walk.h: the tree search of the Trawl engine.
 *
 * Searches every file under the paths named, on a pool of worker threads,
 * with the rules a source-code search tool keeps: hidden entries,
 * version-control directories, symbolic links, FIFOs, sockets and devices
 * are left out, and so is what the ignore files name (.gitignore inside a
 * git repository, the repository's .git/info/exclude, .ignore anywhere,
 * with git's rules; git's global excludes file is not read). Globs, file
 * types, depth and size limits narrow the walk further; with
 * TRAWL_WALK_ARCHIVES the members of the archives met are searched too.
 * Each file's result, or the reason it could not be searched, goes to a
 * callback:
 *
 *   trawl_walk_options options;
 *   trawl_walk_options_init(&options);
 *   options.threads = 8;
 *   trawl_walk* walk;
 *   if (trawl_walk_new(expression, &options, &walk, &error) == TRAWL_OK) {
 *       const char* paths[] = {"linux"};
 *       trawl_walk_run(walk, paths, 1, on_file, context, &totals, &error);
 *       trawl_walk_free(walk);
 *   }
 *
 * Threads: the callback runs on the walk's worker threads, several at once,
 * unless TRAWL_WALK_SORT_PATH asks for the files in path order (then it runs
 * on the thread that called trawl_walk_run, once the walk is done). An
 * archive's members are read on a worker, but the engine's password prompt
 * runs on the thread that called trawl_walk_run, which keeps its signal mask
 * and (on Linux) the process's descriptor table, so that the prompt can be
 * interrupted; the workers block SIGINT,
 * SIGTERM, SIGHUP and SIGQUIT. A walk runs once at a time; trawl_walk_stop
 * may be called from any thread and from a signal handler. A worker the
 * system will not start (a limit on threads, no memory) is no error: the walk
 * goes on with the workers it has, and when it has none, the calling thread
 * walks alone (the callback then runs on it).
 *
 * Records that grow: trawl_walk_options and trawl_walk_entry start with
 * their size. A caller fills options with trawl_walk_options_init, which
 * sets the size it was compiled with, and reads only the entry fields that
 * entry->size covers; the engine reads no field beyond options->size.
 *
 * Exported by name from trawl.dll and libtrawl.so, C calling convention of
 * the platform (cdecl on 32-bit Windows).
 */
#ifndef TRAWL_WALK_H
#define TRAWL_WALK_H

#include "trawl_search.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the walk takes in (trawl_walk_options.flags). */
#define TRAWL_WALK_HIDDEN 0x1u        /* hidden entries (a leading '.', Windows' hidden attribute) too */
#define TRAWL_WALK_NO_IGNORE 0x2u     /* no ignore file is read */
#define TRAWL_WALK_VCS 0x4u           /* version-control directories (.git, .hg, .svn, ...) too */
#define TRAWL_WALK_FOLLOW 0x8u        /* symbolic links are followed: every route to a directory is walked,
                                         and a link back to a directory above it is reported as a loop
                                         (TRAWL_ERR_LOOP) */
#define TRAWL_WALK_ARCHIVES 0x10u     /* archives (by extension or by their first bytes) are opened through
                                         the plug-ins and their members searched as they are decoded
                                         (trawl_archive_open), nested up to 4 levels; one no plug-in reads
                                         is searched as a file */
#define TRAWL_WALK_SORT_PATH 0x20u    /* the callback gets the files in byte order of their names, after
                                         the walk */
#define TRAWL_WALK_LIST_ONLY 0x40u    /* nothing is searched: the callback gets the files that would be */
#define TRAWL_WALK_COUNT_HITS 0x80u   /* hits are counted (result.hit_count), not collected */
#define TRAWL_WALK_MAX_DEPTH 0x100u   /* max_depth applies */
#define TRAWL_WALK_NO_PASSWORD_PROMPT 0x200u /* archives: an encrypted member is an error, never a prompt */
#define TRAWL_WALK_PRIVATE_DESCRIPTORS 0x400u /* Linux: each worker gets a descriptor table of its own
                                         (opens and closes of many small files then no longer wait for the
                                         process's table lock); a descriptor the callback opens is then
                                         valid on that worker only */

/* Called around every password prompt of the engine's (starting 1, then 0),
 * on the thread that called trawl_walk_run: the caller's own output, such as
 * a progress line, steps aside for it. */
typedef void (*trawl_walk_extraction_callback)(void* context, const char* archive, int32_t starting);

typedef struct trawl_walk_options {
    uint32_t size;           /* sizeof(trawl_walk_options) as the caller knows it */
    uint32_t flags;          /* TRAWL_WALK_* bits */
    uint32_t mode;           /* TRAWL_SEARCH_ALL_HITS or TRAWL_SEARCH_VALUE_ONLY */
    int32_t threads;         /* workers; 0: one per core */
    int32_t max_depth;       /* with TRAWL_WALK_MAX_DEPTH: directories descended below a path named (0: none) */
    uint32_t glob_count;
    /* Globs in the ignore-file syntax, matched against the path below the
     * path named ('/' between components) or, without a '/', the name; `{a,b}`
     * alternatives. The last one that matches decides, before any ignore file;
     * "!GLOB" leaves out what it matches; when some glob is not negated, a
     * file no glob matches is left out. A glob that cannot be read fails
     * trawl_walk_new. */
    const char* const* globs;
    uint64_t max_file_size;  /* files larger are left out; 0: no limit */
    /* File types: a file is searched only when its name matches one of
     * `type_globs` (when there are any) and none of `type_not_globs`. Decided
     * after the globs and the ignore files; directories are never left out
     * by them. trawl_walk_type_globs gives the globs of a known type. */
    uint32_t type_glob_count;
    uint32_t type_not_glob_count;
    const char* const* type_globs;
    const char* const* type_not_globs;
    /* Searches the texts that start with the UTF-16LE byte-order mark
     * (FF FE); null: every text with the walk's expression. */
    const trawl_expression* utf16_expression;
    trawl_walk_extraction_callback on_extraction; /* may be null */
    void* extraction_context;
    /* More expressions, ORed with the walk's own: each is searched in turn
     * (with TRAWL_SEARCH_VALUE_ONLY until one is satisfied); the result's
     * value is 1 when any is satisfied, and its hits and hit_count are those
     * of the satisfied ones, each expression's items numbered after those of
     * the expressions before it. */
    uint32_t more_expression_count;
    const trawl_expression* const* more_expressions;
    /* Large files on several threads: each worker's scanner gets
     * trawl_scanner_set_threads(scanner, split_threads, pool, 0) when `pool`
     * is not null (the caller's; it must outlive the walk). */
    trawl_pool* pool;
    uint32_t split_threads;
    /* Archives (TRAWL_WALK_ARCHIVES) are read member by member
     * (trawl_archive_open): a member is read up to `max_member_size` bytes
     * (0: TRAWL_DEFAULT_MAX_MEMBER_SIZE), then it is TRAWL_ERR_TOO_LARGE. */
    uint64_t max_member_size;
    /* Answers the archives' password questions, on the worker that asks
     * (once per archive: the key that worked is offered first); null: the
     * engine's prompt, on the thread that called trawl_walk_run, between the
     * on_extraction calls, unless TRAWL_WALK_NO_PASSWORD_PROMPT. */
    trawl_password_callback password;
    void* password_context;
} trawl_walk_options;

/* Fills *options with the defaults (all zero but size, mode
 * TRAWL_SEARCH_ALL_HITS and threads 0). */
TRAWL_API void trawl_walk_options_init(trawl_walk_options* options);

/* One file of the walk, valid during the callback only. */
typedef struct trawl_walk_entry {
    uint32_t size;               /* sizeof(trawl_walk_entry) as the engine knows it */
    int32_t code;                /* TRAWL_OK, or why the file (or directory) was not searched */
    const char* name;            /* the path named with '/'-joined components below it (the platform's
                                    separator on Windows); an archive member ARCHIVE::MEMBER */
    const char* path;            /* the file of its bytes: the name, or for an archive member the
                                    outermost archive: a member's bytes are in `text` or nowhere */
    const trawl_error* error;    /* code != TRAWL_OK: what went wrong, in words */
    const trawl_result* result;  /* code == TRAWL_OK and searched: the result; else null */
    const trawl_hit* hits;       /* the hits collected (TRAWL_SEARCH_ALL_HITS without COUNT_HITS) */
    uint64_t hit_count;
    const uint8_t* text;         /* the text searched when it was read whole (files up to 1 MiB, pipes;
                                    in path order, satisfied members too); else null */
    uint64_t text_size;
    intptr_t descriptor;         /* text null, in the order found: the open file (descriptor or HANDLE)
                                    to read its lines from; -1 otherwise (read it at `path`) */
    int32_t utf16;               /* 1: the text starts with the UTF-16LE byte-order mark (and was searched
                                    with options.utf16_expression when there is one) */
    int32_t head_has_nul;        /* a NUL byte among the first 64 KiB */
} trawl_walk_entry;

/* Return 0 to go on, anything else to stop the walk (TRAWL_ERR_STOPPED). */
typedef int (*trawl_walk_callback)(void* context, const trawl_walk_entry* entry);

typedef struct trawl_walk_totals {
    uint64_t files;      /* searched (listed, with TRAWL_WALK_LIST_ONLY) */
    uint64_t satisfied;  /* files whose text satisfies the expression */
    uint64_t hits;       /* hits of the satisfying files */
    uint64_t bytes;      /* bytes searched */
    uint64_t errors;     /* entries with a code other than TRAWL_OK */
} trawl_walk_totals;

typedef struct trawl_walk trawl_walk;

/* Prepares a walk with `expression` (null only with TRAWL_WALK_LIST_ONLY)
 * and `options` (null: the defaults); both must outlive the walk. A glob
 * that cannot be read (an unclosed '{', '[' or a stray '}', a '\' at the
 * end) is TRAWL_ERR_INVALID, with the glob in the message. */
TRAWL_API int32_t trawl_walk_new(const trawl_expression* expression, const trawl_walk_options* options,
                                 trawl_walk** out, trawl_error* error);
TRAWL_API void trawl_walk_free(trawl_walk* walk); /* null is ignored */

/* Walks `paths` (UTF-8; a directory is walked, anything else searched as
 * it is named: a FIFO read to its end) and calls `callback` for every file
 * and every error. TRAWL_OK when it ran to its end, TRAWL_ERR_STOPPED when
 * the callback or trawl_walk_stop ended it, TRAWL_ERR_NO_MEMORY when the
 * walk's own bookkeeping ran out of memory (it then ends early, as after a
 * stop, and what was delivered is right), TRAWL_ERR_INVALID for bad
 * arguments. Per-file errors go to the callback, not to the result (a file
 * whose buffers could not be had is an entry with TRAWL_ERR_NO_MEMORY).
 * `totals` and `error` may be null. */
TRAWL_API int32_t trawl_walk_run(trawl_walk* walk, const char* const* paths, size_t path_count,
                                 trawl_walk_callback callback, void* context, trawl_walk_totals* totals,
                                 trawl_error* error);

/* Asks the running walk to stop: no callback starts after it returns but
 * those already running, a file being searched stops at its next window (see
 * trawl_scanner_interrupt), a worker waiting in the read of a pipe or a
 * device stops too, and trawl_walk_run then returns TRAWL_ERR_STOPPED.
 * Async-signal-safe on POSIX; on Windows, where a console's Ctrl-C handler
 * and the C runtime's signal handlers run on threads of their own, it takes
 * a lock to cancel such reads, and returns within a second. */
TRAWL_API void trawl_walk_stop(trawl_walk* walk);

/* The globs of the file type `name` ("c", "py", "rust", ...), as ripgrep
 * names them: a null-terminated list, or null for an unknown name. */
TRAWL_API const char* const* trawl_walk_type_globs(const char* name);
/* The name of known type `index` (in name order), or null past the end. */
TRAWL_API const char* trawl_walk_type_name(uint32_t index);

/* 1 when TRAWL_WALK_ARCHIVES opens a file of this name as an archive (by
 * its extension: zip, jar, tar, gz, tgz, bz2, tbz, cab, lzh, lha, rar, uue,
 * uux, 7z, xz, txz, lzma, lz, zst, lz4, cpio, iso, sqx, ...); else 0. */
TRAWL_API int32_t trawl_walk_archive_name(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* TRAWL_WALK_H */
