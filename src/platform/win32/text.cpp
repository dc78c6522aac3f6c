#include "platform/win32/win32.h"

namespace trawl::platform {

void CharLowerInPlace(char* text) { CharLowerA(text); }
void CharUpperInPlace(char* text) { CharUpperA(text); }
void AnsiToOemInPlace(char* text) { CharToOemA(text, text); }
void OemToAnsiInPlace(char* text) { OemToCharA(text, text); }

int AnsiToUtf16(const char* text, int length, uint16_t* out, int capacity) {
    if (length <= 0) return 0;
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, length,
                               reinterpret_cast<wchar_t*>(out), capacity);
}

}  // namespace trawl::platform
