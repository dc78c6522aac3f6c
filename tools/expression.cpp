#include "expression.h"

namespace trawl_cli {
namespace {

bool IsOperatorWord(std::string word) {
    for (char& c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const char* const kOperators[] = {"AND", "UND", "+", "OR", "ODER", "|", "NOT", "NICHT", "-"};
    for (const char* op : kOperators)
        if (word == op) return true;
    return false;
}

bool IsHexDigits(const std::string& word) {
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return !word.empty();
}

const char* Hint(int32_t code, const Settings& settings) {
    switch (code) {
        case TRAWL_ERR_BAD_BINARY:
            return settings.hex ? "--hex takes the digits 0-9 and a-f"
                                : "in -x terms a leading or trailing b means binary digits: -x 1b is the bit pattern 1, "
                                  "and -x 6b, -x $1b and -x 0x6b are refused; write the byte 1B as 1bh, or use --hex 1b";
        case TRAWL_ERR_BAD_HEX:
            return "-x terms are hexadecimal (plain, with $ or 0x in front or h behind) or binary (b in front or "
                   "behind); --hex takes plain hexadecimal digits";
        case TRAWL_ERR_OPEN_QUOTE: return "close it with another \"; write \"\"\" for a \" to search for";
        case TRAWL_ERR_OPEN_PAREN: return "add the ) that closes it";
        case TRAWL_ERR_CLOSE_PAREN: return "remove it, or add the ( it closes";
        case TRAWL_ERR_SYNTAX:
        case TRAWL_ERR_EXPRESSION:
            return "AND, OR and NOT (also and, or, not, UND, ODER, NICHT, +, | and -) each need a term beside them; "
                   "to search for such a word, quote it: '\"terms and conditions\"'";
        case TRAWL_ERR_ENCODING:
            return "the code page searched has no byte for this character: --utf16 searches UTF-16 text, "
                   "--utf8 UTF-8 text";
        default: return nullptr;
    }
}

// The expression and a caret under byte `position` of it.
std::string Caret(const std::string& expression, int64_t position) {
    std::string text = "  " + expression + "\n  ";
    const size_t column = text::CodePointsBefore(expression, static_cast<size_t>(position));
    size_t seen = 0;
    for (size_t i = 0; i < expression.size() && seen < column; ++i) {
        if ((static_cast<unsigned char>(expression[i]) & 0xC0) == 0x80) continue;
        text += expression[i] == '\t' ? '\t' : ' ';
        ++seen;
    }
    return text + "^\n";
}

uint32_t FlagsFor(const Settings& settings) {
    uint32_t flags = 0;
    if (settings.caseSensitive) flags |= TRAWL_CASE_SENSITIVE;
    if (settings.wholeWords) flags |= TRAWL_WHOLE_WORDS;
    if (settings.noPasswordPrompt) flags |= TRAWL_NO_PASSWORD_PROMPT;
    switch (settings.text) {
#if defined(_WIN32)
        case TextMode::Default: break;  // the ANSI code page, Windows-1252
#else
        case TextMode::Default: flags |= TRAWL_UTF8_TEXT; break;  // what the terminal types
#endif
        case TextMode::Utf8: flags |= TRAWL_UTF8_TEXT; break;
        case TextMode::Ansi: break;
        case TextMode::Oem: flags |= TRAWL_OEM_TEXT; break;
        case TextMode::Utf16: flags |= TRAWL_UTF16_TEXT; break;
        case TextMode::Bytes: flags |= TRAWL_BYTE_TERMS; break;
    }
    return flags;
}

text::Encoding EncodingFor(uint32_t flags) {
    if ((flags & TRAWL_BYTE_TERMS) != 0) return text::Encoding::Utf8;
    if ((flags & TRAWL_UTF16_TEXT) != 0) return text::Encoding::Utf16;
    if ((flags & TRAWL_OEM_TEXT) != 0) return text::Encoding::Oem;
    if ((flags & TRAWL_UTF8_TEXT) != 0) return text::Encoding::Utf8;
    return text::Encoding::Ansi;
}

}  // namespace

bool TranslateHex(const std::string& expression, std::string* translated, std::string* error) {
    std::string out, digits;
    auto flush = [&] {
        if (digits.empty()) return;
        if (!out.empty() && out.back() != '(') out += ' ';
        out += digits + "h";
        digits.clear();
    };
    size_t at = 0;
    while (at < expression.size()) {
        const char c = expression[at];
        if (c == ' ' || c == '\t') {
            ++at;
            continue;
        }
        if (c == '(' || c == ')') {
            flush();
            if (c == '(' && !out.empty() && out.back() != '(') out += ' ';
            out += c;
            ++at;
            continue;
        }
        size_t end = expression.find_first_of(" \t()", at);
        if (end == std::string::npos) end = expression.size();
        const std::string word = expression.substr(at, end - at);
        at = end;
        if (IsOperatorWord(word)) {
            flush();
            out += (out.empty() || out.back() == '(' ? "" : " ") + word;
        } else if (IsHexDigits(word)) {
            digits += word;
        } else {
            *error = "'" + word + "' is not hexadecimal: --hex takes the digits 0-9 and a-f, spaces between them "
                     "allowed (--hex '1b 5b'), and the operators";
            return false;
        }
    }
    flush();
    *translated = out;
    return true;
}

bool CompileExpressions(const Engine& engine, const Settings& settings, Expressions* out, std::string* message) {
    std::string expression = settings.expression;
    if (settings.hex) {
        std::string problem;
        if (!TranslateHex(settings.expression, &expression, &problem)) {
            *message = "trawl: " + problem + "\n";
            return false;
        }
    }
    out->flags = FlagsFor(settings);
    out->encoding = EncodingFor(out->flags);
    const trawl_options options{out->flags, settings.haveDelimiters ? settings.delimiters.c_str() : nullptr};
    trawl_error error{};
    if (engine.compile(expression.c_str(), &options, &out->main, &error) != TRAWL_OK) {
        *message = "trawl: error in the expression: " + std::string(error.message) + "\n";
        if (error.position >= 0) *message += Caret(expression, error.position);
        if (settings.hex) *message += "  (translated from --hex " + settings.expression + ")\n";
        if (const char* hint = Hint(error.code, settings)) *message += "trawl: " + std::string(hint) + "\n";
        return false;
    }
    if (settings.text == TextMode::Default) {
        const trawl_options wide{(out->flags & ~TRAWL_UTF8_TEXT) | TRAWL_UTF16_TEXT, options.delimiters};
        if (engine.compile(expression.c_str(), &wide, &out->utf16, &error) != TRAWL_OK) out->utf16 = nullptr;
    }
    return true;
}

void FreeExpressions(const Engine& engine, Expressions* expressions) {
    engine.expression_free(expressions->main);
    engine.expression_free(expressions->utf16);
    *expressions = Expressions{};
}

}  // namespace trawl_cli
