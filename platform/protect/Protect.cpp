/*
 * Encrypts and decrypts data blobs for the current user with libsodium's secretbox. Both calls
 * derive a key from the user's key file and the caller's entropy; the file is created on first
 * need. A blob is magic, version and nonce, then the MAC and the encrypted message: description
 * length, description, data. Results come from Allocate, so callers must release them with
 * CryptMemFree.
 */
#include "platform/protect/Protect.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/KnownFolders.h"
#include "platform/win32/ReplacementFile.h"
#include "platform/win32/WideChar.h"

namespace plv::protect {
namespace {

constexpr BYTE kMagic[4] = {'P', 'L', 'V', 'P'};
constexpr BYTE kVersion = 1;
// 4 + 1 + 24 = 29 bytes. With the 16-byte MAC and the 4-byte description length, the smallest blob
// is 49 bytes.
constexpr size_t kHeaderSize = sizeof kMagic + 1 + crypto_secretbox_NONCEBYTES;
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr DWORD kMaxData = 64u << 20;
static_assert(kKeySize == 32);

// A key that wipes itself.
struct Key {
  BYTE bytes[kKeySize];
  Key() { sodium_memzero(bytes, sizeof bytes); }
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

bool ReadKeyFile(const std::string& path, Key* key) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Checked on the open descriptor, so the file tested is the file read. The mode must give
  // nothing to group or others: 0600 & 077 is 0, while 0640 & 077 is 040 and is refused.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(kKeySize);
  size_t got = 0;
  while (ok && got < kKeySize) {
    ssize_t n = read(fd, key->bytes + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

// Writes a new random key to a temporary file and links it in place, so a
// second process that races us either wins (its key is read) or loses.
bool CreateKeyFile(const std::string& path) {
  Key fresh;
  randombytes_buf(fresh.bytes, sizeof fresh.bytes);
  plv::win32::ReplacementFile file;  // named and locked: a killed start leaves nothing for good
  if (!file.Open(path, 0600)) return false;
  bool ok = file.Write(fresh.bytes, kKeySize) && fsync(file.Descriptor()) == 0;
  // Unlike rename, link does not replace an existing name. EEXIST means another process was first,
  // and LoadUserKey then reads that key. The fsync comes earlier so the bytes are flushed before
  // the name appears.
  if (ok && link(file.TemporaryPath().c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  file.Discard();
  return ok;
}

bool LoadUserKey(Key* key) {
  if (sodium_init() < 0) return false;
  const std::string path = KeyFilePath();
  if (ReadKeyFile(path, key)) return true;
  struct stat st;
  // A new key would make existing blobs unreadable, so a file that failed the checks is not
  // replaced. lstat also sees a dangling symlink.
  if (lstat(path.c_str(), &st) == 0) return false;  // there, but not safe to use
  if (!plv::win32::CreateFolderTree(plv::win32::TamrinConfigFolder(), 0700)) return false;
  if (!CreateKeyFile(path)) return false;
  return ReadKeyFile(path, key);
}

// The key for one blob: the user key mixed with the entropy.
bool DeriveKey(const DATA_BLOB* entropy, Key* out) {
  Key user;
  if (!LoadUserKey(&user)) return false;
  // Null and empty entropy give the same key. Other entropy is hashed under the user key, so the
  // same bytes are needed to decrypt.
  const BYTE* extra = entropy && entropy->cbData ? entropy->pbData : nullptr;
  const size_t extraSize = extra ? entropy->cbData : 0;
  return crypto_generichash(out->bytes, kKeySize, extra, extraSize, user.bytes, kKeySize) == 0;
}

// Memory handed to callers: its size in front, so CryptMemFree can wipe it.
void* Allocate(size_t size) {
  // At least one byte follows the size word, so the returned pointer lies inside the block even
  // for size 0.
  auto* block = static_cast<size_t*>(malloc(sizeof(size_t) + (size ? size : 1)));
  if (!block) return nullptr;
  *block = size;
  return block + 1;
}

bool CheckFlags(DWORD flags) { return (flags & ~(CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_AUDIT)) == 0; }

}  // namespace

std::string KeyFilePath() { return plv::win32::TamrinConfigFolder() + "/protect.key"; }

}  // namespace plv::protect

using namespace plv::protect;

BOOL CryptProtectData(const DATA_BLOB* dataIn, LPCWSTR description, const DATA_BLOB* entropy, void*,
                      CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* dataOut) {
  // Emptied first, so a failure leaves no stale pointer; dataIn must therefore be a different
  // struct.
  if (dataOut) *dataOut = DATA_BLOB{0, nullptr};
  if (!dataIn || !dataOut || (dataIn->cbData && !dataIn->pbData) || !CheckFlags(flags) ||
      dataIn->cbData > kMaxData || (entropy && entropy->cbData && !entropy->pbData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t descUnits = description ? WcsLen(description) : 0;
  if (descUnits > 65536) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Key key;
  if (!DeriveKey(entropy, &key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Length word, two bytes a unit, then the data: "Hi" with 3 data bytes gives 4 + 4 + 3 = 11, and
  // a blob of 29 + 16 + 11 = 56.
  const size_t messageSize = 4 + 2 * descUnits + dataIn->cbData;
  std::vector<BYTE> message(messageSize);
  for (int i = 0; i < 4; ++i) message[i] = static_cast<BYTE>(descUnits >> (8 * i));
  for (size_t i = 0; i < descUnits; ++i) {
    message[4 + 2 * i] = static_cast<BYTE>(description[i] & 0xFF);
    message[5 + 2 * i] = static_cast<BYTE>(description[i] >> 8);
  }
  if (dataIn->cbData) memcpy(message.data() + 4 + 2 * descUnits, dataIn->pbData, dataIn->cbData);

  const size_t blobSize = kHeaderSize + crypto_secretbox_MACBYTES + messageSize;
  auto* blob = static_cast<BYTE*>(Allocate(blobSize));
  if (!blob) {
    sodium_memzero(message.data(), message.size());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  memcpy(blob, kMagic, sizeof kMagic);
  blob[sizeof kMagic] = kVersion;
  BYTE* nonce = blob + sizeof kMagic + 1;
  // Each blob needs a fresh nonce, as secretbox loses its secrecy when one is reused with the same
  // key. It is stored in clear because decryption needs it.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(blob + kHeaderSize, message.data(), messageSize, nonce, key.bytes);
  sodium_memzero(message.data(), message.size());
  dataOut->cbData = static_cast<DWORD>(blobSize);
  dataOut->pbData = blob;
  return TRUE;
}

BOOL CryptUnprotectData(const DATA_BLOB* dataIn, LPWSTR* description, const DATA_BLOB* entropy, void*,
                        CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* dataOut) {
  if (dataOut) *dataOut = DATA_BLOB{0, nullptr};
  if (description) *description = nullptr;
  if (!dataIn || !dataOut || (dataIn->cbData && !dataIn->pbData) || !CheckFlags(flags) ||
      (entropy && entropy->cbData && !entropy->pbData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t size = dataIn->cbData;
  const BYTE* blob = dataIn->pbData;
  // The size test comes first, so the comparisons stay inside the blob and the message has at
  // least its 4 length bytes.
  if (size < kHeaderSize + crypto_secretbox_MACBYTES + 4 || memcmp(blob, kMagic, sizeof kMagic) != 0 ||
      blob[sizeof kMagic] != kVersion) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Key key;
  if (!DeriveKey(entropy, &key)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const size_t messageSize = size - kHeaderSize - crypto_secretbox_MACBYTES;
  std::vector<BYTE> message(messageSize);
  // Checks the MAC before giving out plaintext: a wrong key, other entropy or a changed ciphertext
  // byte ends here.
  if (crypto_secretbox_open_easy(message.data(), blob + kHeaderSize, size - kHeaderSize, blob + sizeof kMagic + 1,
                                 key.bytes) != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const size_t descUnits = static_cast<size_t>(message[0]) | static_cast<size_t>(message[1]) << 8 |
                           static_cast<size_t>(message[2]) << 16 | static_cast<size_t>(message[3]) << 24;
  // Dividing avoids overflow of 2 * descUnits and keeps dataSize from wrapping. For an 11-byte
  // message the limit is (11 - 4) / 2 = 3 units.
  if (descUnits > (messageSize - 4) / 2) {
    sodium_memzero(message.data(), message.size());
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const size_t dataSize = messageSize - 4 - 2 * descUnits;
  auto* data = static_cast<BYTE*>(Allocate(dataSize));
  WCHAR* text = description ? static_cast<WCHAR*>(Allocate((descUnits + 1) * sizeof(WCHAR))) : nullptr;
  if (!data || (description && !text)) {
    CryptMemFree(data);
    CryptMemFree(text);
    sodium_memzero(message.data(), message.size());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (dataSize) memcpy(data, message.data() + 4 + 2 * descUnits, dataSize);
  if (text) {
    for (size_t i = 0; i < descUnits; ++i) {
      text[i] = static_cast<WCHAR>(message[4 + 2 * i] | message[5 + 2 * i] << 8);
    }
    text[descUnits] = 0;
    *description = text;
  }
  sodium_memzero(message.data(), message.size());
  dataOut->cbData = static_cast<DWORD>(dataSize);
  dataOut->pbData = data;
  return TRUE;
}

void CryptMemFree(void* p) {
  if (!p) return;
  // p must come from Allocate: the word in front holds the size to wipe and is the start of the
  // block that free needs.
  size_t* block = static_cast<size_t*>(p) - 1;
  sodium_memzero(p, *block);
  free(block);
}
