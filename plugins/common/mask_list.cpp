/*
 * Keeps a caller's file masks and decides which member names they select. The MaskList hangs from
 * the data pointer of a FileMaskList, which InitMasks must set to null before the first AppendMask
 * allocates the list; DoneMasks frees it. Masks and member names both pass through
 * NormaliseMemberName, so MaskSelects compares them in the same form.
 */
#include "mask_list.h"

#include <cstdlib>
#include <cstring>

#include "member_path.h"
#include "plugin_status.h"

namespace trawl_plugin {
namespace {

// Longer member names are never selected; the format readers keep names of
// at most 4095 characters anyway.
constexpr size_t kMaxSelectableName = 4096;

// Only ASCII letters are folded, and only on Windows; other bytes must match exactly.
char Fold(char c) {
#if defined(_WIN32)
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
#else
    return c;
#endif
}

// Iterative wildcard match with one backtrack point: O(|mask| * |name|) at
// worst, no recursion, so a hostile name cannot exhaust the stack.
bool WildcardMatch(const char* mask, const char* name) {
    const char* starMask = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        // Tested before the literal comparison, so a '*' in the name cannot use up the mask's
        // star. The star first matches nothing; separators get no special treatment.
        if (*mask == '*') {
            starMask = ++mask;
            starName = name;
        } else if (*mask != '\0' && (*mask == '?' || Fold(*mask) == Fold(*name))) {
            ++mask;
            ++name;
        } else if (starMask != nullptr) {
            // The latest star takes one more character and matching resumes behind it: for *.txt
            // on a.b.txt it grows to "a", "a." and "a.b" before the rest fits.
            mask = starMask;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*mask == '*') ++mask;
    return *mask == '\0';
}

bool Equal(const char* a, const char* b) {
    while (*a != '\0' && Fold(*a) == Fold(*b)) {
        ++a;
        ++b;
    }
    return *a == '\0' && *b == '\0';
}

}  // namespace

void InitMasks(FileMaskList* list) {
    if (list != nullptr) list->data = nullptr;
}

int32_t AppendMask(FileMaskList* list, const char* mask) {
    if (list == nullptr || mask == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    char normalised[kMaxMaskLength + 1];
    if (std::strlen(mask) > kMaxMaskLength ||
        !NormaliseMemberName(mask, normalised, sizeof normalised) || normalised[0] == '\0')
        return PLUGIN_ERR_BAD_ARGUMENT;
    MaskList* masks = static_cast<MaskList*>(list->data);
    if (masks == nullptr) {
        masks = static_cast<MaskList*>(std::calloc(1, sizeof(MaskList)));
        if (masks == nullptr) return PLUGIN_ERR_NO_MEMORY;
        // Attached before the mask is copied, so DoneMasks frees the list even if that copy fails.
        list->data = masks;
    }
    if (masks->count == kMaxMasks) return PLUGIN_ERR_BAD_ARGUMENT;
    const size_t length = std::strlen(normalised);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return PLUGIN_ERR_NO_MEMORY;
    std::memcpy(copy, normalised, length + 1);
    // Counted only once the copy exists: a failed call leaves the earlier masks as they were.
    masks->masks[masks->count++] = copy;
    return PLUGIN_OK;
}

void DoneMasks(FileMaskList* list) {
    if (list == nullptr) return;
    MaskList* masks = static_cast<MaskList*>(list->data);
    if (masks != nullptr) {
        for (uint32_t i = 0; i < masks->count; ++i) std::free(masks->masks[i]);
        std::free(masks);
    }
    // Null again, so a second DoneMasks does nothing and AppendMask can start a new list.
    list->data = nullptr;
}

const MaskList* Masks(const FileMaskList* list) {
    return list == nullptr ? nullptr : static_cast<const MaskList*>(list->data);
}

bool MaskSelects(const MaskList* masks, const char* memberName) {
    // A name with no component ("./", "/") stands for the destination itself.
    char normalised[kMaxSelectableName + 1];
    // Comes before the test for an empty list, so a name that cannot be normalised is refused even
    // when there are no masks.
    if (!NormaliseMemberName(memberName, normalised, sizeof normalised) || normalised[0] == '\0')
        return false;
    if (masks == nullptr || masks->count == 0) return true;
    for (uint32_t i = 0; i < masks->count; ++i) {
        const char* mask = masks->masks[i];
        if (Equal(mask, normalised) || WildcardMatch(mask, normalised)) return true;
    }
    return false;
}

}  // namespace trawl_plugin
