// The format hooks of every plug-in, on libarchive: the library parses and
// decodes; this file decides what is extracted and how, so that every
// plug-in keeps the same guarantees whatever the format:
//  - names are checked (member_path.h) before anything is created, and only
//    regular files and directories are written: links, devices and FIFOs are
//    skipped, never selected, never followed;
//  - a member's data goes through member_output.h, which removes the file
//    again on any failure, and is fetched before the file is created, so a
//    wrong password or an unreadable first block creates nothing;
//  - the output is bounded before and while it is written (see kMaxExpansion);
//  - the file-name callback once per entry considered, the progress callback
//    after every 64 KiB written (and read while skipping a compressed entry);
//  - ZIP passwords through the crypt-key callback (see KeyState).
// The archive file is read through io:: with callbacks, never opened by the
// library itself, so paths mean the same as everywhere else in the plug-ins.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "format_hooks.h"
#include "gzip_source.h"
#include "member_output.h"
#include "member_path.h"
#include "plugin_state.h"
#include "rar5_header.h"
#include "reader_profile.h"

namespace trawl_plugin {
namespace {

constexpr size_t kReadChunk = 1u << 20;  // bytes handed to the library per read
constexpr size_t kProgressChunk = 64u << 10;  // the progress callback's period
// Prompts for one member after the remembered key failed; the engine shows
// a dialog for each, so the user gets three tries.
constexpr int kPasswordPrompts = 3;
// Longer member names are never selected.
constexpr size_t kMaxNameLength = 4095;

// ---- The archive file behind the library's callbacks -------------------------

struct SourceFile {
    io::InputFile file;
    uint64_t offset;
    uint8_t* buffer;   // kReadChunk bytes
    int32_t ioStatus;  // the failure of the last read (PLUGIN_ERR_OPEN, or the gzip decoder's)
    bool gunzipping;   // the library reads the file decoded by `gunzip` (see gzip_source.h)
    GunzipSource gunzip;
};

la_ssize_t ReadSource(struct archive*, void* context, const void** data) {
    SourceFile* source = static_cast<SourceFile*>(context);
    *data = source->buffer;
    if (source->gunzipping) {
        int32_t status = PLUGIN_OK;
        const size_t length = ReadGunzip(&source->gunzip, source->buffer, kReadChunk, &status);
        if (status == PLUGIN_OK) return static_cast<la_ssize_t>(length);
        source->ioStatus = status;
        return ARCHIVE_FATAL;
    }
    const uint64_t left = source->file.size - source->offset;
    const size_t length = left < kReadChunk ? static_cast<size_t>(left) : kReadChunk;
    if (length > 0 && !io::ReadAt(&source->file, source->offset, source->buffer, length)) {
        source->ioStatus = PLUGIN_ERR_OPEN;
        return ARCHIVE_FATAL;
    }
    source->offset += length;
    return static_cast<la_ssize_t>(length);
}

la_int64_t SkipSource(struct archive*, void* context, la_int64_t request) {
    SourceFile* source = static_cast<SourceFile*>(context);
    const uint64_t left = source->file.size - source->offset;
    const uint64_t skipped = request < 0 ? 0 : static_cast<uint64_t>(request) < left ? request : left;
    source->offset += skipped;
    return static_cast<la_int64_t>(skipped);
}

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

// ---- Passwords -----------------------------------------------------------------

// The keys offered for the encrypted member being extracted. The library
// asks through its passphrase callback whenever the keys it holds fail;
// every key this callback returns is then kept in that archive object and
// tried first for later members. So that each member sees exactly the
// sequence "the key that last worked, then up to three prompts", a member is
// always decrypted in an archive object that holds no key yet (the walk
// reopens the archive when needed), and every key the library tries comes
// from this callback, tried once.
struct KeyState {
    char remembered[ARC_KEY_MAX_CHARS + 1];  // the key that last worked in this archive
    bool hasRemembered;
    char offered[ARC_KEY_MAX_CHARS + 1];  // the key handed out last (the library copies it)
    char memberName[kMaxNameLength + 1];  // the member asked for, while `decrypting`
    bool decrypting;
    bool rememberedTried;                 // for this member
    int prompts;                          // for this member
    bool anyGiven;                        // a prompt gave a key, for this member
    bool exhausted;                       // the callback had nothing more to offer
    int offers;                           // keys handed to the current archive object
};

const char* OfferKey(struct archive*, void* context) {
    KeyState* keys = static_cast<KeyState*>(context);
    ClearSecret(keys->offered, sizeof keys->offered);
    if (!keys->decrypting) {
        keys->exhausted = true;
        return nullptr;
    }
    if (keys->hasRemembered && !keys->rememberedTried) {
        keys->rememberedTried = true;
        std::memcpy(keys->offered, keys->remembered, sizeof keys->offered);
    } else if (keys->prompts < kPasswordPrompts &&
               (++keys->prompts, AskPassword(keys->memberName, keys->offered, sizeof keys->offered))) {
        keys->anyGiven = true;
    } else {
        keys->exhausted = true;
        return nullptr;
    }
    ++keys->offers;
    return keys->offered;
}

void StartMemberKeys(KeyState* keys, const char* name) {
    std::memcpy(keys->memberName, name, std::strlen(name) + 1);  // at most kMaxNameLength
    keys->decrypting = true;
    keys->rememberedTried = false;
    keys->prompts = 0;
    keys->anyGiven = false;
    keys->exhausted = false;
}

// ---- The open archive ----------------------------------------------------------

struct ReaderState {
    SourceFile source;
    KeyState keys;
    bool wrapped;  // the file is wrapped in a decoder (a compressed or encoded stream)
    char storedName[kPathCapacity];  // a gzip file's FNAME (empty: none)
    char streamName[kPathCapacity];  // the member a wrapped file is, with streamMember
};

ReaderState& Reader() {
    static ReaderState state{};
    return state;
}

enum class OpenMode { kProbe, kMembers, kStream };

void EnableFormats(struct archive* a, uint32_t formats) {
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

// The status of the library's last failure. The library reports errors as
// an errno value and a message; the message tells the kind of failure.
int32_t LibraryStatus(struct archive* a) {
    const ReaderState& state = Reader();
    if (state.source.ioStatus != PLUGIN_OK) return state.source.ioStatus;
    if (archive_errno(a) == ENOMEM) return PLUGIN_ERR_NO_MEMORY;
    const char* message = archive_error_string(a);
    if (message == nullptr) return PLUGIN_ERR_CORRUPT;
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

// A fresh archive object reading the open file from its start.
struct archive* OpenLibrary(OpenMode mode, int32_t* status) {
    ReaderState& state = Reader();
    state.source.offset = 0;
    state.source.ioStatus = PLUGIN_OK;
    struct archive* a = archive_read_new();
    if (a == nullptr) {
        *status = PLUGIN_ERR_NO_MEMORY;
        return nullptr;
    }
    EnableFilters(a, kReaderProfile.filters);
    if (mode != OpenMode::kStream) EnableFormats(a, kReaderProfile.formats);
    if (mode != OpenMode::kMembers && kReaderProfile.streamMember) archive_read_support_format_raw(a);
    state.keys.offers = 0;
    if (kReaderProfile.passwords) archive_read_set_passphrase_callback(a, &state.keys, OfferKey);
    archive_read_set_callback_data(a, &state.source);
    archive_read_set_read_callback(a, ReadSource);
    if (state.source.gunzipping) {
        *status = StartGunzip(&state.source.gunzip, &state.source.file);
        if (*status != PLUGIN_OK) {
            archive_read_free(a);
            return nullptr;
        }
    } else {
        archive_read_set_skip_callback(a, SkipSource);
        archive_read_set_seek_callback(a, SeekSource);
    }
    if (archive_read_open1(a) != ARCHIVE_OK) {
        *status = LibraryStatus(a);
        if (*status == PLUGIN_ERR_CORRUPT && state.source.ioStatus == PLUGIN_OK)
            *status = PLUGIN_ERR_NOT_ARCHIVE;  // no bidder recognised the file
        archive_read_free(a);
        return nullptr;
    }
    *status = PLUGIN_OK;
    return a;
}

// ---- Names ------------------------------------------------------------------------

bool IsNameSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

const char* LastComponent(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (IsNameSeparator(*p)) last = p + 1;
    return last;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == *b;
}

// "mail.txt.gz" gives "mail.txt", "backup.tgz" "backup.tar" (as gunzip
// names it), "data" (no extension) "data".
void NameFromArchive(const char* archivePath, char* out, size_t capacity) {
    static const char* const kTarShorthands[] = {".tgz", ".taz", ".tbz", ".tbz2", ".tb2", ".txz", ".tlz", ".tzst"};
    const char* base = LastComponent(archivePath);
    const char* dot = std::strrchr(base, '.');
    size_t length = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : std::strlen(base);
    bool tar = false;
    for (const char* shorthand : kTarShorthands) tar = tar || (dot != nullptr && EqualsIgnoringCase(dot, shorthand));
    if (length + 5 > capacity) length = capacity - 5;
    std::memcpy(out, base, length);
    std::strcpy(out + length, tar ? ".tar" : "");
}

// A stored name reduced to its last component, as gunzip and uudecode do;
// false when nothing usable remains.
bool UsableStoredName(const char* stored, char* out, size_t capacity) {
    const char* last = LastComponent(stored);
    const size_t length = std::strlen(last);
    if (length == 0 || length >= capacity || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
        return false;
    std::memcpy(out, last, length + 1);
    return true;
}

// The file name on a uuencoded file's first "begin MODE NAME" (or
// "begin-base64 MODE NAME") line, within the part the library's bidder scans.
bool UuName(const io::InputFile* file, char* out, size_t capacity) {
    constexpr size_t kScan = 128u << 10;
    const size_t length = file->size < kScan ? static_cast<size_t>(file->size) : kScan;
    char* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) return false;
    bool found = false;
    if (io::ReadAt(file, 0, text, length)) {
        text[length] = '\0';
        for (size_t at = 0; at < length && !found;) {
            size_t end = at;
            while (end < length && text[end] != '\n') ++end;
            const char* line = text + at;
            const size_t prefix = std::strncmp(line, "begin-base64 ", 13) == 0 ? 13
                                  : std::strncmp(line, "begin ", 6) == 0    ? 6
                                                                            : 0;
            if (prefix > 0) {
                size_t name = at + prefix;
                while (name < end && text[name] >= '0' && text[name] <= '7') ++name;
                size_t last = end;
                while (last > name && (text[last - 1] == '\r' || text[last - 1] == ' ')) --last;
                if (name > at + prefix && name < last && text[name] == ' ') {
                    text[last] = '\0';
                    found = UsableStoredName(text + name + 1, out, capacity);
                }
            }
            at = end + 1;
        }
    }
    std::free(text);
    return found;
}

// The name of the member a wrapped file is: the name the stream stores
// (gzip's FNAME field, uuencode's begin line), else the archive's name less
// its extension.
void FindStreamName(struct archive* a, const char* archivePath) {
    ReaderState& state = Reader();
    bool named = false;
    if (state.source.gunzipping) {
        named = state.storedName[0] != '\0';
        if (named) std::memcpy(state.streamName, state.storedName, sizeof state.streamName);
    } else if (archive_filter_code(a, 0) == ARCHIVE_FILTER_UU) {
        named = UuName(&state.source.file, state.streamName, sizeof state.streamName);
    }
    if (!named) NameFromArchive(archivePath, state.streamName, sizeof state.streamName);
}

// ---- Output bounds -----------------------------------------------------------------

// Every byte written must come from the archive: an extraction writes at most
// kMaxExpansion times the archive's size (and at least kMinBudget), counted
// over all its members, and a member that declares its size must produce
// exactly that many bytes. Declared sizes are checked before the file is
// created, the bytes themselves as they come. Deflate cannot expand beyond
// 1032:1; bzip2, xz and zstd reach far higher ratios only on long runs of
// one byte, which is what a decompression bomb is made of.
constexpr uint64_t kMaxExpansion = 4096;
constexpr uint64_t kMinBudget = 1u << 20;

struct Budget {
    uint64_t left;  // bytes the extraction may still write
};

Budget ExtractionBudget() {
    const uint64_t size = Reader().source.file.size;
    const uint64_t bound = size > UINT64_MAX / kMaxExpansion ? UINT64_MAX : size * kMaxExpansion;
    return Budget{bound < kMinBudget ? kMinBudget : bound};
}

// ---- One member's data ---------------------------------------------------------------

struct Block {
    const void* data;
    size_t size;
    la_int64_t offset;
};

// The next block of the entry's data; 1 with a block, 0 at its end, -1 on
// a failure (`*status` set).
int NextBlock(struct archive* a, Block* block, int32_t* status) {
    const int r = archive_read_data_block(a, &block->data, &block->size, &block->offset);
    if (r == ARCHIVE_EOF) return 0;
    if (r == ARCHIVE_OK) return 1;
    *status = LibraryStatus(a);
    return -1;
}

// Writes zeros for a hole before a block (sparse entries).
int32_t WriteZeros(MemberOutput* output, uint64_t length) {
    static const uint8_t kZeros[kProgressChunk] = {};
    while (length > 0) {
        const size_t chunk = length < kProgressChunk ? static_cast<size_t>(length) : kProgressChunk;
        const int32_t status = WriteMemberData(output, kZeros, chunk);
        if (status != PLUGIN_OK) return status;
        length -= chunk;
    }
    return PLUGIN_OK;
}

struct MemberData {
    int64_t declared;   // the entry's size, or -1 when it declares none
    uint64_t written;
};

// Writes `block` (at its offset) within the member's and the extraction's bounds.
int32_t WriteBlock(const Block& block, MemberOutput* output, MemberData* member, Budget* budget) {
    if (block.offset < 0 || static_cast<uint64_t>(block.offset) < member->written) return PLUGIN_ERR_CORRUPT;
    const uint64_t hole = static_cast<uint64_t>(block.offset) - member->written;
    const uint64_t end = static_cast<uint64_t>(block.offset) + block.size;
    if ((member->declared >= 0 && end > static_cast<uint64_t>(member->declared)) ||
        end - member->written > budget->left)
        return PLUGIN_ERR_CORRUPT;
    int32_t status = WriteZeros(output, hole);
    // One write for the block (fewer system calls), then the progress
    // callback once for each further 64 KiB it held.
    if (status == PLUGIN_OK && block.size > 0) status = WriteMemberData(output, block.data, block.size);
    for (size_t done = kProgressChunk; status == PLUGIN_OK && done < block.size; done += kProgressChunk)
        if (!ProgressContinues()) status = PLUGIN_ERR_ABORTED;
    if (status == PLUGIN_OK) {
        budget->left -= end - member->written;
        member->written = end;
    }
    return status;
}


// Writes the current entry's data to `name`. The first block is read before
// the file is created. `*dataFailed` tells a failure of the data itself (a
// wrong key that passed the key check shows that way), as opposed to the
// output, a callback or the bounds.
int32_t WriteEntryData(struct archive* a, struct archive_entry* entry, const char* name, int64_t declared,
                       Budget* budget, bool* dataFailed) {
    *dataFailed = false;
    if (declared >= 0 && static_cast<uint64_t>(declared) > budget->left) return PLUGIN_ERR_CORRUPT;
    int32_t status = PLUGIN_OK;
    Block block{};
    int more = NextBlock(a, &block, &status);
    if (more < 0) {
        *dataFailed = true;
        return status;
    }
    MemberOutput output;
    status = OpenMemberOutput(name, &output);
    if (status != PLUGIN_OK) return status;
    MemberData member{declared, 0};
    Budget trial = *budget;
    while (more > 0 && status == PLUGIN_OK) {
        status = WriteBlock(block, &output, &member, &trial);
        if (status == PLUGIN_OK) {
            more = NextBlock(a, &block, &status);
            *dataFailed = more < 0;
        }
    }
    if (status == PLUGIN_OK && declared >= 0 && member.written < static_cast<uint64_t>(declared)) {
        // A sparse entry may end in a hole, which has no block; any other
        // entry that ends early lied about its size.
        const uint64_t hole = static_cast<uint64_t>(declared) - member.written;
        status = archive_entry_sparse_count(entry) > 0 ? WriteZeros(&output, hole) : PLUGIN_ERR_CORRUPT;
        if (status == PLUGIN_OK) trial.left -= hole;
    }
    if (status != PLUGIN_OK) {
        DiscardMemberOutput(&output);
        return status;
    }
    status = CloseMemberOutput(&output);
    if (status == PLUGIN_OK) *budget = trial;
    return status;
}

// ---- The walk over the entries ---------------------------------------------------------

struct Walk {
    const MaskList* masks;
    Budget budget;
    uint64_t index;       // the entry being handled (0-based), in archive order
    uint64_t considered;  // entries already reported to the file-name callback, over all passes
    uint64_t keysFor;     // the entry KeyState's member state belongs to (UINT64_MAX: none)
    bool keysHeld;        // the current archive object holds keys handed out for an earlier member
    bool selectedAny;
    bool discardSkipped;  // unselected data is read (a compressed stream or a solid format)
};

// Reads and drops an unselected entry's data, reporting progress, where the
// library would have to decode it anyway to get past it. A failure here is
// left to the next header, which meets it again if it matters.
int32_t DiscardEntryData(struct archive* a) {
    Block block{};
    int32_t ignored = PLUGIN_OK;
    uint64_t sinceProgress = 0;
    while (NextBlock(a, &block, &ignored) > 0) {
        sinceProgress += block.size;
        for (; sinceProgress >= kProgressChunk; sinceProgress -= kProgressChunk)
            if (!ProgressContinues()) return PLUGIN_ERR_ABORTED;
    }
    return PLUGIN_OK;
}

bool IsEncrypted(struct archive* a, struct archive_entry* entry) {
    if (archive_entry_is_data_encrypted(entry)) return true;
    // The library skips RAR 5's file encryption record without a word.
    return archive_format(a) == ARCHIVE_FORMAT_RAR_V5 && Reader().source.file.size > 0 &&
           !Reader().wrapped && Rar5FileIsEncrypted(&Reader().source.file, archive_read_header_position(a));
}

// An encrypted ZIP member: the data written with the keys KeyState offers.
// `*reopen` asks for a fresh archive object positioned at this entry: before
// the first try when the object holds keys of an earlier member, and after a
// key that passed the key check but gave bad data.
int32_t ExtractEncrypted(struct archive* a, struct archive_entry* entry, const char* name, int64_t declared,
                         Walk* walk, bool* reopen) {
    KeyState& keys = Reader().keys;
    if (walk->keysHeld) {
        *reopen = true;
        return PLUGIN_OK;
    }
    if (walk->keysFor != walk->index) {
        StartMemberKeys(&keys, name);
        walk->keysFor = walk->index;
    }
    bool dataFailed = false;
    const int32_t status = WriteEntryData(a, entry, name, declared, &walk->budget, &dataFailed);
    walk->keysHeld = keys.offers > 0;
    if (status == PLUGIN_OK) {
        if (keys.offers > 0) {
            std::memcpy(keys.remembered, keys.offered, sizeof keys.remembered);
            keys.hasRemembered = true;
        }
    } else if (keys.exhausted) {
        return keys.anyGiven ? PLUGIN_ERR_WRONG_PASSWORD : PLUGIN_ERR_NO_PASSWORD;
    } else if (dataFailed && keys.offers > 0) {
        *reopen = true;  // the last key was wrong after all: go on with the next
        return PLUGIN_OK;
    } else if (dataFailed) {
        // The library gave up before it asked for a key: an encryption it
        // does not decrypt (PKWARE's strong encryption) or unreadable AES
        // parameters.
        return PLUGIN_ERR_UNSUPPORTED_CRYPT;
    }
    keys.decrypting = false;
    walk->keysFor = UINT64_MAX;
    ClearSecret(keys.offered, sizeof keys.offered);
    return status;
}

// Whether getting past an entry's data means decoding it: in a compressed
// stream, and in the formats whose entries may share one compressed block.
bool DecodesToSkip(struct archive* a) {
    const int format = archive_format(a);
    return Reader().source.gunzipping || archive_filter_count(a) > 1 || (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP ||
           (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAR || format == ARCHIVE_FORMAT_RAR_V5;
}

int32_t HandleEntry(struct archive* a, struct archive_entry* entry, Walk* walk, bool* reopen) {
    if (walk->index >= walk->considered) {
        walk->considered = walk->index + 1;
        if (!MemberConsidered()) return PLUGIN_ERR_ABORTED;
    }
    const char* name = archive_entry_pathname(entry);
    const mode_t type = archive_entry_filetype(entry);
    // Type 0: the format stores no type (ar keeps the permission bits only).
    const bool regular = (type == AE_IFREG || type == 0) && archive_entry_hardlink(entry) == nullptr &&
                         archive_entry_symlink(entry) == nullptr;
    const bool directory = type == AE_IFDIR;
    const bool usable = name != nullptr && std::strlen(name) <= kMaxNameLength;
    if (!usable || !(regular || directory) || !MaskSelects(walk->masks, name))
        return walk->discardSkipped && regular ? DiscardEntryData(a) : PLUGIN_OK;
    walk->selectedAny = true;
    if (!IsSafeMemberName(name)) return PLUGIN_ERR_UNSAFE_NAME;
    if (directory) return CreateMemberDirectory(name);
    const int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (IsEncrypted(a, entry)) {
        const bool decryptable = kReaderProfile.passwords && archive_format(a) == ARCHIVE_FORMAT_ZIP;
        if (!decryptable) return PLUGIN_ERR_UNSUPPORTED_CRYPT;
        return ExtractEncrypted(a, entry, name, declared, walk, reopen);
    }
    bool dataFailed = false;
    return WriteEntryData(a, entry, name, declared, &walk->budget, &dataFailed);
}

// One pass over the entries from the start of a fresh archive object; the
// entries before `resumeAt` were handled by an earlier pass. `*reopen` asks
// for another pass resuming at walk->index.
int32_t WalkPass(struct archive* a, Walk* walk, uint64_t resumeAt, bool* reopen) {
    walk->keysHeld = false;
    for (walk->index = 0;; ++walk->index) {
        struct archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return PLUGIN_OK;
        if (r < ARCHIVE_WARN) return LibraryStatus(a);
        if (walk->index < resumeAt) continue;
        if (walk->index == resumeAt) walk->discardSkipped = DecodesToSkip(a);
        const int32_t status = HandleEntry(a, entry, walk, reopen);
        if (status != PLUGIN_OK || *reopen) return status;
    }
}

int32_t ExtractMembers(const MaskList* masks) {
    Walk walk{masks, ExtractionBudget(), 0, 0, UINT64_MAX, false, false, false};
    uint64_t resumeAt = 0;
    int32_t status = PLUGIN_OK;
    for (bool reopen = true; reopen;) {
        reopen = false;
        struct archive* a = OpenLibrary(OpenMode::kMembers, &status);
        if (a == nullptr) break;
        status = WalkPass(a, &walk, resumeAt, &reopen);
        resumeAt = walk.index;
        archive_read_free(a);
    }
    KeyState& keys = Reader().keys;
    keys.decrypting = false;
    ClearSecret(keys.offered, sizeof keys.offered);
    if (status == PLUGIN_OK && !walk.selectedAny && masks != nullptr && masks->count > 0)
        status = PLUGIN_ERR_NO_MEMBER;
    return status;
}

// The whole decoded stream of a wrapped file as its one member.
int32_t ExtractStream() {
    int32_t status = PLUGIN_OK;
    struct archive* a = OpenLibrary(OpenMode::kStream, &status);
    if (a == nullptr) return status;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) {
        status = r == ARCHIVE_EOF ? PLUGIN_ERR_CORRUPT : LibraryStatus(a);
    } else if (!MemberConsidered()) {
        status = PLUGIN_ERR_ABORTED;
    } else {
        Budget budget = ExtractionBudget();
        bool dataFailed = false;
        status = WriteEntryData(a, entry, Reader().streamName, -1, &budget, &dataFailed);
    }
    archive_read_free(a);
    return status;
}

// Opens the file as this plug-in's format, or refuses it (a status code).
int32_t Probe(const char* archivePath) {
    ReaderState& state = Reader();
    int32_t status = PLUGIN_OK;
    struct archive* a = OpenLibrary(OpenMode::kProbe, &status);
    if (a == nullptr) return status;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    const int format = archive_format(a);
    const uint32_t outer = state.source.gunzipping ? kFilterGzip : FilterBit(archive_filter_code(a, 0));
    state.wrapped = state.source.gunzipping || archive_filter_count(a) > 1;
    if (r < ARCHIVE_WARN) {
        status = LibraryStatus(a);
    } else if (kReaderProfile.outerFilter != 0 && outer != kReaderProfile.outerFilter) {
        status = PLUGIN_ERR_NOT_ARCHIVE;
    } else if ((format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW) {
        // A plain file read as "raw" is no archive; a decoded one is its one member.
        status = kReaderProfile.streamMember && state.wrapped ? PLUGIN_OK : PLUGIN_ERR_NOT_ARCHIVE;
    } else if ((FormatBit(format) & kReaderProfile.formats) == 0) {
        status = PLUGIN_ERR_NOT_ARCHIVE;
    }
    if (status == PLUGIN_OK && kReaderProfile.streamMember && state.wrapped) FindStreamName(a, archivePath);
    archive_read_free(a);
    return status;
}

}  // namespace

int32_t FormatOpen(const char* archivePath) {
    ReaderState& state = Reader();
    state.keys = KeyState{};
    state.wrapped = false;
    state.streamName[0] = '\0';
    state.storedName[0] = '\0';
    if (!io::OpenInput(archivePath, &state.source.file)) return PLUGIN_ERR_OPEN;
    state.source.gunzipping = (kReaderProfile.filters & kFilterGzip) != 0 && LooksLikeGzip(&state.source.file);
    int32_t status = state.source.gunzipping
                         ? ReadGzipHeader(&state.source.file, state.storedName, sizeof state.storedName)
                         : PLUGIN_OK;
    state.source.buffer = static_cast<uint8_t*>(std::malloc(kReadChunk));
    if (status == PLUGIN_OK) status = state.source.buffer == nullptr ? PLUGIN_ERR_NO_MEMORY : Probe(archivePath);
    if (status != PLUGIN_OK) FormatClose();
    return status;
}

int32_t FormatExtract(const MaskList* masks) {
    const ReaderState& state = Reader();
    if (kReaderProfile.streamMember && state.wrapped && MaskSelects(masks, state.streamName))
        return ExtractStream();
    const int32_t status = ExtractMembers(masks);
    // A stream that holds no archive has no member but itself.
    return status == PLUGIN_ERR_NOT_ARCHIVE && state.wrapped ? PLUGIN_ERR_NO_MEMBER : status;
}

void FormatClose() {
    ReaderState& state = Reader();
    io::CloseInput(&state.source.file);
    EndGunzip(&state.source.gunzip);
    state.source.gunzipping = false;
    std::free(state.source.buffer);
    state.source.buffer = nullptr;
    ClearSecret(&state.keys, sizeof state.keys);
}

}  // namespace trawl_plugin
