// The member stream on the shared reader: one Reader and one library object
// per handle (or the uu walk, uu_members.h), no state outside the handle.
// Unlike the extraction, a stream reads each archive once, front to back, in
// one library object: the keys it was given stay in that object and are
// tried first for later members (the library keeps them), and a member's
// failure ends only that member where the library can find the next header.
#include "member_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "member_ahead.h"
#include "name_locale.h"
#include "plugin_status.h"
#include "reader.h"
#include "reader_profile.h"
#include "uu_members.h"

struct TrawlStreamHandle {
    trawl_plugin::Reader reader;
    TrawlStreamCallbacks callbacks;
    struct archive* library;         // the archive object; null for the uu walk
    trawl_plugin::UuWalk* uu;        // every begin block a member, instead of the library
    struct archive_entry* entry;     // the library's current entry
    bool firstPending;               // the first entry, read when the archive was classified, is not reported yet
    bool wholeStream;                // the archive is the decoded stream of a wrapped file: one member
    bool streamReported;
    bool oneBlock;                   // the stream member is handed out whole from the decoded file
    bool inMember;                   // a member was reported and its data may be read
    int32_t fatal;                   // once nonzero, every later NextMember returns it
    int failuresInARow;              // headers that failed one after another
    uint64_t nextIndex;
    int64_t declared;                // the current member's declared size, or -1
    uint64_t delivered;              // bytes of the current member handed out
    bool sparse;                     // the current entry has holes
    const void* pendingData;         // a block held back behind a hole
    size_t pendingSize;
    uint64_t pendingOffset;
    bool pending;
    trawl_plugin::MemberAhead* ahead;  // the ring a large member is read ahead into, once one was
    bool readingAhead;               // the current member's blocks come from `ahead`
    char message[256];
    char name[4 * 4096 + 1];        // a wide name converted to UTF-8
};

namespace trawl_plugin {
namespace {

// Consecutive header failures after which the walk gives up: the library
// reports a damaged header once and then resynchronises, or fails forever.
constexpr int kMaxHeaderFailures = 8;
constexpr size_t kZeroChunk = 64u << 10;
const uint8_t kZeros[kZeroChunk] = {};

const char* StatusWords(int32_t status) {
    switch (status) {
        case PLUGIN_ERR_NO_MEMORY: return "out of memory";
        case PLUGIN_ERR_OPEN: return "the archive cannot be read";
        case PLUGIN_ERR_NOT_ARCHIVE: return "not an archive this plug-in reads";
        case PLUGIN_ERR_CORRUPT: return "the archive is damaged";
        case PLUGIN_ERR_UNSUPPORTED_METHOD: return "the compression method is not supported";
        case PLUGIN_ERR_UNSUPPORTED_CRYPT: return "the encryption is not supported";
        case PLUGIN_ERR_CRC: return "the data is damaged (checksum)";
        case PLUGIN_ERR_NO_PASSWORD: return "encrypted, and no password was given";
        case PLUGIN_ERR_WRONG_PASSWORD: return "the password is wrong";
        case PLUGIN_ERR_BAD_ARGUMENT: return "bad argument";
        default: return "failed";
    }
}

// Records `status` and its words.
int32_t Fail(TrawlStreamHandle* handle, int32_t status) {
    // The library's own words where it has any (the status tells the kind),
    // else the status's.
    const char* detail = handle->library != nullptr ? archive_error_string(handle->library) : nullptr;
    const bool keys = status == PLUGIN_ERR_NO_PASSWORD || status == PLUGIN_ERR_WRONG_PASSWORD;
    std::snprintf(handle->message, sizeof handle->message, "%s",
                  detail != nullptr && !keys ? detail : StatusWords(status));
    // (Some of the library's messages end in a line break.)
    size_t length = std::strlen(handle->message);
    while (length > 0 && (handle->message[length - 1] == '\n' || handle->message[length - 1] == '\r'))
        handle->message[--length] = '\0';
    return status;
}

bool AskCaller(void* context, const char* member, uint32_t attempt, char* key, size_t capacity) {
    auto* handle = static_cast<TrawlStreamHandle*>(context);
    if (handle->callbacks.password == nullptr || capacity < ARC_KEY_MAX_CHARS + 1) return false;
    // Room to spare and a forced NUL keep a careless callback inside the buffer.
    char buffer[ARC_KEY_MAX_CHARS + 7] = {};
    const int32_t given = handle->callbacks.password(handle->callbacks.context, member, attempt, buffer,
                                                     ARC_KEY_MAX_CHARS + 1);
    buffer[ARC_KEY_MAX_CHARS] = '\0';
    if (given == 1) std::memcpy(key, buffer, ARC_KEY_MAX_CHARS + 1);
    ClearSecret(buffer, sizeof buffer);
    return given == 1;
}

int64_t PullUu(void* context, uint8_t* buffer, size_t capacity) {
    auto* handle = static_cast<TrawlStreamHandle*>(context);
    int32_t status = PLUGIN_OK;
    // The uu walk reads the raw input through the reader's source (head first).
    const size_t got = PullRawInput(&handle->reader.source, buffer, capacity, &status);
    return status == PLUGIN_OK ? static_cast<int64_t>(got) : -1;
}

// Whether the head holds a begin line: the file is read as uuencoded blocks.
bool HeadHasBeginLine(const SourceFile& source) {
    const char* name = nullptr;
    size_t length = 0;
    return FindBeginLine(source.head, source.headSize, &name, &length);
}

int32_t StartWalk(TrawlStreamHandle* handle) {
    Reader& reader = handle->reader;
    reader.keys.supplier = KeySupplier{AskCaller, handle};
    if ((kReaderProfile.filters & kFilterUu) != 0 && !reader.source.gunzipping && HeadHasBeginLine(reader.source)) {
        handle->uu = static_cast<UuWalk*>(std::malloc(sizeof(UuWalk)));
        if (handle->uu == nullptr) return PLUGIN_ERR_NO_MEMORY;
        reader.source.offset = 0;
        StartUuWalk(handle->uu, UuInput{PullUu, handle});
        return PLUGIN_OK;
    }
    int32_t status = PLUGIN_OK;
    handle->library = OpenLibrary(&reader, OpenMode::kAll, &status);
    if (handle->library == nullptr) return status;
    int r = archive_read_next_header(handle->library, &handle->entry);
    status = ClassifyFirstEntry(&reader, handle->library, r);
    if (status != PLUGIN_OK) return status;
    // A decoded stream in which the library sees an archive without a single
    // entry (a run of zeros reads as an empty tar) is the stream itself, as
    // its decoder would write it out; a file can be read again to say so.
    if (r == ARCHIVE_EOF && reader.wrapped && kReaderProfile.streamMember && reader.source.read == nullptr) {
        archive_read_free(handle->library);
        handle->library = OpenLibrary(&reader, OpenMode::kStream, &status);
        if (handle->library == nullptr) return status;
        r = archive_read_next_header(handle->library, &handle->entry);
        if (r < ARCHIVE_WARN) return LibraryStatus(&reader, handle->library);
        if (reader.streamName[0] == '\0') FindStreamName(&reader, handle->library);
    }
    const int format = archive_format(handle->library) & ARCHIVE_FORMAT_BASE_MASK;
    handle->wholeStream = format == ARCHIVE_FORMAT_RAW;
    // The members of an archive inside a stream name the stream as their container.
    if (reader.wrapped && !handle->wholeStream && reader.streamName[0] == '\0') FindStreamName(&reader, handle->library);
    if (!reader.wrapped) reader.streamName[0] = '\0';
    handle->firstPending = r != ARCHIVE_EOF;
    if (r == ARCHIVE_EOF) handle->fatal = PLUGIN_STREAM_END;
    return PLUGIN_OK;
}

int32_t Opened(TrawlStreamHandle* handle, int32_t status, TrawlStreamHandle** out) {
    if (status == PLUGIN_OK) status = StartWalk(handle);
    if (status != PLUGIN_OK) {
        if (handle->library != nullptr) archive_read_free(handle->library);
        CloseReader(&handle->reader);
        std::free(handle->uu);
        std::free(handle);
        return status;
    }
    *out = handle;
    return PLUGIN_OK;
}

TrawlStreamHandle* NewHandle(const TrawlStreamCallbacks* callbacks) {
    auto* handle = static_cast<TrawlStreamHandle*>(std::calloc(1, sizeof(TrawlStreamHandle)));
    if (handle != nullptr && callbacks != nullptr) handle->callbacks = *callbacks;
    return handle;
}

int32_t TRAWL_PLUGIN_CALL OpenPath(const char* path, const TrawlStreamCallbacks* callbacks, TrawlStreamHandle** out) {
    const Utf8NameLocale names;
    if (out == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    TrawlStreamHandle* handle = NewHandle(callbacks);
    if (handle == nullptr) return PLUGIN_ERR_NO_MEMORY;
    return Opened(handle, OpenReaderPath(&handle->reader, path, true), out);
}

int32_t TRAWL_PLUGIN_CALL OpenDescriptor(intptr_t descriptor, const char* name, const TrawlStreamCallbacks* callbacks,
                                         TrawlStreamHandle** out) {
    const Utf8NameLocale names;
    if (out == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    *out = nullptr;
    TrawlStreamHandle* handle = NewHandle(callbacks);
    if (handle == nullptr) return PLUGIN_ERR_NO_MEMORY;
    return Opened(handle, OpenReaderDescriptor(&handle->reader, descriptor, name != nullptr ? name : ""),
                  out);
}

int32_t TRAWL_PLUGIN_CALL OpenStream(const char* name, const TrawlStreamCallbacks* callbacks, TrawlStreamHandle** out) {
    const Utf8NameLocale names;
    if (out == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    *out = nullptr;
    if (callbacks == nullptr || callbacks->read == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    TrawlStreamHandle* handle = NewHandle(callbacks);
    if (handle == nullptr) return PLUGIN_ERR_NO_MEMORY;
    return Opened(handle, OpenReaderStream(&handle->reader, name != nullptr ? name : "", callbacks->read, callbacks->context),
                  out);
}

uint32_t KindOf(struct archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr) return TRAWL_MEMBER_LINK;
    const mode_t type = archive_entry_filetype(entry);
    // Type 0: the format stores no type (ar keeps the permission bits only).
    if (type == AE_IFREG || type == 0) return TRAWL_MEMBER_FILE;
    if (type == AE_IFDIR) return TRAWL_MEMBER_DIRECTORY;
    if (type == AE_IFLNK) return TRAWL_MEMBER_LINK;
    return TRAWL_MEMBER_OTHER;
}

// Appends `code` as UTF-8; false for a value that is no character.
bool AppendUtf8(uint32_t code, char* out, size_t capacity, size_t* length) {
    char bytes[4];
    size_t count = 0;
    if (code < 0x80) {
        bytes[count++] = static_cast<char>(code);
    } else if (code < 0x800) {
        bytes[count++] = static_cast<char>(0xC0 | code >> 6);
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        if (code >= 0xD800 && code < 0xE000) return false;
        bytes[count++] = static_cast<char>(0xE0 | code >> 12);
        bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
        bytes[count++] = static_cast<char>(0xF0 | code >> 18);
        bytes[count++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        return false;
    }
    if (*length + count >= capacity) return false;
    std::memcpy(out + *length, bytes, count);
    *length += count;
    return true;
}

// A wide name (UTF-32, or UTF-16 where wchar_t has 16 bits) as UTF-8 into
// `out`; false when it holds no valid character sequence or is too long.
bool WideToUtf8(const wchar_t* wide, char* out, size_t capacity) {
    size_t length = 0;
    for (; *wide != L'\0'; ++wide) {
        uint32_t code = static_cast<uint32_t>(*wide);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code < 0xDC00) {
            const uint32_t low = static_cast<uint32_t>(wide[1]);
            if (low < 0xDC00 || low >= 0xE000) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            ++wide;
        }
        if (!AppendUtf8(code, out, capacity, &length)) return false;
    }
    out[length] = '\0';
    return true;
}

// The stored name, never through the process's locale: the library's UTF-8
// form where it has one (formats that store UTF-8, and names it could
// convert), else its wide form (7z, Joliet and UTF-16 names, which the
// library 3.6 keeps wide only) as UTF-8, else the stored bytes as they are.
const char* NameOf(TrawlStreamHandle* handle, struct archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name != nullptr) return name;
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide != nullptr && WideToUtf8(wide, handle->name, sizeof handle->name)) return handle->name;
    name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

void StartMember(TrawlStreamHandle* handle, TrawlMemberEntry* out, const char* name, int64_t declared, uint32_t kind,
                 uint32_t flags) {
    out->name = name;
    out->nameLength = std::strlen(name);
    out->container = handle->reader.streamName;
    out->index = handle->nextIndex++;
    out->size = declared;
    out->kind = kind;
    out->flags = flags | (declared >= 0 ? TRAWL_MEMBER_SIZE_KNOWN : 0);
    handle->inMember = kind == TRAWL_MEMBER_FILE;
    handle->declared = declared;
    handle->delivered = 0;
    handle->pending = false;
    handle->message[0] = '\0';
    KeyState& keys = handle->reader.keys;
    keys.decrypting = false;
    ClearSecret(keys.offered, sizeof keys.offered);
    if (flags & TRAWL_MEMBER_ENCRYPTED) StartMemberKeys(&keys, name);
}

int32_t NextUu(TrawlStreamHandle* handle, TrawlMemberEntry* out) {
    const int next = NextUuMember(handle->uu);
    if (next < 0) return handle->fatal = Fail(handle, PLUGIN_ERR_OPEN);
    if (next == 0) return handle->fatal = PLUGIN_STREAM_END;
    StartMember(handle, out, handle->uu->name, -1, TRAWL_MEMBER_FILE, 0);
    return PLUGIN_OK;
}

int32_t NextLibraryEntry(TrawlStreamHandle* handle, TrawlMemberEntry* out) {
    struct archive* a = handle->library;
    if (handle->wholeStream) {
        if (handle->streamReported) return handle->fatal = PLUGIN_STREAM_END;
        handle->streamReported = true;
        handle->firstPending = false;
        // A file decoded at once is the member, in one block, without the
        // library's reader in between.
        handle->oneBlock = handle->reader.source.gunzipping && handle->reader.source.gunzip.whole != nullptr;
        StartMember(handle, out, handle->reader.streamName, -1, TRAWL_MEMBER_FILE,
                    TRAWL_MEMBER_STREAM | (handle->oneBlock ? TRAWL_MEMBER_ONE_BLOCK : 0));
        out->container = "";
        return PLUGIN_OK;
    }
    if (!handle->firstPending) {
        handle->inMember = false;
        const int r = archive_read_next_header(a, &handle->entry);
        if (r == ARCHIVE_EOF) return handle->fatal = PLUGIN_STREAM_END;
        if (r < ARCHIVE_WARN) {
            const int32_t status = Fail(handle, LibraryStatus(&handle->reader, a));
            if (r == ARCHIVE_FATAL || ++handle->failuresInARow >= kMaxHeaderFailures) handle->fatal = status;
            return status;
        }
    }
    handle->firstPending = false;
    handle->failuresInARow = 0;
    struct archive_entry* entry = handle->entry;
    const bool encrypted = archive_entry_is_data_encrypted(entry) || IsRar5Encrypted(&handle->reader, a);
    const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    const uint32_t kind = KindOf(entry);
    handle->sparse = archive_entry_sparse_count(entry) > 0;
    StartMember(handle, out, NameOf(handle, entry), kind == TRAWL_MEMBER_FILE ? declared : -1, kind,
                encrypted ? TRAWL_MEMBER_ENCRYPTED : 0);
    return PLUGIN_OK;
}

// A data failure of the current member: the key state tells a missing or
// wrong password from damage; a fatal one ends the walk too.
int32_t DataFailure(TrawlStreamHandle* handle, int result) {
    KeyState& keys = handle->reader.keys;
    int32_t status = LibraryStatus(&handle->reader, handle->library);
    if (keys.decrypting && keys.exhausted) status = keys.anyGiven ? PLUGIN_ERR_WRONG_PASSWORD : PLUGIN_ERR_NO_PASSWORD;
    handle->inMember = false;
    Fail(handle, status);
    // The reader cannot go past a fatal failure; it was this member's, and
    // said so, so the walk just ends.
    if (result == ARCHIVE_FATAL) handle->fatal = PLUGIN_STREAM_END;
    return status;
}

int32_t Deliver(TrawlStreamHandle* handle, const void* data, size_t size, const void** outData, size_t* outSize) {
    if (handle->declared >= 0 && handle->delivered + size > static_cast<uint64_t>(handle->declared)) {
        handle->inMember = false;
        return Fail(handle, PLUGIN_ERR_CORRUPT);  // more data than the entry declares
    }
    handle->delivered += size;
    *outData = data;
    *outSize = size;
    return PLUGIN_OK;
}

// Zeros for a hole up to `until`, at most kZeroChunk at a time.
int32_t DeliverHole(TrawlStreamHandle* handle, uint64_t until, const void** outData, size_t* outSize) {
    const uint64_t hole = until - handle->delivered;
    return Deliver(handle, kZeros, hole < kZeroChunk ? static_cast<size_t>(hole) : kZeroChunk, outData, outSize);
}

int32_t ReadLibraryBlock(TrawlStreamHandle* handle, const void** data, size_t* size) {
    if (handle->pending) {
        if (handle->delivered < handle->pendingOffset) return DeliverHole(handle, handle->pendingOffset, data, size);
        handle->pending = false;
        return Deliver(handle, handle->pendingData, handle->pendingSize, data, size);
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(handle->library, &block, &length, &offset);
    if (r == ARCHIVE_EOF) {
        const uint64_t declared = handle->declared >= 0 ? static_cast<uint64_t>(handle->declared) : 0;
        if (handle->delivered < declared && handle->sparse) return DeliverHole(handle, declared, data, size);
        handle->inMember = false;
        // An entry that ends early lied about its size, or was cut off.
        if (handle->delivered < declared) return Fail(handle, PLUGIN_ERR_CORRUPT);
        return PLUGIN_OK;
    }
    if (r < ARCHIVE_OK) return DataFailure(handle, r);
    if (offset < 0 || static_cast<uint64_t>(offset) < handle->delivered) {
        handle->inMember = false;
        return Fail(handle, PLUGIN_ERR_CORRUPT);
    }
    if (static_cast<uint64_t>(offset) > handle->delivered) {
        handle->pending = true;
        handle->pendingData = block;
        handle->pendingSize = length;
        handle->pendingOffset = static_cast<uint64_t>(offset);
        return DeliverHole(handle, handle->pendingOffset, data, size);
    }
    return Deliver(handle, block, length, data, size);
}

// The member's next block from the library: never an empty one before the end.
int32_t ReadLibraryData(TrawlStreamHandle* handle, const void** data, size_t* size) {
    // A library block may be empty without being the end.
    for (;;) {
        const int32_t status = ReadLibraryBlock(handle, data, size);
        if (status != PLUGIN_OK || *size > 0 || !handle->inMember) return status;
    }
}

int32_t ReadAheadData(void* context, const void** data, size_t* size) {
    return ReadLibraryData(static_cast<TrawlStreamHandle*>(context), data, size);
}

// Whether the member about to be read is worth a thread: a large one of a
// format whose decoding is heavy (7z: liblzma, which is most of the time).
// Only where the reads call none of the caller's callbacks on that thread:
// a file the plug-in opened itself (not the caller's stream; a caller's
// descriptor too is read on the caller's thread only), and a member that is
// not encrypted (the key state then never asks the caller, see OfferKey;
// the library reads no encrypted 7z anyway).
bool WorthReadingAhead(const TrawlStreamHandle* handle) {
    return handle->reader.source.ownsFile && !handle->reader.keys.decrypting && handle->delivered == 0 &&
           !handle->pending && handle->declared >= kMemberAheadMinimum &&
           (archive_format(handle->library) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

// Starts reading the member ahead: false to read it here (no memory or no thread).
bool StartReadingAhead(TrawlStreamHandle* handle) {
    if (handle->ahead == nullptr) handle->ahead = NewMemberAhead();
    if (handle->ahead == nullptr) return false;
    handle->readingAhead = StartMemberAhead(handle->ahead, AheadReads{ReadAheadData, handle});
    return handle->readingAhead;
}

// Once it returns the end, the reading thread has ended: the handle is this thread's again.
int32_t TakeReadAhead(TrawlStreamHandle* handle, const void** data, size_t* size) {
    const int32_t status = TakeAheadBlock(handle->ahead, data, size);
    if (status != PLUGIN_OK || *size == 0) handle->readingAhead = false;
    return status;
}

// The caller goes on to the next member before the end of one read ahead.
// Where the reading met a failure that the library cannot go past, the
// library's skip of the rest would have met it too: that is then what the
// next entry's read says, as without reading ahead.
int32_t StopReadingAhead(TrawlStreamHandle* handle) {
    StopMemberAhead(handle->ahead);
    handle->readingAhead = false;
    if (handle->fatal == PLUGIN_OK) return PLUGIN_OK;
    return handle->fatal = Fail(handle, LibraryStatus(&handle->reader, handle->library));
}

int32_t TRAWL_PLUGIN_CALL NextMember(TrawlStreamHandle* handle, TrawlMemberEntry* out) {
    const Utf8NameLocale names;
    if (handle == nullptr || out == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    if (handle->readingAhead) {
        const int32_t status = StopReadingAhead(handle);
        if (status != PLUGIN_OK) return status;
    }
    if (handle->fatal != PLUGIN_OK) return handle->fatal;
    return handle->uu != nullptr ? NextUu(handle, out) : NextLibraryEntry(handle, out);
}

int32_t TRAWL_PLUGIN_CALL ReadBlock(TrawlStreamHandle* handle, const void** data, size_t* size) {
    const Utf8NameLocale names;
    if (handle == nullptr || data == nullptr || size == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    *data = nullptr;
    *size = 0;
    if (handle->readingAhead) return TakeReadAhead(handle, data, size);
    if (!handle->inMember) return PLUGIN_OK;
    if (handle->oneBlock) {
        const GunzipSource& decoded = handle->reader.source.gunzip;
        handle->inMember = handle->delivered == 0 && decoded.wholeSize > 0;
        if (!handle->inMember) return PLUGIN_OK;
        return Deliver(handle, decoded.whole, decoded.wholeSize, data, size);
    }
    if (handle->uu == nullptr) {
        if (WorthReadingAhead(handle) && StartReadingAhead(handle)) return TakeReadAhead(handle, data, size);
        return ReadLibraryData(handle, data, size);
    }
    const int64_t got = ReadUuBlock(handle->uu);
    if (got == -1) return Fail(handle, handle->uu->inputFailed ? PLUGIN_ERR_OPEN : PLUGIN_ERR_CORRUPT);
    if (got < 0) return Fail(handle, PLUGIN_ERR_CORRUPT);
    if (got == 0) handle->inMember = false;
    return Deliver(handle, handle->uu->out, static_cast<size_t>(got), data, size);
}

const char* TRAWL_PLUGIN_CALL Message(const TrawlStreamHandle* handle) {
    // While a member is read ahead the reading thread owns `message`; no
    // failure has reached the caller since the member's start cleared it.
    return handle != nullptr && !handle->readingAhead ? handle->message : "";
}

void TRAWL_PLUGIN_CALL Close(TrawlStreamHandle* handle) {
    if (handle == nullptr) return;
    EndMemberAhead(handle->ahead);  // (first: its thread may be reading the archive)
    if (handle->library != nullptr) archive_read_free(handle->library);
    CloseReader(&handle->reader);
    std::free(handle->uu);
    ClearSecret(handle, sizeof *handle);
    std::free(handle);
}

const TrawlMemberStream kTable = {
    TRAWL_MEMBER_STREAM_VERSION, sizeof(TrawlMemberStream), OpenPath, OpenDescriptor, OpenStream, NextMember,
    ReadBlock, Message, Close,
};

}  // namespace

const TrawlMemberStream* MemberStreamTable(uint32_t version) {
    return version == TRAWL_MEMBER_STREAM_VERSION ? &kTable : nullptr;
}

}  // namespace trawl_plugin
