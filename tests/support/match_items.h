// Builds SearchItems the way the term compiler leaves them (pattern, length,
// type, segments) and runs an item's MatchProc over a text in memory, as the
// search driver does. No test framework inside: the fuzz target uses it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "api/hit_list.h"
#include "api/run_state.h"
#include "expr/search_item.h"
#include "api/search_driver.h"
#include "match/prepare.h"
#include "match/prescan.h"
#include "match/scan_context.h"
#include "support/window_source.h"

namespace trawl_test {

struct SegmentShape {
    std::string bytes;  // compiled segment bytes; empty for an empty segment
    int32_t type;
    // The type the compiler would give: '?' makes a wildcard segment, and a
    // quoted question mark beside a free one an escape segment.
    SegmentShape(const char* text) : SegmentShape(std::string(text)) {}
    SegmentShape(std::string text) : bytes(std::move(text)), type(InferType(bytes)) {}
    SegmentShape(std::string text, int32_t segmentType) : bytes(std::move(text)), type(segmentType) {}

    static int32_t InferType(const std::string& text) {
        if (text.find('?') == std::string::npos) return trawl::TERM_PLAIN;
        return text.find("\"?\"") != std::string::npos ? trawl::TERM_ESCAPED : trawl::TERM_WILDCARD;
    }
};

struct ItemShape {
    std::string pattern;  // compiled bytes (for a star item: the whole term text)
    int32_t type = trawl::TERM_PLAIN;
    std::vector<SegmentShape> segments;  // star items only
};

inline ItemShape MakeItem(std::string bytes, int32_t type) { return ItemShape{std::move(bytes), type, {}}; }
inline ItemShape MakePlainItem(std::string bytes) { return MakeItem(std::move(bytes), trawl::TERM_PLAIN); }
inline ItemShape MakeWildItem(std::string bytes) { return MakeItem(std::move(bytes), trawl::TERM_WILDCARD); }
inline ItemShape MakeEscapedItem(std::string bytes) { return MakeItem(std::move(bytes), trawl::TERM_ESCAPED); }
inline ItemShape MakeStarItem(std::vector<SegmentShape> segments) {
    ItemShape shape;
    shape.type = trawl::TERM_STAR;
    for (size_t i = 0; i < segments.size(); ++i) shape.pattern += (i ? "*" : "") + segments[i].bytes;
    shape.segments = std::move(segments);
    return shape;
}

struct MatchFlags {
    bool caseSensitive = true;
    bool wholeWords = false;
    bool oemText = false;
    bool utf16Text = false;
    bool byteTerms = false;
    std::string delimiters = " -\"";
};

struct HitPair {
    int32_t offset;
    int32_t span;
    bool operator==(const HitPair& other) const { return offset == other.offset && span == other.span; }
    friend std::ostream& operator<<(std::ostream& out, const HitPair& hit) {
        return out << "(" << hit.offset << "," << hit.span << ")";
    }
};

struct MatchOutcome {
    int result = 0;
    std::vector<HitPair> hits;
    bool operator==(const MatchOutcome& other) const { return result == other.result && hits == other.hits; }
};

// Installs the items in the process-wide run's compiled expression for its
// lifetime (its flags, delimiter table and fold table hold the run's options)
// and prepares them; the memory is the harness's own, so the compiled-
// expression references are cleared again before anything could release them.
// The MatchProcs run in a scan context of the harness's, as the search driver
// makes one.
class ItemRun {
public:
    ItemRun(const std::vector<ItemShape>& shapes, const MatchFlags& flags)
        : items_(shapes.size()), segments_(shapes.size()), scans_(shapes.size()) {
        for (size_t i = 0; i < shapes.size(); ++i) Fill(shapes[i], items_[i], segments_[i]);
        trawl::RunFlags& run = trawl::runState.flags;
        run = trawl::RunFlags{};
        run.caseSensitive = flags.caseSensitive;
        run.wholeWords = flags.wholeWords;
        run.oemText = flags.oemText;
        run.utf16Text = flags.utf16Text;
        run.byteTerms = flags.byteTerms;
        std::memset(trawl::runState.wordDelimiters, 0, sizeof trawl::runState.wordDelimiters);
        for (unsigned char b : flags.delimiters) trawl::runState.wordDelimiters[b] = 1;
        trawl::runState.compiled.items = items_.data();
        trawl::runState.compiled.itemCount = static_cast<int32_t>(items_.size());
        trawl::runState.compiled.itemCapacity = static_cast<int32_t>(items_.size());
        trawl::PrepareMatchers(trawl::runState.compiled, trawl::runState.flags, trawl::runState.tables);
    }
    ItemRun(const ItemShape& shape, const MatchFlags& flags) : ItemRun(std::vector<ItemShape>{shape}, flags) {}
    ~ItemRun() {
        trawl::runState.compiled.items = nullptr;
        trawl::runState.compiled.itemCount = 0;
        trawl::runState.compiled.itemCapacity = 0;
    }
    ItemRun(const ItemRun&) = delete;
    ItemRun& operator=(const ItemRun&) = delete;

    trawl::SearchItem& item(size_t index = 0) { return items_[index]; }

    // Runs item `index`'s MatchProc over `size` bytes at `text` with a fresh
    // hit list, as the driver does.
    MatchOutcome Run(const uint8_t* text, uint32_t size, size_t index = 0) {
        MatchOutcome outcome;
        HitList list;
        if (!trawl::AllocateHitList(&list)) return outcome;
        trawl::runState.current.currentHitList = &list;
        outcome.result = RunInto(text, size, index);
        for (int32_t i = 0; i < list.count; ++i) outcome.hits.push_back({list.hits[i].offset, list.hits[i].span});
        trawl::runState.current.currentHitList = nullptr;
        FreeHitList(&list);
        return outcome;
    }
    MatchOutcome Run(const std::string& text, size_t index = 0) {
        std::vector<uint8_t> exact(text.begin(), text.end());  // exactly sized: overreads show
        return Run(exact.data(), static_cast<uint32_t>(exact.size()), index);
    }

    // Runs the MatchProc into whatever currentHitList is; its result. With
    // a window size set, the text is shown through windows of that size.
    int RunInto(const uint8_t* text, uint32_t size, size_t index = 0) {
        Text shown(*this, text, size);
        trawl::ScanContext context = Context(shown.source());
        const trawl::MatchProc proc = items_[index].matchProc;
        return proc != nullptr ? proc(context, items_[index]) : -1;
    }

    // The single pass of a boolean expression over the text, in chunks of
    // `chunk` bytes; the items' matches stay with the harness until their
    // MatchProcs run (RunInto) or ReleasePrescan.
    void Prescan(const uint8_t* text, uint32_t size, int64_t chunk) {
        Text shown(*this, text, size);
        trawl::ScanContext context = Context(shown.source());
        trawl::PrescanItems(context, chunk);
    }
    void ReleasePrescan() {
        trawl::ScanContext context = Context(nullptr);
        trawl::ReleasePrescan(context);
    }
    const trawl::ItemScan& scan(size_t index) const { return scans_[index]; }

    // Later runs show the text through windows of `size` bytes starting at
    // multiples of `alignment`; 0 shows it whole.
    void UseWindows(int64_t size, int64_t alignment = 1, int64_t readable = INT64_MAX) {
        windowSize_ = size;
        windowAlignment_ = alignment;
        readable_ = readable;
    }

private:
    template <typename Record>
    static void FillPattern(const std::string& bytes, int32_t type, Record& record) {
        const size_t length = bytes.size() < sizeof record.pattern ? bytes.size() : sizeof record.pattern;
        std::memcpy(record.pattern, bytes.data(), length);
        record.length = static_cast<int32_t>(length);
        record.type = type;
    }
    static void Fill(const ItemShape& shape, trawl::SearchItem& item, std::vector<trawl::SearchSegment>& segments) {
        item = trawl::SearchItem{};
        FillPattern(shape.pattern, shape.type, item);
        if (shape.type != trawl::TERM_STAR) return;
        segments.assign(shape.segments.size(), trawl::SearchSegment{});
        for (size_t i = 0; i < shape.segments.size(); ++i)
            FillPattern(shape.segments[i].bytes, shape.segments[i].type, segments[i]);
        item.segments = segments.empty() ? nullptr : segments.data();
        item.segmentCount = static_cast<int32_t>(segments.size());
    }

    // The text as the driver shows it: whole, or through small windows.
    class Text {
    public:
        Text(const ItemRun& run, const uint8_t* text, uint32_t size) : whole_(trawl::WholeTextSource(text, size)) {
            if (run.windowSize_ > 0) {
                windows_ = std::make_unique<WindowedText>(text, size, run.windowSize_, run.windowAlignment_);
                windows_->EndReadsAt(run.readable_);
            }
        }
        trawl::TextSource* source() { return windows_ != nullptr ? windows_->source() : &whole_; }

    private:
        trawl::TextSource whole_;
        std::unique_ptr<WindowedText> windows_;
    };

    trawl::ScanContext Context(trawl::TextSource* source) {
        trawl::ScanContext context = trawl::RunScanContext();
        context.source = source;
        context.itemScans = scans_.data();
        return context;
    }

    std::vector<trawl::SearchItem> items_;
    std::vector<std::vector<trawl::SearchSegment>> segments_;
    std::vector<trawl::ItemScan> scans_;
    int64_t windowSize_ = 0;
    int64_t windowAlignment_ = 1;
    int64_t readable_ = INT64_MAX;
};

// Readable forms of bytes and cases, for failure messages.
inline std::string Printable(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        if (c >= 0x21 && c < 0x7F && c != '\\')
            out << c;
        else
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    return out.str();
}

inline std::string Describe(const ItemShape& shape, const MatchFlags& flags) {
    std::ostringstream out;
    out << "type " << shape.type << " pattern '" << Printable(shape.pattern) << "'";
    for (const SegmentShape& segment : shape.segments)
        out << " [" << segment.type << " '" << Printable(segment.bytes) << "']";
    out << " cs " << flags.caseSensitive << " ww " << flags.wholeWords << " oem " << flags.oemText << " utf16 "
        << flags.utf16Text << " bytes " << flags.byteTerms << " delimiters '" << Printable(flags.delimiters) << "'";
    return out.str();
}

}  // namespace trawl_test
