#include "archive/password_source.h"

#include <cstring>

#include "archive/archive_state.h"
#include "archive/secure_zero.h"
#include "platform/platform.h"

namespace trawl {
namespace {

// Read and written only while an extraction holds the extraction lock.
struct SourceState {
    const PasswordSource* source;
    char lastMember[kPathBufferSize * 3];  // UTF-8: the member last asked about
    uint32_t attempt;
};
SourceState state;

}  // namespace

void SetPasswordSource(const PasswordSource* source) {
    state.source = source;
    state.lastMember[0] = '\0';
    state.attempt = 0;
}

int HasPasswordSource() { return state.source != nullptr && state.source->answer != nullptr ? 1 : 0; }

int AskPasswordSource(const char* pluginName, char* key, size_t maxChars) {
    if (!HasPasswordSource()) return 0;
    char member[sizeof state.lastMember] = {};
    if (pluginName[0] != '\0' && platform::AnsiToUtf8Name(pluginName, member, sizeof member) == 0) return 0;
    state.attempt = std::strcmp(member, state.lastMember) == 0 ? state.attempt + 1 : 1;
    std::memcpy(state.lastMember, member, std::strlen(member) + 1);
    // One byte more than the plug-in takes, so that a longer answer is seen
    // and cut rather than read past.
    char answer[ARC_KEY_MAX_CHARS + 2] = {};
    const PasswordSource& source = *state.source;
    const int given = source.answer(source.context, source.archiveUtf8 != nullptr ? source.archiveUtf8 : "", member,
                                    state.attempt, answer, sizeof answer);
    answer[sizeof answer - 1] = '\0';
    if (given != 0) {
        const size_t length = strnlen(answer, maxChars);
        std::memcpy(key, answer, length);
        key[length] = '\0';
    }
    SecureZero(answer, sizeof answer);
    return given != 0 ? 1 : 0;
}

}  // namespace trawl
