// Data protection for the current user: secrets (account passwords) are
// sealed with a per-user 256-bit key and authenticated encryption
// (XSalsa20-Poly1305, libsodium's secretbox), so a blob opens only for the
// user whose key sealed it and any change to it is detected.
//
// The key lives in $XDG_CONFIG_HOME/Tamrin/protect.key (32 random bytes,
// mode 0600, in a folder of mode 0700); it is made on first use. A key file
// that is not a regular file of the user with exactly 32 bytes, or that the
// group or others may read, is refused and nothing is sealed or opened.
//
// Blob layout: "PLVP", version 1, a 24-byte nonce, then the sealed message
// (16-byte tag + ciphertext). The message holds the description (32-bit
// little-endian unit count, UTF-16LE units) followed by the data. Optional
// entropy is mixed into the key (BLAKE2b keyed by the user key), so a blob
// sealed with entropy opens only with the same entropy.
#pragma once

#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = DATA_BLOB;

// Accepted and ignored: no prompt is ever shown.
struct CRYPTPROTECT_PROMPTSTRUCT;

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN = 0x1;
constexpr DWORD CRYPTPROTECT_LOCAL_MACHINE = 0x4;
constexpr DWORD CRYPTPROTECT_AUDIT = 0x10;

// Seals dataIn. On success out->pbData holds the blob (free it with
// CryptMemFree) and TRUE is returned. FALSE with the last error set:
// ERROR_INVALID_PARAMETER (null arguments, flags other than
// CRYPTPROTECT_UI_FORBIDDEN and CRYPTPROTECT_AUDIT, more than 64 MiB),
// ERROR_ACCESS_DENIED (the key cannot be made or read safely),
// ERROR_NOT_ENOUGH_MEMORY.
BOOL CryptProtectData(const DATA_BLOB* dataIn, LPCWSTR description, const DATA_BLOB* entropy, void* reserved,
                      CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Opens a blob of CryptProtectData. description (may be null) receives the
// description (free with CryptMemFree). FALSE with ERROR_INVALID_DATA for a
// blob that is not whole, was changed, was sealed for another key or with
// other entropy; the outputs are then null.
BOOL CryptUnprotectData(const DATA_BLOB* dataIn, LPWSTR* description, const DATA_BLOB* entropy, void* reserved,
                        CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* dataOut);

// Frees memory handed out above (the plain data is wiped first); null is fine.
void CryptMemFree(void* p);

namespace plv::protect {

// The key file's path (UTF-8), read from the environment at each call; the
// key itself is read from the file at each use and never kept.
std::string KeyFilePath();

}  // namespace plv::protect
