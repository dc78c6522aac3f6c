// One open archive on libarchive: the file (or the caller's stream) behind
// the library's read callbacks, the keys offered for encrypted members, and
// what the first look at the file found. Every call works on the Reader it
// is given and nothing here is process-wide, so any number of archives may
// be read at once; the extraction entry points keep the one Reader of their
// open archive (plugin_state.h), the member stream one per handle.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "gzip_source.h"
#include "plugin_state.h"
#include "trawl_plugin.h"
#include "xz_source.h"

namespace trawl_plugin {

// Longer member names are never selected for extraction.
constexpr size_t kMaxNameLength = 4095;
// The first bytes of the input, read once when it is opened: what the gzip
// header, a uuencoded file's begin line and the format's first look need.
constexpr size_t kHeadSize = 128u << 10;

// Asks for the key of an encrypted member: true with a NUL-terminated key of
// at most ARC_KEY_MAX_CHARS characters in `key` (capacity ARC_KEY_MAX_CHARS + 1).
struct KeySupplier {
    bool (*ask)(void* context, const char* member, uint32_t attempt, char* key, size_t capacity);
    void* context;
};

// The bytes the library reads: a file (read at offsets, so the library may
// seek), or the caller's sequential stream (read once, from the start).
struct SourceFile {
    io::InputFile file;
    bool ownsFile;                 // the file was opened here and is closed here
    TrawlStreamReadProc read;      // the caller's stream instead of a file, else null
    void* readContext;
    uint8_t* head;                 // the input's first bytes (kHeadSize, or the whole of a smaller file)
    size_t headSize;
    bool headWhole;                // the head is the whole input
    uint64_t offset;               // the next input byte the library gets
    uint8_t* buffer;               // bufferSize bytes
    size_t bufferSize;             // 1 MiB, less for a small file (so that opening one costs little)
    int32_t ioStatus;              // the failure of the last read (PLUGIN_ERR_OPEN, or the gzip decoder's)
    int32_t deferredStatus;        // a failure met after bytes that were handed out first
    bool gunzipping;               // the library reads the input decoded by `gunzip` (see gzip_source.h)
    GunzipSource gunzip;
    bool unxzing;                  // the library reads the input decoded by `unxz` (see xz_source.h)
    XzSource unxz;
};

// The keys offered for the encrypted member being read (see KeyState in
// archive_reader.cpp for the order the extraction keeps).
struct KeyState {
    KeySupplier supplier;
    char remembered[ARC_KEY_MAX_CHARS + 1];  // the key that last worked in this archive
    bool hasRemembered;
    char offered[ARC_KEY_MAX_CHARS + 1];  // the key handed out last (the library copies it)
    char memberName[kMaxNameLength + 1];  // the member asked for, while `decrypting`
    bool decrypting;
    bool rememberedTried;                 // for this member
    int prompts;                          // for this member
    bool anyGiven;                        // a key was given, for this member
    bool exhausted;                       // the supplier had nothing more to offer
    int offers;                           // keys handed to the current archive object
};

struct Reader {
    SourceFile source;
    KeyState keys;
    bool wrapped;  // the file is wrapped in a decoder (a compressed or encoded stream)
    char storedName[kPathCapacity];  // a gzip file's FNAME (empty: none)
    char streamName[kPathCapacity];  // the member a wrapped file is, with streamMember
    char archiveName[kPathCapacity]; // the name the archive goes by (its path, or the caller's name)
};

enum class OpenMode {
    kProbe,    // formats and the raw reader: what is the file?
    kMembers,  // the formats only
    kStream,   // the raw reader only: the decoded stream
    kAll,      // formats and raw in one object (a sequential input is read once)
};

// Prepares `reader` for the file at `path` (UTF-8 when `utf8`), a caller's
// descriptor, or a caller's stream: reads the head and chooses the gzip
// decoder. A status code; on failure CloseReader has been called.
int32_t OpenReaderPath(Reader* reader, const char* path, bool utf8);
int32_t OpenReaderDescriptor(Reader* reader, intptr_t descriptor, const char* name);
int32_t OpenReaderStream(Reader* reader, const char* name, TrawlStreamReadProc read, void* context);
void CloseReader(Reader* reader);

// The input's next raw bytes (a stream's head first), as the library would
// get them: their count, 0 at the end; a failure sets `*status`.
size_t PullRawInput(SourceFile* source, uint8_t* out, size_t capacity, int32_t* status);

// A fresh archive object reading the input from its start (a stream: once).
struct archive* OpenLibrary(Reader* reader, OpenMode mode, int32_t* status);
// The status of the library's last failure.
int32_t LibraryStatus(const Reader* reader, struct archive* a);
// What the file is (the first entry's format and filters): sets `wrapped`
// and the stream member's name; PLUGIN_ERR_NOT_ARCHIVE for a file this
// plug-in does not read.
int32_t ClassifyFirstEntry(Reader* reader, struct archive* a, int headerResult);
// The name of the member a wrapped file is, into streamName: the name the
// stream stores (gzip's FNAME field, uuencode's begin line), else the
// archive's name less its extension.
void FindStreamName(Reader* reader, struct archive* a);
bool IsRar5Encrypted(const Reader* reader, struct archive* a);
// Whether getting past an entry's data means decoding it.
bool DecodesToSkip(const Reader* reader, struct archive* a);

// Offers the keys of `keys` to the library (its passphrase callback).
const char* OfferKey(struct archive*, void* context);
void StartMemberKeys(KeyState* keys, const char* name);

}  // namespace trawl_plugin
