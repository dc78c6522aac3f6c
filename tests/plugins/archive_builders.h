// Hand-built archives for the cases the real tools never write: hostile
// names, lying sizes, unsupported methods. Little-endian byte strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

namespace plugin_test {

inline void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Deflates `data` in one call: raw with windowBits -MAX_WBITS, as a gzip
// member (with `header`) with MAX_WBITS + 16.
inline std::string Deflate(const std::string& data, int windowBits, gz_header* header, size_t headerRoom) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (header != nullptr) deflateSetHeader(&stream, header);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + headerRoom, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Raw deflate (no zlib or gzip wrapper) of `data`.
inline std::string RawDeflate(const std::string& data) { return Deflate(data, -MAX_WBITS, nullptr, 0); }

// A gzip member of `data` with the stored name `name` (none when empty).
inline std::string Gzip(const std::string& data, const std::string& name) {
    gz_header header{};
    std::string nameCopy = name;
    if (!name.empty()) header.name = reinterpret_cast<Bytef*>(&nameCopy[0]);
    return Deflate(data, MAX_WBITS + 16, &header, name.size() + 64);
}

// Traditional PKWARE encryption, written independently of the plug-in's
// code: Encrypt(password, header + data) gives the stored bytes, and
// DecryptedHeaderByte the 12th header byte a password would decrypt.
struct PkKeys {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    static uint32_t CrcStep(uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        return c;
    }
    void Update(uint8_t plain) {
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1u;
        k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Stream() const {
        const uint32_t t = (k2 | 2u) & 0xFFFFu;
        return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
    }
    explicit PkKeys(const std::string& password) {
        for (char c : password) Update(static_cast<uint8_t>(c));
    }
};

inline std::string PkEncrypt(const std::string& password, std::string data) {
    PkKeys keys(password);
    for (char& c : data) {
        const uint8_t plain = static_cast<uint8_t>(c);
        c = static_cast<char>(plain ^ keys.Stream());
        keys.Update(plain);
    }
    return data;
}

inline uint8_t DecryptedHeaderByte(const std::string& password, const std::string& stored) {
    PkKeys keys(password);
    uint8_t plain = 0;
    for (int i = 0; i < 12; ++i) {
        plain = static_cast<uint8_t>(static_cast<uint8_t>(stored[i]) ^ keys.Stream());
        keys.Update(plain);
    }
    return plain;
}

struct ZipMember {
    std::string name;
    std::string data;               // stored as given (already compressed when method 8)
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;               // 0: CRC of data (method 0) or of `plain`
    std::string plain;              // the uncompressed text for method 8
    int64_t declaredSize = -1;      // uncompressed size to declare; -1: the real one
    int64_t declaredCompressed = -1;
    std::string centralExtra;
    int aliasOf = -1;  // >= 0: no local record; the central entry points at that member's
};

inline std::string Zip(const std::vector<ZipMember>& members) {
    std::string body, central;
    std::vector<uint32_t> offsets;
    std::string scratch;  // the local record of an alias, not written
    for (const ZipMember& m : members) {
        const std::string& plain = m.method == 0 ? m.data : m.plain;
        const uint32_t crc = m.crc != 0 ? m.crc : Crc(plain);
        const uint32_t size = m.declaredSize >= 0 ? static_cast<uint32_t>(m.declaredSize)
                                                  : static_cast<uint32_t>(plain.size());
        const uint32_t compressed = m.declaredCompressed >= 0 ? static_cast<uint32_t>(m.declaredCompressed)
                                                              : static_cast<uint32_t>(m.data.size());
        const uint32_t offset = m.aliasOf >= 0 ? offsets[m.aliasOf] : static_cast<uint32_t>(body.size());
        offsets.push_back(offset);
        std::string& local = m.aliasOf >= 0 ? scratch : body;
        scratch.clear();
        Put32(local, 0x04034b50);
        Put16(local, 20); Put16(local, m.flags); Put16(local, m.method);
        Put16(local, 0); Put16(local, 0x21);
        Put32(local, crc); Put32(local, compressed); Put32(local, size);
        Put16(local, static_cast<uint32_t>(m.name.size())); Put16(local, 0);
        local += m.name;
        local += m.data;
        Put32(central, 0x02014b50);
        Put16(central, 0x031E); Put16(central, 20); Put16(central, m.flags); Put16(central, m.method);
        Put16(central, 0); Put16(central, 0x21);
        Put32(central, crc); Put32(central, compressed); Put32(central, size);
        Put16(central, static_cast<uint32_t>(m.name.size()));
        Put16(central, static_cast<uint32_t>(m.centralExtra.size())); Put16(central, 0);
        Put16(central, 0); Put16(central, 0); Put32(central, 0);
        Put32(central, offset);
        central += m.name;
        central += m.centralExtra;
    }
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0); Put16(end, 0);
    Put16(end, static_cast<uint32_t>(members.size())); Put16(end, static_cast<uint32_t>(members.size()));
    Put32(end, static_cast<uint32_t>(central.size())); Put32(end, static_cast<uint32_t>(body.size()));
    Put16(end, 0);
    return body + central + end;
}

// One tar entry: a ustar header with a correct checksum, then the data padded
// to whole blocks. `declaredSize` < 0 declares the real size.
inline std::string TarEntry(const std::string& name, const std::string& data, char type = '0',
                            int64_t declaredSize = -1) {
    std::string header(512, '\0');
    header.replace(0, name.size() < 100 ? name.size() : 100, name.substr(0, 100));
    header.replace(100, 7, "0000644");
    header.replace(108, 7, "0000000");
    header.replace(116, 7, "0000000");
    char size[16];
    std::snprintf(size, sizeof size, "%011llo",
                  static_cast<unsigned long long>(declaredSize >= 0 ? declaredSize : data.size()));
    header.replace(124, 11, size);
    header.replace(136, 11, "00000000000");
    header[156] = type;
    header.replace(257, 6, std::string("ustar\0", 6));
    header.replace(263, 2, "00");
    header.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    header.replace(148, 7, std::string(checksum, 7));
    std::string padded = data;
    padded.resize((data.size() + 511) / 512 * 512, '\0');
    return header + padded;
}

// Recomputes the checksum of the tar header at the start of `entry`.
inline std::string Resum(std::string entry) {
    entry.replace(148, 8, "        ");
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += static_cast<unsigned char>(entry[i]);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%06o", sum);
    entry.replace(148, 7, std::string(checksum, 7));
    return entry;
}

inline std::string TarEnd() { return std::string(1024, '\0'); }

// RAR archives with stored members, from the format's published technical
// notes (no free tool writes RAR). `encrypted` marks a member's data as
// encrypted (its bytes are left as given).
struct RarMember {
    std::string name;
    std::string data;
    bool directory = false;
    bool encrypted = false;
};

// RAR 1.5-4: marker, main header, one file header (type 0x74) per member,
// end of archive. Header CRCs are the low 16 bits of CRC-32.
inline std::string Rar4(const std::vector<RarMember>& members) {
    auto block = [](uint8_t type, uint16_t flags, const std::string& fields) {
        std::string rest;
        rest += static_cast<char>(type);
        Put16(rest, flags);
        Put16(rest, static_cast<uint32_t>(7 + fields.size()));
        rest += fields;
        std::string out;
        Put16(out, Crc(rest) & 0xFFFF);
        return out + rest;
    };
    std::string out("Rar!\x1a\x07\x00", 7);
    out += block(0x73, 0, std::string(6, '\0'));
    for (const RarMember& m : members) {
        std::string fields;
        Put32(fields, static_cast<uint32_t>(m.data.size()));  // packed
        Put32(fields, static_cast<uint32_t>(m.data.size()));  // unpacked
        fields += '\0';                                       // host: MS-DOS
        Put32(fields, Crc(m.data));
        Put32(fields, 0x5A212C00);  // DOS time, 2025-01-01
        fields += static_cast<char>(20);    // version needed: 2.0
        fields += static_cast<char>(0x30);  // method: store
        Put16(fields, static_cast<uint32_t>(m.name.size()));
        Put32(fields, m.directory ? 0x10 : 0x20);
        fields += m.name;
        const uint16_t flags = 0x8000 | (m.directory ? 0xE0 : 0) | (m.encrypted ? 0x04 : 0);
        out += block(0x74, flags, fields) + m.data;
    }
    return out + block(0x7B, 0x4000, "");
}

inline void PutVint(std::string& out, uint64_t value) {
    do {
        const uint8_t low = value & 0x7F;
        value >>= 7;
        out += static_cast<char>(low | (value != 0 ? 0x80 : 0));
    } while (value != 0);
}

// RAR 5: signature, main header, one file header (type 2) per member, end
// of archive. A header's CRC-32 covers its size field and its fields.
inline std::string Rar5(const std::vector<RarMember>& members) {
    auto block = [](const std::string& fields) {
        std::string sized;
        PutVint(sized, fields.size());
        sized += fields;
        std::string out;
        Put32(out, Crc(sized));
        return out + sized;
    };
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    std::string main;
    PutVint(main, 1);  // main archive header
    PutVint(main, 0);  // header flags
    PutVint(main, 0);  // archive flags
    out += block(main);
    for (const RarMember& m : members) {
        std::string extra;
        if (m.encrypted) {
            std::string record;
            PutVint(record, 0x01);  // file encryption record
            PutVint(record, 0);     // AES-256
            PutVint(record, 0);     // no check value, no MAC
            record += static_cast<char>(15);  // log2 of the KDF count
            record += std::string(32, 's');   // salt and IV
            PutVint(extra, record.size());
            extra += record;
        }
        std::string fields;
        PutVint(fields, 2);                                   // file header
        PutVint(fields, 0x0002 | (extra.empty() ? 0 : 0x0001));  // data area, extra area
        if (!extra.empty()) PutVint(fields, extra.size());
        PutVint(fields, m.data.size());
        PutVint(fields, (m.directory ? 0x0001 : 0) | 0x0004);  // file flags: CRC32 present
        PutVint(fields, m.data.size());                         // unpacked size
        PutVint(fields, m.directory ? 0x10 : 0x20);             // attributes
        Put32(fields, Crc(m.data));
        PutVint(fields, 0);  // compression: version 0, method 0 (store)
        PutVint(fields, 0);  // host OS: Windows
        PutVint(fields, m.name.size());
        fields += m.name;
        fields += extra;
        out += block(fields) + m.data;
    }
    std::string end;
    PutVint(end, 5);  // end of archive
    PutVint(end, 0);
    PutVint(end, 0);
    return out + block(end);
}

}  // namespace plugin_test
