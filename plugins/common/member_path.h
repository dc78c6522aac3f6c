// Member names as archives store them, and the paths they become under the
// destination directory. Both '/' and '\' separate components in a member
// name, whatever the platform.
#pragma once

#include <cstddef>

namespace trawl_plugin {

enum class NameRules { kPosix, kWindows };

#if defined(_WIN32)
constexpr NameRules kHostNameRules = NameRules::kWindows;
#else
constexpr NameRules kHostNameRules = NameRules::kPosix;
#endif

// Writes the name with '/' between its components, dropping empty and "."
// components (so "./a//b\c/" becomes "a/b/c"). False when it does not fit.
bool NormaliseMemberName(const char* name, char* out, size_t capacity);

// True when writing the member below a directory cannot leave it: not
// absolute, no drive letter ("C:" as first component), no ".." component, at
// least one real component. Windows rules also refuse any ':', device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without an
// extension), control characters, <>"|?* and components ending in '.' or ' '
// (Windows drops those, which could turn ".. " into "..").
bool IsSafeMemberName(const char* name, NameRules rules = kHostNameRules);

// destination + separator + the member's components joined by the host
// separator (only the last component when `withPaths` is 0). The name must be
// safe. False when the result does not fit.
bool BuildOutputPath(const char* destination, const char* name, int withPaths, char* out,
                     size_t capacity);

// The length of the leading part of `path` that is its parent directory
// (up to, not including, the last separator); 0 when there is none.
size_t ParentLength(const char* path);

}  // namespace trawl_plugin
