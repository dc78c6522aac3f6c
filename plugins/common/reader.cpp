// The open archive behind the library's callbacks: see reader.h.
#include "reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rar5_header.h"
#include "reader_profile.h"
#include "uu_members.h"

namespace trawl_plugin {
namespace {

// Also the bound below which StartInput calls a file small and fits the read buffer to it instead.
constexpr size_t kReadChunk = 1u << 20;  // bytes handed to the library per read
// A small file's buffers: what it holds, at least this (its decoded bytes
// may be more), so that a tree of small archives allocates little per file.
constexpr size_t kSmallBuffer = 64u << 10;
// Prompts for one member after the remembered key failed; the engine shows
// a dialog for each, so the user gets three tries.
constexpr int kPasswordPrompts = 3;

// ---- The input ------------------------------------------------------------------

// The next raw input bytes at source->offset: a file is read where the
// library stands; a stream gives its head, then what the caller's callback
// delivers.
size_t PullInput(SourceFile* source, uint8_t* out, size_t capacity, int32_t* status) {
    // The head's bytes, of a file as of a stream, are read once.
    if (source->offset < source->headSize) {
        // The cast cannot lose anything: offset is below headSize here, and headSize is a size_t.
        // A call that starts in the head ends with it at the latest, so a caller may get fewer
        // bytes than it has room for before the input is at its end.
        const size_t left = source->headSize - static_cast<size_t>(source->offset);
        const size_t length = left < capacity ? left : capacity;
        std::memcpy(out, source->head + source->offset, length);
        source->offset += length;
        return length;
    }
    if (source->read == nullptr) {
        // Clamping to what is left makes the end of a file a plain 0 with no error. A failed
        // ReadAt is then a real failure, and offset stays where it was.
        const uint64_t left = source->file.size - source->offset;
        const size_t length = left < capacity ? static_cast<size_t>(left) : capacity;
        if (length > 0 && !io::ReadAt(&source->file, source->offset, out, length)) {
            *status = PLUGIN_ERR_OPEN;
            return 0;
        }
        source->offset += length;
        return length;
    }
    // For a stream, headWhole doubles as the end mark: once the callback has returned 0 it is set,
    // also long after the head, and the callback is not called again. The capacity must therefore
    // not be 0, or the callback's 0 would pass for the end.
    if (source->headWhole) return 0;
    const int64_t got = source->read(source->readContext, out, capacity);
    // A negative count is the callback's failure; one above the capacity cannot describe what fits
    // in `out`, so it is treated the same way and offset is not moved.
    if (got < 0 || static_cast<uint64_t>(got) > capacity) {
        *status = PLUGIN_ERR_OPEN;
        return 0;
    }
    if (got == 0) source->headWhole = true;  // (nothing more will be asked of the caller)
    source->offset += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

// The decoders' way to the compressed bytes, with the SourceFile that OpenLibrary passes as
// context. While a decoder runs, source->offset counts compressed input and moves only through
// here, possibly on the decoder's thread when xz reads ahead, so other code must leave it alone
// until StopXz or EndXz.
size_t PullForDecoder(void* context, uint8_t* out, size_t capacity, int32_t* status) {
    return PullInput(static_cast<SourceFile*>(context), out, capacity, status);
}

// Gives the library its next block, decoded first when the input is gzip or xz. A length of 0 with
// PLUGIN_OK is the end of the input. The block stays in the source's memory, so it holds only
// until the next call.
la_ssize_t ReadSource(struct archive*, void* context, const void** data) {
    SourceFile* source = static_cast<SourceFile*>(context);
    *data = source->buffer;
    // A failure held back by the previous call comes first: nothing more is read or decoded,
    // length stays 0, and the call falls through to ARCHIVE_FATAL.
    int32_t status = source->deferredStatus;
    const uint8_t* decoded = nullptr;
    const size_t length =
        status != PLUGIN_OK ? 0
        : source->gunzipping ? ReadGunzip(&source->gunzip, source->buffer, source->bufferSize, &decoded, &status)
        : source->unxzing    ? ReadXz(&source->unxz, source->buffer, source->bufferSize, &decoded, &status)
                             : PullInput(source, source->buffer, source->bufferSize, &status);
    // A decoder may hand out its own memory instead of filling source->buffer; it says so by
    // setting `decoded`.
    if (decoded != nullptr) *data = decoded;
    if (status == PLUGIN_OK) return static_cast<la_ssize_t>(length);
    // The bytes decoded before a failure (a cut or damaged stream) are the
    // library's first, so that the members before the damage are whole.
    if (length > 0) {
        // If a decoder yields 300 bytes and then an error, this call returns 300 with the error
        // kept, and the next one returns ARCHIVE_FATAL.
        source->deferredStatus = status;
        return static_cast<la_ssize_t>(length);
    }
    // The library sees only ARCHIVE_FATAL; LibraryStatus takes the precise code from here.
    source->ioStatus = status;
    return ARCHIVE_FATAL;
}

// Passes over input by moving the offset, with no read. The skip stops at the end of the file:
// with size 1000 and offset 900, a request for 500 skips 100 and returns 100. It needs file.size,
// so OpenLibrary installs it for undecoded files only.
la_int64_t SkipSource(struct archive*, void* context, la_int64_t request) {
    SourceFile* source = static_cast<SourceFile*>(context);
    const uint64_t left = source->file.size - source->offset;
    const uint64_t skipped = request < 0 ? 0 : static_cast<uint64_t>(request) < left ? request : left;
    source->offset += skipped;
    return static_cast<la_int64_t>(skipped);
}

// Works on raw file offsets, so like SkipSource it is installed only where the library reads the
// file undecoded. With SEEK_SET the offset is already the target; with size 1000, SEEK_END and -22
// give 978. Landing exactly on the end is allowed, and a refused target leaves the position
// unchanged.
la_int64_t SeekSource(struct archive*, void* context, la_int64_t offset, int whence) {
    SourceFile* source = static_cast<SourceFile*>(context);
    const int64_t size = static_cast<int64_t>(source->file.size);
    int64_t target = offset;
    if (whence == SEEK_CUR) target += static_cast<int64_t>(source->offset);
    if (whence == SEEK_END) target += size;
    if (target < 0 || target > size) return ARCHIVE_FATAL;
    source->offset = static_cast<uint64_t>(target);
    return target;
}

// A gzip file that decodes to little is decoded at once (see gzip_source.h):
// a file larger than the head is read whole into it first, when its last
// member's declared length says that it may be.
int32_t DecodeSmallGzip(SourceFile* source) {
    // A file with headWhole false is larger than the head, so taking four bytes off its size
    // cannot wrap below zero. A stream is left out because its end cannot be looked at in advance.
    if (!source->headWhole && source->read == nullptr && source->file.size <= kWholeGunzipLimit) {
        // The last four bytes of a gzip file are the length of its last member modulo 2^32. They
        // say nothing of earlier members, so this is a hint that spares reading the rest of the
        // file, not a measure of the output.
        uint8_t isize[4];
        if (!io::ReadAt(&source->file, source->file.size - sizeof isize, isize, sizeof isize)) return PLUGIN_ERR_OPEN;
        if (!MayDecodeWhole(source->file.size, isize)) return PLUGIN_OK;
        const size_t size = static_cast<size_t>(source->file.size);
        // The result goes into a separate pointer because a failed realloc leaves the old block
        // allocated: source->head then still holds the head and CloseReader still frees it.
        auto* whole = static_cast<uint8_t*>(std::realloc(source->head, size));
        if (whole == nullptr) return PLUGIN_OK;  // decoded as it is read, in less memory
        source->head = whole;
        // Only the part after the head is read, since realloc kept the first headSize bytes.
        // headSize grows after the read has succeeded, so it never counts bytes that were not
        // filled in.
        if (!io::ReadAt(&source->file, source->headSize, whole + source->headSize, size - source->headSize))
            return PLUGIN_ERR_OPEN;
        source->headSize = size;
        source->headWhole = true;
    }
    DecodeWholeGzip(&source->gunzip, FileHead{source->head, source->headSize, source->headWhole});
    return PLUGIN_OK;
}

// Reads the head and decides on the gzip decoder, for any input.
int32_t StartInput(Reader* reader, const char* name) {
    // The caller must have set either source.file or source.read. On failure the buffers may
    // already be allocated; Finish releases them through CloseReader.
    SourceFile& source = reader->source;
    const size_t nameLength = std::strlen(name);
    // A name that does not fit with its NUL is refused, not cut, since the stream member's name
    // may be derived from it later.
    if (nameLength >= sizeof reader->archiveName) return PLUGIN_ERR_BAD_ARGUMENT;
    std::memcpy(reader->archiveName, name, nameLength + 1);
    int32_t status = PLUGIN_OK;
    const bool small = source.read == nullptr && source.file.size < kReadChunk;
    // The extra byte keeps the request above zero for an empty file. A 10 KiB file gets a head of
    // 10241 bytes and a 64 KiB buffer, a 300 KiB file a head of 128 KiB and a 300 KiB buffer, and
    // a stream 128 KiB and 1 MiB.
    const size_t headCapacity =
        source.read == nullptr && source.file.size < kHeadSize ? static_cast<size_t>(source.file.size) + 1 : kHeadSize;
    source.bufferSize = small ? (source.file.size < kSmallBuffer ? kSmallBuffer : static_cast<size_t>(source.file.size))
                              : kReadChunk;
    source.head = static_cast<uint8_t*>(std::malloc(headCapacity));
    source.buffer = static_cast<uint8_t*>(std::malloc(source.bufferSize));
    if (source.head == nullptr || source.buffer == nullptr) return PLUGIN_ERR_NO_MEMORY;
    // Both must be 0 before the first pull: PullInput copies from the head while offset is below
    // headSize, and the head is only now being filled.
    source.offset = 0;
    source.headSize = 0;
    source.headSize = PullInput(&source, source.head, headCapacity, &status);
    if (status != PLUGIN_OK) return status;
    // A file's head is whole when it reaches the file's size; for a stream, only a callback that
    // returned 0 has shown that, and PullInput has noted it.
    source.headWhole = source.read == nullptr ? source.headSize == source.file.size : source.headWhole;
    // A stream's head is filled to the end or to kHeadSize: short reads
    // before that are read on.
    while (source.read != nullptr && !source.headWhole && source.headSize < headCapacity) {
        // offset and headSize are equal before each of these pulls, so PullInput goes to the
        // callback and not back to the head. A stream of exactly kHeadSize bytes leaves the loop
        // with headWhole still false, as its end has not been seen.
        uint8_t* more = source.head + source.headSize;
        const size_t got = PullInput(&source, more, headCapacity - source.headSize, &status);
        if (status != PLUGIN_OK) return status;
        source.headSize += got;
    }
    // Back to the start, so that the first reader gets the head's bytes again from memory; a
    // stream could not deliver them twice.
    source.offset = 0;
    const FileHead head{source.head, source.headSize, source.headWhole};
    // The decoder is chosen by content, never by the file's extension, and only among the filters
    // this plug-in's profile has. At most one of gunzipping and unxzing is set.
    source.gunzipping = (kReaderProfile.filters & kFilterGzip) != 0 && LooksLikeGzip(head);
    if (source.gunzipping) status = ReadGzipHeader(head, reader->storedName, sizeof reader->storedName);
    if (source.gunzipping && status == PLUGIN_OK) status = DecodeSmallGzip(&source);
    source.unxzing = (kReaderProfile.filters & kFilterXz) != 0 && !source.gunzipping &&
                     LooksLikeXz(source.head, source.headSize);
    return status;
}

// Overwrites pointers and the handle without freeing or closing anything, so a Reader still open
// must go through CloseReader first. The keys are emptied too: a key supplier has to be set after
// the open call, not before.
void ResetReader(Reader* reader) {
    reader->keys = KeyState{};
    reader->wrapped = false;
    reader->streamName[0] = '\0';
    reader->storedName[0] = '\0';
    reader->archiveName[0] = '\0';
    reader->source.file.handle = -1;
    reader->source.ownsFile = false;
    reader->source.read = nullptr;
    reader->source.headWhole = false;
    reader->source.head = nullptr;
    reader->source.buffer = nullptr;
    reader->source.unxzing = false;
}

// The common end of the three open functions: whatever StartInput had allocated, and a file opened
// by path, are released here when it fails.
int32_t Finish(Reader* reader, const char* name) {
    const int32_t status = StartInput(reader, name);
    if (status != PLUGIN_OK) CloseReader(reader);
    return status;
}

// ---- Formats and filters ------------------------------------------------------------

void EnableFormats(struct archive* a, uint32_t formats) {
    // The library tries only the formats enabled here, so a file of another format is not
    // recognised at all. RAR needs two readers, as versions 4 and 5 are separate formats to the
    // library, yet they share one profile bit.
    if (formats & kFormatZip) archive_read_support_format_zip(a);
    if (formats & kFormatTar) archive_read_support_format_tar(a);
    if (formats & kFormatCab) archive_read_support_format_cab(a);
    if (formats & kFormatLha) archive_read_support_format_lha(a);
    if (formats & kFormatRar) {
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
    }
    if (formats & kFormat7Zip) archive_read_support_format_7zip(a);
    if (formats & kFormatCpio) archive_read_support_format_cpio(a);
    if (formats & kFormatIso9660) archive_read_support_format_iso9660(a);
    if (formats & kFormatAr) archive_read_support_format_ar(a);
    if (formats & kFormatXar) archive_read_support_format_xar(a);  // absent without libxml2
    if (formats & kFormatWarc) archive_read_support_format_warc(a);
}

void EnableFilters(struct archive* a, uint32_t filters) {
    if (filters & kFilterGzip) archive_read_support_filter_gzip(a);
    if (filters & kFilterBzip2) archive_read_support_filter_bzip2(a);
    // One bit stands for the three LZMA-based wrappers; FilterBit maps their codes back to the
    // same bit, and the two must stay in step.
    if (filters & kFilterXz) {
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_lzip(a);
    }
    if (filters & kFilterZstd) archive_read_support_filter_zstd(a);
    if (filters & kFilterLz4) archive_read_support_filter_lz4(a);
    if (filters & kFilterCompress) archive_read_support_filter_compress(a);
    if (filters & kFilterUu) archive_read_support_filter_uu(a);
    if (filters & kFilterRpm) archive_read_support_filter_rpm(a);
}

// The reverse of EnableFilters. An unlisted code gives 0, which matches no profile bit.
uint32_t FilterBit(int code) {
    switch (code) {
        case ARCHIVE_FILTER_GZIP: return kFilterGzip;
        case ARCHIVE_FILTER_BZIP2: return kFilterBzip2;
        case ARCHIVE_FILTER_XZ:
        case ARCHIVE_FILTER_LZMA:
        case ARCHIVE_FILTER_LZIP: return kFilterXz;
        case ARCHIVE_FILTER_ZSTD: return kFilterZstd;
        case ARCHIVE_FILTER_LZ4: return kFilterLz4;
        case ARCHIVE_FILTER_COMPRESS: return kFilterCompress;
        case ARCHIVE_FILTER_UU: return kFilterUu;
        case ARCHIVE_FILTER_RPM: return kFilterRpm;
        default: return 0;
    }
}

uint32_t FormatBit(int format) {
    // The mask drops the variant within a format family: ARCHIVE_FORMAT_TAR_USTAR, 0x30001,
    // becomes 0x30000, which is ARCHIVE_FORMAT_TAR.
    switch (format & ARCHIVE_FORMAT_BASE_MASK) {
        case ARCHIVE_FORMAT_ZIP: return kFormatZip;
        case ARCHIVE_FORMAT_TAR: return kFormatTar;
        case ARCHIVE_FORMAT_CAB: return kFormatCab;
        case ARCHIVE_FORMAT_LHA: return kFormatLha;
        case ARCHIVE_FORMAT_RAR:
        case ARCHIVE_FORMAT_RAR_V5: return kFormatRar;
        case ARCHIVE_FORMAT_7ZIP: return kFormat7Zip;
        case ARCHIVE_FORMAT_CPIO: return kFormatCpio;
        case ARCHIVE_FORMAT_ISO9660: return kFormatIso9660;
        case ARCHIVE_FORMAT_AR: return kFormatAr;
        case ARCHIVE_FORMAT_XAR: return kFormatXar;
        case ARCHIVE_FORMAT_WARC: return kFormatWarc;
        default: return 0;  // raw, empty, mtree
    }
}

// Tries the word at each position of the text. Setting bit 0x20 makes ASCII capitals small, so
// "CRC" matches "crc"; the end of either string stops the comparison before anything past it is
// read.
bool ContainsIgnoringCase(const char* text, const char* word) {
    for (; *text != '\0'; ++text) {
        size_t i = 0;
        while (word[i] != '\0' && text[i] != '\0' &&
               (text[i] | 0x20) == (word[i] | 0x20))
            ++i;
        if (word[i] == '\0') return true;
    }
    return false;
}

// ---- Names ------------------------------------------------------------------------

bool IsNameSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Returns a pointer into `path`, not a copy: "C:\docs\a.gz" gives "a.gz", and a path ending in a
// separator gives the empty string. Both slash kinds and the colon count on every platform, since
// a stored name may come from another system.
const char* LastComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsNameSeparator(*p)) last = p + 1;
    return last;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    // The loop ends when either string does, so this is true only if both ended together: ".tbz"
    // does not match ".tbz2".
    return *a == *b;
}

// "mail.txt.gz" gives "mail.txt", "backup.tgz" "backup.tar" (as gunzip
// names it), "data" (no extension) "data".
void NameFromArchive(const char* archivePath, char* out, size_t capacity) {
    static const char* const kTarShorthands[] = {".tgz", ".taz", ".tbz", ".tbz2", ".tb2", ".txz", ".tlz", ".tzst"};
    const char* base = LastComponent(archivePath);
    const char* dot = std::strrchr(base, '.');
    // A dot that begins the name marks a hidden file, not an extension, so ".profile" is kept
    // whole. Only the last extension goes: "a.tar.gz" gives "a.tar".
    size_t length = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
    bool tar = false;
    for (const char* shorthand : kTarShorthands) tar = tar || (dot != nullptr && EqualsIgnoringCase(dot, shorthand));
    // Five bytes are kept free for ".tar" and its NUL, so an overlong name is cut and the strcpy
    // below still fits.
    if (length + 5 > capacity) length = capacity - 5;
    std::memcpy(out, base, length);
    std::strcpy(out + length, tar ? ".tar" : "");
}

// A stored name reduced to its last component, as gunzip and uudecode do;
// false when nothing usable remains.
bool UsableStoredName(const char* stored, char* out, size_t capacity) {
    // "../../notes.txt" gives "notes.txt", so a stored path cannot lead out of the target
    // directory. "docs/" leaves nothing, and "." and ".." name directories; these are refused, as
    // is a name that does not fit, and the caller falls back to the archive's name.
    const char* last = LastComponent(stored);
    const size_t length = std::strlen(last);
    if (length == 0 || length >= capacity || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return false;
    std::memcpy(out, last, length + 1);
    return true;
}

// The file name on a uuencoded file's first "begin MODE NAME" (or
// "begin-base64 MODE NAME") line in the head, which is the part the
// library's bidder scans.
bool UuName(const SourceFile& file, char* out, size_t capacity) {
    const char* name = nullptr;
    size_t length = 0;
    char stored[kPathCapacity];
    // The name found lies inside the head and is given by a length, so it is copied and terminated
    // before the string functions see it.
    if (!FindBeginLine(file.head, file.headSize, &name, &length) || length >= sizeof stored) return false;
    std::memcpy(stored, name, length);
    stored[length] = '\0';
    return UsableStoredName(stored, out, capacity);
}

}  // namespace

void FindStreamName(Reader* reader, struct archive* a) {
    const char* archivePath = reader->archiveName;
    Reader& state = *reader;
    bool named = false;
    // The flag is asked before the library, because with our own gzip decoder the library receives
    // decoded bytes and does not report that gzip layer.
    if (state.source.gunzipping) {
        named = state.storedName[0] != '\0';
        if (named) std::memcpy(state.streamName, state.storedName, sizeof state.streamName);
    } else if (archive_filter_code(a, 0) == ARCHIVE_FILTER_UU) {
        named = UuName(state.source, state.streamName, sizeof state.streamName);
    }
    if (!named) NameFromArchive(archivePath, state.streamName, sizeof state.streamName);
}

// Raw means still compressed, even when a decoder is chosen. It advances the same offset as the
// library's callbacks, so it must not be mixed with reads by an open archive object.
size_t PullRawInput(SourceFile* source, uint8_t* out, size_t capacity, int32_t* status) {
    return PullInput(source, out, capacity, status);
}

// ---- Passwords -----------------------------------------------------------------

const char* OfferKey(struct archive*, void* context) {
    // Each call gives the next key for the current member: the remembered one once, then up to
    // three from the supplier with attempts 0, 1 and 2, then null. The previous key is wiped
    // first, so no longer key leaves its tail behind a shorter one.
    KeyState* keys = static_cast<KeyState*>(context);
    ClearSecret(keys->offered, sizeof keys->offered);
    // Outside a member's decryption the library gets no key, so that merely reading headers never
    // brings up a dialog.
    if (!keys->decrypting) {
        keys->exhausted = true;
        return nullptr;
    }
    if (keys->hasRemembered && !keys->rememberedTried) {
        keys->rememberedTried = true;
        std::memcpy(keys->offered, keys->remembered, sizeof keys->offered);
    } else if (keys->prompts < kPasswordPrompts && keys->supplier.ask != nullptr &&
               keys->supplier.ask(keys->supplier.context, keys->memberName, static_cast<uint32_t>(keys->prompts++),
                                  keys->offered, sizeof keys->offered)) {
        // Ends the key even if the supplier filled the buffer to its last byte.
        keys->offered[ARC_KEY_MAX_CHARS] = '\0';
        keys->anyGiven = true;
    } else {
        keys->exhausted = true;
        return nullptr;
    }
    // Counts remembered and typed keys alike, over the life of one archive object; OpenLibrary
    // sets it back to 0.
    ++keys->offers;
    return keys->offered;
}

// To be called before an encrypted member's data is read, as OfferKey refuses until `decrypting`
// is set. The tries start afresh for each member, while the remembered key and the count of offers
// carry over. A name over kMaxNameLength is cut for the prompt.
void StartMemberKeys(KeyState* keys, const char* name) {
    size_t length = std::strlen(name);
    if (length > kMaxNameLength) length = kMaxNameLength;
    std::memcpy(keys->memberName, name, length);
    keys->memberName[length] = '\0';
    keys->decrypting = true;
    keys->rememberedTried = false;
    keys->prompts = 0;
    keys->anyGiven = false;
    keys->exhausted = false;
}

// ---- Opening -------------------------------------------------------------------------

int32_t OpenReaderPath(Reader* reader, const char* path, bool utf8) {
    ResetReader(reader);
    SourceFile& source = reader->source;
    if (!(utf8 ? io::OpenInputUtf8(path, &source.file) : io::OpenInput(path, &source.file))) return PLUGIN_ERR_OPEN;
    // Set before Finish, so that a failure there closes the file as well.
    source.ownsFile = true;
    return Finish(reader, path);
}

// ownsFile stays false, so CloseReader forgets the descriptor without closing it; that remains the
// caller's task.
int32_t OpenReaderDescriptor(Reader* reader, intptr_t descriptor, const char* name) {
    ResetReader(reader);
    if (!io::DescribeInput(descriptor, &reader->source.file)) return PLUGIN_ERR_OPEN;
    return Finish(reader, name);
}

int32_t OpenReaderStream(Reader* reader, const char* name, TrawlStreamReadProc read, void* context) {
    ResetReader(reader);
    if (read == nullptr) return PLUGIN_ERR_BAD_ARGUMENT;
    reader->source.read = read;
    reader->source.readContext = context;
    return Finish(reader, name);
}

void CloseReader(Reader* reader) {
    SourceFile& source = reader->source;
    // First, so that nothing reads the file any more.
    EndXz(&source.unxz);
    source.unxzing = false;
    // The decoder's thread has ended by now, and the head and buffer are freed only after both
    // decoders are done with them. The pointers are set to null, so a repeated call frees nothing
    // twice.
    if (source.ownsFile) io::CloseInput(&source.file);
    source.file.handle = -1;
    source.ownsFile = false;
    EndGunzip(&source.gunzip);
    source.gunzipping = false;
    std::free(source.buffer);
    source.buffer = nullptr;
    std::free(source.head);
    source.head = nullptr;
    // Wipes the whole key state, the supplier included, so that no password outlives the archive
    // in this memory.
    ClearSecret(&reader->keys, sizeof reader->keys);
}

// The library reports errors as an errno value and a message; the message
// tells the kind of failure.
int32_t LibraryStatus(const Reader* reader, struct archive* a) {
    // A failed read of our own is known exactly, while the library would report it only as a
    // general fatal error.
    if (reader->source.ioStatus != PLUGIN_OK) return reader->source.ioStatus;
    if (archive_errno(a) == ENOMEM) return PLUGIN_ERR_NO_MEMORY;
    const char* message = archive_error_string(a);
    if (message == nullptr) return PLUGIN_ERR_CORRUPT;
    // The order matters: a message such as "Encryption is not supported" matches this test and the
    // next, and must count as a matter of encryption. What no test matches is taken as damage.
    if (ContainsIgnoringCase(message, "encrypt") || ContainsIgnoringCase(message, "decrypt"))
        return PLUGIN_ERR_UNSUPPORTED_CRYPT;
    if (ContainsIgnoringCase(message, "unsupported") || ContainsIgnoringCase(message, "not supported"))
        return PLUGIN_ERR_UNSUPPORTED_METHOD;
    if (ContainsIgnoringCase(message, "crc") || ContainsIgnoringCase(message, "checksum") ||
        ContainsIgnoringCase(message, "authentication code"))
        return PLUGIN_ERR_CRC;
    if (ContainsIgnoringCase(message, "unrecognized archive format")) return PLUGIN_ERR_NOT_ARCHIVE;
    return PLUGIN_ERR_CORRUPT;
}

// Returns an object the caller must free with archive_read_free, or null with the reason in
// `*status`. The object keeps pointers to the Reader's source and keys, so the Reader must neither
// move nor be closed while the object is in use.
struct archive* OpenLibrary(Reader* reader, OpenMode mode, int32_t* status) {
    SourceFile& source = reader->source;
    // (The decoding an earlier object started may still be reading ahead.)
    StopXz(&source.unxz);
    // A file can be started over any number of times. A stream can be only while nothing past its
    // head has been read: after the head, PullInput goes on where the callback stands now.
    source.offset = 0;
    source.ioStatus = PLUGIN_OK;
    source.deferredStatus = PLUGIN_OK;
    struct archive* a = archive_read_new();
    if (a == nullptr) {
        *status = PLUGIN_ERR_NO_MEMORY;
        return nullptr;
    }
    EnableFilters(a, kReaderProfile.filters);
    if (mode != OpenMode::kStream) EnableFormats(a, kReaderProfile.formats);
    if (mode != OpenMode::kMembers && kReaderProfile.streamMember) archive_read_support_format_raw(a);
    reader->keys.offers = 0;
    if (kReaderProfile.passwords) archive_read_set_passphrase_callback(a, &reader->keys, OfferKey);
    archive_read_set_callback_data(a, &source);
    archive_read_set_read_callback(a, ReadSource);
    if (source.gunzipping) {
        *status = StartGunzip(&source.gunzip, CompressedInput{PullForDecoder, &source});
        if (*status != PLUGIN_OK) {
            archive_read_free(a);
            return nullptr;
        }
    } else if (source.unxzing) {
        // A file is read ahead on the decoder's thread; a caller's stream
        // only on the caller's.
        const bool ahead = source.read == nullptr && source.file.size >= kXzAheadMinimum;
        *status = StartXz(&source.unxz, CompressedInput{PullForDecoder, &source}, ahead);
        if (*status != PLUGIN_OK) {
            archive_read_free(a);
            return nullptr;
        }
    } else if (source.read == nullptr) {
        // Skipping and seeking are offered only for a plain file. Behind a decoder the library's
        // positions count decoded bytes and source->offset compressed ones, and a stream cannot go
        // back.
        archive_read_set_skip_callback(a, SkipSource);
        archive_read_set_seek_callback(a, SeekSource);
    }
    if (archive_read_open1(a) != ARCHIVE_OK) {
        *status = LibraryStatus(reader, a);
        if (*status == PLUGIN_ERR_CORRUPT && source.ioStatus == PLUGIN_OK)
            *status = PLUGIN_ERR_NOT_ARCHIVE;  // no bidder recognised the file
        // Freed only after LibraryStatus has run, because the error number and message belong to
        // the object.
        archive_read_free(a);
        return nullptr;
    }
    *status = PLUGIN_OK;
    return a;
}

// Call it after the first archive_read_next_header, with that call's result. IsRar5Encrypted and
// FindStreamName rely on what it leaves in the Reader.
int32_t ClassifyFirstEntry(Reader* reader, struct archive* a, int headerResult) {
    const int format = archive_format(a);
    const SourceFile& source = reader->source;
    const uint32_t outer = source.gunzipping ? kFilterGzip
                           : source.unxzing  ? kFilterXz
                                             : FilterBit(archive_filter_code(a, 0));
    // Layers we decode ourselves are unknown to the library, so they are asked for separately. The
    // library's count includes the plain input as one, hence more than 1 for a real filter.
    reader->wrapped = source.gunzipping || source.unxzing || archive_filter_count(a) > 1;
    int32_t status = PLUGIN_OK;
    // A warning still leaves a usable header, and ARCHIVE_EOF is above ARCHIVE_WARN too, so an
    // archive with no members is judged by its format below.
    if (headerResult < ARCHIVE_WARN) {
        status = LibraryStatus(reader, a);
    } else if (kReaderProfile.outerFilter != 0 && outer != kReaderProfile.outerFilter) {
        status = PLUGIN_ERR_NOT_ARCHIVE;
    } else if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
        // A plain file read as "raw" is no archive; a decoded one is its one member.
        status = kReaderProfile.streamMember && reader->wrapped ? PLUGIN_OK : PLUGIN_ERR_NOT_ARCHIVE;
    } else if ((FormatBit(format) & kReaderProfile.formats) == 0) {
        status = PLUGIN_ERR_NOT_ARCHIVE;
    }
    // Done for a wrapped archive such as a compressed tar as well, not only for raw data.
    if (status == PLUGIN_OK && kReaderProfile.streamMember && reader->wrapped) FindStreamName(reader, a);
    return status;
}

bool IsRar5Encrypted(const Reader* reader, struct archive* a) {
    // The library skips RAR 5's file encryption record without a word.
    return archive_format(a) == ARCHIVE_FORMAT_RAR_V5 && reader->source.read == nullptr &&
           reader->source.file.size > 0 && !reader->wrapped &&
           Rar5FileIsEncrypted(&reader->source.file, archive_read_header_position(a));
}

// True for anything behind a decoder, since later bytes come only by decoding the earlier ones,
// and for 7z and RAR, whose members may share one compressed stream.
bool DecodesToSkip(const Reader* reader, struct archive* a) {
    const int format = archive_format(a);
    return reader->source.gunzipping || reader->source.unxzing || archive_filter_count(a) > 1 ||
           (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP ||
           (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
}

}  // namespace trawl_plugin
