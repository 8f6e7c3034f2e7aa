// The named-parameter registry: setting and reading, range and token
// checks, flags, strings, the first-value rule, command lines and
// configuration files of any line length.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

struct Registry {
  Registry() { EXPECT_EQ(UciInit(), kUciOk); }
  ~Registry() { UciExit(); }
};

TEST(UciTest, WithoutARegistryDefaultsStay) {
  int32_t v = 5, flag = 1;
  float f = 2.5f;
  EXPECT_EQ(UciGetInt("amp", 0, 3, "amplify mode", nullptr, &v), kUciNotFound);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(UciGetFloat("bw", 0, 48000, "Encoder bandwidth", nullptr, &f), kUciNotFound);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(UciGetFlag("hfs", "huffman full search", nullptr, &flag), kUciNotFound);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(UciSet("amp", "2"), kUciNotFound);
  EXPECT_EQ(UciParseArgs(0, nullptr), kUciNotFound);
}

TEST(UciTest, ValuesChecksAndCodes) {
  Registry r;
  UciSet("amp", "5");
  UciSet("mol", "0x10");
  UciSet("mol", "20");
  UciSet("itm", "4");
  UciSet("hfs", "1");
  UciSet("mixed", "");
  UciSet("bw", "5000");
  UciSet("name", "abcdefghijklmnop");
  UciSet("pair", "1 2");
  UciSet("cb", "3");
  int32_t amp = 1, mol = 400, itm = 2, hfs = 0, mixed = 0, pair[2] = {0, 0}, cb = 0;
  float bw = 0;
  EXPECT_EQ(UciGetInt("amp", 0, 3, "amplify mode", "0 = ALL DISTORTED", &amp), kUciRange);
  EXPECT_EQ(amp, 1);
  EXPECT_STREQ(UciExtendedHelpOf("amp"), "0 = ALL DISTORTED");
  EXPECT_EQ(UciGetInt("mol", 1, 1000, "max outer loops", nullptr, &mol), kUciOk);
  EXPECT_EQ(mol, 16);  // the first value set
  EXPECT_EQ(UciGetInt("itm", 0, 3, "iteration mode", nullptr, &itm), kUciRange);
  EXPECT_EQ(itm, 2);
  EXPECT_EQ(UciGetInt("cb", 0, 0, "no range", nullptr, &cb), kUciOk);
  EXPECT_EQ(cb, 3);
  EXPECT_EQ(UciGetFlag("hfs", "huffman full search", nullptr, &hfs), kUciTooMany);
  EXPECT_EQ(hfs, 1);
  EXPECT_EQ(UciGetFlag("mixed", "Use mixed blocks", nullptr, &mixed), kUciOk);
  EXPECT_EQ(mixed, 1);
  EXPECT_EQ(UciGetFloat("bw", 0, 48000, "Encoder bandwidth", nullptr, &bw), kUciOk);
  EXPECT_EQ(bw, 5000.0f);
  EXPECT_EQ(UciGetFloat("bw", 0, 1000, "Encoder bandwidth", nullptr, &bw), kUciRange);
  char text[12];
  EXPECT_EQ(UciGetString("name", "a name", nullptr, text, sizeof text), kUciTruncated);
  EXPECT_STREQ(text, "abcdefghijk");
  EXPECT_EQ(UciGetIntArray("pair", 2, 0, 9, "two", nullptr, pair), kUciOk);
  EXPECT_EQ(pair[1], 2);
  EXPECT_EQ(UciGetIntArray("pair", 3, 0, 9, "three", nullptr, pair), kUciTooFew);
  int32_t missing = 7;
  EXPECT_EQ(UciGetInt("nothing", 0, 9, "none", nullptr, &missing), kUciNotFound);
  EXPECT_EQ(missing, 7);
}

TEST(UciTest, ProgramSetNamesAreLimitedTo20) {
  Registry r;
  for (int i = 0; i < 25; ++i) UciSet(("n" + std::to_string(i)).c_str(), "1");
  int32_t v = 0;
  EXPECT_EQ(UciGetInt("n19", 0, 9, "", nullptr, &v), kUciOk);
  EXPECT_EQ(UciGetInt("n20", 0, 9, "", nullptr, &v), kUciNotFound);
}

TEST(UciTest, CommandLinesAndConfigurationFiles) {
  Registry r;
  std::string longValue(3000, '7');
  const char* argv[] = {"prog", "plain", "-mol", "12", "-rpre", "1.5", "2.5", "-long", longValue.c_str(), "x"};
  EXPECT_EQ(UciParseArgs(10, argv), kUciOk);
  int32_t mol = 0;
  EXPECT_EQ(UciGetInt("mol", 1, 1000, "", nullptr, &mol), kUciOk);
  EXPECT_EQ(mol, 12);
  float rpre[2] = {};
  EXPECT_EQ(UciGetFloatArray("rpre", 2, 1, 100, "", nullptr, rpre), kUciOk);
  EXPECT_EQ(rpre[1], 2.5f);
  char buffer[4000];
  EXPECT_EQ(UciGetString("1", "", nullptr, buffer, sizeof buffer), kUciOk);
  EXPECT_STREQ(buffer, "plain");
  // At most 1024 characters are joined.
  UciGetString("long", "", nullptr, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer).size(), 1024u);

  char pattern[] = "/tmp/uci-XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/config.txt";
  {
    std::ofstream f(path);
    f << "// a comment\n";
    f << "amp 2 / the mode\n";
    f << "sec:\n  itm 3\nEND\n";
    f << "big " << std::string(5000, '9') << "\n";
    f << "last 1";
  }
  EXPECT_EQ(UciReadConfig(path.c_str()), kUciOk);
  int32_t amp = 0, itm = 0, last = 0;
  EXPECT_EQ(UciGetInt("amp", 0, 3, "", nullptr, &amp), kUciOk);
  EXPECT_EQ(amp, 2);
  EXPECT_EQ(UciGetInt("secitm", 0, 3, "", nullptr, &itm), kUciOk);
  EXPECT_EQ(itm, 3);
  EXPECT_EQ(UciGetInt("last", 0, 3, "", nullptr, &last), kUciOk);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(UciGetString("big", "", nullptr, buffer, sizeof buffer), kUciOk);
  EXPECT_EQ(std::string(buffer).size(), 1119u);  // the line is kept to 1123 characters
  EXPECT_EQ(UciReadConfig((dir + "/none").c_str()), kUciNoFile);
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
