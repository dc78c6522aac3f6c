// The engine as the command uses it: the library beside the executable,
// loaded by name at run time, and its search API (trawl_search.h,
// trawl_walk.h) resolved
// function by function, as any program that loads it would.
#pragma once

#include <string>

#include "trawl_search.h"
#include "trawl_walk.h"

namespace trawl_cli {

// Each pointer stays null until LoadEngine has filled the table, and calling one before that is a
// call through a null pointer. A lookup by name carries no type information, so the signatures
// here have to agree with the API headers by hand: a parameter changed on one side alone still
// resolves and then passes wrong arguments at run time.
struct Engine {
    const char* (*version)(void) = nullptr;
    const char* (*code_name)(int32_t) = nullptr;
    // CompileOne takes TRAWL_OK alone as success and then uses the expression left in the third
    // argument; on any other code it builds its message from the trawl_error. An expression got
    // here goes back through expression_free.
    int32_t (*compile)(const char*, const trawl_options*, trawl_expression**, trawl_error*) = nullptr;
    void (*expression_free)(trawl_expression*) = nullptr;
    // A count of 1 tells tools/expression.cpp that the engine read the whole text as one term.
    uint32_t (*expression_items)(const trawl_expression*) = nullptr;
    // The caller sets the size member of the trawl_item first, as CompileExpressions does. Indexes
    // start at 0.
    int32_t (*expression_item)(const trawl_expression*, uint32_t, trawl_item*) = nullptr;
    trawl_scanner* (*scanner_new)(void) = nullptr;
    void (*scanner_free)(trawl_scanner*) = nullptr;
    // The next three calls differ in their source (a block of memory with its length, a string, or
    // an intptr_t) and share the arguments from the callback on.
    int32_t (*search_buffer)(trawl_scanner*, const trawl_expression*, const void*, size_t, uint32_t,
                             trawl_hit_callback, void*, trawl_result*, trawl_error*) = nullptr;
    int32_t (*search_file)(trawl_scanner*, const trawl_expression*, const char*, uint32_t, trawl_hit_callback, void*,
                           trawl_result*, trawl_error*) = nullptr;
    // The intptr_t has room for a pointer-sized Windows handle as well as for a small POSIX
    // descriptor number.
    int32_t (*search_descriptor)(trawl_scanner*, const trawl_expression*, intptr_t, uint32_t, trawl_hit_callback,
                                 void*, trawl_result*, trawl_error*) = nullptr;
    const trawl_hit* (*scanner_hits)(const trawl_scanner*, uint64_t*) = nullptr;
    int32_t (*list_members)(const char*, const char*, uint32_t, trawl_members**, trawl_error*) = nullptr;
    uint64_t (*members_count)(const trawl_members*) = nullptr;
    const char* (*members_path)(const trawl_members*, uint64_t) = nullptr;
    const char* (*members_directory)(const trawl_members*) = nullptr;
    void (*members_free)(trawl_members*, int32_t) = nullptr;
    trawl_pool* (*pool_new)(uint32_t) = nullptr;
    void (*pool_free)(trawl_pool*) = nullptr;
    int32_t (*scanner_set_threads)(trawl_scanner*, uint32_t, trawl_pool*, uint64_t) = nullptr;
    int32_t (*set_plugin_directory)(const char*, trawl_error*) = nullptr;
    int32_t (*archive_open)(const char*, const trawl_archive_options*, trawl_archive**, trawl_error*) = nullptr;
    int32_t (*archive_open_buffer)(const void*, size_t, const char*, const trawl_archive_options*, trawl_archive**,
                                   trawl_error*) = nullptr;
    int32_t (*archive_open_nested)(trawl_archive*, trawl_archive**, trawl_error*) = nullptr;
    int32_t (*archive_next)(trawl_archive*, trawl_member*, trawl_error*) = nullptr;
    int32_t (*archive_search)(trawl_scanner*, const trawl_expression*, trawl_archive*, uint32_t, trawl_hit_callback,
                              void*, trawl_result*, trawl_error*) = nullptr;
    int32_t (*archive_read)(trawl_archive*, void*, size_t, size_t*, trawl_error*) = nullptr;
    int32_t (*archive_rewind)(trawl_archive*, trawl_error*) = nullptr;
    void (*archive_close)(trawl_archive*) = nullptr;
    void (*walk_options_init)(trawl_walk_options*) = nullptr;
    int32_t (*walk_new)(const trawl_expression*, const trawl_walk_options*, trawl_walk**, trawl_error*) = nullptr;
    void (*walk_free)(trawl_walk*) = nullptr;
    int32_t (*walk_run)(trawl_walk*, const char* const*, size_t, trawl_walk_callback, void*, trawl_walk_totals*,
                        trawl_error*) = nullptr;
    void (*walk_stop)(trawl_walk*) = nullptr;
    const char* const* (*walk_type_globs)(const char*) = nullptr;
    const char* (*walk_type_name)(uint32_t) = nullptr;
    int32_t (*walk_archive_name)(const char*) = nullptr;
};

#if defined(_WIN32)
// A bare file name with no directory, so whoever loads it has to put the executable's directory in
// front; otherwise the system's own search order picks the library.
constexpr const char* kEngineLibrary = "trawl.dll";
#else
constexpr const char* kEngineLibrary = "libtrawl.so";
#endif

// Loads the library from the executable's directory, resolves every
// function and has the engine load its plug-ins from that directory too;
// false with the reason in *error when it or any function is missing.
bool LoadEngine(Engine* engine, std::string* error);

}  // namespace trawl_cli
