// Path text helpers shared by the plug-in selection and the dialogs.
#pragma once

namespace trawl {

// The last path component: what follows the last backslash, slash or drive
// colon (the whole text when there is none).
inline const char* LastPathComponent(const char* path) {
    const char* component = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') component = p + 1;
    return component;
}

}  // namespace trawl
