// The gzip plug-in's format hooks (RFC 1952). The archive holds one member,
// the decompressed stream (all members of a multi-member file, concatenated,
// as gunzip writes them), named by the first member's stored name or, without
// one, by the archive's name less its extension. When the masks do not select
// that name, the stream is read as a tar archive (.tgz, .tar.gz) and the
// selected tar members are extracted.
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "byte_source.h"
#include "file_io.h"
#include "format_hooks.h"
#include "member_output.h"
#include "plugin_state.h"
#include "tar_stream.h"

namespace trawl_plugin {
namespace {

constexpr uint8_t kMagic0 = 0x1f, kMagic1 = 0x8b, kMethodDeflate = 8;
constexpr uint8_t kFlagExtra = 0x04, kFlagName = 0x08, kFlagsReserved = 0xE0;
constexpr size_t kFixedHeader = 10;
constexpr size_t kChunk = 1u << 16;
// Stored names longer than this are ignored in favour of the archive's name.
constexpr size_t kStoredNameCapacity = 1024;

struct GzipArchive {
    io::InputFile file;
    char memberName[kPathCapacity];
};

GzipArchive& Gzip() {
    static GzipArchive archive{{-1, 0}, {}};
    return archive;
}

bool IsSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

const char* LastComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsSeparator(*p)) last = p + 1;
    return last;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// "mail.txt.gz" gives "mail.txt", "backup.tgz" "backup.tar" (as gunzip
// names it), "data" (no extension) "data".
void NameFromArchive(const char* archivePath, char* out, size_t capacity) {
    const char* base = LastComponent(archivePath);
    const char* dot = std::strrchr(base, '.');
    size_t length = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
    const bool tgz = dot != nullptr && EqualsIgnoringCase(dot, ".tgz");
    if (length + 5 > capacity) length = capacity - 5;
    std::memcpy(out, base, length);
    std::strcpy(out + length, tgz ? ".tar" : "");
}

// Parses the first member's header (RFC 1952 2.3); the stored name, when
// there is one, is reduced to its last component, as gunzip does.
int32_t ReadHeader(const io::InputFile* file, char* storedName, size_t capacity) {
    storedName[0] = '\0';
    uint8_t fixed[kFixedHeader];
    if (file->size < kFixedHeader + 8 || !io::ReadAt(file, 0, fixed, sizeof fixed) ||
        fixed[0] != kMagic0 || fixed[1] != kMagic1)
        return PLUGIN_ERR_NOT_ARCHIVE;
    if (fixed[2] != kMethodDeflate) return PLUGIN_ERR_UNSUPPORTED_METHOD;
    const uint8_t flags = fixed[3];
    if ((flags & kFlagsReserved) != 0) return PLUGIN_ERR_CORRUPT;
    uint64_t at = kFixedHeader;
    if (flags & kFlagExtra) {
        uint8_t length[2];
        if (!io::ReadAt(file, at, length, 2)) return PLUGIN_ERR_CORRUPT;
        at += 2 + static_cast<uint64_t>(length[0] | (length[1] << 8));
        if (at > file->size) return PLUGIN_ERR_CORRUPT;
    }
    if (flags & kFlagName) {
        // The name is read from one bounded window: a name without its NUL
        // within kStoredNameCapacity bytes is ignored (zlib skips it when
        // decompressing), so no byte-by-byte scan of a hostile file happens.
        char name[kStoredNameCapacity];
        const uint64_t left = file->size - at;
        const size_t window = left < sizeof name ? static_cast<size_t>(left) : sizeof name;
        if (window == 0 || !io::ReadAt(file, at, name, window)) return PLUGIN_ERR_CORRUPT;
        const void* end = std::memchr(name, '\0', window);
        if (end == nullptr && window < sizeof name) return PLUGIN_ERR_CORRUPT;
        if (end != nullptr && static_cast<size_t>(static_cast<const char*>(end) - name) < capacity) {
            const char* last = LastComponent(name);
            if (*last != '\0' && std::strcmp(last, "..") != 0 && std::strcmp(last, ".") != 0)
                std::memcpy(storedName, last, std::strlen(last) + 1);
        }
    }
    return PLUGIN_OK;
}

// The decompressed stream of every member, as a ByteSource. After a member's
// trailer, another member follows only if the next bytes are the gzip magic;
// anything else ends the stream (gunzip ignores such trailing garbage too).
struct InflateSource {
    const io::InputFile* file;
    uint64_t offset;  // next file byte to feed
    z_stream stream;
    uint8_t* in;      // kChunk bytes
    bool ended;
};

bool Refill(InflateSource* source, int32_t* status) {
    // Keep unread input at the front, append what the file still has.
    if (source->stream.avail_in > 0 && source->stream.next_in != source->in)
        std::memmove(source->in, source->stream.next_in, source->stream.avail_in);
    source->stream.next_in = source->in;
    const uint64_t left = source->file->size - source->offset;
    size_t room = kChunk - source->stream.avail_in;
    if (room > left) room = static_cast<size_t>(left);
    if (room > 0 && !io::ReadAt(source->file, source->offset, source->in + source->stream.avail_in, room)) {
        *status = PLUGIN_ERR_OPEN;
        return false;
    }
    source->offset += room;
    source->stream.avail_in += static_cast<uInt>(room);
    return true;
}

bool AnotherMemberFollows(InflateSource* source, int32_t* status) {
    if (source->stream.avail_in < 2 && !Refill(source, status)) return false;
    return source->stream.avail_in >= 2 && source->stream.next_in[0] == kMagic0 &&
           source->stream.next_in[1] == kMagic1;
}

size_t ReadInflated(void* context, uint8_t* buffer, size_t capacity, int32_t* status) {
    InflateSource* source = static_cast<InflateSource*>(context);
    source->stream.next_out = buffer;
    source->stream.avail_out = static_cast<uInt>(capacity);
    while (!source->ended && source->stream.avail_out > 0) {
        if (source->stream.avail_in == 0) {
            if (!Refill(source, status)) break;
            if (source->stream.avail_in == 0) {
                *status = PLUGIN_ERR_CORRUPT;  // the file ends inside a member
                break;
            }
        }
        const int result = inflate(&source->stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            if (AnotherMemberFollows(source, status)) {
                inflateReset(&source->stream);
            } else {
                source->ended = true;
            }
            if (*status != PLUGIN_OK) break;
        } else if (result == Z_MEM_ERROR) {
            *status = PLUGIN_ERR_NO_MEMORY;
            break;
        } else if (result == Z_DATA_ERROR) {
            // zlib checks each member's CRC-32 and length in its trailer.
            const bool check = source->stream.msg != nullptr &&
                               std::strstr(source->stream.msg, "check") != nullptr;
            *status = check ? PLUGIN_ERR_CRC : PLUGIN_ERR_CORRUPT;
            break;
        } else if (result != Z_OK) {
            // Z_BUF_ERROR with input and room left means no progress is possible.
            *status = PLUGIN_ERR_CORRUPT;
            break;
        }
    }
    return capacity - source->stream.avail_out;
}

int64_t UnknownRemaining(void*) { return -1; }

int32_t WriteWholeStream(ByteSource* source, const char* name) {
    MemberOutput output;
    int32_t status = OpenMemberOutput(name, &output);
    if (status != PLUGIN_OK) return status;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(kChunk));
    if (buffer == nullptr) status = PLUGIN_ERR_NO_MEMORY;
    while (status == PLUGIN_OK) {
        const size_t got = source->read(source->context, buffer, kChunk, &status);
        if (status != PLUGIN_OK || got == 0) break;
        status = WriteMemberData(&output, buffer, got);
    }
    std::free(buffer);
    if (status != PLUGIN_OK) {
        DiscardMemberOutput(&output);
        return status;
    }
    return CloseMemberOutput(&output);
}

}  // namespace

int32_t FormatOpen(const char* archivePath) {
    GzipArchive& archive = Gzip();
    if (!io::OpenInput(archivePath, &archive.file)) return PLUGIN_ERR_OPEN;
    const int32_t status = ReadHeader(&archive.file, archive.memberName, sizeof archive.memberName);
    if (status != PLUGIN_OK) {
        io::CloseInput(&archive.file);
        return status;
    }
    if (archive.memberName[0] == '\0')
        NameFromArchive(archivePath, archive.memberName, sizeof archive.memberName);
    return PLUGIN_OK;
}

int32_t FormatExtract(const MaskList* masks) {
    GzipArchive& archive = Gzip();
    InflateSource inflater{&archive.file, 0, {}, static_cast<uint8_t*>(std::malloc(kChunk)), false};
    if (inflater.in == nullptr) return PLUGIN_ERR_NO_MEMORY;
    if (inflateInit2(&inflater.stream, MAX_WBITS + 16) != Z_OK) {
        std::free(inflater.in);
        return PLUGIN_ERR_NO_MEMORY;
    }
    inflater.stream.next_in = inflater.in;
    ByteSource source{&inflater, ReadInflated, UnknownRemaining, nullptr};
    int32_t status = PLUGIN_OK;
    if (!MemberConsidered()) {
        status = PLUGIN_ERR_ABORTED;
    } else if (MaskSelects(masks, archive.memberName)) {
        status = WriteWholeStream(&source, archive.memberName);
    } else {
        status = ExtractTar(&source, masks);
        if (status == PLUGIN_ERR_NOT_ARCHIVE) status = PLUGIN_ERR_NO_MEMBER;
    }
    inflateEnd(&inflater.stream);
    std::free(inflater.in);
    return status;
}

void FormatClose() { io::CloseInput(&Gzip().file); }

}  // namespace trawl_plugin
