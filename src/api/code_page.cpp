// The expression's conversion from UTF-8 to the code page of 8-bit searches.
#include <cstring>

#include "api/search_api.h"
#include "expr/unicode.h"

namespace trawl {

// Converts UTF-8 to Windows-1252 character by character and notes where each one began, so that
// positions can be mapped back. A character without a usable byte ends it, with its position in
// badAt.
bool ToWindows1252(const char* expression, char* out, int64_t* positions, int64_t* badAt) {
    size_t written = 0;
    for (size_t at = 0; expression[at] != '\0';) {
        const size_t start = at;
        const int32_t codePoint = DecodeUtf8(expression, &at);
        const int32_t byte = codePoint < 0 ? -1 : Windows1252Byte(codePoint);
        if (byte <= 0) {
            *badAt = static_cast<int64_t>(start);
            return false;
        }
        // For "aéb" the positions are 0, 1 and 3, then 4 for the end.
        positions[written] = static_cast<int64_t>(start);
        out[written++] = static_cast<char>(byte);
    }
    out[written] = '\0';
    // Lets a span's end that touches the terminator be mapped too.
    positions[written] = static_cast<int64_t>(std::strlen(expression));
    return true;
}

}  // namespace trawl
