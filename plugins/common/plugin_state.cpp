#include "plugin_state.h"

#include <cstring>

namespace trawl_plugin {

PluginState& State() {
    static PluginState state{};
    return state;
}

int32_t Record(int32_t status) {
    State().status = status;
    return status;
}

bool MemberConsidered() {
    const ArcFileNameProc proc = State().callbacks.fileName;
    return proc == nullptr || proc() != 0;
}

bool ProgressContinues() {
    const ArcProgressProc proc = State().callbacks.progress;
    return proc == nullptr || proc() != 0;
}

bool ReplaceAllowed() {
    const ArcOkToReplaceProc proc = State().callbacks.okToReplace;
    return proc == nullptr || proc() != 2;
}

bool AskPassword(const char* memberName, char* key, size_t capacity) {
    const ArcCryptKeyProc proc = State().callbacks.cryptKey;
    if (proc == nullptr || capacity < ARC_KEY_MAX_CHARS + 1) return false;
    // The callback may write up to 249 characters and a NUL; a buffer with
    // room to spare and a forced NUL keeps a misbehaving one inside it.
    char buffer[ARC_KEY_MAX_CHARS + 7] = {};
    const int32_t given = proc(0, buffer, memberName, ARC_KEY_FILE);
    buffer[ARC_KEY_MAX_CHARS] = '\0';
    if (given == 1) std::memcpy(key, buffer, ARC_KEY_MAX_CHARS + 1);
    ClearSecret(buffer, sizeof buffer);
    return given == 1;
}

void ClearSecret(void* buffer, size_t size) {
#if defined(__GNUC__)
    // memset at its full speed (a stream handle, some 30 KiB, is wiped per
    // archive: byte by byte that was 4 % of a search of 2,400 small .gz
    // files), kept because the empty assembly may read the buffer.
    std::memset(buffer, 0, size);
    __asm__ __volatile__("" : : "r"(buffer) : "memory");
#else
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
    while (size-- > 0) *bytes++ = 0;
#endif
}

}  // namespace trawl_plugin
