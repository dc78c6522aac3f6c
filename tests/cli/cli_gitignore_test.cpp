// The walk's ignore rules against git's own: in a real repository with
// .gitignore files at several levels and .git/info/exclude, the files
// trawl --files --hidden lists are exactly those git ls-files --others
// --exclude-standard lists (untracked and not ignored), from the top and from
// a subdirectory (whose parents' .gitignore files count), and git
// check-ignore agrees about every path the walk leaves out. Natively only:
// git runs on the host.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cli/cli_runner.h"
#include "support/temp_files.h"

namespace trawl_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Split(const std::string& text, char separator) {
    std::set<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator))
        if (!item.empty()) items.insert(item);
    return items;
}

class Repository {
public:
    Repository() {
        // git's configuration of this machine or user must not count.
        environment_ = "HOME='" + scratch_.path().string() + "' XDG_CONFIG_HOME='" + scratch_.path().string() +
                       "/config' GIT_CONFIG_NOSYSTEM=1 ";
        Git("init -q");
    }
    std::string Git(const std::string& arguments, const std::string& in = "repo") const {
        fs::create_directories(scratch_.path() / in);
        return ShellOutput("cd '" + (scratch_.path() / in).string() + "' && " + environment_ + "git " + arguments);
    }
    void Write(const std::string& relative, const std::string& content) const {
        const fs::path path = scratch_.path() / "repo" / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string Path(const std::string& relative) const { return (scratch_.path() / "repo" / relative).string(); }

private:
    ScratchDir scratch_;
    std::string environment_;
};

void MakeTree(const Repository& repo) {
    repo.Write(".gitignore",
               "# a comment\n"
               "*.log\n"
               "!important.log\n"
               "/build\n"
               "doc/*.txt\n"
               "**/tmp\n"
               "a/**/b\n"
               "cache/**\n"
               "[abc].dat\n"
               "[!x]y.z\n"
               "\\#hash\n"
               "trailing\\ \n"
               "spaced   \n"
               "only-dir/\n"
               "logs/*\n"
               "!logs/keep.txt\n"
               "?.q\n"
               "**/deep/**/leaf\n"
               "\\!bang\n"
               "*.[oa]\n"
               "sub/nested/*.gen\n");
    repo.Write(".git/info/exclude", "excluded-by-info\n*.swp\n");
    repo.Write("src/.gitignore", "*.o\n!keep.o\ngenerated/\n/local-only\n");
    repo.Write("src/deeper/.gitignore", "!*.log\nsecret*\n");
    const char* files[] = {
        "main.c", "debug.log", "important.log", "build/out.bin", "src/build/kept.c", "doc/a.txt", "doc/sub/b.txt",
        "doc/c.md", "tmp/x", "src/tmp/y", "a/b", "a/x/b", "a/x/y/b", "a/x/c", "cache/one", "cache/dir/two", "cachex",
        "a.dat", "d.dat", "ay.z", "xy.z", "#hash", "trailing ", "trailing", "spaced", "only-dir/f", "x/only-dir",
        "logs/a.txt", "logs/keep.txt", "logs/sub/k.txt", "q.q", "qq.q", "p/deep/1/2/leaf", "p/deep/leaf", "leaf",
        "!bang", "bang", "x.o", "x.a", "x.b", "sub/nested/f.gen", "sub/nested/deeper/f.gen", "sub/f.gen",
        "excluded-by-info", "src/excluded-by-info", "notes.swp", "src/m.o", "src/keep.o", "src/generated/g.c",
        "src/local-only", "src/x/local-only", "src/deeper/again.log", "src/deeper/secret.txt", "src/deeper/ok.txt",
        "src/deeper/keep.o", "src/deeper/m.o", ".hidden/file", ".dotfile", "sp ace/file name.txt", "na\xC3\xAFve.txt",
    };
    for (const char* file : files) repo.Write(file, "x\n");
}

// Paths as git prints them: '/' between names; the command's are from the
// directory it ran in, as are git's.
std::set<std::string> Listed(const CliResult& run) {
    std::set<std::string> names = Split(run.out, '\n');
    std::set<std::string> stripped;
    for (const std::string& name : names) stripped.insert(name.compare(0, 2, "./") == 0 ? name.substr(2) : name);
    return stripped;
}

TEST(CliGitignore, TheWalkLeavesOutWhatGitIgnores) {
    Repository repo;
    MakeTree(repo);
    const std::set<std::string> git = Split(repo.Git("ls-files --others --exclude-standard -z"), '\0');
    ASSERT_GT(git.size(), 20u);
    const CliResult trawl = RunTrawl({"--files", "--hidden"}, repo.Path(""));
    EXPECT_EQ(trawl.status, 0) << trawl.err;
    EXPECT_EQ(Listed(trawl), git);

    // Every file left out is one git says is ignored.
    const std::set<std::string> all = Split(ShellOutput("cd '" + repo.Path("") + "' && find . -path ./.git -prune -o -type f -print | sed 's|^\\./||'"), '\n');
    std::string leftOut;
    for (const std::string& path : all)
        if (git.count(path) == 0) leftOut += path + '\n';
    ASSERT_FALSE(leftOut.empty());
    std::ofstream(repo.Path("../left-out.txt")) << leftOut;
    const std::set<std::string> ignored =
        Split(repo.Git("check-ignore --stdin < '" + repo.Path("../left-out.txt") + "'"), '\n');
    EXPECT_EQ(ignored, Split(leftOut, '\n'));

    // From a subdirectory: the .gitignore files above it count too.
    const std::set<std::string> gitBelow = Split(repo.Git("ls-files --others --exclude-standard -z", "repo/src"), '\0');
    const CliResult below = RunTrawl({"--files", "--hidden"}, repo.Path("src"));
    EXPECT_EQ(Listed(below), gitBelow);
    const CliResult named = RunTrawl({"--files", "--hidden", "src/deeper"}, repo.Path(""));
    std::set<std::string> gitNamed;
    for (const std::string& path : git)
        if (path.compare(0, 11, "src/deeper/") == 0) gitNamed.insert(path);
    EXPECT_EQ(Listed(named), gitNamed);
}

}  // namespace
}  // namespace trawl_test
#endif
