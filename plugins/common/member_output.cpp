#include "member_output.h"

#include <cstring>

#include "member_path.h"

namespace trawl_plugin {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Creates every directory of `path` after the first `keep` bytes and up to
// (excluding) `end`; the destination itself (the first `keep` bytes) must exist.
bool MakeDirectories(char* path, size_t keep, size_t end) {
    for (size_t i = keep + 1; i <= end; ++i) {
        if (i != end && !IsSeparator(path[i])) continue;
        const char saved = path[i];
        path[i] = '\0';
        const bool made = io::MakeDirectory(path);
        path[i] = saved;
        if (!made) return false;
    }
    return true;
}

// The output path of a member, checked; a status code.
int32_t MemberPath(const char* memberName, char* path, size_t* destinationLength) {
    const PluginState& state = State();
    if (state.destination[0] == '\0') return PLUGIN_ERR_BAD_ARGUMENT;
    if (!IsSafeMemberName(memberName)) return PLUGIN_ERR_UNSAFE_NAME;
    if (!BuildOutputPath(state.destination, memberName, state.extractWithPaths, path,
                         kPathCapacity))
        return PLUGIN_ERR_BAD_ARGUMENT;
    // The destination is the part of the path before the first separator
    // BuildOutputPath appended.
    size_t length = std::strlen(state.destination);
    while (length > 1 && IsSeparator(state.destination[length - 1])) --length;
    *destinationLength = length;
    return PLUGIN_OK;
}

}  // namespace

int32_t OpenMemberOutput(const char* memberName, MemberOutput* output) {
    output->file.handle = -1;
    size_t destinationLength = 0;
    const int32_t status = MemberPath(memberName, output->path, &destinationLength);
    if (status != PLUGIN_OK) return status;
    if (!MakeDirectories(output->path, destinationLength, ParentLength(output->path)))
        return PLUGIN_ERR_WRITE;
    switch (io::LookUp(output->path)) {
        case io::EntryKind::kNone: break;
        case io::EntryKind::kFile:
            if (!ReplaceAllowed()) return PLUGIN_ERR_ABORTED;
            break;
        default: return PLUGIN_ERR_WRITE;  // never write through a directory or link
    }
    return io::CreateOutput(output->path, &output->file) ? PLUGIN_OK : PLUGIN_ERR_WRITE;
}

int32_t WriteMemberData(MemberOutput* output, const void* data, size_t length) {
    if (length > 0 && !io::WriteOutput(&output->file, data, length)) return PLUGIN_ERR_WRITE;
    return ProgressContinues() ? PLUGIN_OK : PLUGIN_ERR_ABORTED;
}

int32_t CloseMemberOutput(MemberOutput* output) {
    if (io::CloseOutput(&output->file)) return PLUGIN_OK;
    io::RemoveFile(output->path);
    return PLUGIN_ERR_WRITE;
}

void DiscardMemberOutput(MemberOutput* output) {
    if (output->file.handle != -1) io::CloseOutput(&output->file);
    io::RemoveFile(output->path);
}

int32_t CreateMemberDirectory(const char* memberName) {
    char path[kPathCapacity];
    size_t destinationLength = 0;
    const int32_t status = MemberPath(memberName, path, &destinationLength);
    if (status != PLUGIN_OK) return status;
    return MakeDirectories(path, destinationLength, std::strlen(path)) ? PLUGIN_OK
                                                                        : PLUGIN_ERR_WRITE;
}

}  // namespace trawl_plugin
