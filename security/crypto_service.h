// Crypto requests of plug-ins: encrypt or decrypt a small buffer in place
// with a key bound to this machine, so the key never leaves the core.
//
// Request record fields used:
//   length       capacity of the plug-in's buffer (never changed)
//   data         the plug-in's buffer: input, and the output on success
//   flags        bits 0..23 select the operation; on success the whole word
//                becomes kCryptoDecrypt after encryption and kCryptoEncrypt
//                after decryption, so the same record can be sent back
//   tail word 0  input bytes at the start of `data`; output bytes on success
// Output of encryption: a 16-byte IV block, then AES-CBC of the zero-padded
// input (16 to 32 bytes longer than the input).
//
// Runs on the calling plug-in's thread. Every call has its own transformer
// and work buffer, so calls may run in parallel.
#pragma once

#include <cstdint>
#include <string_view>

#include "dvr/event.h"

inline constexpr uint32_t kCryptoEncrypt = 0x002;
inline constexpr uint32_t kCryptoDecrypt = 0x400;

// Results: 0 done; -1 unknown operation; -2 no buffer (length 0 or data
// null), tail word 0 beyond `length`, or nothing to decrypt; -13 the input
// does not decrypt; -23 no random bytes for the IV (the record is
// unchanged); a positive N: the output needs N bytes, more than
// `length`, and the record is unchanged. The key is the SHA-256 of
// `machineId`, or the transformer's default key when `machineId` is empty.
// Throws std::length_error when tail word 0 + 48 exceeds the signed 32-bit
// range.
int32_t handleCryptoRequest(ev::core::EventParms& event, std::string_view machineId);
