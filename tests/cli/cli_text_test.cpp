// The command's text output of raw bytes in each encoding: what is shown on
// a line and what its JSON gives back, at the edges of each decoding (broken
// and cut UTF-8, lone and cut UTF-16 surrogates, code-page bytes).
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace trawl_test {
namespace {

using trawl_cli::text::Encoding;

// One table drives the single test here: the loop hands the bytes of a case to AppendShown and to
// AppendJsonText and compares both results as whole strings. Bytes that do not decode appear as
// \xNN on the line, while the JSON then switches from "text" to "bytes", the entire input in
// base64.
struct Case {
    const char* name;
    // A std::string and not a pointer, because the UTF-16 cases hold zero bytes; those are built
    // with an explicit length, since a plain literal would end at its first zero.
    std::string bytes;
    Encoding encoding;
    const char* shown;
    const char* json;
};

TEST(CommandText, BytesAreShownAndGivenBackByTheirEncoding) {
    const Case cases[] = {
        {"UTF-8 text", "a\xC3\xBC\"\\\n", Encoding::Utf8, "a\xC3\xBC\"\\\\\\x0A", "{\"text\":\"a\\u00fc\\\"\\\\\\n\"}"},
        {"UTF-8 astral", "\xF0\x9F\x98\x80", Encoding::Utf8, "\xF0\x9F\x98\x80", "{\"text\":\"\\ud83d\\ude00\"}"},
        {"UTF-8 broken lead", "a\xFF" "b", Encoding::Utf8, "a\\xFFb", "{\"bytes\":\"Yf9i\"}"},
        {"UTF-8 cut sequence", "a\xE2\x82", Encoding::Utf8, "a\\xE2\\x82", "{\"bytes\":\"YeKC\"}"},
        {"UTF-8 overlong", "\xC0\xAF", Encoding::Utf8, "\\xC0\\xAF", "{\"bytes\":\"wK8=\"}"},
        {"ANSI high bytes", "\x80\xE9\x81", Encoding::Ansi, "\xE2\x82\xAC\xC3\xA9\\x81", "{\"text\":\"\\u20ac\\u00e9\\u0081\"}"},
        {"OEM high bytes", "\x81\xDB", Encoding::Oem, "\xC3\xBC\xE2\x96\x88", "{\"text\":\"\\u00fc\\u2588\"}"},
        {"UTF-16 text", std::string("a\0\xFC\0", 4), Encoding::Utf16, "a\xC3\xBC", "{\"text\":\"a\\u00fc\"}"},
        {"UTF-16 pair", std::string("\x3D\xD8\x00\xDE", 4), Encoding::Utf16, "\xF0\x9F\x98\x80",
         "{\"text\":\"\\ud83d\\ude00\"}"},
        {"UTF-16 lone high", std::string("\x3D\xD8" "a\0", 4), Encoding::Utf16, "\\x3D\\xD8a", "{\"bytes\":\"PdhhAA==\"}"},
        {"UTF-16 high at the end", std::string("a\0\x3D\xD8", 4), Encoding::Utf16, "a\\x3D\\xD8",
         "{\"bytes\":\"YQA92A==\"}"},
        {"UTF-16 lone low", std::string("\x00\xDE" "a\0", 4), Encoding::Utf16, "\\x00\\xDEa", "{\"bytes\":\"AN5hAA==\"}"},
        {"UTF-16 odd byte", std::string("a\0b", 3), Encoding::Utf16, "a\\x62", "{\"bytes\":\"YQBi\"}"},
        {"empty", "", Encoding::Utf16, "", "{\"text\":\"\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        std::string shown;
        trawl_cli::text::AppendShown(&shown, data, c.bytes.size(), c.encoding, true);
        EXPECT_EQ(shown, c.shown);
        std::string json;
        trawl_cli::text::AppendJsonText(&json, data, c.bytes.size(), c.encoding);
        EXPECT_EQ(json, c.json);
    }
}

}  // namespace
}  // namespace trawl_test
