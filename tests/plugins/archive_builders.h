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

}  // namespace plugin_test
