// The command's answers over a tree equal the engine's answers file by file:
// the same files satisfy the expression and they show the same hits, in the
// same order, whatever the number of threads; small files (searched from the
// command's buffer), files over 1 MiB (searched through the engine's
// windows) and a UTF-16 file with its byte-order mark alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/temp_files.h"
#include "trawl_search.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

using Hits = std::vector<std::pair<uint64_t, uint64_t>>;  // offset, length - 1

// Builds a reproducible tree of random source-like files, asks the engine about each file
// directly, then runs the command over the same tree and compares. RandomText and MakeTree supply
// the files, and the test collects the engine's answers in a map from relative path to hits.
// ParseOffsets turns the command's output into the same kind of map, so the two compare with one
// equality. The order of files in the output drops out this way, while the order of hits within a
// file still counts. A separate run with -l checks the order of the names.
std::string RandomText(std::mt19937& random, size_t words) {
    static const char* const kWords[] = {"kmalloc", "kfree", "KFREE", "x", "int", "kfrxe", "\n", " ", "(", "y"};
    std::string text;
    for (size_t i = 0; i < words; ++i) {
        text += random() % 300 == 0 ? "vmalloc" : kWords[random() % 10];
        text += random() % 3 == 0 ? "\n" : " ";
    }
    return text;
}

// A tree of about 200 files in nested directories.
std::vector<fs::path> MakeTree(const fs::path& root) {
    // The fixed seed gives the same sequence on every platform, as mt19937 is specified exactly
    // and the values are reduced with % and not by a library distribution. An added or removed
    // random() call changes everything generated after it.
    std::mt19937 random(12345);
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
        // Zero to three levels below the root, each named d0 to d3, so files share directories and
        // some lie in the root itself.
        fs::path directory = root;
        for (int depth = static_cast<int>(random() % 4); depth > 0; --depth)
            directory /= "d" + std::to_string(random() % 4);
        fs::create_directories(directory);
        const fs::path file = directory / ("f" + std::to_string(i) + ".c");
        std::ofstream out(file, std::ios::binary);
        if (i % 50 == 7) {
            out << RandomText(random, 150000) << "kmalloc kfree";  // over 1 MiB
        } else if (i % 40 == 3) {
            out << "";  // empty
        } else {
            out << RandomText(random, random() % 120);
        }
        files.push_back(file);
    }
    std::ofstream wide(root / "wide.c", std::ios::binary);
    // The count 28 is the two bytes of the mark plus 13 characters of two bytes each; without it
    // the string would stop at the first zero byte.
    wide << std::string("\xFF\xFE" "k\0m\0a\0l\0l\0o\0c\0 \0k\0f\0r\0e\0e\0", 28);
    files.push_back(root / "wide.c");
    return files;
}

// "NAME:OFFSET:SPAN:BYTES" lines of --offsets -H, by name.
std::map<std::string, Hits> ParseOffsets(const std::string& out) {
    std::map<std::string, Hits> found;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first three colons matter, so colons within BYTES do no harm, but a name must
        // not hold one. "t/f9.c:12:4:kfree" is filed under "t/f9.c" as the pair 12, 4.
        const size_t first = line.find(':');
        const size_t second = line.find(':', first + 1);
        const size_t third = line.find(':', second + 1);
        if (third == std::string::npos) continue;
        found[line.substr(0, first)].push_back(
            {std::stoull(line.substr(first + 1, second - first - 1)), std::stoull(line.substr(second + 1, third - second - 1))});
    }
    return found;
}

// One search said twice: options is what the command is given, flags what the engine is given. The
// two must mean the same, or the comparison fails for a reason that lies in the table.
struct Expression {
    const char* text;
    std::vector<std::string> options;
    uint32_t flags;
};

TEST(CliTree, TheTreesAnswersAreTheEnginesFileByFile) {
    ScratchDir scratch;
    const std::vector<fs::path> files = MakeTree(scratch.path() / "t");
#if defined(_WIN32)
    const uint32_t text = 0;  // trawl.exe searches Windows-1252 by default
#else
    const uint32_t text = TRAWL_UTF8_TEXT;
#endif
    const Expression expressions[] = {
        {"kmalloc AND kfree AND NOT vmalloc", {}, text},
        {"kfr?e OR vmalloc", {"-w"}, text | TRAWL_WHOLE_WORDS},
        {"kmalloc*kfree", {"-s"}, text | TRAWL_CASE_SENSITIVE},
    };
    for (const Expression& e : expressions) {
        SCOPED_TRACE(e.text);
        trawl_options options{sizeof options, e.flags, nullptr};
        // The same search for the file with the mark: the UTF-8 flag is taken out, the UTF-16 one
        // put in, and the word and case flags stay.
        trawl_options wideOptions{sizeof wideOptions, (e.flags & ~TRAWL_UTF8_TEXT) | TRAWL_UTF16_TEXT, nullptr};
        trawl_expression* compiled = nullptr;
        trawl_expression* wide = nullptr;
        ASSERT_EQ(trawl_compile(e.text, &options, &compiled, nullptr), TRAWL_OK);
        ASSERT_EQ(trawl_compile(e.text, &wideOptions, &wide, nullptr), TRAWL_OK);
        trawl_scanner* scanner = trawl_scanner_new();
        std::map<std::string, Hits> expected;
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            char head[2] = {};
            in.read(head, 2);
            // An empty file yields a count of 0 and goes to the ordinary expression; the count is
            // tested as well as the bytes because a short read leaves head partly unfilled.
            const bool utf16 = in.gcount() == 2 && head[0] == '\xFF' && head[1] == '\xFE';
            trawl_result result{};
            ASSERT_EQ(trawl_search_file(scanner, utf16 ? wide : compiled, file.u8string().c_str(), TRAWL_SEARCH_ALL_HITS,
                                        nullptr, nullptr, &result, nullptr),
                      TRAWL_OK);
            // A file that does not satisfy the expression gets no entry, so a line the command
            // prints for it makes the maps differ. An expression satisfied without a hit would not
            // fit this test: its entry would be empty, and ParseOffsets makes no empty entries.
            if (result.value != 1) continue;
            uint64_t count = 0;
            const trawl_hit* hits = trawl_scanner_hits(scanner, &count);
            // The key has to be spelled as the command prints it: it runs in the scratch directory
            // on "t", hence a path relative to that directory with the platform's separators.
            Hits& mine = expected[fs::relative(file, scratch.path()).make_preferred().u8string()];
            for (uint64_t i = 0; i < count; ++i) mine.push_back({hits[i].offset, hits[i].length - 1});
        }
        trawl_scanner_free(scanner);
        trawl_expression_free(compiled);
        trawl_expression_free(wide);
        // Guards against an empty comparison: some files must match and some must not, or equal
        // maps would prove little.
        ASSERT_GT(expected.size(), 5u);
        ASSERT_LT(expected.size(), files.size());
        for (const char* threads : {"1", "3", "16"}) {
            std::vector<std::string> arguments = {"--offsets", "-H", "-j", threads, e.text, "t"};
            // The options go in front of the rest, so the expression and the path stay the last
            // two arguments.
            arguments.insert(arguments.begin(), e.options.begin(), e.options.end());
            const CliResult run = RunTrawl(arguments, scratch.path().u8string());
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(ParseOffsets(run.out), expected) << threads << " threads";
        }
        std::vector<std::string> listing = {"-l", "--sort", "path", e.text, "t"};
        listing.insert(listing.begin(), e.options.begin(), e.options.end());
        const CliResult listed = RunTrawl(listing, scratch.path().u8string());
        std::string names;
        std::vector<std::string> sorted;
        for (const auto& entry : expected) sorted.push_back(entry.first);
        // Path order compares directory by directory. Turning separators into \x01 ranks them
        // below any character of a name, so "a/b" comes before "a.c", where plain bytes would put
        // '.' (2E) ahead of '/' (2F). The lambda takes copies, as it changes both strings.
        std::sort(sorted.begin(), sorted.end(), [](std::string a, std::string b) {
            for (std::string* s : {&a, &b})
                for (char& c : *s)
                    if (c == '/' || c == '\\') c = '\x01';
            return a < b;
        });
        for (const std::string& name : sorted) names += name + "\n";
        EXPECT_EQ(listed.out, names);
    }
}

}  // namespace
}  // namespace trawl_test
