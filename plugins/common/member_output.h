// Writing one member below the destination directory. A member is either
// finished completely (CloseMemberOutput returns PLUGIN_OK) or its file is
// removed again: a failed, stopped or wrongly decrypted member leaves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "plugin_state.h"

namespace trawl_plugin {

struct MemberOutput {
    io::OutputFile file;
    char path[kPathCapacity];
};

// Checks the name, creates the missing parent directories below the
// destination and creates the file (asking the replace callback first when
// one exists). A status code; on failure nothing is open.
int32_t OpenMemberOutput(const char* memberName, MemberOutput* output);
// Writes and reports progress; PLUGIN_ERR_ABORTED when the progress callback
// asks to stop, PLUGIN_ERR_WRITE on a write error. On failure the caller
// still owns the output and must discard it.
int32_t WriteMemberData(MemberOutput* output, const void* data, size_t length);
// Closes the file; on a close error the file is removed and PLUGIN_ERR_WRITE returned.
int32_t CloseMemberOutput(MemberOutput* output);
// Closes and removes the file.
void DiscardMemberOutput(MemberOutput* output);

// A directory member: checks the name and creates it with its parents.
int32_t CreateMemberDirectory(const char* memberName);

}  // namespace trawl_plugin
