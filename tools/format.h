// What is printed for one file, in each of the command's forms: lines with
// hits (grouped under the name, or name:line:text), the hits alone (-o),
// names (-l, -L), counts (-c), OFFSET:SPAN:BYTES (--offsets) and JSON Lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lines.h"
#include "settings.h"
#include "text.h"
#include "trawl_search.h"

namespace trawl_cli {

struct Style {
    Report report = Report::Lines;
    bool color = false;
    bool heading = false;
    bool names = true;
    bool lineNumbers = true;
    bool byteOffset = false;
    bool onlyMatching = false;
    bool nullAfterName = false;
    bool escapeNames = false;  // to a terminal: a name's control bytes as \xHH (an archive member may hold any)
    bool binaryAsText = false;
    int before = 0;
    int after = 0;
};

// What a search of one file found.
struct FileResult {
    std::string name;  // as shown
    text::Encoding encoding = text::Encoding::Utf8;
    bool satisfied = false;
    uint64_t hitCount = 0;
    uint64_t bytes = 0;
    std::vector<trawl_hit> hits;  // in the order found (the modes that show hits)
    bool headHasNul = false;      // a NUL byte in the first 64 KiB
};

// The text for a file the report shows (a satisfying one; for -L one that
// does not satisfy). A read error while showing lines is *readError.
std::string FormatFile(const Style& style, const FileResult& result, const Source& source, std::string* readError);

// The JSON summary object that ends --json output.
std::string FormatJsonSummary(uint64_t searched, uint64_t satisfied, uint64_t hits, uint64_t bytes, uint64_t errors);

// The longest piece of a line or hit that is shown; beyond it a marker says
// how much more there is.
constexpr size_t kShownBytes = 4096;

}  // namespace trawl_cli
