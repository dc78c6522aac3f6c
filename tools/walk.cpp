/*
 * Turns the command's settings into the options of an engine walk, then runs that walk over the
 * operands. PrepareWalk comes first: it fills a WalkOptions with flags, globs, expressions and
 * callbacks and hands back the walk made from them. Walk then searches standard input and archive
 * members itself and gives the remaining paths to the engine in one call. During that call the
 * engine reports through OnEntry and OnExtraction, both of which get the shared Run as their
 * context, and an interruption reaches the walk through StopWalk.
 */
#include "walk.h"

#include <cstring>
#include <memory>

namespace trawl_cli {
namespace {

// The globs of file type `name`: those --type-add gave it, then the
// engine's own; false when it has none.
bool TypeGlobs(const Engine& engine, const Settings& settings, const std::string& name, WalkOptions* out,
               std::vector<const char*>* globs) {
    bool known = false;
    for (const std::string& added : settings.typeAdds) {
        const size_t colon = added.find(':');
        // The size test also drops an entry without a colon: `colon` is then npos, so compare
        // takes the whole string and could match.
        if (added.compare(0, colon, name) != 0 || colon != name.size()) continue;
        known = true;
        // NAME:GLOB[,GLOB...]
        size_t start = colon + 1;
        // Empty pieces are skipped: "web:*.c,,*.h" gives "*.c" (4 to 7), nothing at 8, then "*.h"
        // (9 to 12); start becomes 13, past the size of 12, and the loop ends. "web:" alone makes
        // the type known with no globs.
        while (start <= added.size()) {
            size_t end = added.find(',', start);
            if (end == std::string::npos) end = added.size();
            if (end > start) {
                out->storage.push_back(added.substr(start, end - start));
                globs->push_back(out->storage.back().c_str());
            }
            start = end + 1;
        }
    }
    // The engine's globs add to those of --type-add rather than giving way to them. Its list ends
    // with a null pointer, and the strings are not copied.
    if (const char* const* own = engine.walk_type_globs(name.c_str())) {
        known = true;
        for (; *own != nullptr; ++own) globs->push_back(*own);
    }
    return known;
}

// The globs of every type in `types` (-t or -T); false with the reason for
// the first unknown one.
bool GlobsOfTypes(const Engine& engine, const Settings& settings, const std::vector<std::string>& types,
                  WalkOptions* out, std::vector<const char*>* globs, std::string* error) {
    for (const std::string& type : types)
        if (!TypeGlobs(engine, settings, type, out, globs))
            return *error = "unknown file type '" + type + "' (--type-list lists them)", false;
    return true;
}

// A file of the walk: reported on the thread it arrives on, with that
// thread's counts.
int OnEntry(void* context, const trawl_walk_entry* entry) {
    Run& run = *static_cast<Run*>(context);
    // Looked up once per thread, so later entries need no call to NewCounts. The pointer lasts as
    // long as the thread, which must therefore serve a single Run.
    thread_local Counts* counts = nullptr;
    if (counts == nullptr) counts = &run.NewCounts();
    if (run.terminal.ShowsProgress()) {
        // "src/a.c" shows "src", and a bare "a.c" shows ".".
        const std::string name = entry->name;
        const size_t slash = name.find_last_of("/\\");
        run.terminal.EnterDirectory(slash == std::string::npos ? "." : name.substr(0, slash));
    }
    ReportWalkEntry(run, *counts, *entry);
    return run.Stopping() ? 1 : 0;
}

// A password may be asked during an extraction: the progress line steps aside.
void OnExtraction(void* context, const char*, int32_t starting) {
    Run& run = *static_cast<Run*>(context);
    run.terminal.HoldProgress(starting != 0);
}

// What a signal stops: the running walk, through the engine's
// async-signal-safe trawl_walk_stop.
struct StopTarget {
    void (*stop)(trawl_walk*) = nullptr;
    trawl_walk* walk = nullptr;
};

// Runs on an interruption, so it only reads two pointers and makes one call; anything that locks
// or allocates does not belong here.
void StopWalk(void* data) {
    const auto* target = static_cast<const StopTarget*>(data);
    target->stop(target->walk);
}

// With a member set in the settings, every path is taken as an archive. Otherwise "a.zip::b.txt"
// is a member only when nothing exists under that whole name; a real file so named, or a path
// whose status cannot be read, goes to the walk.
bool IsMemberOperand(const Settings& settings, const std::string& path) {
    if (!settings.member.empty()) return true;
    if (path.find("::") == std::string::npos) return false;
    os::Status status;
    std::string why;
    return os::StatPath(path, true, &status, &why) && status.kind == os::Kind::Missing;
}

}  // namespace

// `options` holds bare pointers into the vectors of `out` and to `run`, so each data() is taken
// only once its vector is full: a later push_back could move the elements.
bool PrepareWalk(Run& run, int threads, trawl_walk** walk, WalkOptions* out, std::string* error) {
    const Settings& settings = run.settings;
    const Engine& engine = run.engine;
    trawl_walk_options& options = out->options;
    engine.walk_options_init(&options);
    options.threads = threads;
    options.mode = SearchModeFor(settings.report);
    if (settings.hidden) options.flags |= TRAWL_WALK_HIDDEN;
    if (settings.noIgnore) options.flags |= TRAWL_WALK_NO_IGNORE;
    if (settings.searchVcs) options.flags |= TRAWL_WALK_VCS;
    if (settings.follow) options.flags |= TRAWL_WALK_FOLLOW;
    if (settings.archives) options.flags |= TRAWL_WALK_ARCHIVES;
    if (settings.sortPath) options.flags |= TRAWL_WALK_SORT_PATH;
    if (settings.report == Report::FileList) options.flags |= TRAWL_WALK_LIST_ONLY;
    if (settings.report == Report::Count) options.flags |= TRAWL_WALK_COUNT_HITS;
    if (run.expressions.flags & TRAWL_NO_PASSWORD_PROMPT) options.flags |= TRAWL_WALK_NO_PASSWORD_PROMPT;
    // Zero is a real limit; only a negative depth means none.
    if (settings.maxDepth >= 0) {
        options.flags |= TRAWL_WALK_MAX_DEPTH;
        options.max_depth = settings.maxDepth;
    }
    options.flags |= TRAWL_WALK_PRIVATE_DESCRIPTORS;  // the report opens files only on the thread it runs on
    options.max_file_size = settings.maxFileSize;
    options.max_member_size = settings.maxMemberSize;
    if (!settings.passwordFile.empty()) {
        if (!run.ReadPasswords(error)) return false;
        options.password = Run::PasswordFromFile;
        options.password_context = &run;
    }
    for (const std::string& glob : settings.globs) out->globs.push_back(glob.c_str());
    options.globs = out->globs.data();
    options.glob_count = static_cast<uint32_t>(out->globs.size());
    if (!GlobsOfTypes(engine, settings, settings.types, out, &out->typeGlobs, error) ||
        !GlobsOfTypes(engine, settings, settings.typesNot, out, &out->typeNotGlobs, error))
        return false;
    options.type_globs = out->typeGlobs.data();
    options.type_glob_count = static_cast<uint32_t>(out->typeGlobs.size());
    options.type_not_globs = out->typeNotGlobs.data();
    options.type_not_glob_count = static_cast<uint32_t>(out->typeNotGlobs.size());
    // A file with the byte-order mark is searched as UTF-16 by the engine
    // (TRAWL_UTF16_BOM), with the same expressions.
    const std::vector<trawl_expression*>& list = run.expressions.list;
    // The first expression goes to walk_new by itself, so three expressions leave two here. An
    // empty list leaves none, and walk_new gets null.
    for (size_t i = 1; i < list.size(); ++i) out->moreExpressions.push_back(list[i]);
    options.more_expressions = out->moreExpressions.data();
    options.more_expression_count = static_cast<uint32_t>(out->moreExpressions.size());
    options.pool = run.pool;
    options.split_threads = static_cast<uint32_t>(run.threads);
    if ((run.expressions.flags & TRAWL_NO_PASSWORD_PROMPT) == 0) {
        options.on_extraction = OnExtraction;
        options.extraction_context = &run;
    }
    trawl_error failure{};
    if (engine.walk_new(list.empty() ? nullptr : list[0], &options, walk, &failure) != TRAWL_OK)
        return *error = failure.message, false;
    return true;
}

// Standard input and members are searched at once, in operand order, while plain paths wait for
// the single walk at the end: for "src - lib", standard input comes first, then src and lib
// together. The caller still owns `walk` afterwards.
void Walk(Run& run, trawl_walk* walk, const std::vector<std::string>& paths) {
    FileSearcher searcher(run);
    std::vector<const char*> roots;
    bool walkDefault = false;
    if (paths.empty()) {
        // A file list never reads standard input by default; it walks the current directory even
        // when input is piped.
        if (os::InputIsSearchable() && run.settings.report != Report::FileList) return searcher.SearchStandardInput();
        walkDefault = true;  // the current directory
    }
    for (const std::string& path : paths) {
        if (run.Stopping()) return;
        if (path == "-") {
            searcher.SearchStandardInput();
        } else if (IsMemberOperand(run.settings, path)) {
            searcher.SearchMemberPath(path);
        } else {
            roots.push_back(path.c_str());
        }
    }
    // Operands that were all "-" or members leave no roots, and must not fall into the walk of the
    // current directory, which is asked for with zero roots.
    if (roots.empty() && !walkDefault) return;
    // Static because the hook keeps its address, and filled before the hook is set so that
    // StopWalk never sees null pointers. There is one for the process, so two walks must not run
    // at once.
    static StopTarget target;
    target = StopTarget{run.engine.walk_stop, walk};
    os::OnInterruption(StopWalk, &target);
    // An interruption that came before the hook was set.
    if (run.Stopping()) return os::OnInterruption(nullptr, nullptr);
    run.engine.walk_run(walk, roots.data(), roots.size(), OnEntry, &run, nullptr, nullptr);
    // Unhooked before returning, so that a later interruption cannot reach a walk the caller may
    // have freed.
    os::OnInterruption(nullptr, nullptr);
}

}  // namespace trawl_cli
