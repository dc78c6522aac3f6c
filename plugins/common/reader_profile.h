// What one plug-in reads. Every plug-in is the shared libarchive reader
// (archive_reader.cpp) with one of these profiles, defined in the plug-in's
// own folder as kReaderProfile.
#pragma once

#include <cstdint>

namespace trawl_plugin {

// Archive formats whose members are extracted.
enum ReaderFormat : uint32_t {
    kFormatZip = 1u << 0,
    kFormatTar = 1u << 1,  // ustar, GNU, pax, old tar
    kFormatCab = 1u << 2,
    kFormatLha = 1u << 3,
    kFormatRar = 1u << 4,  // RAR 1.5 to 4 and RAR 5
    kFormat7Zip = 1u << 5,
    kFormatCpio = 1u << 6,
    kFormatIso9660 = 1u << 7,
    kFormatAr = 1u << 8,
    kFormatXar = 1u << 9,
    kFormatWarc = 1u << 10,
    // Everything the library reads from the archive itself. Not mtree: its
    // entries name files on the local disk, which the library would read.
    kFormatAll = (1u << 11) - 1,
};

// Decoders an archive (or a single stream) may be wrapped in. Only
// decoders the library has built in: never one that runs an external
// program (lrzip, lzop, grzip).
enum ReaderFilter : uint32_t {
    kFilterGzip = 1u << 0,
    kFilterBzip2 = 1u << 1,
    kFilterXz = 1u << 2,     // also lzma (.lzma) and lzip (.lz)
    kFilterZstd = 1u << 3,
    kFilterLz4 = 1u << 4,
    kFilterCompress = 1u << 5,  // .Z
    kFilterUu = 1u << 6,        // uuencoded and base64 (begin-base64)
    kFilterRpm = 1u << 7,       // the cpio inside an RPM package
    kFilterAll = (1u << 8) - 1,
};

struct ReaderProfile {
    uint32_t formats;     // ReaderFormat bits
    uint32_t filters;     // ReaderFilter bits
    // The outermost decoder the file must have (a ReaderFilter bit), or 0:
    // any of `filters`, or none.
    uint32_t outerFilter;
    // A file wrapped in a decoder is itself one member, its whole decoded
    // content, named after the stored name or the archive's name.
    bool streamMember;
    // Encrypted members are decrypted with keys from the crypt-key callback.
    bool passwords;
};

extern const ReaderProfile kReaderProfile;

}  // namespace trawl_plugin
