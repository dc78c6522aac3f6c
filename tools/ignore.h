// What the walk leaves out: gitignore patterns (.gitignore, .ignore,
// .git/info/exclude) with git's semantics, and the --glob patterns.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace trawl_cli {

// git's wildmatch with WM_PATHNAME: '*' and '?' never match '/', "**"
// between slashes (or at either end) matches any number of directories,
// [...] classes with ranges, '!' or '^' negation and [:alpha:]-style names,
// a backslash takes the next character literally. Case-sensitive.
bool GlobMatches(const std::string& pattern, const std::string& text);

// One line of an ignore file (or one --glob).
struct Pattern {
    std::string glob;            // without '!' and a trailing '/'; a leading '/' is dropped
    bool negated = false;        // '!': re-includes what an earlier pattern ignored
    bool directoryOnly = false;  // a trailing '/'
    bool anchored = false;       // a '/' before the end: matched against the whole path, else the name
};

// Reads a pattern as gitignore(5) does: blank lines and '#' comments are
// none (false), trailing spaces are dropped unless escaped with '\', a
// final '\r' is dropped.
bool ParsePattern(std::string line, Pattern* pattern);

enum class Verdict { None, Ignore, Include };

// The patterns of one file, matched against paths relative to the directory
// it applies to: `prefix` + the entry's path relative to the walk's root
// from `strip` bytes on (a file above the root has a prefix, one inside it
// strips the root-relative path of its own directory).
struct IgnoreList {
    std::vector<Pattern> patterns;
    std::string prefix;
    size_t strip = 0;

    // The last pattern that matches decides; Verdict::None when none does.
    Verdict Decide(const std::string& rootRelative, const std::string& name, bool isDirectory) const;
};

// Parses the text of an ignore file (a UTF-8 byte-order mark is skipped).
IgnoreList ParseIgnoreFile(const std::string& text);

// The ignore files in force in one directory of the walk, chained to those of
// its parent: .ignore files decide before .gitignore files, which decide before
// the repository's .git/info/exclude; among files of one kind the deepest
// decides first (ripgrep's order; git's among gitignore files).
struct IgnoreFrame {
    std::shared_ptr<const IgnoreFrame> parent;
    std::vector<IgnoreList> ignoreFiles;   // .ignore of this directory
    std::vector<IgnoreList> gitFiles;      // .gitignore of this directory (in a repository only)
    std::shared_ptr<const IgnoreList> exclude;  // the repository's info/exclude, inherited
    bool inRepository = false;             // a .git in this directory or above it

    bool Ignored(const std::string& rootRelative, const std::string& name, bool isDirectory) const;
};

// The --glob patterns: one that matches decides (the last one given that
// matches); a file no pattern matches is left out when some pattern is not
// negated (a list of what to search), a directory never for that reason.
class GlobFilter {
public:
    explicit GlobFilter(const std::vector<std::string>& globs);
    bool Empty() const { return patterns_.empty(); }
    Verdict Decide(const std::string& rootRelative, const std::string& name, bool isDirectory) const;

private:
    std::vector<Pattern> patterns_;
    bool hasIncludes_ = false;
};

}  // namespace trawl_cli
