// UTF-8 and UTF-16 text, extended-length paths and the system's words for an
// error code: one piece for every Win32 layer that names files (the engine's
// tree walk and the command, which loads the engine at run time and so
// compiles this header itself). Each is written over the string types of its
// caller: the engine's come from its own heap, the command's from the
// standard one. Include after <windows.h>.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace trawl::platform::win32 {

template <typename WideText, typename Text>
WideText Wide(const Text& text) {
    if (text.empty()) return WideText();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    WideText wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// `path` (UTF-8, relative or absolute) as an extended-length path,
// \\?\C:\dir\name: the system then takes every name as it is, so that a
// file called aux.c or con.h is that file rather than the device those names
// stand for in plain paths (which would wait for a device forever), and
// paths beyond MAX_PATH open. "." and ".." are resolved by name first, as
// such a path allows neither.
template <typename WideText, typename Text>
WideText Extended(const Text& path) {
    WideText wide = Wide<WideText>(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    WideText prefix = L"\\\\?\\";
    WideText rest;
    if (wide.compare(0, 2, L"\\\\") == 0) {  // \\server\share\...
        prefix += L"UNC\\";
        rest = wide.substr(2);
    } else if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') {
        rest = wide;
    } else {
        wchar_t current[32768] = {};
        const DWORD length = GetCurrentDirectoryW(32767, current);
        WideText base(current, length);
        if (wide.size() >= 2 && wide[1] == L':') return wide;  // drive-relative: left to the system
        if (!wide.empty() && wide[0] == L'\\') rest = base.substr(0, 2) + wide;  // the current drive's root
        else rest = base + L"\\" + wide;
        if (rest.compare(0, 2, L"\\\\") == 0) {
            prefix += L"UNC\\";
            rest = rest.substr(2);
        }
    }
    using PartAllocator =
        typename std::allocator_traits<typename WideText::allocator_type>::template rebind_alloc<WideText>;
    std::vector<WideText, PartAllocator> parts;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(L'\\', start);
        if (end == WideText::npos) end = rest.size();
        const WideText part = rest.substr(start, end - start);
        if (part == L"..") {
            if (parts.size() > 1) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    WideText out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? L"" : L"\\") + parts[i];
    if (parts.size() == 1) out += L"\\";  // a drive's root
    return out;
}

// A DOS device's name (NUL, CON, AUX, PRN, COM1-COM9, LPT1-LPT9, CONIN$,
// CONOUT$, in any case, a colon after it allowed), as a path is named on
// the command line: `trawl PATTERN FILE NUL` reads the device, as
// `/dev/null` is read elsewhere. Only the whole path counts: dir\nul or
// nul.txt (devices too in plain Win32 paths) stay the files they name.
template <typename WideText>
bool IsDosDeviceName(WideText name) {
    if (!name.empty() && name.back() == L':') name.pop_back();
    for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    for (const wchar_t* device : {L"NUL", L"CON", L"AUX", L"PRN", L"CONIN$", L"CONOUT$"})
        if (name == device) return true;
    return name.size() == 4 && (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"LPT") == 0) &&
           name[3] >= L'1' && name[3] <= L'9';
}

template <typename WideText>
bool IsDevicePath(const WideText& path) {
    return path.compare(0, 4, L"\\\\.\\") == 0;
}

// The path the wide-character calls get for `path`: a device as \\.\NAME
// (a DOS device's name, or a path in that namespace already, such as a
// named pipe's \\.\pipe\NAME), anything else in its extended-length form.
template <typename WideText, typename Text>
WideText SystemPath(const Text& path) {
    WideText wide = Wide<WideText>(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (IsDevicePath(wide)) return wide;
    if (IsDosDeviceName(wide)) {
        if (wide.back() == L':') wide.pop_back();
        return L"\\\\.\\" + wide;
    }
    return Extended<WideText>(path);
}

template <typename Text>
Text Narrow(const wchar_t* text, int units, UINT codePage) {
    if (units == 0) return Text();
    const int bytes = WideCharToMultiByte(codePage, 0, text, units, nullptr, 0, nullptr, nullptr);
    Text narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(codePage, 0, text, units, &narrow[0], bytes, nullptr, nullptr);
    return narrow;
}

template <typename Text, typename WideText>
Text Utf8(const WideText& text) {
    return Narrow<Text>(text.data(), static_cast<int>(text.size()), CP_UTF8);
}

// The system's message for `code`, without its final newline and full stop.
template <typename Text>
Text Words(DWORD code) {
    wchar_t* message = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    Text text = length > 0 ? Narrow<Text>(message, static_cast<int>(length), CP_UTF8)
                           : Text("error ") + std::to_string(code).c_str();
    if (message != nullptr) LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace trawl::platform::win32
