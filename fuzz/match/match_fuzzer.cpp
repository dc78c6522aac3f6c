// Fuzzes the MatchProcs: the input chooses an item (type, flags, pattern or
// segments, delimiters) and a text; the text is placed at the very end of a
// heap block of its own size, so that any read past it is reported. The item
// runs with the reference MatchProcs and with their fast twins (on the vector
// path the input picks), and both must report the hits of the plain
// reference search.
//
// Input layout: byte 0 flags (bits 0-1 type, 2 case-sensitive, 3 whole
// words, 4 OEM, 5 byte term, 6 UTF-16, 7 delimiters from the input), byte 1
// pattern lengths (low nibble: item or first segment; star: bits 4-5 give
// 1-4 segments; bits 6-7 the fast twins' vector path: best, scalar, SSE2,
// AVX2), then the pattern bytes, for star items each segment as a
// length byte (low 3 bits; bits 4-5 its type) and its bytes, then, with bit 7,
// a length byte and that many delimiter bytes; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/run_state.h"
#include "match/fast/literal_search.h"
#include "match/prepare.h"
#include "support/match_items.h"
#include "support/match_reference.h"

namespace {

using namespace trawl_test;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string Bytes(size_t count) {
        const size_t take = count < size_ - at_ ? count : size_ - at_;
        std::string bytes(reinterpret_cast<const char*>(data_ + at_), take);
        at_ += take;
        return bytes;
    }
    std::string Rest() { return Bytes(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr int32_t kTypes[] = {trawl::TERM_PLAIN, trawl::TERM_WILDCARD, trawl::TERM_ESCAPED, trawl::TERM_STAR};

ItemShape ReadItem(Input& input, int32_t type, uint8_t lengths) {
    if (type != trawl::TERM_STAR) return MakeItem(input.Bytes(lengths & 0x0F), type);
    std::vector<SegmentShape> segments;
    const int count = 1 + ((lengths >> 4) & 3);
    for (int i = 0; i < count; ++i) {
        const uint8_t header = input.Byte();
        const int32_t segmentType = kTypes[(header >> 4) % 3];
        segments.emplace_back(input.Bytes(header & 7), segmentType);
    }
    return MakeStarItem(segments);
}

MatchFlags ReadFlags(Input& input, uint8_t bits, int32_t type) {
    MatchFlags flags;
    flags.caseSensitive = bits & 0x04;
    flags.wholeWords = bits & 0x08;
    flags.oemText = (bits & 0x10) && !flags.caseSensitive;
    if (type == trawl::TERM_PLAIN && (bits & 0x60) != 0) {
        // Byte and UTF-16 terms: the compiler turns the other three flags off.
        flags.byteTerms = bits & 0x20;
        flags.utf16Text = !flags.byteTerms;
        flags.caseSensitive = true;
        flags.wholeWords = false;
        flags.oemText = false;
    }
    if (bits & 0x80) flags.delimiters = input.Bytes(input.Byte() & 0x0F);
    return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint8_t bits = input.Byte();
    const uint8_t lengths = input.Byte();
    const int32_t type = kTypes[bits & 3];
    ItemShape shape = ReadItem(input, type, lengths);
    const MatchFlags flags = ReadFlags(input, bits, type);
    const std::string text = input.Rest();

    if (!flags.caseSensitive) {
        // As the compiler does, the folded matchers get a lower-cased pattern.
        trawl_test::ItemRun tables(std::vector<ItemShape>{}, flags);
        for (char& c : shape.pattern) c = static_cast<char>(trawl::runState.tables.foldTable[static_cast<uint8_t>(c)]);
        for (SegmentShape& segment : shape.segments)
            for (char& c : segment.bytes)
                c = static_cast<char>(trawl::runState.tables.foldTable[static_cast<uint8_t>(c)]);
    }

    std::unique_ptr<uint8_t[]> block(new uint8_t[text.size()]);  // the text ends where the block does
    std::memcpy(block.get(), text.data(), text.size());
    const reference::Hits expected = reference::Find(shape, flags, trawl::runState.tables.foldTable, block.get(),
                                                     static_cast<int64_t>(text.size()));
    constexpr trawl::fast::SimdPath kPaths[] = {trawl::fast::SimdPath::Auto, trawl::fast::SimdPath::Scalar,
                                                trawl::fast::SimdPath::Sse2, trawl::fast::SimdPath::Avx2};
    if (!trawl::fast::ForceSimdPath(kPaths[lengths >> 6])) trawl::fast::ForceSimdPath(trawl::fast::SimdPath::Auto);
    for (const bool fastPaths : {false, true}) {
        trawl::SetFastPathsEnabled(fastPaths);
        ItemRun run(shape, flags);
        const MatchOutcome outcome = run.Run(block.get(), static_cast<uint32_t>(text.size()));
        if (!(outcome.hits == expected) || outcome.result != (expected.empty() ? 0 : 1)) std::abort();
        // The same text through windows of 1 to 64 bytes (the flag byte's
        // upper six bits): the hits of one view.
        run.UseWindows(1 + (bits >> 2));
        const MatchOutcome windowed = run.Run(block.get(), static_cast<uint32_t>(text.size()));
        if (!(windowed.hits == expected) || windowed.result != outcome.result) std::abort();
        run.UseWindows(0);
    }
    return 0;
}
