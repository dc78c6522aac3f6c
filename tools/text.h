// Text as people read it: the bytes of a file decoded from the encoding it
// was searched in and written as UTF-8, escaping only what cannot be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace trawl_cli::text {

enum class Encoding { Utf8, Ansi, Oem, Utf16 };  // Ansi: Windows-1252; Oem: code page 437; Utf16: UTF-16LE

const char* EncodingName(Encoding encoding);  // "UTF-8", "Windows-1252", "CP437", "UTF-16LE"

// Appends `size` bytes of `encoding` text to *out as UTF-8. A character that
// cannot be shown (a control character other than tab, a byte that is not
// part of a valid sequence, a code page's undefined byte) appears as \xHH
// for each of its bytes; with `doubleBackslash` a backslash appears as \\,
// so that the text can be read back unambiguously.
void AppendShown(std::string* out, const uint8_t* data, size_t size, Encoding encoding, bool doubleBackslash = false);

void AppendUtf8(std::string* out, uint32_t codePoint);

// The code points of UTF-8 `text` before byte `bytes` (a caret's column).
size_t CodePointsBefore(const std::string& text, size_t bytes);

// `size` bytes of `encoding` text as a JSON object that gives them back
// exactly, as ripgrep's JSON does: {"text":STRING} when they are valid text
// in that encoding (the string in pure ASCII, \uXXXX for the rest, so that
// the output reads the same in any code page), otherwise {"bytes":BASE64}
// with the bytes as they are.
void AppendJsonText(std::string* out, const uint8_t* data, size_t size, Encoding encoding);
void AppendJsonText(std::string* out, const std::string& utf8);  // a name: UTF-8, or any bytes

}  // namespace trawl_cli::text
