#include "lines.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace trawl_cli {
namespace {

constexpr size_t kChunk = 256 * 1024;

// Walks the text line by line, reading it in chunks.
class LineReader {
public:
    LineReader(const Source& source, bool utf16) : source_(source), utf16_(utf16), unit_(utf16 ? 2 : 1) {}

    // The next line: [begin, end) without its break; false at the end of the
    // text or on a read error.
    bool Next(uint64_t* begin, uint64_t* end) {
        if (at_ >= source_.Size()) return false;
        *begin = at_;
        for (;;) {
            if (!Fill()) return false;
            if (chunkBegin_ + chunk_.size() <= at_) {  // the end of the text: a last line without a break
                *end = at_;
                return *end > *begin;
            }
            const size_t from = static_cast<size_t>(at_ - chunkBegin_);
            const size_t found = FindBreak(from);
            if (found != std::string::npos) {
                *end = chunkBegin_ + found;
                at_ = *end + unit_;
                return true;
            }
            at_ = chunkBegin_ + chunk_.size();
        }
    }
    bool Failed() const { return failed_; }

private:
    size_t FindBreak(size_t from) const {
        if (!utf16_) {
            const void* hit = std::memchr(chunk_.data() + from, '\n', chunk_.size() - from);
            return hit == nullptr ? std::string::npos : static_cast<const char*>(hit) - chunk_.data();
        }
        for (size_t i = from; i + 1 < chunk_.size(); i += 2)
            if (chunk_[i] == '\n' && chunk_[i + 1] == '\0') return i;
        return std::string::npos;
    }

    // Makes sure the chunk holds `at_` unless the text ends before it.
    bool Fill() {
        if (at_ >= chunkBegin_ && at_ < chunkBegin_ + chunk_.size()) return true;
        if (at_ >= source_.Size()) {
            chunkBegin_ = at_;
            chunk_.clear();
            return true;
        }
        chunkBegin_ = at_;
        if (!source_.Read(at_, kChunk, &chunk_)) {
            failed_ = true;
            return false;
        }
        // A UTF-16 chunk ends on a unit boundary of the text (even offsets).
        if (utf16_ && chunk_.size() % 2 == 1 && chunkBegin_ + chunk_.size() < source_.Size()) chunk_.pop_back();
        return true;
    }

    const Source& source_;
    bool utf16_;
    uint64_t unit_;
    uint64_t at_ = 0;
    uint64_t chunkBegin_ = 0;
    std::string chunk_;
    bool failed_ = false;
};

std::vector<Span> Merge(const std::vector<Span>& sorted) {
    std::vector<Span> merged;
    for (const Span& span : sorted) {
        if (!merged.empty() && span.begin <= merged.back().end) merged.back().end = std::max(merged.back().end, span.end);
        else merged.push_back(span);
    }
    return merged;
}

}  // namespace

bool MemorySource::Read(uint64_t offset, size_t size, std::string* out) const {
    out->clear();
    if (offset >= size_) return true;
    const uint64_t length = std::min<uint64_t>(size, size_ - offset);
    out->assign(reinterpret_cast<const char*>(data_ + offset), static_cast<size_t>(length));
    return true;
}

LineLayout LayOutLines(const Source& source, const std::vector<Span>& sorted, bool utf16, int before, int after) {
    LineLayout layout;
    layout.merged = Merge(sorted);
    layout.hitLines.assign(sorted.size(), 0);
    if (sorted.empty()) return layout;
    LineReader reader(source, utf16);
    std::deque<ShownLine> recent;  // up to `before` lines not shown yet, for context
    size_t nextHit = 0;            // the first hit (of `sorted`) whose line is not known yet
    size_t merged = 0;             // the first merged span not wholly before the current line
    int afterLeft = 0;
    uint64_t linesOfHit = 0;       // lines shown of the hit that runs on from an earlier line
    uint64_t number = 0;
    uint64_t begin = 0, end = 0;
    while (reader.Next(&begin, &end)) {
        ++number;
        const uint64_t breakEnd = end + (utf16 ? 2 : 1);  // the line with its break
        while (nextHit < sorted.size() && sorted[nextHit].begin < breakEnd) layout.hitLines[nextHit++] = number;
        while (merged < layout.merged.size() && layout.merged[merged].end <= begin) ++merged;
        // Spans are disjoint and sorted: only the first one left can have
        // begun on an earlier line.
        const std::vector<Span>& spans = layout.merged;
        const bool runsOn = merged < spans.size() && spans[merged].begin < begin;
        const size_t firstNew = runsOn ? merged + 1 : merged;
        const bool starts = firstNew < spans.size() && spans[firstNew].begin < breakEnd;
        const bool isMatch = runsOn || starts;
        if (isMatch) {
            // A line inside a long hit, beyond the lines shown of it, is
            // counted on the last line shown.
            linesOfHit = starts ? 1 : linesOfHit + 1;
            if (linesOfHit > kMaxLinesPerHit) {
                if (!layout.lines.empty()) ++layout.lines.back().omitted;
                continue;
            }
            for (const ShownLine& line : recent) layout.lines.push_back(line);
            recent.clear();
            layout.lines.push_back(ShownLine{number, begin, end, true, 0});
            afterLeft = after;
            continue;
        }
        if (afterLeft > 0) {
            --afterLeft;
            layout.lines.push_back(ShownLine{number, begin, end, false, 0});
        } else if (before > 0) {
            recent.push_back(ShownLine{number, begin, end, false, 0});
            if (recent.size() > static_cast<size_t>(before)) recent.pop_front();
        }
        if (nextHit == sorted.size() && merged == layout.merged.size() && afterLeft == 0) break;
    }
    layout.readFailed = reader.Failed();
    return layout;
}

}  // namespace trawl_cli
