/*
 * Decrypts in place by XORing each byte with a keystream byte derived from key[2], then feeding
 * the recovered plaintext back into all three keys. That feedback makes order matter: the 12
 * header bytes go first, through VerifyPassword, and Decrypt must then see the data without gaps
 * or repeats, in chunks of any size.
 */
#include "zip_crypto.h"

#include <cstring>

#include <zlib.h>

namespace trawl_plugin::zip {
namespace {

uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    static const z_crc_t* const table = get_crc_table();
    return static_cast<uint32_t>(table[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

void UpdateKeys(CryptKeys* keys, uint8_t plain) {
    keys->key[0] = CrcStep(keys->key[0], plain);
    keys->key[1] = (keys->key[1] + (keys->key[0] & 0xFF)) * 134775813u + 1u;
    keys->key[2] = CrcStep(keys->key[2], static_cast<uint8_t>(keys->key[1] >> 24));
}

uint8_t StreamByte(const CryptKeys* keys) {
    // Masking to 16 bits keeps the product within 32 bits: the largest case is 0xFFFF * 0xFFFE.
    const uint32_t temp = (keys->key[2] | 2u) & 0xFFFFu;
    return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

}  // namespace

void InitKeys(CryptKeys* keys, const char* password) {
    keys->key[0] = 0x12345678u;
    keys->key[1] = 0x23456789u;
    keys->key[2] = 0x34567890u;
    for (const char* p = password; *p != '\0'; ++p) UpdateKeys(keys, static_cast<uint8_t>(*p));
}

void Decrypt(CryptKeys* keys, uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        data[i] = static_cast<uint8_t>(data[i] ^ StreamByte(keys));
        UpdateKeys(keys, data[i]);
    }
}

bool VerifyPassword(const char* password, const uint8_t* header, uint8_t checkByte, CryptKeys* keys) {
    uint8_t copy[kCryptHeaderSize];
    std::memcpy(copy, header, sizeof copy);
    InitKeys(keys, password);
    Decrypt(keys, copy, sizeof copy);
    return copy[kCryptHeaderSize - 1] == checkByte;
}

}  // namespace trawl_plugin::zip
