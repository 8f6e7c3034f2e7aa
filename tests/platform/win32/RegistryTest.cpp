/*
 * Tests a registry that keeps each root key in a text hive file below the XDG configuration
 * folder. The fixture gives every test a private folder and drops the hives held in memory, and
 * tests drop them again whenever they need to see what reached the file rather than what is
 * cached. From there the tests cover the file's exact text, query and handle errors, damaged and
 * very large hives, two processes writing at once, a folder that cannot be written, and the limits
 * on depth and names.
 */
#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run side by side out of each
    // other's folder.
    m_root = fs::temp_directory_path() /
             ("plv_registry_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    // Hives loaded earlier belong to another folder, so they are dropped once the variable points
    // to the new one.
    plv::win32::ForgetRegistryHivesForTesting();
  }
  void TearDown() override {
    plv::win32::ForgetRegistryHivesForTesting();
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(m_root);
  }
  fs::path HiveFile(const char* name) const { return m_root / "Tamrin" / (std::string(name) + ".reg"); }

  // Creates missing parent keys along the path as well. The caller owns the returned handle and
  // has to close it.
  static HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, &disposition), ERROR_SUCCESS);
    return key;
  }
  static void SetDword(HKEY key, const char16_t* name, DWORD v) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4), ERROR_SUCCESS);
  }
  // The size is in bytes and includes the terminator: "de_DE" is 6 units, so 12 bytes.
  static void SetString(HKEY key, const char16_t* name, const std::u16string& v) {
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  static LSTATUS GetString(HKEY key, const char16_t* name, std::u16string* out) {
    WCHAR buffer[300];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LSTATUS r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (r == ERROR_SUCCESS) {
      EXPECT_EQ(type, REG_SZ);
      // The size comes back in bytes with the terminator counted, so 12 gives 5 characters. This
      // holds only for values stored with a terminator; others have to be queried directly.
      out->assign(buffer, size / 2 - 1);
    }
    return r;
  }
  fs::path m_root;
};

TEST_F(RegistryTest, ValuesPersistInTheHiveFileInItsTextForm) {
  HKEY key = Create(HKEY_CURRENT_USER, u"SOFTWARE\\Tamrin\\Tamrin Plovora 3");
  SetDword(key, u"IgnoreMinReqs", 1);
  SetString(key, u"Language", u"de_DE");
  // A null name addresses the default value of the key, which the file writes as @ and which an
  // empty name finds as well.
  SetString(key, nullptr, u"default \"quoted\" \\ value");
  BYTE blob[] = {0, 1, 0xFF};
  ASSERT_EQ(RegSetValueExW(key, u"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  uint64_t q = 0x0102030405060708ull;
  ASSERT_EQ(RegSetValueExW(key, u"Q", 0, REG_QWORD, reinterpret_cast<BYTE*>(&q), 8), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // The whole file is compared, which pins the layout: a line for each parent key, values in the
  // order they were set, quotes and backslashes escaped, and the 64-bit number as bytes with the
  // lowest first.
  EXPECT_EQ(plvtest::ReadWholeFile(HiveFile("HKEY_CURRENT_USER")),
            "; HKEY_CURRENT_USER\n"
            "\n[SOFTWARE]\n"
            "\n[SOFTWARE\\Tamrin]\n"
            "\n[SOFTWARE\\Tamrin\\Tamrin Plovora 3]\n"
            "\"IgnoreMinReqs\"=dword:00000001\n"
            "\"Language\"=\"de_DE\"\n"
            "@=\"default \\\"quoted\\\" \\\\ value\"\n"
            "\"Blob\"=hex:00,01,ff\n"
            "\"Q\"=hex(b):08,07,06,05,04,03,02,01\n");
  // A root that was not written to gets no file.
  EXPECT_FALSE(fs::exists(HiveFile("HKEY_LOCAL_MACHINE")));

  // A fresh reader (another process) sees the same values; names fold case.
  plv::win32::ForgetRegistryHivesForTesting();
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\TAMRIN\\tamrin plovora 3", 0, KEY_READ, &again),
            ERROR_SUCCESS);
  DWORD v = 0, size = 4, type = 0;
  EXPECT_EQ(RegQueryValueExW(again, u"ignoreminreqs", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(v, 1u);
  std::u16string s;
  EXPECT_EQ(GetString(again, u"Language", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"de_DE");
  EXPECT_EQ(GetString(again, u"", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"default \"quoted\" \\ value");
  // The read-only handle refuses changes.
  EXPECT_EQ(RegSetValueExW(again, u"X", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(again, u"Language"), ERROR_ACCESS_DENIED);
  RegCloseKey(again);
}

TEST_F(RegistryTest, QuerySizesMissingValuesAndBadHandles) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tamrin\\Tamrin Plovora 3");
  SetString(key, u"Language", u"en_US");
  DWORD size = 0;
  // Without a data buffer the call only reports the size needed: "en_US" and its terminator are 6
  // units, 12 bytes.
  EXPECT_EQ(RegQueryValueExW(key, u"Language", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  BYTE small[4];
  // The size goes in as the capacity and comes out as the size needed, so it has to be set again
  // before each query.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, u"Language", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExW(key, u"Language", nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteValueW(key, u"Language"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Language"), ERROR_FILE_NOT_FOUND);

  // Starts out as a non-null value, so that the null check below proves the failed open cleared
  // it.
  HKEY missing = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, u"Language", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  HKEY bad = nullptr;
  // The hex escape takes in the b as a digit, so the name is an a followed by the control
  // character 0x1B, which a key path may not contain.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\a\x01b", 0, KEY_READ, &bad), ERROR_BADKEY);
}

TEST_F(RegistryTest, StringsWithControlCharactersAndLoneSurrogatesComeBackUnchanged) {
  HKEY key = Create(HKEY_CURRENT_USER, u"Test");
  // The lone surrogate is added as a number because a literal cannot spell it. It has no valid
  // UTF-8 form, so the hive text has to carry it in some other way.
  const std::u16string tricky = std::u16string(u"line1\nline2\t\"end\"\\ \u00e9\U0001F600 ") + char16_t(0xD800) + u"x";
  SetString(key, u"name with \"quotes\"\r", tricky);
  // Not a plain string: no terminator. Kept as bytes.
  ASSERT_EQ(RegSetValueExW(key, u"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  plv::win32::ForgetRegistryHivesForTesting();
  key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::u16string s;
  ASSERT_EQ(GetString(key, u"NAME WITH \"QUOTES\"\r", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, tricky);
  BYTE raw[8];
  DWORD size = sizeof raw, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"raw", nullptr, &type, raw, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Four bytes are "ab" alone: no terminator was added on the way. GetString would cut off the b,
  // so the value is queried directly.
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, EnumeratesDirectSubkeysInNameOrder) {
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.mp4"));
  // Creating the deeper key also creates .avi, and the listing must show .avi but not its child.
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.avi\\deeper"));
  RegCloseKey(Create(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\.WMV"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Media Type\\Extensions", 0, KEY_READ, &key), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[261];
    // The length is capacity on the way in and characters without the terminator on the way out,
    // so it is reset for each key.
    DWORD n = 261;
    LSTATUS r = RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    names.emplace_back(name, n);
  }
  // The order ignores case. By plain code units .WMV would come first, as capital letters sort
  // before small ones.
  EXPECT_EQ(names, (std::vector<std::u16string>{u".avi", u".mp4", u".WMV"}));
  WCHAR tiny[2];
  DWORD n = 2;
  EXPECT_EQ(RegEnumKeyExW(key, 0, tiny, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DamagedLinesAreKeptAsideAndTheRestIsUsed) {
  fs::create_directories(m_root / "Tamrin");
  // Good lines stand before and between the broken ones, so reading must go on after an error
  // instead of stopping at the first.
  const std::string damaged =
      "; hand edited\n[SOFTWARE\\Tamrin\\Tamrin Plovora 3]\n\"Ignore32Bit\"=dword:00000001\n"
      "\"Broken\"=dword:12\ngarbage line\n\"Language\"=\"ja_JP\"\n[unterminated\n\"Lost\"=dword:00000001\n";
  std::ofstream(HiveFile("HKEY_CURRENT_USER")) << damaged;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Tamrin\\Tamrin Plovora 3", 0, KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Ignore32Bit", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
            ERROR_SUCCESS);
  std::u16string s;
  EXPECT_EQ(GetString(key, u"Language", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"ja_JP");
  EXPECT_EQ(RegQueryValueExW(key, u"Broken", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // The side copy holds the file exactly as it was, so nothing from the refused lines is lost.
  EXPECT_EQ(plvtest::ReadWholeFile(fs::path(HiveFile("HKEY_CURRENT_USER").string() + ".bad")), damaged);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ChangesOfTwoProcessesAreBothKept) {
  RegCloseKey(Create(HKEY_CURRENT_USER, u"Shared"));
  // The fork comes after the key was created, so both processes start from the same state. Each
  // save must take in what the other wrote meanwhile, or it would wipe out those values.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const int kCount = 40;
  auto writeAll = [&](int who) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    for (int i = 0; i < kCount; ++i) {
      std::u16string name = Utf8ToUtf16((who ? "parent" : "child") + std::to_string(i));
      DWORD v = static_cast<DWORD>(i);
      if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) {
        return false;
      }
    }
    RegCloseKey(key);
    return true;
  };
  // _exit ends the child here. Returning would run the remaining tests and TearDown in it, and so
  // delete the folder the parent still uses.
  if (child == 0) _exit(writeAll(0) ? 0 : 1);
  EXPECT_TRUE(writeAll(1));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Forces the check to read the file, where the writes of both processes have to meet.
  plv::win32::ForgetRegistryHivesForTesting();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
  for (const char* who : {"child", "parent"}) {
    for (int i = 0; i < kCount; ++i) {
      std::u16string name = Utf8ToUtf16(who + std::to_string(i));
      // 99 lies outside the values written, 0 to 39, so a query that left v untouched would be
      // noticed.
      DWORD v = 99, size = 4;
      ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
          << who << i;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, AnUnwritableHiveLeavesValuesAsTheyWere) {
  HKEY key = Create(HKEY_CURRENT_USER, u"K");
  SetDword(key, u"V", 1);
  fs::permissions(m_root / "Tamrin", fs::perms::owner_read | fs::perms::owner_exec);
  // A user such as root can write in spite of the permissions, and then the failure cannot be
  // provoked. Permissions are restored before skipping so that TearDown can remove the folder.
  if (access((m_root / "Tamrin").c_str(), W_OK) == 0) {
    fs::permissions(m_root / "Tamrin", fs::perms::owner_all);
    RegCloseKey(key);
    GTEST_SKIP() << "running with rights that ignore folder permissions";
  }
  DWORD two = 2;
  EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_DWORD, reinterpret_cast<BYTE*>(&two), 4), ERROR_CANTWRITE);
  DWORD v = 0, size = 4;
  // The failed save must not linger in memory either: the query still gives 1, not the 2 that
  // could not be written.
  EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 1u);
  fs::permissions(m_root / "Tamrin", fs::perms::owner_all);
  RegCloseKey(key);
}

// Hive files of hostile or large shapes: each loads in one pass or has its
// offending lines refused, and the rest of the hive stays usable.
TEST_F(RegistryTest, LargeAndHostileHivesLoadInOnePass) {
  fs::create_directories(m_root / "Tamrin");
  auto load = [&](const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the cached hive is dropped.
    std::ofstream(HiveFile("HKEY_CURRENT_USER"), std::ios::binary) << text;
    plv::win32::ForgetRegistryHivesForTesting();
  };
  auto dword = [](HKEY root, const std::u16string& path, const char16_t* name, DWORD* v) {
    HKEY key = nullptr;
    LSTATUS r = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) return r;
    DWORD size = 4;
    r = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(v), &size);
    RegCloseKey(key);
    return r;
  };
  DWORD v = 0;

  // One key line 50,000 levels deep (100 KB): refused as a whole.
  std::string deep = "[";
  for (int i = 0; i < 50000; ++i) deep += i ? "\\a" : "a";
  load("[Normal]\n\"V\"=dword:00000007\n" + deep + "]\n\"W\"=dword:00000001\n");
  EXPECT_EQ(dword(HKEY_CURRENT_USER, u"Normal", u"V", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  // The refused key line is not shortened to its first levels, and the value below it does not end
  // up in another key.
  EXPECT_EQ(dword(HKEY_CURRENT_USER, u"a", u"W", &v), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(HiveFile("HKEY_CURRENT_USER").string() + ".bad"));

  // 80,000 values in one key; a later line of the same name wins.
  std::string many = "[Many]\n";
  char line[64];
  for (int i = 0; i < 80000; ++i) {
    snprintf(line, sizeof line, "\"v%d\"=dword:%08x\n", i, i);
    many += line;
  }
  // 0x63 is 99 and takes the place of the 17 stored earlier; the capital V shows that names fold
  // case while loading too.
  load(many + "\"V17\"=dword:00000063\n");
  EXPECT_EQ(dword(HKEY_CURRENT_USER, u"Many", u"v79999", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 79999u);
  EXPECT_EQ(dword(HKEY_CURRENT_USER, u"Many", u"v17", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 99u);

  // The layout the registry writes for a chain of 500 keys with 30-unit
  // names, one line per parent: about 4 MB, read back whole and unchanged.
  std::string written = "; HKEY_CURRENT_USER\n", path;
  std::u16string widePath;
  for (int i = 0; i < 500; ++i) {
    // Each pass lengthens the path by one level and writes it out in full, so the text grows with
    // the square of the depth.
    snprintf(line, sizeof line, "Level%03d-abcdefghijklmnopqrstuv", i);
    if (i) path += "\\";
    path += line;
    if (i) widePath += u"\\";
    widePath += Utf8ToUtf16(line);
    written.append("\n[").append(path).append("]\n");
  }
  written += "\"Depth\"=dword:000001f4\n";
  // Makes sure the input really is large, above 3 MiB, before anything is concluded from loading
  // it.
  EXPECT_GT(written.size(), 3u << 20);
  bool clean = false;
  // Text already in the registry's own layout must come through unchanged and be reported as
  // clean.
  EXPECT_EQ(plv::win32::NormalizeRegistryHiveText(written, &clean), written);
  EXPECT_TRUE(clean);
  load(written);
  EXPECT_EQ(dword(HKEY_CURRENT_USER, widePath, u"Depth", &v), ERROR_SUCCESS);
  EXPECT_EQ(v, 500u);
}

TEST_F(RegistryTest, DepthAndNameLimitsAreRefusedWithAnError) {
  std::u16string path;
  // 512 levels is the deepest path accepted. Level 513 is refused below both from the open key and
  // from the root, so depth counts from the root, not from the handle.
  for (int i = 0; i < 512; ++i) path += i ? u"\\k" : u"k";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HKEY deeper = nullptr;
  EXPECT_EQ(RegCreateKeyExW(key, u"one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deeper, nullptr), ERROR_BADKEY);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (path + u"\\x").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &deeper, nullptr),
            ERROR_BADKEY);
  // A key name may have 255 units and not 256; the next call creates one of exactly 255.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, std::u16string(256, u'n').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &deeper, nullptr),
            ERROR_BADKEY);
  RegCloseKey(Create(HKEY_CURRENT_USER, std::u16string(255, u'n').c_str()));
  DWORD v = 1;
  // Value names end at 16383 units, and going over gives ERROR_INVALID_PARAMETER instead of the
  // ERROR_BADKEY used for keys.
  EXPECT_EQ(RegSetValueExW(key, std::u16string(16384, u'v').c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
            ERROR_INVALID_PARAMETER);
  SetDword(key, std::u16string(16383, u'v').c_str(), 1);
  RegCloseKey(key);
}

}  // namespace
