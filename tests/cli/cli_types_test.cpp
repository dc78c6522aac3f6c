// -t TYPE selects the files ripgrep's -t TYPE selects: a tree with names made
// from every glob of every type the command lists (each character class
// spelled out, a star as a word and as nothing) and near misses around them,
// and for each type the file lists of `trawl --files -t` and `rg --files -t`
// compared; -T likewise for a few. Natively, with ripgrep installed (the
// project's setup installs it).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
        pclose(pipe);
    }
    return out;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

// Names a glob matches: each [...] spelled out member by member (ranges by
// their ends), each '*' as "a" and as nothing, '?' as 'q'.
void NamesOf(const std::string& glob, std::string prefix, std::set<std::string>* names) {
    const size_t at = glob.find_first_of("*?[");
    if (at == std::string::npos) return (void)names->insert(prefix + glob);
    prefix += glob.substr(0, at);
    const std::string rest = glob.substr(at + 1);
    if (glob[at] == '*') {
        NamesOf(rest, prefix + "a", names);
        NamesOf(rest, prefix, names);
    } else if (glob[at] == '?') {
        NamesOf(rest, prefix + "q", names);
    } else {
        const size_t close = glob.find(']', at + 2);
        for (size_t i = at + 1; i < close; ++i)
            if (glob[i] != '-') NamesOf(glob.substr(close + 1), prefix + glob[i], names);
    }
}

TEST(CliTypes, TypesSelectTheFilesRipgrepsTypesSelect) {
    if (Output("command -v rg").empty()) GTEST_SKIP() << "ripgrep is not installed";
    const std::string list = Output("'" + TrawlPath() + "' --type-list");
    std::vector<std::string> types;
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        const size_t colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        types.push_back(line.substr(0, colon));
        std::istringstream globs(line.substr(colon + 2));
        for (std::string glob; std::getline(globs, glob, ',');) {
            if (glob[0] == ' ') glob.erase(0, 1);
            std::set<std::string> made;
            NamesOf(glob, "", &made);
            for (const std::string& name : made) {
                // The name, and near misses: a suffix after it, a case changed.
                // Left out: a name ending in '.' ("COPYING." for COPYING[.-]*),
                // which ripgrep 13's license globs do not select though they
                // match it (checked by hand: rg lists "COPYING.x", not "COPYING.").
                for (const std::string& variant : {name, name + ".orig", name + "~", "x" + name})
                    if (variant.find('/') == std::string::npos && variant.back() != '.') names.insert(variant);
            }
        }
    }
    ASSERT_GE(types.size(), 15u);
    ScratchDir scratch;
    for (const std::string& name : names) {
        for (const char* directory : {"", "sub/"}) {
            fs::create_directories(scratch.path() / directory);
            std::ofstream(scratch.path() / (directory + name)) << "x\n";
        }
    }
    const std::string root = "cd '" + scratch.path().string() + "' && ";
    for (const std::string& type : types) {
        SCOPED_TRACE(type);
        const std::set<std::string> trawl =
            Lines(Output(root + "'" + TrawlPath() + "' --files -uu -t " + type + " 2>&1"));
        const std::set<std::string> rg = Lines(Output(root + "rg --files -uu -t " + type + " 2>&1"));
        EXPECT_FALSE(rg.empty());
        EXPECT_EQ(trawl, rg);
    }
    for (const char* type : {"c", "make", "sh"}) {
        SCOPED_TRACE(std::string("-T ") + type);
        EXPECT_EQ(Lines(Output(root + "'" + TrawlPath() + "' --files -uu -T " + type + " -T py 2>&1")),
                  Lines(Output(root + "rg --files -uu -T " + type + " -T py 2>&1")));
    }
}

}  // namespace
}  // namespace trawl_test
#endif
