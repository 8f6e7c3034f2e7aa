/*
 * Seals and opens data with CryptProtectData and CryptUnprotectData, and checks the key file they
 * depend on. Each test points XDG_CONFIG_HOME into a new temporary folder, so its key is separate
 * from that of other tests; moving the variable to a second folder within a test plays the part of
 * another user. Seal and Open wrap the two calls, copy the results into standard containers and
 * free the returned buffers.
 */
#include "platform/protect/Protect.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = plvtest::MakeTempFolder("plv_protect");
    UseConfig("a");
  }
  void TearDown() override {
    // Cleared so that nothing later in the process looks for a key in the removed folder.
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(m_root);
  }
  void UseConfig(const std::string& name) {
    fs::create_directories(m_root / name);
    // The last argument replaces an earlier value, which lets a test switch folders midway.
    setenv("XDG_CONFIG_HOME", (m_root / name).c_str(), 1);
  }
  static std::vector<BYTE> Seal(const std::string& text, const char16_t* description = u"Password",
                                const DATA_BLOB* entropy = nullptr) {
    // The cast is needed only because the blob type has no const pointer. The length comes from
    // the string's size, so empty text and zero bytes need no special case.
    DATA_BLOB in{static_cast<DWORD>(text.size()), reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, description, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    std::vector<BYTE> blob(out.pbData, out.pbData + out.cbData);
    CryptMemFree(out.pbData);
    return blob;
  }
  // Takes the blob by value, because the input structure wants a pointer to changeable bytes. On
  // failure it leaves the text and the description as they were, which callers use to see that
  // nothing leaked out.
  static bool Open(std::vector<BYTE> blob, std::string* text, std::u16string* description = nullptr,
                   const DATA_BLOB* entropy = nullptr) {
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{};
    LPWSTR desc = nullptr;
    if (!CryptUnprotectData(&in, description ? &desc : nullptr, entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      EXPECT_EQ(out.pbData, nullptr);
      return false;
    }
    text->assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    if (description) *description = desc;
    CryptMemFree(out.pbData);
    // Still null when no description was asked for; freeing null is allowed.
    CryptMemFree(desc);
    return true;
  }
  fs::path m_root;
};

TEST_F(ProtectTest, RoundTripHidesTheTextAndKeepsTheDescription) {
  const std::string secret = "s3cr\xC3\xABt-password";
  std::vector<BYTE> blob = Seal(secret);
  std::string blobText(blob.begin(), blob.end());
  // Both pieces are plain ASCII parts of the secret, so finding either would mean that the text is
  // stored readable.
  EXPECT_EQ(blobText.find("s3cr"), std::string::npos);
  EXPECT_EQ(blobText.find("password"), std::string::npos);
  std::string back;
  std::u16string description;
  ASSERT_TRUE(Open(blob, &back, &description));
  EXPECT_EQ(back, secret);
  EXPECT_EQ(description, u"Password");
  // Two seals of the same text differ (fresh nonce).
  EXPECT_NE(Seal(secret), blob);
  // Empty data round-trips too.
  ASSERT_TRUE(Open(Seal(""), &back));
  EXPECT_EQ(back, "");
}

TEST_F(ProtectTest, KeyFileIsPrivateAndReused) {
  // Sealing creates the key file, so this has to come before its attributes are read.
  Seal("x");
  struct stat st;
  ASSERT_EQ(stat(plv::protect::KeyFilePath().c_str(), &st), 0);
  // The mask keeps the permission bits alone: 0600 lets the owner read and write and gives others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::vector<BYTE> blob = Seal("again");
  std::string back;
  EXPECT_TRUE(Open(blob, &back));
}

TEST_F(ProtectTest, ChangedTruncatedForeignOrWrongEntropyBlobsDoNotOpen) {
  BYTE salt[] = {1, 2, 3};
  DATA_BLOB entropy{3, salt};
  std::vector<BYTE> blob = Seal("secret");
  std::vector<BYTE> salted = Seal("secret", u"Password", &entropy);
  std::string back = "unchanged";
  struct Case {
    const char* what;
    std::vector<BYTE> blob;
    const DATA_BLOB* entropy;
  };
  // Guards the fixed positions used below: bytes 0, 4 and 6, and the first ten bytes as a header.
  ASSERT_GT(blob.size(), 45u);
  std::vector<BYTE> flipped = blob;
  // One changed bit in the last byte must be enough for a refusal.
  flipped[blob.size() - 1] ^= 1;
  std::vector<BYTE> nonce = blob;
  nonce[6] ^= 0x80;
  std::vector<BYTE> truncated(blob.begin(), blob.end() - 1);
  std::vector<BYTE> header(blob.begin(), blob.begin() + 10);
  std::vector<BYTE> magic = blob;
  magic[0] = 'X';
  std::vector<BYTE> version = blob;
  version[4] = 2;
  Case cases[] = {{"flipped tag", flipped, nullptr},     {"changed nonce", nonce, nullptr},
                  {"truncated", truncated, nullptr},     {"header only", header, nullptr},
                  {"magic", magic, nullptr},             {"version", version, nullptr},
                  {"missing entropy", salted, nullptr},  {"unexpected entropy", blob, &entropy},
                  {"empty", std::vector<BYTE>(), nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Open(c.blob, &back, nullptr, c.entropy));
    EXPECT_EQ(back, "unchanged");
  }
  // The salted blob opens once its entropy is given, so the refusal above came from the missing
  // entropy and not from a bad blob.
  EXPECT_TRUE(Open(salted, &back, nullptr, &entropy));
  EXPECT_EQ(back, "secret");

  // Another user's key (another configuration folder) cannot open it.
  UseConfig("b");
  EXPECT_FALSE(Open(blob, &back));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST_F(ProtectTest, UnsafeKeyFileIsRefusedAndNotReplaced) {
  Seal("x");
  const std::string key = plv::protect::KeyFilePath();
  // Mode 0644 lets group and others read the key. Sealing must then fail and leave the file in
  // place, as a new key could not open blobs sealed earlier.
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  DATA_BLOB in{1, reinterpret_cast<BYTE*>(const_cast<char*>("x"))};
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(fs::file_size(key), 32u);
  // The mode is put right again, so that only the length, 31 bytes instead of 32, can cause the
  // next refusal.
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  fs::resize_file(key, 31);
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(fs::file_size(key), 31u);
}

TEST_F(ProtectTest, BadArgumentsAreRefused) {
  DATA_BLOB in{1, reinterpret_cast<BYTE*>(const_cast<char*>("x"))};
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // States four bytes but points to none.
  DATA_BLOB bad{4, nullptr};
  EXPECT_FALSE(CryptUnprotectData(&bad, nullptr, nullptr, nullptr, nullptr, 0, &out));
  CryptMemFree(nullptr);
}

}  // namespace
