// The tar plug-in's format hooks: a plain tar file read forward as a
// ByteSource that knows its remaining length (so sizes are checked against
// the file before anything is written) and skips data by seeking.
#include <cstring>

#include "byte_source.h"
#include "file_io.h"
#include "format_hooks.h"
#include "plugin_status.h"
#include "tar_stream.h"

namespace trawl_plugin {
namespace {

struct TarFile {
    io::InputFile file;
    uint64_t offset;
};

TarFile& Tar() {
    static TarFile tar{{-1, 0}, 0};
    return tar;
}

size_t ReadFile(void* context, uint8_t* buffer, size_t capacity, int32_t* status) {
    TarFile* tar = static_cast<TarFile*>(context);
    const uint64_t left = tar->file.size - tar->offset;
    const size_t length = left < capacity ? static_cast<size_t>(left) : capacity;
    if (length > 0 && !io::ReadAt(&tar->file, tar->offset, buffer, length)) {
        *status = PLUGIN_ERR_OPEN;
        return 0;
    }
    tar->offset += length;
    return length;
}

int64_t Remaining(void* context) {
    const TarFile* tar = static_cast<const TarFile*>(context);
    return static_cast<int64_t>(tar->file.size - tar->offset);
}

bool Skip(void* context, uint64_t length, int32_t* status) {
    TarFile* tar = static_cast<TarFile*>(context);
    if (length > tar->file.size - tar->offset) {
        *status = PLUGIN_ERR_CORRUPT;
        return false;
    }
    tar->offset += length;
    return true;
}

}  // namespace

int32_t FormatOpen(const char* archivePath) {
    TarFile& tar = Tar();
    tar.offset = 0;
    if (!io::OpenInput(archivePath, &tar.file)) return PLUGIN_ERR_OPEN;
    uint8_t block[kTarBlock];
    if (tar.file.size < kTarBlock || !io::ReadAt(&tar.file, 0, block, sizeof block) ||
        !(IsTarHeader(block) || IsZeroBlock(block))) {
        io::CloseInput(&tar.file);
        return PLUGIN_ERR_NOT_ARCHIVE;
    }
    return PLUGIN_OK;
}

int32_t FormatExtract(const MaskList* masks) {
    TarFile& tar = Tar();
    tar.offset = 0;
    ByteSource source{&tar, ReadFile, Remaining, Skip};
    return ExtractTar(&source, masks);
}

void FormatClose() { io::CloseInput(&Tar().file); }

}  // namespace trawl_plugin
