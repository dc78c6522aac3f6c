// Random items, flags and texts for comparing the finders with the plain
// reference search: a small alphabet in which delimiters, quotes, '?', '*',
// both cases and bytes from 0x80 up are frequent, so that near-matches,
// rejected whole-word candidates and escape elements occur often.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expr/search_item.h"
#include "match_items.h"

namespace trawl_test {

// A small deterministic generator (the same sequence on every platform).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33);
    }
    uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : Next() % bound; }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

// The compiler lower-cases the term (and converts it to OEM) before the
// folded matchers see it; `fold` does the same to random pattern bytes.
class CaseGenerator {
public:
    CaseGenerator(Random& random) : random_(random) {}

    static const std::string& Alphabet() {
        static const std::string alphabet = "aAbBc -\"?*\xC4\xE4\x80\xFF\x8E\x84";
        return alphabet;
    }

    uint8_t TextByte() { return static_cast<uint8_t>(Alphabet()[random_.Below(Alphabet().size())]); }

    std::string Text(uint32_t maxLength) {
        std::string text(random_.Below(maxLength + 1), '\0');
        for (char& c : text) c = static_cast<char>(TextByte());
        return text;
    }

    MatchFlags Flags(int32_t type, size_t patternLength) {
        MatchFlags flags;
        flags.caseSensitive = random_.OneIn(2);
        flags.wholeWords = random_.OneIn(2);
        flags.oemText = !flags.caseSensitive && random_.OneIn(3);
        if (type == trawl::TERM_PLAIN && random_.OneIn(8)) {
            // Byte and UTF-16 terms: the compiler turns the other flags off.
            (random_.OneIn(2) || patternLength % 2 != 0 ? flags.byteTerms : flags.utf16Text) = true;
            flags.caseSensitive = true;
            flags.wholeWords = false;
            flags.oemText = false;
        }
        static const char* const kDelimiterSets[] = {" -\"", " ", "-?\xFF", "\"*"};
        flags.delimiters = kDelimiterSets[random_.Below(4)];
        return flags;
    }

    // Pattern bytes of `type` (no free '*'), 1 to maxLength elements.
    std::string Pattern(int32_t type, uint32_t maxLength) {
        std::string pattern;
        const uint32_t elements = 1 + random_.Below(maxLength);
        for (uint32_t i = 0; i < elements; ++i) {
            if (type != trawl::TERM_PLAIN && random_.OneIn(3))
                pattern += '?';
            else if (type == trawl::TERM_ESCAPED && random_.OneIn(3))
                pattern += "\"?\"";
            else
                pattern += static_cast<char>(TextByte());
        }
        if (type == trawl::TERM_WILDCARD && pattern.find('?') == std::string::npos) pattern += '?';
        return pattern;
    }

    // A term of up to maxElements elements (star segments: up to 3).
    ItemShape Item(uint32_t maxElements = 5) {
        static const int32_t kTypes[] = {trawl::TERM_PLAIN, trawl::TERM_WILDCARD, trawl::TERM_ESCAPED, trawl::TERM_STAR};
        const int32_t type = kTypes[random_.Below(4)];
        if (type != trawl::TERM_STAR) return MakeItem(Pattern(type, maxElements), type);
        std::vector<SegmentShape> segments;
        const uint32_t count = 1 + random_.Below(4);
        for (uint32_t i = 0; i < count; ++i) {
            if (random_.OneIn(4)) {
                segments.emplace_back(std::string(), trawl::TERM_PLAIN);
                continue;
            }
            const int32_t segmentType = kTypes[random_.Below(3)];
            segments.emplace_back(Pattern(segmentType, 3), segmentType);
        }
        return MakeStarItem(segments);
    }

    // Applies the compiler's case folding to a folded run's patterns.
    static void FoldPatterns(ItemShape& shape, const uint8_t fold[256]) {
        for (char& c : shape.pattern) c = static_cast<char>(fold[static_cast<uint8_t>(c)]);
        for (SegmentShape& segment : shape.segments)
            for (char& c : segment.bytes) c = static_cast<char>(fold[static_cast<uint8_t>(c)]);
    }

private:
    Random& random_;
};

}  // namespace trawl_test
