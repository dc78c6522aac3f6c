// engine_time: times whole-file searches inside one process, through the
// engine library's exports as any host calls them.
//
//   engine_time LIBRARY RUNS [-s] [-w] [--utf16] [-x] EXPRESSION FILE
//
// Loads LIBRARY (libtrawl.so, or trawl.dll under Wine), then runs
// InitSingleSearchRun, RunSingleSearchRun and DoneSearchRun RUNS times on
// FILE and prints the best and the median wall time of one run in seconds on
// the first line and the hit count on the last. Process start-up and loading
// the library stay out of the times, which under Wine vary by tens of
// milliseconds from process to process: bench/run uses it where two builds
// differ by a few per cent. Every build of the same library ABI can be
// loaded, so one harness times the tree under test and a baseline alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_loader.h"

namespace {

struct Arguments {
    const char* library = nullptr;
    int runs = 0;
    uint32_t flags = 0;
    const char* expression = nullptr;
    const char* file = nullptr;
};

bool Parse(int argc, char** argv, Arguments& out) {
    if (argc < 5) return false;
    out.library = argv[1];
    out.runs = std::atoi(argv[2]);
    int i = 3;
    for (; i < argc - 2; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-s") == 0) out.flags |= SEARCH_OPT_CASE_SENSITIVE;
        else if (std::strcmp(arg, "-w") == 0) out.flags |= SEARCH_OPT_WHOLE_WORDS;
        else if (std::strcmp(arg, "--utf16") == 0) out.flags |= SEARCH_OPT_UTF16_TEXT;
        else if (std::strcmp(arg, "-x") == 0) out.flags |= SEARCH_OPT_BYTE_TERMS;
        else if (std::strcmp(arg, "--") == 0) continue;
        else return false;
    }
    out.expression = argv[argc - 2];
    out.file = argv[argc - 1];
    return out.runs > 0 && std::strlen(out.file) < TRAWL_PATH_SIZE;
}

// One run; the hit count, or -1 when the engine reports an error.
long SearchOnce(const trawl_host::Engine& engine, const Arguments& args) {
    static SearchRunTarget target;
    static SearchOptions options;
    target = SearchRunTarget{};
    options = SearchOptions{};
    std::strcpy(target.filePath, args.file);
    options.flags = args.flags;
    options.expression = args.expression;
    HitList hits{};
    engine.InitSingleSearchRun(&target, &options, &hits);
    long count = -1;
    if (engine.GetSearchStatus() == SEARCH_OK) {
        engine.RunSingleSearchRun();
        if (engine.GetSearchStatus() == SEARCH_OK) count = hits.count;
    }
    engine.DoneSearchRun();
    engine.FreeHitList(&hits);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) {
        std::fputs("usage: engine_time LIBRARY RUNS [-s] [-w] [--utf16] [-x] EXPRESSION FILE\n", stderr);
        return 2;
    }
    trawl_host::Engine engine;
    if (!trawl_host::LoadEngine(args.library, engine)) {
        std::fprintf(stderr, "engine_time: cannot load %s\n", args.library);
        return 2;
    }
    std::vector<double> seconds;
    long count = 0;
    for (int run = 0; run < args.runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const long this_count = SearchOnce(engine, args);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (this_count < 0 || (run > 0 && this_count != count)) {
            std::fprintf(stderr, "engine_time: %s\n", this_count < 0 ? "the search failed" : "the count changed");
            return 2;
        }
        count = this_count;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %.6f\n%ld\n", seconds.front(), seconds[seconds.size() / 2], count);
    trawl_host::UnloadEngine(engine);
    return 0;
}
