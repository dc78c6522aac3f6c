// From hits to the lines that show them: line numbers, the lines a hit
// covers (a bounded number of them), the context lines around them, and the
// pieces of each line that are hits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trawl_cli {

// The bytes of a searched file, read for showing.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t Size() const = 0;
    // Up to `size` bytes at `offset` into *out (fewer at the end); false on
    // a read error.
    virtual bool Read(uint64_t offset, size_t size, std::string* out) const = 0;
};

class MemorySource : public Source {
public:
    MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t size, std::string* out) const override;
    const uint8_t* Data() const { return data_; }

private:
    const uint8_t* data_;
    uint64_t size_;
};

struct Span {
    uint64_t begin;  // first byte
    uint64_t end;    // one past the last
};

struct ShownLine {
    uint64_t number;     // from 1
    uint64_t begin;      // first byte of the line
    uint64_t end;        // its end, before the line break
    bool isMatch;        // it holds (part of) a hit; otherwise context
    uint64_t omitted;    // > 0: a marker after this line, for that many lines of a long hit not shown
};

struct LineLayout {
    std::vector<ShownLine> lines;        // in file order
    std::vector<uint64_t> hitLines;      // the line number of each hit's first byte (hits sorted)
    std::vector<Span> merged;            // the hits' spans, sorted and merged where they touch
    bool readFailed = false;
};

// A hit covering more lines than this shows the first of them and a marker.
constexpr uint64_t kMaxLinesPerHit = 8;

// Lays out the lines for `sorted` hit spans (sorted by begin) in `source`,
// whose line breaks are "\n" bytes, or "\n\0" units at even offsets when
// `utf16`. Reads the file from its start to the last line needed, in chunks.
LineLayout LayOutLines(const Source& source, const std::vector<Span>& sorted, bool utf16, int before, int after);

}  // namespace trawl_cli
