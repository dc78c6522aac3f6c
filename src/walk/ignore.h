// What the walk leaves out: gitignore patterns (.gitignore, .ignore,
// .git/info/exclude) with git's semantics, and the --glob patterns.
#pragma once

#include "platform/heap.h"
#include <vector>

namespace trawl::walk {

// The walk keeps its bookkeeping in the engine's heap (see platform/heap.h).
using platform::MakeShared;
using platform::Shared;
using platform::String;
using platform::Vector;

// git's wildmatch with WM_PATHNAME: '*' and '?' never match '/', "**"
// between slashes (or at either end) matches any number of directories,
// [...] classes with ranges, '!' or '^' negation and [:alpha:]-style names,
// a backslash takes the next character literally. Case-sensitive.
bool GlobMatches(const String& pattern, const String& text);

// One line of an ignore file (or one --glob).
struct Pattern {
    String glob;            // without '!' and a trailing '/'; a leading '/' is dropped
    bool negated = false;        // '!': re-includes what an earlier pattern ignored
    bool directoryOnly = false;  // a trailing '/'
    bool anchored = false;       // a '/' before the end: matched against the whole path, else the name
};

// Reads a pattern as gitignore(5) does: blank lines and '#' comments are
// none (false), trailing spaces are dropped unless escaped with '\', a
// final '\r' is dropped.
bool ParsePattern(String line, Pattern* pattern);

enum class Verdict { None, Ignore, Include };

// The patterns of one file, matched against paths relative to the directory
// it applies to: `prefix` + the entry's path relative to the walk's root
// from `strip` bytes on (a file above the root has a prefix, one inside it
// strips the root-relative path of its own directory).
struct IgnoreList {
    Vector<Pattern> patterns;
    String prefix;
    size_t strip = 0;

    // The last pattern that matches decides; Verdict::None when none does.
    Verdict Decide(const String& rootRelative, const String& name, bool isDirectory) const;
};

// Parses the text of an ignore file (a UTF-8 byte-order mark is skipped).
IgnoreList ParseIgnoreFile(const String& text);

// The ignore files in force in one directory of the walk, chained to those of
// its parent: .ignore files decide before .gitignore files, which decide before
// the repository's .git/info/exclude; among files of one kind the deepest
// decides first (ripgrep's order; git's among gitignore files).
struct IgnoreFrame {
    Shared<const IgnoreFrame> parent;
    Vector<IgnoreList> ignoreFiles;   // .ignore of this directory
    Vector<IgnoreList> gitFiles;      // .gitignore of this directory (in a repository only)
    Shared<const IgnoreList> exclude;  // the repository's info/exclude, inherited
    bool inRepository = false;             // a .git in this directory or above it

    bool Ignored(const String& rootRelative, const String& name, bool isDirectory) const;
};

// Reads a glob of a command line or a program (not an ignore file, which
// git reads without them): `{a,b,...}` alternatives, nested or in sequence,
// as ripgrep and git's shell do, expanded into the globs they stand for
// (`*.{c,h}` is `*.c` and `*.h`; a comma outside braces is itself). Inside
// `[...]` and after a backslash braces are characters. False, with the
// reason in *error, for a glob that cannot be read: an unclosed '{' or '[',
// a '}' that closes nothing, a '\' at the end, an unknown [:class:], or more
// than kMaxAlternatives alternatives.
constexpr size_t kMaxAlternatives = 4096;
bool ExpandGlob(const String& glob, Vector<String>* out, String* error);

// The walk's globs: one that matches decides (the last one given that
// matches); a file no pattern matches is left out when some pattern is not
// negated (a list of what to search), a directory never for that reason.
class GlobFilter {
public:
    // False (and nothing added) for a glob ExpandGlob cannot read.
    bool Add(const String& glob, String* error);
    bool Empty() const { return patterns_.empty(); }
    Verdict Decide(const String& rootRelative, const String& name, bool isDirectory) const;

private:
    Vector<Pattern> patterns_;
    bool hasIncludes_ = false;
};

// File types: a file is searched when its name matches one of the selected
// types' globs (when any type is selected) and none of the rejected ones'.
class TypeFilter {
public:
    bool Select(const String& glob, String* error) { return AddTo(&selected_, glob, error); }
    bool Reject(const String& glob, String* error) { return AddTo(&rejected_, glob, error); }
    bool Empty() const { return selected_.empty() && rejected_.empty(); }
    bool Searched(const String& name) const;

private:
    static bool AddTo(Vector<String>* globs, const String& glob, String* error);
    Vector<String> selected_;
    Vector<String> rejected_;
};

}  // namespace trawl::walk
