/*
 * Turns the result for one file into the text or JSON to be shown, and returns it as a string
 * without writing it anywhere. FormatFile picks the formatter by the kind of report; those that
 * show content fetch the bytes again through Source and convert them by the encoding of the
 * result. For line output LayOutLines first works out lines and merged hit spans, and AppendLine
 * then writes one line at a time with its hits coloured. When bytes cannot be read again, the
 * formatter sets *readError and returns an empty string, so the part already built is dropped.
 */
#include "format.h"

#include <algorithm>

namespace trawl_cli {
namespace {

// Terminal colour sequences: magenta for names, green for line numbers, bold red for hits, and a
// reset. AppendColored also recognises a name by this pointer, so names have to be passed with
// this constant and not with an equal string.
constexpr const char* kNameColor = "\x1b[35m";
constexpr const char* kNumberColor = "\x1b[32m";
constexpr const char* kHitColor = "\x1b[1;31m";
constexpr const char* kReset = "\x1b[0m";

// A name with its control bytes as \xHH, so that a stored name cannot move
// the cursor, recolour or clear the terminal it is shown on.
std::string Escaped(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        // As a signed char a byte from 80 up would compare below 0x20 and be escaped; unsigned, it
        // passes through, so UTF-8 names stay readable.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        static const char kDigits[] = "0123456789abcdef";
        shown += "\\x";
        // The high half of the byte comes first: 1B gives 1 and then b, shown as \x1b.
        shown += kDigits[byte >> 4];
        shown += kDigits[byte & 15];
    }
    return shown;
}

// Escapes names only, and does so before the colour codes go around them, so the tool's own
// sequences stay intact. Hit text arrives here already converted by AppendShown.
void AppendColored(std::string* out, const Style& style, const char* color, const std::string& text) {
    if (style.color) *out += color;
    *out += color == kNameColor && style.escapeNames ? Escaped(text) : text;
    if (style.color) *out += kReset;
}

// Spans are half-open: a hit at offset 10 of length 3 becomes 10 to 13. Equal starts are ordered
// by end, which is the same order as by offset and then length; the formatters depend on that when
// they match hitLines[i] to their own sorted hits.
std::vector<Span> SortedSpans(const std::vector<trawl_hit>& hits) {
    std::vector<Span> spans;
    spans.reserve(hits.size());
    for (const trawl_hit& hit : hits) spans.push_back(Span{hit.offset, hit.offset + hit.length});
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    return spans;
}

// The prefix of an output line: the name (unless under a heading), the line
// number and the byte offset, each followed by ':' for a line with hits and
// '-' for context.
void AppendPrefix(std::string* out, const Style& style, const FileResult& result, uint64_t number, uint64_t offset,
                  char separator) {
    if (style.names && !style.heading) {
        AppendColored(out, style, kNameColor, result.name);
        *out += separator;
    }
    if (style.lineNumbers) {
        AppendColored(out, style, kNumberColor, std::to_string(number));
        *out += separator;
    }
    if (style.byteOffset) {
        *out += std::to_string(offset);
        *out += separator;
    }
}

bool IsUtf16(const FileResult& result) { return result.encoding == text::Encoding::Utf16; }

// The bytes of a line that are shown: the line less, on the first line of a
// UTF-16 file, its byte-order mark; a line longer
// than kShownBytes is cut to a window that starts shortly before its first hit.
struct Window {
    // File offsets, half-open, not positions within the line.
    uint64_t begin, end;
    uint64_t cutBefore, cutAfter;  // bytes of the line left out
};

Window LineWindow(const FileResult& result, const std::string& head, const ShownLine& line, uint64_t firstHit) {
    // UTF-16 text has to be cut at an even distance from the start of the line, or each later pair
    // of bytes would be read shifted by one.
    const uint64_t unit = IsUtf16(result) ? 2 : 1;
    uint64_t begin = line.begin, end = line.end;
    // The mark FF FE can stand only at offset 0, and a file shorter than two bytes has none.
    // Raising begin also keeps it out of the count of bytes left out.
    if (begin == 0 && IsUtf16(result) && head.size() >= 2 && head[0] == '\xFF' && head[1] == '\xFE') begin = 2;
    Window window{begin, end, 0, 0};
    if (end - begin <= kShownBytes) return window;
    // Leaves up to 64 bytes of text in front of the hit. For a long line starting at 1000 with its
    // first hit at 5000, the window starts at 4936 and cutBefore is 3936. The comparison comes
    // first so that the unsigned subtraction cannot wrap below the start of the line.
    uint64_t start = firstHit > begin + 64 ? firstHit - 64 : begin;
    // Rounds down to a whole unit: with begin 2 and start 937 in UTF-16, the distance 935 is odd,
    // so start becomes 936.
    start -= (start - begin) % unit;
    window.begin = start;
    // A hit near the end of the line gives a window shorter than kShownBytes, since the start is
    // not moved back to fill it.
    window.end = std::min(end, start + kShownBytes);
    window.cutBefore = start - begin;
    window.cutAfter = end - window.end;
    return window;
}

bool HasNul(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

// One line with its hits coloured; false when its bytes cannot be read.
bool AppendLine(std::string* out, const Style& style, const FileResult& result, const Source& source,
                const std::vector<Span>& merged, const ShownLine& line, bool* binary) {
    const bool utf16 = IsUtf16(result);
    // Finds the first span that ends after the start of this line. A hit that began on an earlier
    // line and reaches into this one is therefore kept.
    size_t span = 0;
    while (span < merged.size() && merged[span].end <= line.begin) ++span;
    // A hit carried over from an earlier line counts from the start of this line. Context lines
    // have no hit of their own to centre on and show their beginning.
    const uint64_t firstHit = line.isMatch && span < merged.size() ? std::max(merged[span].begin, line.begin) : line.begin;
    std::string head;
    // The first two bytes matter only for the byte-order mark, so they are fetched for the line at
    // offset 0 alone.
    if (line.begin == 0 && !source.Read(0, 2, &head)) return false;
    Window window = LineWindow(result, head, line, firstHit);
    std::string bytes;
    if (!source.Read(window.begin, static_cast<size_t>(window.end - window.begin), &bytes)) return false;
    // A carriage return before the break is the line's own byte, written as
    // it is (grep's and ripgrep's rule), not escaped as a control character.
    bool endsInReturn = false;
    // When the window stops short of the line's end, a carriage return in its last place is not
    // the one before the break and stays with the text. In UTF-16LE the character is the byte pair
    // 0D 00.
    if (window.cutAfter == 0) {
        if (utf16 && bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' && bytes.back() == '\0') {
            bytes.resize(bytes.size() - 2);
            endsInReturn = true;
        } else if (!utf16 && !bytes.empty() && bytes.back() == '\r') {
            bytes.pop_back();
            endsInReturn = true;
        }
    }
    // In UTF-16 a zero byte is half of any ASCII character and says nothing about the file being
    // binary. The flag is set but not cleared here, so one such line decides for the whole file.
    if (!utf16 && !style.binaryAsText && HasNul(bytes)) *binary = true;
    AppendPrefix(out, style, result, line.number, line.begin, line.isMatch ? ':' : '-');
    if (window.cutBefore > 0) *out += "[... " + std::to_string(window.cutBefore) + " bytes] ";
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // From here on at, from, to and stop are file offsets like the spans; subtracting base turns
    // them into positions in data.
    const uint64_t base = window.begin;
    uint64_t at = base;
    const uint64_t stop = base + bytes.size();
    // Alternates plain and coloured stretches. With bytes 100 to 120 shown and spans 98 to 103 and
    // 110 to 112, it colours 100 to 103, writes 103 to 110 plain and colours 110 to 112; the call
    // after the loop writes 112 to 120.
    for (; line.isMatch && span < merged.size() && merged[span].begin < stop; ++span) {
        const uint64_t from = std::max(merged[span].begin, at);
        const uint64_t to = std::min(merged[span].end, stop);
        // Clipping can leave nothing of a span, for instance a hit on the byte-order mark, whose
        // bytes 0 to 2 lie before a window that starts at 2.
        if (from >= to) continue;
        text::AppendShown(out, data + (at - base), static_cast<size_t>(from - at), result.encoding);
        if (style.color) *out += kHitColor;
        text::AppendShown(out, data + (from - base), static_cast<size_t>(to - from), result.encoding);
        if (style.color) *out += kReset;
        at = to;
    }
    text::AppendShown(out, data + (at - base), static_cast<size_t>(stop - at), result.encoding);
    if (window.cutAfter > 0) *out += " [... " + std::to_string(window.cutAfter) + " more bytes]";
    // Put back after the last colour reset, directly before the line feed. It cannot follow the
    // "more bytes" note, because endsInReturn is set only when cutAfter is 0.
    if (endsInReturn) *out += '\r';
    *out += '\n';
    // Stands for lines of a long hit that are not shown. The name is followed by '-', as on a
    // context line, because this is not a line of the file.
    if (line.omitted > 0) {
        if (style.names && !style.heading) {
            AppendColored(out, style, kNameColor, result.name);
            *out += '-';
        }
        *out += "[... " + std::to_string(line.omitted) + " more line" + (line.omitted == 1 ? "" : "s") +
                " of this hit]\n";
    }
    return true;
}

// Ending with a zero byte suits tools such as xargs -0, since a file name may itself contain a
// line break.
void AppendName(std::string* out, const Style& style, const std::string& name) {
    AppendColored(out, style, kNameColor, name);
    *out += style.nullAfterName ? '\0' : '\n';
}

// Takes the place of the file's lines and does not follow them, which is why FormatLines returns
// it alone.
std::string BinaryNotice(const Style& style, const FileResult& result) {
    std::string out;
    if (style.names) {
        AppendColored(&out, style, kNameColor, result.name);
        out += ": ";
    }
    out += "binary file satisfies the expression (" + std::to_string(result.hitCount) +
           (result.hitCount == 1 ? " hit)\n" : " hits)\n");
    return out;
}

// Up to kShownBytes of a hit, and how many bytes are left out.
bool HitText(const Source& source, const trawl_hit& hit, std::string* bytes, uint64_t* more) {
    // Taking the smaller value before the cast to size_t also keeps a very long hit from being
    // truncated where size_t has 32 bits.
    const uint64_t shown = std::min<uint64_t>(hit.length, kShownBytes);
    if (!source.Read(hit.offset, static_cast<size_t>(shown), bytes)) return false;
    *more = bytes->size() == shown ? hit.length - shown : 0;
    return true;
}

std::string FormatLines(const Style& style, const FileResult& result, const Source& source, std::string* readError) {
    if (result.hits.empty()) {  // satisfied by what it lacks: there is only the name to show
        std::string out;
        if (style.names) {
            AppendColored(&out, style, kNameColor, result.name);
            out += '\n';
        }
        return out;
    }
    const std::vector<Span> spans = SortedSpans(result.hits);
    const bool context = style.before > 0 || style.after > 0;
    // With onlyMatching just the line number of each hit is needed, so no context lines are asked
    // for.
    const LineLayout layout = style.onlyMatching
                                  ? LayOutLines(source, spans, IsUtf16(result), 0, 0)
                                  : LayOutLines(source, spans, IsUtf16(result), style.before, style.after);
    if (layout.readFailed) {
        *readError = "the file could not be read again to show its lines";
        return std::string();
    }
    // A zero byte known from the head of the file settles the matter before any line is built. One
    // found further on is noticed through `binary` below and ends in the same notice.
    if (result.headHasNul && !style.binaryAsText && !IsUtf16(result)) return BinaryNotice(style, result);
    std::string out;
    if (style.heading && style.names) {
        AppendColored(&out, style, kNameColor, result.name);
        out += '\n';
    }
    bool binary = false;
    if (style.onlyMatching) {
        // Works on a sorted copy because result is const and the line numbers in layout.hitLines
        // follow the order of SortedSpans, by offset and then by length. A different order here
        // would put wrong numbers on the hits.
        std::vector<trawl_hit> sorted = result.hits;
        std::sort(sorted.begin(), sorted.end(), [](const trawl_hit& a, const trawl_hit& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
        });
        for (size_t i = 0; i < sorted.size(); ++i) {
            std::string bytes;
            uint64_t more = 0;
            if (!HitText(source, sorted[i], &bytes, &more)) {
                *readError = "the file could not be read again to show its hits";
                return std::string();
            }
            if (!IsUtf16(result) && !style.binaryAsText && HasNul(bytes)) binary = true;
            AppendPrefix(&out, style, result, layout.hitLines[i], sorted[i].offset, ':');
            std::string shown;
            text::AppendShown(&shown, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), result.encoding);
            AppendColored(&out, style, kHitColor, shown);
            if (more > 0) out += " [... " + std::to_string(more) + " more bytes]";
            out += '\n';
        }
    } else {
        // 0 means that no line has been written yet, so no separator comes before the first group.
        uint64_t previous = 0;
        for (const ShownLine& line : layout.lines) {
            if (context && previous != 0 && line.number > previous + 1) out += "--\n";
            if (!AppendLine(&out, style, result, source, layout.merged, line, &binary)) {
                *readError = "the file could not be read again to show its lines";
                return std::string();
            }
            previous = line.number;
        }
    }
    // Text built so far is thrown away if any shown part held a zero byte, so the output is either
    // all lines or just the notice.
    return binary ? BinaryNotice(style, result) : out;
}

// Keeps the hits in the order of result.hits, without sorting, and needs no line layout because it
// prints no line numbers.
std::string FormatOffsets(const Style& style, const FileResult& result, const Source& source, std::string* readError) {
    std::string out;
    for (const trawl_hit& hit : result.hits) {
        if (style.names) {
            AppendColored(&out, style, kNameColor, result.name);
            out += ':';
        }
        // The second number is the length less one: a hit of 4 bytes at offset 10 starts with
        // "10:3:". The subtraction is unsigned, so it counts on hits of at least one byte.
        out += std::to_string(hit.offset) + ':' + std::to_string(hit.length - 1) + ':';
        std::string bytes;
        uint64_t more = 0;
        if (!HitText(source, hit, &bytes, &more)) {
            *readError = "the file could not be read again to show its hits";
            return std::string();
        }
        text::AppendShown(&out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), result.encoding, true);
        if (more > 0) out += "[... " + std::to_string(more) + " more bytes]";
        out += '\n';
    }
    return out;
}

// Writes one JSON object per line, the file record first and then a record per hit by rising
// offset. It takes no Style, so colours and name settings have no effect on it.
std::string FormatJson(const FileResult& result, const Source& source, std::string* readError) {
    std::string out = "{\"type\":\"file\",\"path\":";
    text::AppendJsonText(&out, result.name);
    out += ",\"satisfied\":" + std::string(result.satisfied ? "true" : "false");
    out += ",\"hits\":" + std::to_string(result.hitCount);
    out += ",\"bytes\":" + std::to_string(result.bytes);
    out += ",\"encoding\":\"" + std::string(text::EncodingName(result.encoding)) + "\"";
    // Judged by the head of the file alone; a zero byte found later in a hit does not change this
    // record.
    out += ",\"binary\":" + std::string(result.headHasNul && !IsUtf16(result) ? "true" : "false") + "}\n";
    std::vector<trawl_hit> sorted = result.hits;
    std::sort(sorted.begin(), sorted.end(), [](const trawl_hit& a, const trawl_hit& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.length < b.length;
    });
    // Called for hitLines only, to give each hit its line number. The hits are already in the
    // order SortedSpans produces, so index i means the same hit in both.
    const LineLayout layout = LayOutLines(source, SortedSpans(sorted), IsUtf16(result), 0, 0);
    if (layout.readFailed) {
        *readError = "the file could not be read again to show its hits";
        return std::string();
    }
    for (size_t i = 0; i < sorted.size(); ++i) {
        const trawl_hit& hit = sorted[i];
        std::string bytes;
        uint64_t more = 0;
        if (!HitText(source, hit, &bytes, &more)) {
            *readError = "the file could not be read again to show its hits";
            return std::string();
        }
        out += "{\"type\":\"hit\",\"path\":";
        text::AppendJsonText(&out, result.name);
        out += ",\"offset\":" + std::to_string(hit.offset) + ",\"length\":" + std::to_string(hit.length) +
               ",\"item\":" + std::to_string(hit.item) + ",\"line\":" + std::to_string(layout.hitLines[i]) +
               ",\"text\":";
        text::AppendJsonText(&out, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), result.encoding);
        // The field is present only when the text was cut; "length" gives the full length of the
        // hit in either case.
        if (more > 0) out += ",\"more_bytes\":" + std::to_string(more);
        out += "}\n";
    }
    return out;
}

}  // namespace

std::string FormatFile(const Style& style, const FileResult& result, const Source& source, std::string* readError) {
    std::string out;
    // The name-only reports, Count and Quiet do not touch the source, so they cannot fail on a
    // file that has since become unreadable.
    switch (style.report) {
        case Report::Lines: return FormatLines(style, result, source, readError);
        case Report::FilesWith:
        case Report::FilesWithout:
        case Report::FileList:
            AppendName(&out, style, result.name);
            return out;
        case Report::Count:
            if (style.names) {
                AppendColored(&out, style, kNameColor, result.name);
                // With nullAfterName the zero byte replaces the colon, so a name that contains
                // colons can still be split from its count.
                out += style.nullAfterName ? '\0' : ':';
            }
            out += std::to_string(result.hitCount) + "\n";
            return out;
        case Report::Offsets: return FormatOffsets(style, result, source, readError);
        case Report::Json: return FormatJson(result, source, readError);
        case Report::Quiet: return out;
    }
    // Reached only by a value outside the listed reports, which then gives empty text as Quiet
    // does.
    return out;
}

// The five counts have the same type, so swapped arguments would compile; their order is that of
// the fields written here. The line ends in a line feed like the records of FormatJson and can
// follow them in one stream.
std::string FormatJsonSummary(uint64_t searched, uint64_t satisfied, uint64_t hits, uint64_t bytes, uint64_t errors) {
    return "{\"type\":\"summary\",\"files_searched\":" + std::to_string(searched) +
           ",\"files_satisfied\":" + std::to_string(satisfied) + ",\"hits\":" + std::to_string(hits) +
           ",\"bytes_searched\":" + std::to_string(bytes) + ",\"errors\":" + std::to_string(errors) + "}\n";
}

}  // namespace trawl_cli
