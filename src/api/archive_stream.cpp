// Archives as streams of members (trawl_archive_*): the plug-ins' member
// streams (archive/stream_plugins.h) under the search API. Each archive
// handle holds everything of its walk (the plug-in's handle, the current
// member, the names seen, the archive's key), so archives are read on any
// number of threads at once; only the interactive prompt is one at a time.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "api/search_api.h"
#include "archive/password.h"
#include "archive/plugin.h"
#include "archive/secure_zero.h"
#include "archive/stream_plugins.h"
#include "core/stream_source.h"
#include "trawl_plugin.h"

// Walks an archive's members through a plug-in's function table and lets the current file member
// be searched, read in pieces, viewed as one block or opened as a further archive. OpenHandle
// connects the table to a path, a caller's buffer or the parent's current member, and
// trawl_archive_next makes a member current for the other calls. Blocks come forward only, so a
// second pass closes the handle and walks again to the same index. Nested archives use the root's
// options and key and pull their bytes from the parent, which must stay open and unmoved while
// they are in use.
static_assert(offsetof(trawl_archive_options, max_member_size) == 8, "options layout");
static_assert(offsetof(trawl_archive_options, max_depth) == 16, "options layout");
static_assert(offsetof(trawl_archive_options, password) == 24, "options layout");
static_assert(offsetof(trawl_member, name_length) == sizeof(void*) + (sizeof(void*) == 4 ? 4 : 0),
              "member layout");

namespace trawl {
namespace {

// Room for the longest key and its NUL; keys are copied at this full size, whatever their length.
constexpr size_t kKeyCapacity = ARC_KEY_MAX_CHARS + 1;
constexpr int32_t kStreamOk = 0;

// A slot keeps the hash and not the name, so names are told apart by their 64-bit hash alone.
struct NameCount {
    uint64_t hash;   // 0: empty slot
    uint64_t count;
};

}  // namespace
}  // namespace trawl

// Allocated zeroed by NewArchive, so a field not set yet reads as null, 0 or false; FreeArchive
// relies on that for half-built archives.
struct trawl_archive {
    const TrawlMemberStream* table;
    // Null while nothing is open, also between the two halves of a rewind, so that it is not
    // closed twice.
    TrawlStreamHandle* handle;
    // Borrowed: closing a nested archive leaves its parent open.
    trawl_archive* parent;  // a nested archive: the archive whose current member it is read from
    trawl_archive* root;    // the outermost one, which holds the key
    char* path;             // the root's UTF-8 path (or name), to read it again
    // Borrowed and not copied: the caller's bytes must stay in place until the archive is closed,
    // since a rewind reads them again.
    const uint8_t* buffer;  // a root read from the caller's bytes instead of a file
    size_t bufferSize;
    size_t bufferAt;
    trawl_archive_options options;
    uint32_t depth;
    TrawlMemberEntry entry;  // the current member
    bool haveMember;
    bool nestedOpen;     // the member's bytes went to a nested archive
    // Grows by whole blocks as they are fetched, not by the bytes handed to the caller; above 0 it
    // means that a new pass needs a rewind.
    uint64_t consumed;   // bytes of the member read since its start
    const uint8_t* readLeft;  // trawl_archive_read: the rest of the last block
    size_t readLeftSize;
    uint64_t occurrence;
    trawl::NameCount* names;  // open addressing, `nameSlots` slots
    size_t nameSlots;
    size_t nameCount;
    // The key that last worked, offered first (root only).
    char key[trawl::kKeyCapacity];
    // Separate from the key's content, so that an empty key can be stored too.
    bool hasKey;
    bool keyOffered;  // the key was offered first to the member asked about now
    // A nested archive's input: the rest of the parent member's last block.
    const uint8_t* leftover;
    size_t leftoverSize;
    // Set where ReadBlock fails and cleared when a member is started or rewound.
    int32_t dataFailure;  // the plug-in status that ended the member's data
    char failureMessage[256];
    uint64_t rewinds;
};

namespace trawl {
namespace {

// The lock is made on first use, which the language keeps to one thread.
std::mutex& PromptLock() {
    static std::mutex lock;
    return lock;
}

// Several plug-in statuses share one API code, such as a bad checksum and corrupt data; a status
// not listed becomes the general archive error.
int32_t CodeOfStatus(int32_t status) {
    switch (status) {
        case kStreamOk: return TRAWL_OK;
        case TRAWL_STREAM_ERR_NO_PASSWORD:
        case TRAWL_STREAM_ERR_WRONG_PASSWORD: return TRAWL_ERR_PASSWORD;
        case TRAWL_STREAM_ERR_CORRUPT:
        case TRAWL_STREAM_ERR_CRC: return TRAWL_ERR_DAMAGED;
        case TRAWL_STREAM_ERR_NOT_ARCHIVE: return TRAWL_ERR_NO_PLUGIN;
        case TRAWL_STREAM_ERR_NO_MEMORY: return TRAWL_ERR_NO_MEMORY;
        case TRAWL_STREAM_ERR_OPEN: return TRAWL_ERR_READ;
        default: return TRAWL_ERR_ARCHIVE;
    }
}

int32_t ReportStatus(trawl_error* error, int32_t status, const char* message) {
    // The code says that a password was missing; only a wrong one adds words.
    if (status == TRAWL_STREAM_ERR_NO_PASSWORD) message = nullptr;
    if (status == TRAWL_STREAM_ERR_WRONG_PASSWORD) message = "the password given is wrong";
    return Report(error, CodeOfStatus(status), -1, message);
}

// ---- Passwords --------------------------------------------------------------------

int32_t TRAWL_PLUGIN_CALL AnswerPassword(void* context, const char* member, uint32_t attempt, char* key,
                                         size_t capacity) {
    // The context is the archive that asks, which may be nested; key, options and path are the
    // root's.
    trawl_archive* root = static_cast<trawl_archive*>(context)->root;
    // The copies below write kKeyCapacity bytes whatever the key's length, so a smaller buffer is
    // refused before any of them.
    if (capacity < kKeyCapacity) return 0;
    // The archive's key first: one question serves every member it opens.
    if (attempt == 0) root->keyOffered = root->hasKey;
    // Returns the stored key without a question; a plug-in that cannot use it asks again with a
    // higher attempt.
    if (attempt == 0 && root->hasKey) {
        std::memcpy(key, root->key, kKeyCapacity);
        return 1;
    }
    char given[kKeyCapacity + 8] = {};
    // The caller counts its questions about the member from 1; the archive's
    // key offered first was none of them.
    const uint32_t question = attempt + (root->keyOffered ? 0u : 1u);
    // With a stored key, attempt 0 used it up and attempt 1 is question 1. Without one, attempt 0
    // is question 1 and attempt 1 is question 2, although hasKey has become true in between; that
    // is why keyOffered is kept apart from it.
    int answered = 0;
    // The caller's callback comes first, even when the flag forbids prompts; the flag only rules
    // out the built-in prompt.
    if (root->options.password != nullptr) {
        answered = root->options.password(root->options.password_context, root->path, member, question, given,
                                          kKeyCapacity) != 0;
    } else if ((root->options.flags & TRAWL_NO_PASSWORD_PROMPT) == 0) {
        answered = trawl_prompt_password(root->path, member, question, given, kKeyCapacity);
    }
    // Ends the key even when the callback filled the whole capacity without a NUL.
    given[ARC_KEY_MAX_CHARS] = '\0';
    if (answered) {
        // The answer replaces the stored key before the plug-in has tried it; the next answer
        // overwrites it in turn.
        std::memcpy(root->key, given, kKeyCapacity);
        root->hasKey = true;
        std::memcpy(key, given, kKeyCapacity);
    }
    // Runs whether or not there was an answer, since a callback may have written part of a key
    // before it gave up.
    SecureZero(given, sizeof given);
    return answered ? 1 : 0;
}

// ---- A nested archive's input ---------------------------------------------------------

int64_t TRAWL_PLUGIN_CALL ReadParentMember(void* context, void* buffer, size_t capacity) {
    // The context is the nested archive, while the bytes come from its parent's handle. Returns
    // the bytes copied, 0 at the member's end and -1 on failure.
    trawl_archive* archive = static_cast<trawl_archive*>(context);
    trawl_archive* parent = archive->parent;
    // A new block is fetched only when the last one is used up, because the parent's next
    // ReadBlock may end the old block's validity.
    if (archive->leftoverSize == 0) {
        const void* data = nullptr;
        size_t size = 0;
        const int32_t status = parent->table->ReadBlock(parent->handle, &data, &size);
        if (status != kStreamOk) {
            // Kept on the parent, because the damage is in its member: trawl_archive_open_nested
            // looks there to tell it from a failure of the nested format.
            parent->dataFailure = status;
            std::snprintf(parent->failureMessage, sizeof parent->failureMessage, "%s",
                          parent->table->Message(parent->handle));
            return -1;
        }
        if (size == 0) return 0;
        archive->leftover = static_cast<const uint8_t*>(data);
        archive->leftoverSize = size;
    }
    // A block of 100 bytes asked for with a capacity of 64 gives 64 now and the remaining 36 on
    // the next call.
    const size_t taken = capacity < archive->leftoverSize ? capacity : archive->leftoverSize;
    std::memcpy(buffer, archive->leftover, taken);
    archive->leftover += taken;
    archive->leftoverSize -= taken;
    return static_cast<int64_t>(taken);
}

int64_t TRAWL_PLUGIN_CALL ReadBuffer(void* context, void* buffer, size_t capacity) {
    trawl_archive* archive = static_cast<trawl_archive*>(context);
    // Cannot wrap: bufferAt advances by at most what is left. At the end this is 0, and so is the
    // result.
    const size_t left = archive->bufferSize - archive->bufferAt;
    const size_t taken = capacity < left ? capacity : left;
    std::memcpy(buffer, archive->buffer + archive->bufferAt, taken);
    archive->bufferAt += taken;
    return static_cast<int64_t>(taken);
}

const char* ParentMemberName(const trawl_archive* archive) {
    return archive->parent != nullptr ? archive->parent->entry.name : archive->path;
}

// Used for the first opening and again by each rewind, so it resets the input's position every
// time. The caller must have closed the old handle, as the pointer is overwritten here.
int32_t OpenHandle(trawl_archive* archive) {
    TrawlStreamCallbacks callbacks{archive, AnswerPassword, nullptr};
    archive->handle = nullptr;
    // The pointer alone marks a buffer archive, so it has to be non-null even for an empty buffer.
    if (archive->buffer != nullptr) {
        callbacks.read = ReadBuffer;
        archive->bufferAt = 0;
        return archive->table->OpenStream(archive->path, &callbacks, &archive->handle);
    }
    // A root on disk is read by the plug-in itself through its path, so the read callback stays
    // null.
    if (archive->parent == nullptr) return archive->table->OpenPath(archive->path, &callbacks, &archive->handle);
    callbacks.read = ReadParentMember;
    // What was left over pointed into a block of the parent's earlier pass and must not be read
    // after a rewind.
    archive->leftover = nullptr;
    archive->leftoverSize = 0;
    return archive->table->OpenStream(ParentMemberName(archive), &callbacks, &archive->handle);
}

// ---- Second passes --------------------------------------------------------------------------

// Reads the archive again up to its current member, whose data is then
// read from its first byte; false when that cannot be done.
bool RewindArchive(trawl_archive* archive) {
    // Saved first, since the loop below replaces the entry.
    const uint64_t index = archive->entry.index;
    // The nested handle goes before its parent's, because it reads through the parent.
    archive->table->Close(archive->handle);
    archive->handle = nullptr;
    // Works from the outside in: for an archive at depth 3, the root is brought back to its member
    // first, then the second archive to its own, and only then is this one reopened.
    if (archive->parent != nullptr && !RewindArchive(archive->parent)) return false;
    if (OpenHandle(archive) != kStreamOk) return false;
    for (;;) {
        TrawlMemberEntry entry{};
        const int32_t status = archive->table->NextMember(archive->handle, &entry);
        if (status == TRAWL_STREAM_END) return false;
        if (status != kStreamOk) continue;  // a header failure met before: passed again
        // Compared by index, as several members may have the same name.
        if (entry.index == index) {
            archive->entry = entry;
            return true;
        }
        // The index has been passed without a match, so the archive no longer gives the same
        // members and the walk gives up.
        if (entry.index > index) return false;
    }
}

// Returns 1 with a block, 0 at the member's end and -1 on failure. The block belongs to the
// plug-in and may be gone after the next call on the handle.
int NextMemberBlock(void* context, const uint8_t** data, size_t* size) {
    trawl_archive* archive = static_cast<trawl_archive*>(context);
    const void* block = nullptr;
    const int32_t status = archive->table->ReadBlock(archive->handle, &block, size);
    if (status != kStreamOk) {
        archive->dataFailure = status;
        // The message is copied, so that it can still be reported after the handle has moved on or
        // been closed.
        std::snprintf(archive->failureMessage, sizeof archive->failureMessage, "%s",
                      archive->table->Message(archive->handle));
        return -1;
    }
    *data = static_cast<const uint8_t*>(block);
    return *size > 0 ? 1 : 0;
}

int RewindMember(void* context) {
    trawl_archive* archive = static_cast<trawl_archive*>(context);
    // Everything tied to the old pass is dropped before the handle closes; readLeft would
    // otherwise point into a block of the closed handle.
    archive->dataFailure = kStreamOk;
    archive->consumed = 0;
    archive->readLeft = nullptr;
    archive->readLeftSize = 0;
    return RewindArchive(archive) ? 1 : 0;
}

// The member's next block for the search, counting what was read.
int NextSearchedBlock(void* context, const uint8_t** data, size_t* size) {
    const int got = NextMemberBlock(context, data, size);
    // trawl_archive_read and trawl_archive_view call NextMemberBlock directly and keep this count
    // themselves.
    if (got > 0) static_cast<trawl_archive*>(context)->consumed += *size;
    return got;
}

// The gate for all calls that touch a member's data. Once a nested archive is open on the member,
// it stays shut until trawl_archive_next moves on.
bool IsFileMember(const trawl_archive* archive) {
    return archive->haveMember && !archive->nestedOpen && archive->entry.kind == TRAWL_MEMBER_FILE;
}

// The failure a member's data ended with, reported.
int32_t ReportDataFailure(trawl_archive* archive, trawl_error* error) {
    return ReportStatus(error, archive->dataFailure, archive->failureMessage);
}

// ---- Names seen ----------------------------------------------------------------------

uint64_t NameHash(const TrawlMemberEntry& entry) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a over the container, a NUL and the name
    const auto mix = [&hash](const char* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ull;
    };
    // The added 1 takes in the NUL: without it, container "a" with name "bc" would hash like
    // container "ab" with name "c".
    mix(entry.container, std::strlen(entry.container) + 1);
    // Takes the length from the entry, so a name with a NUL inside is hashed to its end.
    mix(entry.name, static_cast<size_t>(entry.nameLength));
    // 0 marks an empty slot, so a name that hashes to 0 is filed under 1.
    return hash == 0 ? 1 : hash;
}

bool GrowNames(trawl_archive* archive) {
    // The size starts at 64 and doubles, so it stays a power of two, which the masking with slots
    // - 1 needs.
    const size_t slots = archive->nameSlots == 0 ? 64 : archive->nameSlots * 2;
    auto* grown = static_cast<NameCount*>(platform::AllocateZeroed(slots * sizeof(NameCount)));
    // The old table is still whole here, so running out of memory loses no counts.
    if (grown == nullptr) return false;
    for (size_t i = 0; i < archive->nameSlots; ++i) {
        const NameCount& old = archive->names[i];
        if (old.hash == 0) continue;
        // The place depends on the table's size, so each slot is filed anew: hash 70 sits at 6
        // among 64 slots and at 70 among 128.
        size_t at = static_cast<size_t>(old.hash) & (slots - 1);
        while (grown[at].hash != 0) at = (at + 1) & (slots - 1);
        grown[at] = old;
    }
    platform::Release(archive->names);
    archive->names = grown;
    archive->nameSlots = slots;
    return true;
}

// How many members of this name (in this container) came so far, this one
// included; 0 when no memory.
uint64_t CountName(trawl_archive* archive, const TrawlMemberEntry& entry) {
    // Keeps at least half of the slots empty, so that the probing below always meets an empty one
    // and ends. With 64 slots the 32nd name still fits (64 is not above 64); with 32 names held,
    // the next call grows the table to 128. The very first call makes the table.
    if ((archive->nameCount + 1) * 2 > archive->nameSlots && !GrowNames(archive)) return 0;
    const uint64_t hash = NameHash(entry);
    size_t at = static_cast<size_t>(hash) & (archive->nameSlots - 1);
    while (archive->names[at].hash != 0 && archive->names[at].hash != hash) at = (at + 1) & (archive->nameSlots - 1);
    if (archive->names[at].hash == 0) {
        archive->names[at].hash = hash;
        ++archive->nameCount;
    }
    // A new slot starts at 0, so the first member of a name gets 1, and 0 is free to mean no
    // memory.
    return ++archive->names[at].count;
}

trawl_archive* NewArchive(const trawl_archive_options* given) {
    auto* archive = static_cast<trawl_archive*>(platform::AllocateZeroed(sizeof(trawl_archive)));
    if (archive == nullptr) return nullptr;
    // Right for an outermost archive; trawl_archive_open_nested replaces root and depth
    // afterwards.
    archive->root = archive;
    archive->depth = 1;
    if (given != nullptr) {
        // Copies no more than both sides have: options of 24 bytes end before the password
        // callback, which then stays null.
        const size_t known = given->size < sizeof archive->options ? given->size : sizeof archive->options;
        std::memcpy(&archive->options, given, known);
    }
    // Now the full size, so that a nested archive made from these options copies all of them.
    archive->options.size = sizeof archive->options;
    // 0 asks for the default, also where the caller gave no options at all.
    if (archive->options.max_member_size == 0) archive->options.max_member_size = TRAWL_DEFAULT_MAX_MEMBER_SIZE;
    if (archive->options.max_depth == 0) archive->options.max_depth = TRAWL_DEFAULT_MAX_DEPTH;
    return archive;
}

// Also takes an archive that was never fully opened, and a nested one, which has no path of its
// own.
void FreeArchive(trawl_archive* archive) {
    if (archive->handle != nullptr) archive->table->Close(archive->handle);
    platform::Release(archive->names);
    platform::Release(archive->path);
    // Before the release, while the memory is still the archive's, so that no key is left in freed
    // memory.
    SecureZero(archive->key, sizeof archive->key);
    platform::Release(archive);
}

// A new outermost archive that names itself `name` (its path, or the name a
// buffer is known by); null when there is no memory.
trawl_archive* NewNamedArchive(const trawl_archive_options* options, const char* name) {
    trawl_archive* archive = NewArchive(options);
    if (archive == nullptr) return nullptr;
    const size_t length = std::strlen(name);
    // A copy, because rewinds and password questions need the name long after the caller's string
    // may be gone.
    archive->path = static_cast<char*>(platform::AllocateZeroed(length + 1));
    if (archive->path == nullptr) {
        FreeArchive(archive);
        return nullptr;
    }
    std::memcpy(archive->path, name, length + 1);
    return archive;
}

}  // namespace
}  // namespace trawl

using namespace trawl;

extern "C" TRAWL_API int32_t trawl_archive_open(const char* path, const trawl_archive_options* options,
                                                trawl_archive** out, trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (out == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    *out = nullptr;
    // The options must reach at least up to the password field (24 bytes); the callback and its
    // context may be left out.
    if (path == nullptr || (options != nullptr && options->size < offsetof(trawl_archive_options, password)))
        return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_archive* archive = NewNamedArchive(options, path);
    if (archive == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    // The plug-in the extension names, then the one that reads every format.
    const ArchiveKind named = ArchiveKindFromName(path);
    // -1 fills the second place when the name already led to the every-format plug-in, so that it
    // is not listed twice.
    const ArchiveKind kinds[2] = {named, named == kEveryFormatKind ? -1 : kEveryFormatKind};
    // Stands as the result when neither kind has a plug-in.
    int32_t status = TRAWL_STREAM_ERR_NOT_ARCHIVE;
    for (ArchiveKind kind : kinds) {
        archive->table = StreamPluginOf(kind);
        if (archive->table == nullptr) continue;
        status = OpenHandle(archive);
        // Only "not an archive of this kind" passes on to the second plug-in; a wrong password or
        // damage is final, as the format was recognised.
        if (status != TRAWL_STREAM_ERR_NOT_ARCHIVE) break;
    }
    if (status != kStreamOk) {
        FreeArchive(archive);
        // Names the caller's path, since the archive's own copy has just been freed.
        if (status == TRAWL_STREAM_ERR_OPEN) return Report(error, TRAWL_ERR_OPEN, -1, path);
        if (status == TRAWL_STREAM_ERR_NOT_ARCHIVE) return Report(error, TRAWL_ERR_NO_PLUGIN, -1);
        return ReportStatus(error, status, nullptr);
    }
    *out = archive;
    return TRAWL_OK;
}

// The name serves only as a label for plug-in and password questions; the format is left to the
// every-format plug-in, whatever extension the name has.
extern "C" TRAWL_API int32_t trawl_archive_open_buffer(const void* data, size_t size, const char* name,
                                                       const trawl_archive_options* options, trawl_archive** out,
                                                       trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (out == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    *out = nullptr;
    if ((data == nullptr && size > 0) || name == nullptr ||
        (options != nullptr && options->size < offsetof(trawl_archive_options, password)))
        return Report(error, TRAWL_ERR_INVALID, -1);
    trawl_archive* archive = NewNamedArchive(options, name);
    if (archive == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    // Null data with size 0 is accepted but needs a non-null pointer here: with null, OpenHandle
    // would take the name for a path on disk.
    archive->buffer = data != nullptr ? static_cast<const uint8_t*>(data) : reinterpret_cast<const uint8_t*>("");
    archive->bufferSize = size;
    archive->table = StreamPluginOf(kEveryFormatKind);
    const int32_t status = archive->table != nullptr ? OpenHandle(archive) : TRAWL_STREAM_ERR_NOT_ARCHIVE;
    if (status != kStreamOk) {
        FreeArchive(archive);
        if (status == TRAWL_STREAM_ERR_NOT_ARCHIVE) return Report(error, TRAWL_ERR_NO_PLUGIN, -1);
        return ReportStatus(error, status, nullptr);
    }
    *out = archive;
    return TRAWL_OK;
}

extern "C" TRAWL_API int32_t trawl_archive_open_nested(trawl_archive* outer, trawl_archive** out,
                                                       trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (out == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    *out = nullptr;
    if (outer == nullptr || !IsFileMember(outer)) return Report(error, TRAWL_ERR_INVALID, -1, "no member to open");
    // A member partly read or searched is started over, so that the nested archive gets it from
    // its first byte.
    if (outer->consumed > 0 && !RewindMember(outer)) return Report(error, TRAWL_ERR_READ, -1, "the member could not be read again");
    // The outermost archive has depth 1, so a max_depth of 1 allows no nesting and 2 allows one
    // level.
    if (outer->depth + 1 > outer->root->options.max_depth) return Report(error, TRAWL_ERR_TOO_DEEP, -1);
    trawl_archive* archive = NewArchive(&outer->root->options);
    if (archive == nullptr) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    archive->parent = outer;
    archive->root = outer->root;
    archive->depth = outer->depth + 1;
    archive->table = StreamPluginOf(kEveryFormatKind);
    outer->nestedOpen = true;  // its bytes go to the nested archive
    // Cleared so that a failure found after the opening can only come from ReadParentMember.
    outer->dataFailure = kStreamOk;
    const int32_t status = archive->table != nullptr ? OpenHandle(archive) : TRAWL_STREAM_ERR_NOT_ARCHIVE;
    if (status != kStreamOk) {
        // Closed before the outer archive is rewound, because its handle reads through the outer
        // one.
        FreeArchive(archive);
        // The member stays the outer archive's, read from its start again.
        outer->nestedOpen = false;
        // Damage in the outer member outranks the nested plug-in's status, which would only say
        // that its input ended badly.
        if (outer->dataFailure != kStreamOk)
            return ReportStatus(error, outer->dataFailure, outer->failureMessage);
        // Done without a look at consumed: the attempt may have taken bytes through
        // ReadParentMember, which does not count them.
        if (!RewindMember(outer)) return Report(error, TRAWL_ERR_READ, -1, "the member could not be read again");
        return status == TRAWL_STREAM_ERR_NOT_ARCHIVE ? Report(error, TRAWL_ERR_NO_PLUGIN, -1)
                                                              : ReportStatus(error, status, nullptr);
    }
    *out = archive;
    return TRAWL_OK;
}

extern "C" TRAWL_API int32_t trawl_archive_next(trawl_archive* archive, trawl_member* member, trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (archive == nullptr || member == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    *member = trawl_member{};
    // The old member's state goes before the plug-in moves, so after an end or a failure there is
    // no current member and the data calls refuse.
    archive->haveMember = false;
    archive->nestedOpen = false;
    archive->consumed = 0;
    archive->readLeft = nullptr;
    archive->readLeftSize = 0;
    archive->dataFailure = kStreamOk;
    TrawlMemberEntry entry{};
    const int32_t status = archive->table->NextMember(archive->handle, &entry);
    if (status == TRAWL_STREAM_END) return Report(error, TRAWL_END, -1);
    // A member whose header failed does not have to end the walk: the caller may ask for the next
    // one, and RewindArchive steps over such failures too.
    if (status != kStreamOk) return ReportStatus(error, status, archive->table->Message(archive->handle));
    const uint64_t occurrence = CountName(archive, entry);
    if (occurrence == 0) return Report(error, TRAWL_ERR_NO_MEMORY, -1);
    archive->entry = entry;
    archive->haveMember = true;
    *member = trawl_member{entry.name, entry.nameLength, entry.container, entry.index, occurrence,
                           entry.size,  entry.kind,       entry.flags,     archive->depth};
    return TRAWL_OK;
}

extern "C" TRAWL_API int32_t trawl_archive_search(trawl_scanner* scanner, const trawl_expression* expression,
                                                  trawl_archive* archive, uint32_t mode, trawl_hit_callback callback,
                                                  void* context, trawl_result* result, trawl_error* error) {
    if (const int32_t code = BeginSearch(scanner, expression, mode, result, error)) return code;
    if (archive == nullptr || !IsFileMember(archive)) return Report(error, TRAWL_ERR_INVALID, -1, "no member to search");
    // Lets the same member be searched with one expression after another; each search begins at
    // its first byte.
    if (archive->consumed > 0 && !RewindMember(archive))
        return Report(error, TRAWL_ERR_READ, -1, "the member could not be read again");
    archive->dataFailure = kStreamOk;
    archive->rewinds = 0;
    // -1 stands for a size the archive does not state; the search then gets 0 as its size hint.
    const int64_t declared = (archive->entry.flags & TRAWL_MEMBER_SIZE_KNOWN) ? archive->entry.size : -1;
    StreamText text;
    StartStreamText(&text, BlockStream{NextSearchedBlock, RewindMember, archive}, declared,
                    archive->root->options.max_member_size);
    int32_t code = SearchTextSource(*scanner, *expression, text.source, mode, callback, context, result, error,
                                    declared >= 0 ? static_cast<uint64_t>(declared) : 0);
    // The rest of the member is decoded too, so that damage after the last
    // byte the search needed is found as an extraction would find it.
    if (code == TRAWL_OK || code == TRAWL_ERR_STOPPED) DrainStreamText(&text);
    archive->rewinds = text.rewinds;
    // How the stream ended overrides the search's own code, since a search over cut-off data can
    // look like a success.
    if (text.end == StreamEnd::TooLarge) {
        code = Report(error, TRAWL_ERR_TOO_LARGE, -1);
    } else if (text.end == StreamEnd::Failed) {
        code = ReportDataFailure(archive, error);
    } else if (text.end == StreamEnd::NoRewind) {
        code = Report(error, TRAWL_ERR_READ, -1, "the member could not be read a second time");
    } else if (text.end == StreamEnd::NoMemory) {
        code = Report(error, TRAWL_ERR_NO_MEMORY, -1);
    } else if (code == TRAWL_OK || code == TRAWL_ERR_STOPPED) {
        // Set only when both the search and the stream ended well, and it includes the bytes that
        // were drained after the search.
        result->bytes_searched = text.delivered;
    }
    // Reached on every path once the stream text has been started, failures included.
    EndStreamText(&text);
    return code;
}

extern "C" TRAWL_API int32_t trawl_archive_read(trawl_archive* archive, void* buffer, size_t capacity, size_t* got,
                                                trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (got != nullptr) *got = 0;
    // A capacity of 0 is allowed, with or without a buffer, and succeeds with 0 bytes.
    if (archive == nullptr || got == nullptr || (buffer == nullptr && capacity > 0) || !IsFileMember(archive))
        return Report(error, TRAWL_ERR_INVALID, -1);
    size_t filled = 0;
    // Goes on over block borders until the buffer is full, so fewer bytes than asked for mean the
    // member's end.
    while (filled < capacity) {
        if (archive->readLeftSize == 0) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            const int next = NextMemberBlock(archive, &data, &size);
            // *got stays 0 on a failure, even if earlier blocks of this call are already in the
            // buffer.
            if (next < 0) return ReportDataFailure(archive, error);
            if (next == 0) break;
            // Checked for the whole block before any of it is handed out: with a limit of 100 and
            // 80 bytes consumed, a block of 30 is refused.
            if (archive->consumed + size > archive->root->options.max_member_size)
                return Report(error, TRAWL_ERR_TOO_LARGE, -1);
            archive->consumed += size;
            archive->readLeft = data;
            archive->readLeftSize = size;
        }
        // What does not fit stays in readLeft for the next call: a block of 100 read with a
        // capacity of 60 leaves 40.
        const size_t room = capacity - filled;
        const size_t taken = room < archive->readLeftSize ? room : archive->readLeftSize;
        std::memcpy(static_cast<uint8_t*>(buffer) + filled, archive->readLeft, taken);
        archive->readLeft += taken;
        archive->readLeftSize -= taken;
        filled += taken;
    }
    *got = filled;
    return TRAWL_OK;
}

// Hands out the plug-in's own block without a copy, so it is valid only until the archive is read,
// moved or closed. The member must be untouched so far, because the block has to be its whole
// content.
extern "C" TRAWL_API int32_t trawl_archive_view(trawl_archive* archive, const void** data, size_t* size,
                                                trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (data == nullptr || size == nullptr) return Report(error, TRAWL_ERR_INVALID, -1);
    *data = nullptr;
    *size = 0;
    if (archive == nullptr || !IsFileMember(archive) || (archive->entry.flags & TRAWL_MEMBER_ONE_BLOCK) == 0 ||
        archive->consumed > 0 || archive->readLeftSize > 0 || archive->dataFailure != kStreamOk)
        return Report(error, TRAWL_ERR_INVALID, -1, "no member held in one block");
    const uint8_t* block = nullptr;
    size_t length = 0;
    const int got = NextMemberBlock(archive, &block, &length);
    if (got < 0) return ReportDataFailure(archive, error);
    if (length > archive->root->options.max_member_size) return Report(error, TRAWL_ERR_TOO_LARGE, -1);
    // Marks the member as read, so a later search rewinds first and a second view is refused until
    // trawl_archive_rewind.
    archive->consumed = length;
    // The end, which the plug-in's flag promises: a second block would mean
    // that the first one is no longer valid.
    const uint8_t* more = nullptr;
    size_t moreLength = 0;
    // An empty member has already given its end, so it is not asked again.
    const int next = got > 0 ? NextMemberBlock(archive, &more, &moreLength) : 0;
    if (next < 0) return ReportDataFailure(archive, error);
    if (next > 0) return Report(error, TRAWL_ERR_ARCHIVE, -1, "the plug-in gave a member flagged as one block in more");
    *data = length > 0 ? block : reinterpret_cast<const uint8_t*>("");
    *size = length;
    return TRAWL_OK;
}

extern "C" TRAWL_API int32_t trawl_archive_rewind(trawl_archive* archive, trawl_error* error) {
    if (error != nullptr) Report(error, TRAWL_OK, -1);
    if (archive == nullptr || !IsFileMember(archive)) return Report(error, TRAWL_ERR_INVALID, -1);
    // Nothing read yet: the member is at its first byte already.
    if (archive->consumed == 0 && archive->readLeftSize == 0 && archive->dataFailure == kStreamOk) return TRAWL_OK;
    // Reopens this archive and its parents and walks to the member again, so the cost grows with
    // the member's place in the archive.
    if (!RewindMember(archive)) return Report(error, TRAWL_ERR_READ, -1, "the member could not be read again");
    return TRAWL_OK;
}

// The unnamed parameter is the question's number, taken to match the password callback's arguments
// and not used.
extern "C" TRAWL_API int trawl_prompt_password(const char* archive, const char* member, uint32_t, char* password,
                                               size_t capacity) {
    if (password == nullptr || capacity == 0) return 0;
    std::lock_guard<std::mutex> one(PromptLock());
    // One place is held back from the prompt for the closing NUL.
    const int answered = PromptFilePassword(archive != nullptr ? archive : "", member != nullptr ? member : "",
                                            password, capacity - 1);
    // A signal that ended the prompt was held while it ran; it takes its
    // course now that nothing is left half done.
    if (PromptInterrupted()) DeliverHeldSignal();
    return answered;
}

// Tells of the last search only, as each search sets the count anew; null gives 0.
extern "C" TRAWL_API uint64_t trawl_archive_rewinds(const trawl_archive* archive) {
    return archive != nullptr ? archive->rewinds : 0;
}

// Null is allowed. Nested archives have to be closed before the one they are read from, and the
// outer member stays unavailable until trawl_archive_next.
extern "C" TRAWL_API void trawl_archive_close(trawl_archive* archive) {
    if (archive != nullptr) FreeArchive(archive);
}
