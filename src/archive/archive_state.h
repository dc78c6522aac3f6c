// Archive access state, as held in RunState.
#pragma once

#include <cstdint>

namespace trawl {

constexpr int kPathBufferSize = 272;

struct ArchiveState {
    char moduleDirectory[kPathBufferSize];  // the engine's own directory, with a trailing separator
    int32_t passwordUsed;                   // 1 once a password dialog was confirmed
    uint32_t fileNamePollCount;             // file-name callbacks since the last host poll
};

}  // namespace trawl
