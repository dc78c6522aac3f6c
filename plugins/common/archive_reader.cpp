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

#include "format_hooks.h"
#include "member_output.h"
#include "member_path.h"
#include "plugin_state.h"
#include "reader.h"
#include "reader_profile.h"

namespace trawl_plugin {
namespace {

constexpr size_t kProgressChunk = 64u << 10;  // the progress callback's period

// The open archive of the extraction entry points: the engine drives them
// from one thread, one archive at a time (their callbacks carry no context),
// so they hold one Reader between InitArcFile and DoneArcFile.
Reader* gOpenArchive = nullptr;

Reader& Open() { return *gOpenArchive; }

// The keys the extraction offers: its crypt-key callback's, the attempt
// number unused (the engine counts its dialogs itself).
bool AskEngine(void*, const char* member, uint32_t, char* key, size_t capacity) {
    return AskPassword(member, key, capacity);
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
    const uint64_t size = Open().source.file.size;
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
    *status = LibraryStatus(&Open(), a);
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
    return archive_entry_is_data_encrypted(entry) || IsRar5Encrypted(&Open(), a);
}

// An encrypted ZIP member: the data written with the keys KeyState offers.
// `*reopen` asks for a fresh archive object positioned at this entry: before
// the first try when the object holds keys of an earlier member, and after a
// key that passed the key check but gave bad data.
int32_t ExtractEncrypted(struct archive* a, struct archive_entry* entry, const char* name, int64_t declared,
                         Walk* walk, bool* reopen) {
    KeyState& keys = Open().keys;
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
        if (r < ARCHIVE_WARN) return LibraryStatus(&Open(), a);
        if (walk->index < resumeAt) continue;
        if (walk->index == resumeAt) walk->discardSkipped = DecodesToSkip(&Open(), a);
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
        struct archive* a = OpenLibrary(&Open(), OpenMode::kMembers, &status);
        if (a == nullptr) break;
        status = WalkPass(a, &walk, resumeAt, &reopen);
        resumeAt = walk.index;
        archive_read_free(a);
    }
    KeyState& keys = Open().keys;
    keys.decrypting = false;
    ClearSecret(keys.offered, sizeof keys.offered);
    if (status == PLUGIN_OK && !walk.selectedAny && masks != nullptr && masks->count > 0)
        status = PLUGIN_ERR_NO_MEMBER;
    return status;
}

// The whole decoded stream of a wrapped file as its one member.
int32_t ExtractStream() {
    int32_t status = PLUGIN_OK;
    struct archive* a = OpenLibrary(&Open(), OpenMode::kStream, &status);
    if (a == nullptr) return status;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) {
        status = r == ARCHIVE_EOF ? PLUGIN_ERR_CORRUPT : LibraryStatus(&Open(), a);
    } else if (!MemberConsidered()) {
        status = PLUGIN_ERR_ABORTED;
    } else {
        Budget budget = ExtractionBudget();
        bool dataFailed = false;
        status = WriteEntryData(a, entry, Open().streamName, -1, &budget, &dataFailed);
    }
    archive_read_free(a);
    return status;
}

// Opens the file as this plug-in's format, or refuses it (a status code).
int32_t Probe() {
    int32_t status = PLUGIN_OK;
    struct archive* a = OpenLibrary(&Open(), OpenMode::kProbe, &status);
    if (a == nullptr) return status;
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    status = ClassifyFirstEntry(&Open(), a, r);
    archive_read_free(a);
    return status;
}

}  // namespace

int32_t FormatOpen(const char* archivePath) {
    FormatClose();
    gOpenArchive = static_cast<Reader*>(std::calloc(1, sizeof(Reader)));
    if (gOpenArchive == nullptr) return PLUGIN_ERR_NO_MEMORY;
    int32_t status = OpenReaderPath(gOpenArchive, archivePath, false);
    Open().keys.supplier = KeySupplier{AskEngine, nullptr};
    if (status == PLUGIN_OK) status = Probe();
    if (status != PLUGIN_OK) FormatClose();
    return status;
}

int32_t FormatExtract(const MaskList* masks) {
    const Reader& state = Open();
    if (kReaderProfile.streamMember && state.wrapped && MaskSelects(masks, state.streamName))
        return ExtractStream();
    const int32_t status = ExtractMembers(masks);
    // A stream that holds no archive has no member but itself.
    return status == PLUGIN_ERR_NOT_ARCHIVE && state.wrapped ? PLUGIN_ERR_NO_MEMBER : status;
}

void FormatClose() {
    if (gOpenArchive == nullptr) return;
    CloseReader(gOpenArchive);
    std::free(gOpenArchive);
    gOpenArchive = nullptr;
}

}  // namespace trawl_plugin
