/* A program built against an installed Trawl tree only (its headers, and its
 * library through pkg-config or CMake), in C: the search API over a buffer
 * and an archive member, a walk over the note, and the ten exports by their
 * stdcall declarations.
 *   host NOTE ARCHIVE MEMBER [PLUGIN_DIR]
 * NOTE and MEMBER hold "invoice"; PLUGIN_DIR, when given, is named with
 * trawl_set_plugin_directory first (a static library has no directory of its
 * own). Exit status 0 when every step gave what it must, 1 otherwise. */
#include <stdio.h>
#include <string.h>

#include "trawl.h"
#include "trawl_search.h"
#include "trawl_walk.h"

/* Raised by each failed check and read once at the end of main, so a failed step does not keep
   later steps from running. */
static int failures = 0;

/* Reports a failure and returns, leaving it to the caller to stop. The detail must not be null,
   because its first character is read to decide whether a colon and the detail are printed. */
static void check(int ok, const char* what, const char* detail) {
    if (!ok) {
        fprintf(stderr, "host: %s%s%s\n", what, detail[0] != '\0' ? ": " : "", detail);
        ++failures;
    }
}

static void search_api(const char* archive, const char* member) {
    trawl_expression* expression = NULL;
    trawl_error error;
    trawl_result result;
    trawl_scanner* scanner;
    static const char text[] = "an invoice, no reminder";
    memset(&error, 0, sizeof error);
    /* Compares the macro compiled in from the header with the string from the linked library,
       which catches headers and a library taken from different installs. */
    check(strcmp(trawl_version(), TRAWL_VERSION_STRING) == 0, "the library's version is not the header's",
          trawl_version());
    if (trawl_compile("invoice AND NOT payment", NULL, &expression, &error) != TRAWL_OK) {
        check(0, "trawl_compile", error.message);
        return;
    }
    scanner = trawl_scanner_new();
    check(scanner != NULL, "trawl_scanner_new", "");
    memset(&result, 0, sizeof result);
    /* The length leaves out the terminating zero. "invoice" occurs once in the text and "payment"
       nowhere, so the expression is true with exactly one hit. */
    check(trawl_search_buffer(scanner, expression, text, sizeof text - 1, TRAWL_SEARCH_ALL_HITS, NULL, NULL, &result,
                              &error) == TRAWL_OK &&
              result.value == 1 && result.hit_count == 1,
          "trawl_search_buffer", error.message);
    /* Cleared again so that the value 1 left by the buffer search cannot make the member check
       pass. */
    memset(&result, 0, sizeof result);
    check(trawl_search_member(scanner, expression, archive, member, TRAWL_SEARCH_ALL_HITS, NULL, NULL, &result,
                              &error) == TRAWL_OK &&
              result.value == 1,
          "trawl_search_member", error.message);
    trawl_scanner_free(scanner);
    trawl_expression_free(expression);
}

/* The context is the int whose address walk_api passes to the run. An entry counts only if it
   succeeded and its expression was true, and the result pointer is tested for null before its
   value is read. */
static int count_satisfied(void* context, const trawl_walk_entry* entry) {
    if (entry->code == TRAWL_OK && entry->result != NULL && entry->result->value == 1) ++*(int*)context;
    return 0;
}

static void walk_api(const char* path) {
    trawl_expression* expression = NULL;
    trawl_walk_options options;
    trawl_walk* walk = NULL;
    trawl_walk_totals totals;
    trawl_error error;
    int satisfied = 0;
    memset(&error, 0, sizeof error);
    memset(&totals, 0, sizeof totals);
    if (trawl_compile("invoice", NULL, &expression, &error) != TRAWL_OK) {
        check(0, "trawl_compile", error.message);
        return;
    }
    trawl_walk_options_init(&options);
    /* Set after the defaults are filled in, which would otherwise overwrite it. The callback adds
       to a plain int without a lock, and one walk thread keeps that simple. */
    options.threads = 1;
    if (trawl_walk_new(expression, &options, &walk, &error) != TRAWL_OK) {
        check(0, "trawl_walk_new", error.message);
    } else {
        /* The address of the path parameter serves as an array of one path. The callback's own
           count and the walk's total must both be 1, so a file visited but not reported, or
           reported twice, fails. */
        check(trawl_walk_run(walk, &path, 1, count_satisfied, &satisfied, &totals, &error) == TRAWL_OK &&
                  satisfied == 1 && totals.files == 1,
              "trawl_walk_run", error.message);
        trawl_walk_free(walk);
    }
    /* Outside the else branch, so the expression is also released when the walk could not be
       created. */
    trawl_expression_free(expression);
}

static void ten_exports(const char* path) {
    SearchRunTarget target;
    SearchOptions options;
    HitList hits;
    char status[32];
    memset(&target, 0, sizeof target);
    memset(&options, 0, sizeof options);
    memset(&hits, 0, sizeof hits);
    /* Copying at most one byte less than the field, into a struct already zeroed, keeps the path
       terminated; a longer path is cut. */
    strncpy(target.filePath, path, sizeof target.filePath - 1);
    options.expression = "invoice";
    InitSingleSearchRun(&target, &options, &hits);
    snprintf(status, sizeof status, "status %d", (int)GetSearchStatus());
    check(GetSearchStatus() == SEARCH_OK, "InitSingleSearchRun", status);
    /* Requires NOTE to hold "invoice" exactly once, since a second occurrence would make the count
       2. */
    check(RunSingleSearchRun() == 1 && hits.count == 1, "RunSingleSearchRun", path);
    DoneSearchRun();
    FreeHitList(&hits);
    /* Freeing must also reset the caller's struct, so that no stale pointer or count is left in
       it. */
    check(hits.hits == NULL && hits.count == 0, "FreeHitList", "");
}

int main(int argc, char** argv) {
    trawl_error error;
    /* A wrong argument count exits with 2, apart from the 1 that means a step failed. */
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: host NOTE ARCHIVE MEMBER [PLUGIN_DIR]\n");
        return 2;
    }
    memset(&error, 0, sizeof error);
    if (argc == 5) check(trawl_set_plugin_directory(argv[4], &error) == TRAWL_OK, "trawl_set_plugin_directory",
                         error.message);
    search_api(argv[2], argv[3]);
    walk_api(argv[1]);
    ten_exports(argv[1]);
    if (failures == 0) printf("host: all steps gave what they must\n");
    return failures == 0 ? 0 : 1;
}
