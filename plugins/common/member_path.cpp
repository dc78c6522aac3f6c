/*
 * Breaks member names into components and uses that one walk to normalise a name, to judge whether
 * it may be written below a directory, and to join it to a destination. Because ForEachComponent
 * alone decides what counts as a component, the check and the built path skip the same parts.
 * BuildOutputPath copies ".." through unchanged, so IsSafeMemberName has to come first. No state
 * is kept between calls, and results go into the caller's buffer.
 */
#include "member_path.h"

#include <cstring>

namespace trawl_plugin {
namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Calls visit(start, length) for each component that is neither empty nor
// "."; stops and returns false as soon as visit does.
template <typename Visit>
bool ForEachComponent(const char* name, Visit visit) {
    const char* p = name;
    while (*p != '\0') {
        while (IsSeparator(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !IsSeparator(*p)) ++p;
        const size_t length = static_cast<size_t>(p - start);
        // A trailing separator ends here too: "a/" yields "a", then a zero-length rest.
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (!visit(start, length)) return false;
    }
    return true;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Folds only `text`, so `upper` must already be in capitals.
bool EqualsUpper(const char* text, size_t length, const char* upper) {
    if (std::strlen(upper) != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (UpperAscii(text[i]) != upper[i]) return false;
    return true;
}

// Windows opens a device for "NUL", "nul.txt" or "COM1 .log" in any directory.
bool IsDeviceName(const char* component, size_t length) {
    // "COM1 .log" stops at the dot with 5 characters, then loses the space, leaving "COM1".
    size_t stem = 0;
    while (stem < length && component[stem] != '.') ++stem;
    while (stem > 0 && component[stem - 1] == ' ') --stem;
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (EqualsUpper(component, stem, device)) return true;
    if (stem == 4 && (EqualsUpper(component, 3, "COM") || EqualsUpper(component, 3, "LPT")) &&
        component[3] >= '1' && component[3] <= '9')
        return true;
    return false;
}

bool IsSafeWindowsComponent(const char* component, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail the control
        // character test.
        const unsigned char c = static_cast<unsigned char>(component[i]);
        if (c < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
    }
    // `length` is at least 1 here, since ForEachComponent passes on no empty component.
    const char last = component[length - 1];
    if (last == '.' || last == ' ') return false;
    return !IsDeviceName(component, length);
}

bool Append(char* out, size_t capacity, size_t* used, const char* text, size_t length) {
    // The extra 1 is for the NUL: with 3 bytes used, 2 more fit a capacity of 6, but 3 don't.
    if (*used + length + 1 > capacity) return false;
    std::memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
    return true;
}

}  // namespace

bool NormaliseMemberName(const char* name, char* out, size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    size_t used = 0;
    return ForEachComponent(name, [&](const char* start, size_t length) {
        if (used > 0 && !Append(out, capacity, &used, "/", 1)) return false;
        return Append(out, capacity, &used, start, length);
    });
}

bool IsSafeMemberName(const char* name, NameRules rules) {
    // A leading separator must be caught here, as the walk below would silently skip it.
    if (name == nullptr || IsSeparator(name[0])) return false;
    size_t components = 0;
    const bool ok = ForEachComponent(name, [&](const char* start, size_t length) {
        // "." parts aren't counted, so "./C:/x" is refused like "C:/x".
        if (components++ == 0 && length >= 2 && start[1] == ':' &&
            ((start[0] >= 'A' && start[0] <= 'Z') || (start[0] >= 'a' && start[0] <= 'z')))
            return false;
        if (length == 2 && start[0] == '.' && start[1] == '.') return false;
        return rules == NameRules::kPosix || IsSafeWindowsComponent(start, length);
    });
    return ok && components > 0;
}

bool BuildOutputPath(const char* destination, const char* name, int withPaths, char* out,
                     size_t capacity) {
    if (capacity == 0) return false;
    out[0] = '\0';
    size_t used = 0;
    size_t destinationLength = std::strlen(destination);
    // MemberPath in member_output.cpp repeats this trimming to find where the destination ends;
    // the two must agree.
    while (destinationLength > 1 && IsSeparator(destination[destinationLength - 1]))
        --destinationLength;
    if (!Append(out, capacity, &used, destination, destinationLength)) return false;
    const size_t base = used;
    return ForEachComponent(name, [&](const char* start, size_t length) {
        if (withPaths == 0) {
            // For "a/b" under "out" the buffer holds "out/a", then is cut back to "out" before "b"
            // is added.
            used = base;  // keep only the last component
            out[used] = '\0';
        }
        const char separator = kSeparator;
        return Append(out, capacity, &used, &separator, 1) &&
               Append(out, capacity, &used, start, length);
    });
}

size_t ParentLength(const char* path) {
    size_t parent = 0;
    // Each separator overwrites the last: "out/a/b" gives 5.
    for (size_t i = 0; path[i] != '\0'; ++i)
        if (IsSeparator(path[i])) parent = i;
    return parent;
}

}  // namespace trawl_plugin
