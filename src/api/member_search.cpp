// The search of one archive member: extracted, searched as a file, removed.
#include <cstdio>

#include "api/search_api.h"
#include "archive/extract.h"
#include "platform/platform.h"

using namespace trawl;

// The member is searched like any other file: it is extracted to a temporary directory, its path
// is rebuilt in UTF-8 for trawl_search_file, and the directory is removed again whatever the
// search returned.
extern "C" TRAWL_API int32_t trawl_search_member_v2(trawl_scanner* scanner, const trawl_expression* expression,
                                                    const char* archive, const char* member,
                                                    const trawl_member_options* options, uint32_t mode,
                                                    trawl_hit_callback callback, void* context, trawl_result* result,
                                                    trawl_error* error) {
    // Comes first so that `result` and `error` are reset before any later failure.
    // trawl_search_file runs it again; no hit has been taken by then.
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    if (archive == nullptr || member == nullptr || member[0] == '\0') return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_member_options taken;
    if (!TakeMemberOptions(options, &taken, error)) return TRAWL_ERR_INVALID;
    char directory[kPathBufferSize] = {};
    int32_t passwordUsed = 0;
    // Once this succeeds a directory exists on disk, so no return may be added between here and
    // RemoveExtraction.
    if (const int32_t code = Extract(archive, member, taken, directory, &passwordUsed, error)) return code;
    char native[kPathBufferSize] = {};
    platform::Utf8ToAnsiName(member, native, sizeof native);
    char path[kPathBufferSize * 2] = {};
    std::snprintf(path, sizeof path, "%s%c%s", directory, platform::kPathSeparator, native);
    // Three UTF-8 bytes for each byte of the ANSI path.
    char utf8Path[sizeof path * 3] = {};
    int32_t code = TRAWL_ERR_OPEN;
    if (platform::AnsiToUtf8Name(path, utf8Path, sizeof utf8Path) == 0)
        Report(error, code, -1, "the extracted file's name cannot be converted");
    else
        code = trawl_search_file(scanner, expression, utf8Path, mode, callback, context, result, error);
    // trawl_search_file has closed the extracted file by now, so the directory can go.
    RemoveExtraction(directory, passwordUsed);
    return code;
}

// The first version's call: the expression's no-prompt bit decides.
extern "C" TRAWL_API int32_t trawl_search_member(trawl_scanner* scanner, const trawl_expression* expression,
                                                 const char* archive, const char* member, uint32_t mode,
                                                 trawl_hit_callback callback, void* context, trawl_result* result,
                                                 trawl_error* error) {
    trawl_member_options options{};
    options.size = sizeof options;
    // `expression` is tested here because it is read before BeginSearch, in the call below, can
    // refuse a null one. The mask keeps its text options out of the extraction.
    if (expression != nullptr) options.flags = expression->optionBits & TRAWL_NO_PASSWORD_PROMPT;
    return trawl_search_member_v2(scanner, expression, archive, member, &options, mode, callback, context, result,
                                  error);
}
