// trawl: reports the files that satisfy a boolean expression, with their hits.
// A client of the engine's search API (trawl_search.h), which it loads from
// its own directory; see trawl.1 for everything it does.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include "engine.h"
#include "expression.h"
#include "help.h"
#include "os.h"
#include "search.h"
#include "settings.h"
#include "terminal.h"
#include "walk.h"


namespace trawl_cli {
namespace {

constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kTrouble = 2;

void Say(os::Stream stream, const std::string& text) {
    std::string ignored;
    os::Write(stream, text.data(), text.size(), &ignored);
}

// Help and version text on standard output; a write error is exit status 2.
int Print(const std::string& text) {
    std::string error;
    const int outcome = os::Write(os::Stream::Output, text.data(), text.size(), &error);
    if (outcome == 0 || outcome == os::kBrokenPipe) return kFound;
    Say(os::Stream::Error, "trawl: writing the output: " + error + "\n");
    return kTrouble;
}

int Version() {
    std::string text = "trawl " TRAWL_VERSION_STRING "\n";
    Engine engine;
    std::string why;
    if (!LoadEngine(&engine, &why)) {
        Print(text);
        Say(os::Stream::Error, "trawl: the engine cannot be loaded: " + why + "\n");
        return kTrouble;
    }
    text += std::string("engine ") + engine.version() + " (" + os::ExecutableDirectory() + kEngineLibrary + ")\n";
    return Print(text);
}

// --type-list: every type the engine knows and every one --type-add names,
// with its globs, as ripgrep lists them.
int TypeList(const Settings& settings) {
    Engine engine;
    std::string why;
    if (!LoadEngine(&engine, &why)) {
        Say(os::Stream::Error, "trawl: the engine cannot be loaded: " + why + "\n");
        return kTrouble;
    }
    std::map<std::string, std::vector<std::string>> types;
    for (uint32_t i = 0; const char* name = engine.walk_type_name(i); ++i)
        for (const char* const* glob = engine.walk_type_globs(name); *glob != nullptr; ++glob)
            types[name].push_back(*glob);
    for (const std::string& added : settings.typeAdds) {
        const size_t colon = added.find(':');
        std::vector<std::string>& globs = types[added.substr(0, colon)];
        for (size_t start = colon + 1; start <= added.size();) {
            size_t end = added.find(',', start);
            if (end == std::string::npos) end = added.size();
            if (end > start) globs.push_back(added.substr(start, end - start));
            start = end + 1;
        }
    }
    std::string text;
    for (auto& [name, globs] : types) {
        std::sort(globs.begin(), globs.end());
        globs.erase(std::unique(globs.begin(), globs.end()), globs.end());
        text += name + ":";
        for (size_t i = 0; i < globs.size(); ++i) text += (i == 0 ? " " : ", ") + globs[i];
        text += "\n";
    }
    return Print(text);
}

// --files-from: the paths a file names, one per NUL byte or, when it holds
// none, one per line (a CR before the newline is dropped); "-" reads
// standard input.
bool ReadPathList(const std::string& list, std::vector<std::string>* paths, std::string* error) {
    os::File file;
    if (list == "-") {
        file.Adopt(os::StandardInput());
    } else if (!file.Open(list, error)) {
        *error = list + ": " + *error;
        return false;
    }
    std::string text;
    char chunk[64 * 1024];
    for (;;) {
        const int64_t got = file.ReadNext(chunk, sizeof chunk, error);
        if (got < 0) return *error = list + ": " + *error, false;
        if (got == 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    const char separator = text.find('\0') != std::string::npos ? '\0' : '\n';
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string path = text.substr(start, end - start);
        if (separator == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) paths->push_back(path);
        start = end + 1;
    }
    return true;
}

bool ColorWanted(const Settings& settings, bool outputIsTerminal) {
    if (settings.color != Choice::Auto) return settings.color == Choice::Yes;
    if (!outputIsTerminal || std::getenv("NO_COLOR") != nullptr) return false;
    const char* term = std::getenv("TERM");
    return term == nullptr || std::string(term) != "dumb";
}

// grep's rule: the name is shown unless one file (or standard input, or
// one member) is searched.
bool NamesWanted(const Engine& engine, const Settings& settings) {
    if (settings.fileNames != Choice::Auto) return settings.fileNames == Choice::Yes;
    if (settings.paths.size() > 1) return true;
    if (settings.paths.empty()) return !os::InputIsSearchable();
    const std::string& path = settings.paths[0];
    if (path == "-" || !settings.member.empty()) return false;
    os::Status status;
    std::string why;
    if (!os::StatPath(path, true, &status, &why)) return true;
    if (status.kind == os::Kind::Missing) return false;  // a member, or an error
    if (status.kind == os::Kind::Directory) return true;
    return settings.archives && engine.walk_archive_name(path.c_str()) != 0;
}

Style StyleFor(const Engine& engine, const Settings& settings) {
    const bool terminal = os::IsTerminal(os::Stream::Output);
    Style style;
    style.report = settings.report;
    style.color = settings.report != Report::Json && ColorWanted(settings, terminal);
    style.heading = settings.report == Report::Lines &&
                    (settings.heading == Choice::Auto ? terminal : settings.heading == Choice::Yes);
    style.names = settings.report == Report::FileList || NamesWanted(engine, settings);
    style.lineNumbers = settings.lineNumbers != Choice::No;
    style.byteOffset = settings.byteOffset;
    style.onlyMatching = settings.onlyMatching;
    style.nullAfterName = settings.nullAfterName;
    style.binaryAsText = settings.binaryAsText;
    style.before = settings.before;
    style.after = settings.after;
    if (settings.report == Report::FilesWith || settings.report == Report::FilesWithout) style.names = true;
    return style;
}

int Search(const Settings& settings) {
    Engine engine;
    std::string why;
    if (!LoadEngine(&engine, &why)) {
        Say(os::Stream::Error, "trawl: the engine cannot be loaded: " + why + "\n");
        return kTrouble;
    }
    Expressions expressions;
    if (settings.report != Report::FileList && !CompileExpressions(engine, settings, &expressions, &why)) {
        Say(os::Stream::Error, why);
        return kTrouble;
    }
    const Style style = StyleFor(engine, settings);
    Terminal::Setup setup;
    setup.sorted = settings.sortPath;
    setup.blankBetween = style.heading && style.names;
    setup.dashesBetween = !style.heading && settings.report == Report::Lines && !settings.onlyMatching &&
                          (settings.before > 0 || settings.after > 0);
    setup.progress = settings.progress && settings.report != Report::Quiet && os::IsTerminal(os::Stream::Error);
    setup.buffered = !os::IsTerminal(os::Stream::Output);
    Terminal terminal(setup);
    Run run(engine, settings, style, expressions, terminal);
    terminal.CountWith([&run] {
        const Totals totals = run.Sum();
        return Terminal::Progress{totals.searched, totals.bytes, totals.satisfied};
    });
    const int threads = settings.threads > 0 ? settings.threads
                                             : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // One pool of helpers for the files large enough to split, shared by the
    // workers; none at -j1.
    if (threads > 1) run.pool = engine.pool_new(static_cast<uint32_t>(threads - 1));
    run.threads = run.pool != nullptr ? threads : 1;
    trawl_walk* walk = nullptr;
    WalkOptions walkOptions;
    if (!PrepareWalk(run, threads, &walk, &walkOptions, &why)) {
        Say(os::Stream::Error, "trawl: " + why + "\n");
        engine.pool_free(run.pool);
        FreeExpressions(engine, &expressions);
        return kTrouble;
    }
    Walk(run, walk, settings.paths);
    engine.walk_free(walk);
    const Totals totals = run.Sum();
    if (settings.report == Report::Json)
        terminal.Block("\xFF\xFF", FormatJsonSummary(totals.searched, totals.satisfied, totals.hits, totals.bytes,
                                                     run.errors));
    terminal.Finish();
    FreeExpressions(engine, &expressions);
    engine.pool_free(run.pool);
    // Every extraction was removed on the way out; now the signal may end it.
    if (const int signal = os::Interrupted()) os::EndAsInterrupted(signal);

    const bool found = settings.report == Report::FilesWithout || settings.report == Report::FileList
                           ? totals.reported > 0
                           : totals.satisfied > 0;
    if (terminal.Stopped() && !terminal.BrokenPipe()) {
        Say(os::Stream::Error, "trawl: writing the output: " + terminal.WriteError() + "\n");
        return kTrouble;
    }
    if (run.errors > 0 && !(settings.report == Report::Quiet && found)) return kTrouble;
    return found ? kFound : kNotFound;
}

int Main(int argc, char** argv) {
    os::PrepareProcess();
    std::string storage;
    int count = 0;
    const char** arguments = nullptr;
    os::ArgumentsUtf8(argc, argv, &storage, &count, &arguments);
    Settings settings;
    UsageError usage;
    switch (ParseArguments(count, arguments, &settings, &usage)) {
        case Parsed::Help: return Print(kShortHelp);
        case Parsed::HelpAll: return Print(kManualText);
        case Parsed::Version: return Version();
        case Parsed::TypeList: return TypeList(settings);
        case Parsed::Error:
            Say(os::Stream::Error, "trawl: " + usage.message + "\n" + (usage.hint.empty() ? "" : "trawl: " + usage.hint + "\n"));
            return kTrouble;
        case Parsed::Run: break;
    }
    for (const std::string& list : settings.filesFrom) {
        std::string why;
        if (!ReadPathList(list, &settings.paths, &why)) {
            Say(os::Stream::Error, "trawl: --files-from " + why + "\n");
            return kTrouble;
        }
    }
    if (!settings.filesFrom.empty() && settings.paths.empty()) return kNotFound;  // an empty list: nothing to search
    if (settings.outputUtf8) os::WriteUtf8ToFiles();
    return Search(settings);
}

}  // namespace
}  // namespace trawl_cli

int main(int argc, char** argv) { return trawl_cli::Main(argc, argv); }
