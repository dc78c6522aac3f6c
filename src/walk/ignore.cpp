/*
 * Decides which entries a walk leaves out, all on top of one recursive glob matcher. The text of
 * an ignore file is cut into lines, each parsed into a Pattern and kept in file order, because
 * deciding scans from the last pattern back to the first. A frame then asks the lists of its
 * directory and of the ones above until one gives a verdict. Globs from a command line come in
 * another way: syntax check, brace expansion, and only then the matcher. Deciding changes none of
 * the stored patterns.
 */
#include "walk/ignore.h"

#include <cctype>
#include <cstring>

namespace trawl::walk {
namespace {

// Tells a star what to do after its tail failed. kNoMatch lets it take one more character;
// kAbortAll means the text ran out or a class is malformed, so a longer star cannot help;
// kAbortToStarStar means a single star met a '/', which only an enclosing "**" can cross.
enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// The name points into the pattern and does not end after the word, hence the length check. c is
// unsigned because the <cctype> functions require it.
bool InClass(const char* name, size_t length, unsigned char c) {
    auto is = [&](const char* word) { return std::strlen(word) == length && std::strncmp(name, word, length) == 0; };
    if (is("alnum")) return std::isalnum(c) != 0;
    if (is("alpha")) return std::isalpha(c) != 0;
    if (is("blank")) return c == ' ' || c == '\t';
    if (is("cntrl")) return std::iscntrl(c) != 0;
    if (is("digit")) return c >= '0' && c <= '9';
    if (is("graph")) return std::isgraph(c) != 0;
    if (is("lower")) return std::islower(c) != 0;
    if (is("print")) return std::isprint(c) != 0;
    if (is("punct")) return std::ispunct(c) != 0;
    if (is("space")) return std::isspace(c) != 0;
    if (is("upper")) return std::isupper(c) != 0;
    if (is("xdigit")) return std::isxdigit(c) != 0;
    return false;
}

// Needed beside InClass, whose false can also mean a known class without this character. A name
// added to one must be added to the other.
bool KnownClass(const char* name, size_t length) {
    static const char* const kNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                         "lower", "print", "punct", "space", "upper", "xdigit"};
    for (const char* known : kNames)
        if (std::strlen(known) == length && std::strncmp(name, known, length) == 0) return true;
    return false;
}

// A character class at p (just past '['); moves p to its closing ']'.
Outcome MatchClass(const unsigned char*& p, unsigned char t) {
    unsigned char pc = *p;
    if (pc == '^') pc = '!';
    const bool negated = pc == '!';
    if (negated) pc = *++p;
    unsigned char previous = 0;
    bool matched = false;
    // The body runs before the test for ']', so a ']' in first place is a member: "[]a]" matches
    // ']' or 'a'.
    do {
        if (pc == 0) return kAbortAll;
        if (pc == '\\') {
            pc = *++p;
            if (pc == 0) return kAbortAll;
            if (t == pc) matched = true;
        } else if (pc == '-' && previous != 0 && p[1] != 0 && p[1] != ']') {
            // previous is the lower end, so "[a-c]" tests for 'a' to 'c'. A '-' in first or last
            // place fails the condition and is a plain member.
            pc = *++p;
            if (pc == '\\') {
                pc = *++p;
                if (pc == 0) return kAbortAll;
            }
            if (t <= pc && t >= previous) matched = true;
            pc = 0;  // no range may follow a range
        } else if (pc == '[' && p[1] == ':') {
            const unsigned char* start = p += 2;
            while ((pc = *p) != 0 && pc != ']') ++p;
            if (pc == 0) return kAbortAll;
            // For "[:alpha:]" p stops 6 characters after start, and without the ':' the name is 5
            // long.
            const long length = static_cast<long>(p - start) - 1;
            if (length < 0 || p[-1] != ':') {
                p = start - 2;  // not "[:name:]": a plain '['
                pc = '[';
                if (t == pc) matched = true;
                // Goes to the loop's condition, which records '[' as previous and steps on to the
                // ':'.
                continue;
            }
            if (!KnownClass(reinterpret_cast<const char*>(start), static_cast<size_t>(length))) return kAbortAll;
            if (InClass(reinterpret_cast<const char*>(start), static_cast<size_t>(length), t)) matched = true;
            pc = 0;
        } else if (t == pc) {
            matched = true;
        }
    } while (previous = pc, (pc = *++p) != ']');
    // A '/' fails even a negated class, so "[!a]" cannot cross into another directory.
    return matched == negated || t == '/' ? kNoMatch : kMatch;
}

// git's dowild() with WM_PATHNAME, without its shortcut for a literal after
// a star (which changes the speed, not the answer).
Outcome Match(const unsigned char* p, const unsigned char* text, const unsigned char* pattern) {
    // The recursion moves p but passes the start of the whole glob on unchanged, so that a star
    // can look at what stands before it.
    for (; *p != 0; ++text, ++p) {
        unsigned char pc = *p;
        const unsigned char t = *text;
        if (t == 0 && pc != '*') return kAbortAll;
        switch (pc) {
            case '\\':
                // A backslash that ends the pattern gives 0 here, which differs from t, so p does
                // not run past the terminator.
                pc = *++p;
                if (t != pc) return kNoMatch;
                continue;
            default:
                if (t != pc) return kNoMatch;
                continue;
            case '?':
                if (t == '/') return kNoMatch;
                continue;
            case '[':
                ++p;
                if (const Outcome outcome = MatchClass(p, t); outcome != kMatch) return outcome;
                continue;
            case '*': {
                bool matchSlash = false;
                if (*++p == '*') {
                    // The character before the first star. Without a slash or an end on both
                    // sides, as in "a**b", the stars act as a single one.
                    const unsigned char* before = p - 2;
                    while (*++p == '*') {
                    }
                    if ((before < pattern || *before == '/') &&
                        (*p == 0 || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
                        // "**/" may match no directory at all.
                        if (p[0] == '/' && Match(p + 1, text, pattern) == kMatch) return kMatch;
                        matchSlash = true;
                    }
                }
                if (*p == 0) {
                    if (!matchSlash && std::strchr(reinterpret_cast<const char*>(text), '/') != nullptr)
                        return kNoMatch;
                    return kMatch;
                }
                if (!matchSlash && *p == '/') {
                    const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
                    if (slash == nullptr) return kNoMatch;
                    text = reinterpret_cast<const unsigned char*>(slash);
                    break;  // the loop's step consumes the slash
                }
                // Tries the rest of the pattern at each position, the star growing by one
                // character per turn.
                for (unsigned char c = *text; c != 0; c = *++text) {
                    const Outcome outcome = Match(p, text, pattern);
                    if (outcome != kNoMatch) {
                        if (!matchSlash || outcome != kAbortToStarStar) return outcome;
                    } else if (!matchSlash && c == '/') {
                        return kAbortToStarStar;
                    }
                }
                return kAbortAll;
            }
        }
    }
    return *text != 0 ? kNoMatch : kMatch;
}

bool Matches(const Pattern& pattern, const String& path, const String& name, bool isDirectory) {
    if (pattern.directoryOnly && !isDirectory) return false;
    return GlobMatches(pattern.glob, pattern.anchored ? path : name);
}

// The first list with a verdict wins, Include as much as Ignore, so the order of the lists is
// their precedence.
Verdict DecideAmong(const Vector<IgnoreList>& lists, const String& rootRelative, const String& name,
                    bool isDirectory) {
    for (const IgnoreList& list : lists) {
        const Verdict verdict = list.Decide(rootRelative, name, isDirectory);
        if (verdict != Verdict::None) return verdict;
    }
    return Verdict::None;
}

}  // namespace

bool GlobMatches(const String& pattern, const String& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.c_str());
    return Match(p, reinterpret_cast<const unsigned char*>(text.c_str()), p) == kMatch;
}

// The steps depend on their order: the '\r' goes first so that spaces before it count as trailing,
// and '!' is taken off before the slashes are looked at. *pattern is meaningful only when the
// result is true.
bool ParsePattern(String line, Pattern* pattern) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return false;
    // Trailing spaces go, unless the last of them is escaped.
    size_t end = line.size();
    size_t lastSpace = String::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (lastSpace == String::npos) lastSpace = i;
        } else if (line[i] == '\\') {
            ++i;
            lastSpace = String::npos;
            if (i >= line.size()) break;
        } else {
            lastSpace = String::npos;
        }
    }
    if (lastSpace != String::npos) end = lastSpace;
    line.resize(end);
    *pattern = Pattern{};
    size_t start = 0;
    if (!line.empty() && line[0] == '!') {
        pattern->negated = true;
        start = 1;
    }
    String glob = line.substr(start);
    if (!glob.empty() && glob.back() == '/') {
        glob.pop_back();
        pattern->directoryOnly = true;
    }
    if (glob.empty()) return false;
    // Tested after the trailing '/' is gone and before the leading one is: "build/" matches by
    // name at any depth, "/build" only at the top.
    pattern->anchored = glob.find('/') != String::npos;
    if (glob[0] == '/') glob.erase(0, 1);
    pattern->glob = glob;
    return true;
}

Verdict IgnoreList::Decide(const String& rootRelative, const String& name, bool isDirectory) const {
    // With strip 4, "src/a.c" becomes "a.c"; with strip 0 and prefix "lib/", it becomes
    // "lib/src/a.c".
    const String path = strip <= rootRelative.size() ? prefix + rootRelative.substr(strip) : prefix;
    // Backwards, so that "*.log" followed by "!keep.log" gives Include for keep.log.
    for (size_t i = patterns.size(); i-- > 0;)
        if (Matches(patterns[i], path, name, isDirectory)) return patterns[i].negated ? Verdict::Include : Verdict::Ignore;
    return Verdict::None;
}

// Fills in the patterns only; prefix and strip keep their defaults, and a list for another
// directory needs them set by the caller.
IgnoreList ParseIgnoreFile(const String& text) {
    IgnoreList list;
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == String::npos) end = text.size();
        Pattern pattern;
        if (ParsePattern(text.substr(start, end - start), &pattern)) list.patterns.push_back(pattern);
        start = end + 1;
    }
    return list;
}

bool IgnoreFrame::Ignored(const String& rootRelative, const String& name, bool isDirectory) const {
    // The kind is the outer loop, so an .ignore at the root overrules a .gitignore in the deepest
    // directory.
    for (int kind = 0; kind < 2; ++kind) {
        for (const IgnoreFrame* frame = this; frame != nullptr; frame = frame->parent.get()) {
            const Verdict verdict =
                DecideAmong(kind == 0 ? frame->ignoreFiles : frame->gitFiles, rootRelative, name, isDirectory);
            if (verdict != Verdict::None) return verdict == Verdict::Ignore;
        }
    }
    if (exclude != nullptr && inRepository) return exclude->Decide(rootRelative, name, isDirectory) == Verdict::Ignore;
    return false;
}

namespace {

// Where the '}' that closes the '{' at `open` is, or npos.
size_t ClosingBrace(const String& glob, size_t open) {
    // The scan starts on the '{' itself, which makes the depth 1. For "{a,{b,c}}" it returns 8,
    // not the inner brace at 7.
    int depth = 0;
    for (size_t i = open; i < glob.size(); ++i) {
        const char c = glob[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            const size_t close = glob.find(']', i + 2);  // "[]" and "[!]" take the ']' as a member
            if (close == String::npos) return String::npos;
            i = close;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return String::npos;
}

// The commas of the braces at [open, close] that separate its alternatives.
Vector<size_t> TopLevelCommas(const String& glob, size_t open, size_t close) {
    Vector<size_t> commas;
    int depth = 0;
    for (size_t i = open + 1; i < close; ++i) {
        const char c = glob[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            // Finds a ']' each time, because ClosingBrace has already made the same jumps over
            // this stretch.
            i = glob.find(']', i + 2);
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            commas.push_back(i);
        }
    }
    return commas;
}

// Checks what the matcher would otherwise take silently: classes and escapes.
bool CheckSyntax(const String& glob, String* error) {
    for (size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            if (++i == glob.size()) return *error = "a '\\' ends the glob", false;
        } else if (glob[i] == '[') {
            size_t at = i + 1;
            if (at < glob.size() && (glob[at] == '!' || glob[at] == '^')) ++at;
            if (at < glob.size() && glob[at] == ']') ++at;
            for (; at < glob.size() && glob[at] != ']'; ++at) {
                if (glob[at] == '\\') ++at;
                if (glob.compare(at, 2, "[:") == 0) {
                    const size_t end = glob.find(":]", at + 2);
                    if (end == String::npos) break;
                    if (!KnownClass(glob.c_str() + at + 2, end - at - 2))
                        return *error = "unknown character class " + glob.substr(at, end + 2 - at), false;
                    // Rests on the ']' of ":]", so that the loop's step passes it and it does not
                    // close the class.
                    at = end + 1;
                }
            }
            if (at >= glob.size()) return *error = "a '[' is not closed", false;
            i = at;
        }
    }
    return true;
}

// Expands the first '{' outside escapes and classes and recurses on each result, which takes care
// of nested and later braces: "{a,b}{c,d}" gives ac, ad, bc, bd.
bool Expand(const String& glob, Vector<String>* out, String* error) {
    size_t open = String::npos;
    for (size_t i = 0; i < glob.size(); ++i) {
        if (glob[i] == '\\') {
            ++i;
        } else if (glob[i] == '[') {
            i = glob.find(']', i + 2);
            if (i == String::npos) break;  // CheckSyntax reports it
        } else if (glob[i] == '}') {
            return *error = "a '}' closes no '{'", false;
        } else if (glob[i] == '{') {
            open = i;
            break;
        }
    }
    if (open == String::npos) {
        // out is shared by the whole recursion, so the limit holds for the glob in total: the
        // 4096th alternative is stored, the next one fails.
        if (out->size() >= kMaxAlternatives) return *error = "too many {,} alternatives", false;
        out->push_back(glob);
        return true;
    }
    const size_t close = ClosingBrace(glob, open);
    if (close == String::npos) return *error = "a '{' is not closed", false;
    Vector<size_t> cuts = TopLevelCommas(glob, open, close);
    // With the braces as outer cuts, each alternative lies between two neighbours. "x{,y}" yields
    // "x" and "xy", and "{a}" just "a".
    cuts.insert(cuts.begin(), open);
    cuts.push_back(close);
    const String before = glob.substr(0, open);
    const String after = glob.substr(close + 1);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) {
        const String alternative = glob.substr(cuts[k] + 1, cuts[k + 1] - cuts[k] - 1);
        if (!Expand(before + alternative + after, out, error)) return false;
    }
    return true;
}

}  // namespace

bool ExpandGlob(const String& glob, Vector<String>* out, String* error) {
    out->clear();
    if (!CheckSyntax(glob, error) || !Expand(glob, out, error)) {
        // Expand may have stored some alternatives before it failed.
        out->clear();
        return false;
    }
    return true;
}

// Expands into a local list first, so a glob that fails leaves the filter as it was. "!*.{c,h}"
// becomes two negated patterns, since the '!' stands before the brace.
bool GlobFilter::Add(const String& glob, String* error) {
    Vector<String> globs;
    if (!ExpandGlob(glob, &globs, error)) return false;
    for (String& one : globs) {
        // A glob is never a comment: "#x" is a name.
        if (!one.empty() && one[0] == '#') one.insert(0, "\\");
        Pattern pattern;
        // An alternative that is blank, or only "/", adds nothing and is no error.
        if (!ParsePattern(one, &pattern)) continue;
        if (!pattern.negated) hasIncludes_ = true;
        patterns_.push_back(pattern);
    }
    return true;
}

// These globs skip ParsePattern, so a leading '!' or '#' is an ordinary character of the name.
bool TypeFilter::AddTo(Vector<String>* globs, const String& glob, String* error) {
    Vector<String> expanded;
    if (!ExpandGlob(glob, &expanded, error)) return false;
    globs->insert(globs->end(), expanded.begin(), expanded.end());
    return true;
}

// Rejection is asked first and wins over selection; with nothing selected, whatever is not
// rejected is searched.
bool TypeFilter::Searched(const String& name) const {
    for (const String& glob : rejected_)
        if (GlobMatches(glob, name)) return false;
    if (selected_.empty()) return true;
    for (const String& glob : selected_)
        if (GlobMatches(glob, name)) return true;
    return false;
}

// The verdicts are the reverse of an ignore file's: a plain glob includes, a negated one ignores.
// After "*.c" and "!test.c", main.c is included and test.c ignored.
Verdict GlobFilter::Decide(const String& rootRelative, const String& name, bool isDirectory) const {
    for (size_t i = patterns_.size(); i-- > 0;)
        if (Matches(patterns_[i], rootRelative, name, isDirectory))
            return patterns_[i].negated ? Verdict::Ignore : Verdict::Include;
    // A directory gets None instead, as "*.c" must not keep the walk out of "src", where such
    // files may be.
    if (hasIncludes_ && !isDirectory) return Verdict::Ignore;
    return Verdict::None;
}

}  // namespace trawl::walk
