// trawl: reports the files that satisfy a boolean expression, with their hits.
// A client of the engine's search API (trawl_search.h), which it loads from
// its own directory; see trawl.1 for everything it does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>
#include <string>
#include <thread>
#include <vector>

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
    style.escapeNames = terminal;
    style.binaryAsText = settings.binaryAsText;
    style.before = settings.before;
    style.after = settings.after;
    if (settings.report == Report::FilesWith || settings.report == Report::FilesWithout) style.names = true;
    return style;
}

// The whole of a file, or of standard input for "-"; false with the reason.
bool ReadWhole(const std::string& path, std::string* text, std::string* why) {
    os::Status status;
    if (path != "-" && os::StatPath(path, true, &status, why) && status.kind == os::Kind::Missing) {
        *why = "No such file or directory";  // in the walk's words, the same on every system
        return false;
    }
    os::File file;
    if (path == "-") file.Adopt(os::StandardInput());
    else if (!file.Open(path, why)) return false;
    char chunk[64 * 1024];
    for (;;) {
        const int64_t got = file.ReadNext(chunk, sizeof chunk, why);
        if (got < 0) return false;
        if (got == 0) return true;
        text->append(chunk, static_cast<size_t>(got));
    }
}

// --files-from: the paths a file names, one per NUL byte or, when it holds
// none, one per line (a CR before the newline is dropped); "-" reads
// standard input.
bool ReadPathList(const std::string& list, std::vector<std::string>* paths, std::string* error) {
    std::string text;
    if (!ReadWhole(list, &text, error)) {
        *error = list + ": " + *error;
        return false;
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

// The file's lines without their line ends and the white space around them.
std::vector<std::string> TrimmedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t first = at, last = end;
        while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
        while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
        lines.push_back(text.substr(first, last - first));
        at = end + 1;
    }
    return lines;
}

// -e and -f into the expressions searched: an -f file gives one expression
// for each line that is not blank. False with the message.
bool GatherExpressions(Settings* settings, std::string* message) {
    for (const ExpressionSource& source : settings->sources) {
        if (!source.file) {
            settings->expressions.push_back(source.text);
            continue;
        }
        std::string text, why;
        if (!ReadWhole(source.text, &text, &why)) {
            *message = "trawl: " + source.text + ": " + why + "\n";
            return false;
        }
        for (const std::string& line : TrimmedLines(text))
            if (!line.empty()) settings->expressions.push_back(line);
    }
    if (settings->expressions.empty() && settings->report != Report::FileList) {
        *message = "trawl: no expression given: the -f files hold only blank lines\n";
        return false;
    }
    return true;
}

// ripgrep's form of --stats, with the engine's words: hits and files that
// satisfied the expression.
std::string FormatStats(const Totals& totals, double seconds) {
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    return "\n" + std::to_string(totals.hits) + (totals.hits == 1 ? " hit\n" : " hits\n") +
           std::to_string(totals.satisfied) + " files satisfied the expression\n" + std::to_string(totals.searched) +
           " files searched\n" + std::to_string(totals.bytes) + " bytes searched\n" + time + " seconds\n";
}

int Search(Settings& settings) {
    const auto started = std::chrono::steady_clock::now();
    std::string why;
    if (!GatherExpressions(&settings, &why)) {
        Say(os::Stream::Error, why);
        return kTrouble;
    }
    Engine engine;
    if (!LoadEngine(&engine, &why)) {
        Say(os::Stream::Error, "trawl: the engine cannot be loaded: " + why + "\n");
        return kTrouble;
    }
    Expressions expressions;
    std::string notes;
    if (settings.report != Report::FileList && !CompileExpressions(engine, settings, &expressions, &why, &notes)) {
        FreeExpressions(engine, &expressions);
        Say(os::Stream::Error, why);
        return kTrouble;
    }
    if (!notes.empty()) Say(os::Stream::Error, notes);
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
    else if (settings.stats && settings.report != Report::Quiet)  // -q prints nothing at all
        terminal.Block("\xFF\xFF", FormatStats(totals, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                                    started).count()));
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

// The options of the file TRAWL_CONFIG_PATH names (one argument a line, #
// comments, blank lines skipped) before the command line's, unless it says
// --no-config. An option's value may stand on the line after it. False with
// the message when the file has a line that is neither an option nor such a
// value; a file that cannot be read is named and skipped, as ripgrep does.
bool ConfiguredArguments(int count, const char* const* arguments, std::vector<std::string>* out, std::string* message) {
    out->push_back(count > 0 ? arguments[0] : "trawl");
    for (int i = 1; i < count && std::string(arguments[i]) != "--"; ++i)
        if (std::string(arguments[i]) == "--no-config") return true;
    const char* path = std::getenv("TRAWL_CONFIG_PATH");
    if (path == nullptr || path[0] == '\0') return true;
    std::string text, why;
    if (!ReadWhole(path, &text, &why)) {
        Say(os::Stream::Error, "trawl: TRAWL_CONFIG_PATH: " + std::string(path) + ": " + why + "\n");
        return true;
    }
    const std::vector<std::string> lines = TrimmedLines(text);
    bool valueNext = false;  // the line before was an option whose value is this line
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || line[0] == '#') continue;
        if (valueNext) {
            valueNext = false;
            out->push_back(line);
            continue;
        }
        valueNext = WantsNextArgument(line);
        if (line[0] != '-' || line == "-" || line == "--") {
            *message = "trawl: " + std::string(path) + ":" + std::to_string(i + 1) + ": '" + line +
                       "' is not an option\ntrawl: the configuration file holds options only, one a line, such as "
                       "--smart-case or --glob=!*.min.js\n";
            return false;
        }
        out->push_back(line);
    }
    return true;
}

int Main(int argc, char** argv) {
    os::PrepareProcess();
    std::string storage;
    int count = 0;
    const char** arguments = nullptr;
    os::ArgumentsUtf8(argc, argv, &storage, &count, &arguments);
    std::vector<std::string> configured;
    std::string problem;
    if (!ConfiguredArguments(count, arguments, &configured, &problem)) {
        Say(os::Stream::Error, problem);
        return kTrouble;
    }
    std::vector<const char*> all;
    for (const std::string& argument : configured) all.push_back(argument.c_str());
    for (int i = 1; i < count; ++i) all.push_back(arguments[i]);
    Settings settings;
    UsageError usage;
    switch (ParseArguments(static_cast<int>(all.size()), all.data(), &settings, &usage)) {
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
