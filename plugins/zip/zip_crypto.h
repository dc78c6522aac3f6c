// Traditional PKWARE encryption (ZIP APPNOTE 6.1): a stream cipher keyed by
// the password through three 32-bit keys updated with CRC-32 steps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawl_plugin::zip {

constexpr size_t kCryptHeaderSize = 12;

struct CryptKeys {
    uint32_t key[3];
};

void InitKeys(CryptKeys* keys, const char* password);
// Decrypts `length` bytes in place.
void Decrypt(CryptKeys* keys, uint8_t* data, size_t length);
// Decrypts a copy of the 12-byte encryption header with fresh keys for
// `password`; true when its last byte equals `checkByte`. `keys` is then
// positioned at the first data byte.
bool VerifyPassword(const char* password, const uint8_t* header, uint8_t checkByte, CryptKeys* keys);

}  // namespace trawl_plugin::zip
