// trawl: a command-line host for the engine. It loads the engine library from
// its own directory and calls it through the resolved exports, as any host.
//
//   trawl [options] EXPRESSION FILE
//   trawl [options] --member NAME EXPRESSION ARCHIVE
//   trawl [options] EXPRESSION ARCHIVE::NAME
//
// A member is extracted by the engine into a temporary directory, which this
// host removes after the search (wiping the files first when a password was
// entered) unless --keep is given.
// Exit status: 0 the file satisfies the expression, 1 it does not, 2 error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "engine_loader.h"

namespace {

struct CliOptions {
    uint32_t flags = 0;
    const char* delimiters = nullptr;
    bool json = false;
    bool countOnly = false;
    const char* expression = nullptr;
    const char* file = nullptr;
    std::string archive;  // with a member: the archive's path
    std::string member;   // the member's name inside it, or empty
    bool keep = false;
};

void PrintUsage(FILE* out) {
    std::fputs(
        "usage: trawl [options] EXPRESSION FILE\n"
        "       trawl [options] --member NAME EXPRESSION ARCHIVE\n"
        "       trawl [options] EXPRESSION ARCHIVE::NAME\n"
        "      --member NAME       search the member NAME of the archive FILE\n"
        "      --keep              keep the member's temporary directory\n"
        "  -s, --case-sensitive    match the case of the terms exactly\n"
        "  -w, --whole-words       only occurrences bounded by word delimiters\n"
        "      --delimiters STR    word delimiter bytes (default: blanks and punctuation)\n"
        "      --oem               the file is in the OEM code page\n"
        "      --utf16             search the terms as UTF-16LE text\n"
        "  -x, --bytes             terms are hexadecimal or binary byte strings\n"
        "      --no-password-prompt  never ask for an archive password\n"
        "  -c, --count             print only the number of hits\n"
        "      --json              print the result, the status and the hits as JSON\n"
        "  -h, --help              show this help\n"
        "Prints OFFSET:SPAN:BYTES for every hit. Exit status 0 when the file\n"
        "satisfies the expression, 1 when it does not, 2 on an error.\n",
        out);
}

struct FlagOption {
    const char* shortName;
    const char* longName;
    uint32_t bit;
};
constexpr FlagOption kFlagOptions[] = {
    {"-s", "--case-sensitive", SEARCH_OPT_CASE_SENSITIVE},
    {"-w", "--whole-words", SEARCH_OPT_WHOLE_WORDS},
    {nullptr, "--oem", SEARCH_OPT_OEM_TEXT},
    {nullptr, "--utf16", SEARCH_OPT_UTF16_TEXT},
    {"-x", "--bytes", SEARCH_OPT_BYTE_TERMS},
    {nullptr, "--no-password-prompt", SEARCH_OPT_NO_PASSWORD_PROMPT},
};

bool Matches(const char* arg, const char* shortName, const char* longName) {
    return (shortName != nullptr && std::strcmp(arg, shortName) == 0) || std::strcmp(arg, longName) == 0;
}

// 0 on success, otherwise the exit status to end with.
int ParseArguments(int argc, char** argv, CliOptions& cli) {
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
                continue;
            }
            if (Matches(arg, "-h", "--help")) {
                PrintUsage(stdout);
                std::exit(0);
            }
            bool known = false;
            for (const FlagOption& option : kFlagOptions) {
                if (Matches(arg, option.shortName, option.longName)) {
                    cli.flags |= option.bit;
                    known = true;
                }
            }
            if (known) continue;
            if (Matches(arg, "-c", "--count")) {
                cli.countOnly = true;
            } else if (std::strcmp(arg, "--json") == 0) {
                cli.json = true;
            } else if (std::strcmp(arg, "--member") == 0 && i + 1 < argc) {
                cli.member = argv[++i];
            } else if (std::strcmp(arg, "--keep") == 0) {
                cli.keep = true;
            } else if (std::strcmp(arg, "--delimiters") == 0 && i + 1 < argc) {
                cli.delimiters = argv[++i];
            } else {
                std::fprintf(stderr, "trawl: unknown option %s\n", arg);
                PrintUsage(stderr);
                return 2;
            }
            continue;
        }
        if (positional == 0) cli.expression = arg;
        if (positional == 1) cli.file = arg;
        ++positional;
    }
    if (positional != 2) {
        PrintUsage(stderr);
        return 2;
    }
    cli.archive = cli.file;
    const size_t split = cli.archive.find("::");
    if (cli.member.empty() && split != std::string::npos) {
        cli.member = cli.archive.substr(split + 2);
        cli.archive.erase(split);
        // Without a name the engine would search the archive file itself.
        if (cli.member.empty()) {
            std::fprintf(stderr, "trawl: no member name after '::' in %s\n", cli.file);
            return 2;
        }
    }
    return 0;
}

// Overwrites a file's bytes with zeros, ones and random bytes, each pass
// flushed, before it is deleted.
void WipeFileContents(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) return;
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                 error);
    std::mt19937 random(std::random_device{}());
    std::string chunk(65536, '\0');
    for (int pass = 0; pass < 3; ++pass) {
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!out) return;
        for (uintmax_t done = 0; done < size; done += chunk.size()) {
            for (char& c : chunk) c = pass == 0 ? '\0' : pass == 1 ? '\xFF' : static_cast<char>(random());
            out.write(chunk.data(), static_cast<std::streamsize>(std::min<uintmax_t>(chunk.size(), size - done)));
        }
        out.flush();
    }
}

// The host's part after a successful extraction: remove the directory,
// wiping the files first when a password was used. Links are removed as
// links and never followed.
void RemoveExtraction(const std::string& directory, bool wipe) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (wipe) {
        for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
            if (it->is_symlink(error)) continue;
            if (it->is_regular_file(error)) WipeFileContents(it->path());
        }
    }
    for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(directory, error);
    if (error) std::fprintf(stderr, "trawl: cannot remove %s: %s\n", directory.c_str(), error.message().c_str());
}

void PrintPrintable(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b == '\\') std::fputs("\\\\", stdout);
        else if (b >= 0x20 && b < 0x7F) std::fputc(b, stdout);
        else std::printf("\\x%02X", b);
    }
}

// A hit's text is read from the file for printing, so memory stays flat
// however large the file is; a span longer than this shows its first bytes.
constexpr size_t kShownSpan = 4096;

// Prints each hit as OFFSET:SPAN: and the matched bytes read from `path`
// (nothing after the colons when they can no longer be read).
void PrintHits(const HitList& hits, const char* path) {
    FILE* file = std::fopen(path, "rb");
    uint8_t shown[kShownSpan];
    for (int32_t i = 0; i < hits.count; ++i) {
        const Hit& hit = hits.hits[i];
        std::printf("%ld:%ld:", static_cast<long>(hit.offset), static_cast<long>(hit.span));
        const size_t length = static_cast<size_t>(hit.span) + 1;
        const size_t wanted = std::min(length, kShownSpan);
        size_t got = 0;
        if (file != nullptr && std::fseek(file, static_cast<long>(hit.offset), SEEK_SET) == 0)
            got = std::fread(shown, 1, wanted, file);
        PrintPrintable(shown, got);
        if (got == wanted && length > wanted) std::printf("[... %zu more bytes]", length - wanted);
        std::fputc('\n', stdout);
    }
    if (file != nullptr) std::fclose(file);
}

void PrintJson(int32_t result, int32_t status, const HitList& hits) {
    std::printf("{\"result\":%ld,\"status\":%ld,\"statusName\":\"%s\",\"hits\":[", static_cast<long>(result),
                static_cast<long>(status), trawl_host::StatusName(status));
    for (int32_t i = 0; i < hits.count; ++i)
        std::printf("%s{\"offset\":%ld,\"span\":%ld}", i == 0 ? "" : ",", static_cast<long>(hits.hits[i].offset),
                    static_cast<long>(hits.hits[i].span));
    std::printf("]}\n");
}

// The engine searches only regular files and gives any other kind the
// result 0 without an error, as a file it cannot open: a directory, a FIFO,
// a socket or a device named on the command line is an error here.
bool IsSearchableKind(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    return type == fs::file_type::regular || type == fs::file_type::not_found || type == fs::file_type::none;
}

const char* KindName(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    switch (fs::status(path, error).type()) {
        case fs::file_type::directory: return "a directory";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        case fs::file_type::block: case fs::file_type::character: return "a device";
        default: return "not a regular file";
    }
}

int ReportError(const CliOptions& cli, int32_t status, const HitList& hits) {
    if (cli.json) PrintJson(-1, status, hits);
    std::fprintf(stderr, "trawl: %s: %s\n", trawl_host::StatusName(status), trawl_host::StatusExplanation(status));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CliOptions cli;
    if (const int exitCode = ParseArguments(argc, argv, cli)) return exitCode;

    trawl_host::Engine engine;
    if (!trawl_host::LoadEngineBesideExecutable(engine)) {
        std::fprintf(stderr, "trawl: cannot load %s from %s\n", trawl_host::kLibraryName,
                     trawl_host::ExecutableDirectory().c_str());
        return 2;
    }

    static SearchRunTarget target;
    static SearchOptions options;
    HitList hits{};
    if (cli.archive.size() >= sizeof target.filePath || cli.member.size() >= sizeof target.memberName) {
        std::fprintf(stderr, "trawl: the path or member name is longer than %u characters\n",
                     static_cast<unsigned>(sizeof target.filePath - 1));
        return 2;
    }
    std::strcpy(target.filePath, cli.archive.c_str());
    std::strcpy(target.memberName, cli.member.c_str());
    options.flags = cli.flags;
    options.expression = cli.expression;
    options.delimiters = cli.delimiters;

    engine.InitSingleSearchRun(&target, &options, &hits);
    int32_t status = engine.GetSearchStatus();
    // After an extraction (also one the host's poll stopped) the directory is
    // the host's to remove.
    std::string searched = target.filePath;
    const bool extracted = !cli.member.empty() && target.extractDir[0] != '\0';
    if (extracted) {
        std::fprintf(stderr, "trawl: extracted %s to %s%s\n", target.memberName, target.extractDir,
                     target.passwordUsed == 1 ? " (password used)" : "");
        searched = std::string(target.extractDir) + trawl_host::kSeparator + target.memberName;
    }
    struct Cleanup {
        const CliOptions& cli;
        const SearchRunTarget& target;
        bool active;
        ~Cleanup() {
            if (active && !cli.keep) RemoveExtraction(target.extractDir, target.passwordUsed == 1);
        }
    } cleanup{cli, target, extracted};
    if (status != SEARCH_OK) {
        engine.DoneSearchRun();
        return ReportError(cli, status, hits);
    }
    const int32_t result = engine.RunSingleSearchRun();
    status = engine.GetSearchStatus();
    engine.DoneSearchRun();
    if (status != SEARCH_OK) {
        engine.FreeHitList(&hits);
        return ReportError(cli, status, hits);
    }
    if (result != 1 && !IsSearchableKind(searched)) {
        engine.FreeHitList(&hits);
        std::fprintf(stderr, "trawl: %s is %s; only regular files are searched\n", searched.c_str(),
                     KindName(searched));
        return 2;
    }
    if (cli.json) PrintJson(result, status, hits);
    else if (cli.countOnly) std::printf("%ld\n", static_cast<long>(hits.count));
    else if (hits.count > 0) PrintHits(hits, searched.c_str());
    engine.FreeHitList(&hits);
    return result == 1 ? 0 : 1;
}
