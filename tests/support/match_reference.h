// A deliberately plain search that states the matching rules directly: no
// skips, no tables other than the fold table, every start position tried.
// The finders must report exactly what this reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/search_item.h"
#include "match_items.h"

namespace trawl_test::reference {

struct Element {
    bool any;      // a wildcard
    uint8_t byte;  // the byte a literal (or an escaped '?') must equal
};

inline std::vector<Element> ElementsOf(const std::string& pattern, int32_t type) {
    std::vector<Element> backwards;
    for (int i = static_cast<int>(pattern.size()) - 1; i >= 0; --i) {
        const char c = pattern[i];
        if (type == trawl::TERM_ESCAPED && c == '"' && i >= 2 && pattern[i - 1] == '?' && pattern[i - 2] == '"') {
            backwards.push_back({false, '?'});
            i -= 2;
        } else if ((type == trawl::TERM_WILDCARD || type == trawl::TERM_ESCAPED) && c == '?') {
            backwards.push_back({true, 0});
        } else {
            backwards.push_back({false, static_cast<uint8_t>(c)});
        }
    }
    return std::vector<Element>(backwards.rbegin(), backwards.rend());
}

struct Text {
    const uint8_t* bytes;
    int64_t size;
    const uint8_t* fold;  // null: compare the bytes as they are
    const bool* delimiter;

    uint8_t Seen(int64_t at) const { return fold ? fold[bytes[at]] : bytes[at]; }
    bool IsDelimiter(int64_t at) const { return delimiter[bytes[at]]; }
};

inline bool ElementsMatchAt(const Text& text, const std::vector<Element>& elements, int64_t at) {
    for (size_t j = 0; j < elements.size(); ++j)
        if (!elements[j].any && text.Seen(at + static_cast<int64_t>(j)) != elements[j].byte) return false;
    return true;
}

// Leftmost start >= from whose match ends before limit; -1 when none.
inline int64_t LeftmostAt(const Text& text, const std::vector<Element>& elements, int64_t from, int64_t limit) {
    const int64_t k = static_cast<int64_t>(elements.size());
    if (k == 0) return -1;
    for (int64_t at = from; at + k <= limit; ++at)
        if (ElementsMatchAt(text, elements, at)) return at;
    return -1;
}

// A word begins at the first byte of the text or after a delimiter, and ends
// at its last byte or before a delimiter; nothing else counts.
inline bool BeginsWord(const Text& text, int64_t first) { return first == 0 || text.IsDelimiter(first - 1); }
inline bool EndsWord(const Text& text, int64_t last) { return last == text.size - 1 || text.IsDelimiter(last + 1); }

inline bool WholeWordAccepts(const Text& text, int64_t first, int64_t last) {
    return BeginsWord(text, first) && EndsWord(text, last);
}

using Hits = std::vector<HitPair>;

inline void AddHit(Hits& hits, int64_t first, int64_t last) {
    hits.push_back({static_cast<int32_t>(first), static_cast<int32_t>(last - first)});
}

inline Hits FindPattern(const Text& text, const std::vector<Element>& elements, bool wholeWords) {
    Hits hits;
    const int64_t k = static_cast<int64_t>(elements.size());
    if (k == 0) return hits;
    int64_t scanStart = 0;
    for (;;) {
        int64_t found = -1;
        for (int64_t at = scanStart; at + k <= text.size && found < 0; ++at)
            if (ElementsMatchAt(text, elements, at) &&
                (!wholeWords || WholeWordAccepts(text, at, at + k - 1)))
                found = at;
        if (found < 0) return hits;
        AddHit(hits, found, found + k - 1);
        scanStart = found + k;
    }
}

// Segments after the first non-empty one, in order, each leftmost after the
// previous one's last byte and ending before limit; the last byte or -1.
inline int64_t FindRest(const Text& text, const std::vector<std::vector<Element>>& segments, size_t first,
                        int64_t from, int64_t limit) {
    int64_t last = from - 1;
    for (size_t i = first; i < segments.size(); ++i) {
        if (segments[i].empty()) continue;
        const int64_t at = LeftmostAt(text, segments[i], last + 1, limit);
        if (at < 0) return -1;
        last = at + static_cast<int64_t>(segments[i].size()) - 1;
    }
    return last;
}

// Star terms. Without whole words: the first segment leftmost from the scan
// start, every later one leftmost after it; a missing one ends the search.
// With whole words: the anchor must begin a word (neither the previous hit
// nor a passed-over occurrence right before it makes one), and the later
// segments must end before the next delimiter after the anchor; a failed
// anchor occurrence is passed over.
inline Hits FindStar(const Text& text, const std::vector<std::vector<Element>>& segments, bool wholeWords) {
    Hits hits;
    size_t anchor = 0;
    while (anchor < segments.size() && segments[anchor].empty()) ++anchor;
    if (anchor == segments.size()) return hits;
    const int64_t anchorLength = static_cast<int64_t>(segments[anchor].size());
    int64_t scanStart = 0;
    for (;;) {
        int64_t first = -1, last = -1;
        if (!wholeWords) {
            first = LeftmostAt(text, segments[anchor], scanStart, text.size);
            if (first < 0) return hits;
            last = FindRest(text, segments, anchor + 1, first + anchorLength, text.size);
            if (last < 0) return hits;
        } else {
            for (int64_t from = scanStart; first < 0 && from < text.size;) {
                const int64_t at = LeftmostAt(text, segments[anchor], from, text.size);
                if (at < 0) break;
                const int64_t anchorLast = at + anchorLength - 1;
                from = anchorLast + 1;
                if (!BeginsWord(text, at)) continue;
                int64_t wordEnd = anchorLast + 1;
                while (wordEnd < text.size && !text.IsDelimiter(wordEnd)) ++wordEnd;
                const int64_t end = FindRest(text, segments, anchor + 1, anchorLast + 1, wordEnd);
                if (end >= 0) {
                    first = at;
                    last = end;
                }
            }
            if (first < 0) return hits;
        }
        AddHit(hits, first, last);
        scanStart = last + 1;
    }
}

// The hits of `shape` in the text under `flags`, with `fold` the run's fold
// table (used when the search is not case-sensitive).
inline Hits Find(const ItemShape& shape, const MatchFlags& flags, const uint8_t* fold, const uint8_t* bytes,
                 int64_t size) {
    bool delimiter[256] = {};
    for (unsigned char b : flags.delimiters) delimiter[b] = true;
    const Text text{bytes, size, flags.caseSensitive ? nullptr : fold, delimiter};
    if (shape.type != trawl::TERM_STAR) return FindPattern(text, ElementsOf(shape.pattern, shape.type), flags.wholeWords);
    std::vector<std::vector<Element>> segments;
    for (const SegmentShape& segment : shape.segments) segments.push_back(ElementsOf(segment.bytes, segment.type));
    return FindStar(text, segments, flags.wholeWords);
}

}  // namespace trawl_test::reference
