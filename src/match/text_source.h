// The text a scan reads, seen through a window that moves along it. A file of
// any length is searched through windows of bounded size, so that a 32-bit
// process with a fragmented address space searches a 10 GiB file; a buffer in
// memory is one window. The finders read only their window, in window-local
// positions; everything above them works in 64-bit text positions.
#pragma once

#include <cstdint>

namespace trawl {

using Position = int64_t;
constexpr Position kNoMatch = -1;

// Bytes [origin, origin + size) of the text, at `base`.
struct TextWindow {
    const uint8_t* base;
    Position origin;
    Position size;
};

// Makes `window` show the text from `first` on: origin <= first, and at least
// `minimum` bytes from `first` on unless the text ends before; more when it is
// cheap (a whole window of the source's own size). 0 when no byte at `first`
// could be had; the source then lowers `size` to where the text ended (a file
// that shrank or could not be read further), and the scan treats that as the
// end of the text.
struct TextSource;
using FetchWindow = int (*)(TextSource* source, Position first, Position minimum);

struct TextSource {
    FetchWindow fetch;  // null for a source that is one window
    void* context;      // the fetch's own state
    Position size;      // bytes of text; only ever lowered while a scan runs
    TextWindow window;  // the window shown now
};

// A source over `size` bytes at `text`: one window, nothing to fetch.
inline TextSource WholeTextSource(const uint8_t* text, Position size) {
    TextSource source{};
    source.size = text != nullptr ? size : 0;
    source.window = TextWindow{text, 0, source.size};
    return source;
}

// Makes the window hold [first, first + minimum), or [first, size) when the
// text ends before; false when not even `first` can be had. Whatever a fetch
// could not deliver lowers the text's size to where the delivery ended, so a
// scan always moves on and never reads past what it was given.
inline bool ReachText(TextSource& source, Position first, Position minimum) {
    if (first < 0 || first >= source.size) return false;
    const Position wanted = minimum < source.size - first ? first + minimum : source.size;
    const TextWindow* window = &source.window;
    if (window->base != nullptr && first >= window->origin && wanted <= window->origin + window->size) return true;
    if (source.fetch == nullptr || !source.fetch(&source, first, wanted - first)) {
        if (source.size > first) source.size = first;
        return false;
    }
    window = &source.window;
    const Position windowEnd = window->origin + window->size;
    if (window->base == nullptr || first < window->origin || first >= windowEnd) {
        if (source.size > first) source.size = first;
        return false;
    }
    if (windowEnd < wanted) source.size = windowEnd;
    return true;
}

}  // namespace trawl
