/*
 * Checks how a processor's name, speed text and family are derived from CPUID data, and how locale
 * names map to language ids. Most cases feed CQBCpuId a hand-built CpuIdentity and a clock rate in
 * MHz, so the results do not depend on the machine running them. One test uses the default
 * constructor, which looks at the real processor, and can therefore check little more than that a
 * name exists.
 */
#include "studio/app/ProcessorInfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/app/UILanguage.h"

namespace {

// Packs the signature as CPUID does, with stepping 3 in the low four bits, then model, then
// family: family 6, model 15 gives 0x6F3. The cache descriptor goes into the second byte, so 0x45
// is stored as 0x4501.
plv::sysinfo::CpuIdentity Intel(uint32_t family, uint32_t model, const char* brand = "", uint32_t cache = 0) {
  plv::sysinfo::CpuIdentity id;
  id.cpuidAvailable = true;
  strcpy(id.vendor, "GenuineIntel");
  id.signature = (family << 8) | (model << 4) | 3;
  id.cache[0] = 0x01 | (cache << 8);
  strncpy(id.brand, brand, sizeof id.brand - 1);
  return id;
}

TEST(ProcessorInfoTest, RoundsToNominalSpeeds) {
  // Speeds snap to the nearest nominal value. 1016 goes to 1000 but 1017 to 1033, and 1058, which
  // is 8 away from both 1050 and 1066, goes down.
  struct Case {
    int32_t in, out;
  } cases[] = {{2394, 2400}, {1283, 1266}, {866, 866}, {1133, 1133}, {1466, 1466}, {0, 0},
               {798, 800},   {733, 733},   {2992, 3000}, {1016, 1000}, {1017, 1033}, {1058, 1050}, {1083, 1066}};
  for (const Case& c : cases) EXPECT_EQ(RoundProcessorSpeed(c.in), c.out) << c.in;
}

TEST(ProcessorInfoTest, NamesFromBrandTableAndCacheDescriptors) {
  // A brand string wins and loses its leading spaces; one made of spaces alone gives "Unknown
  // CPU". Without a brand the name comes from family, model and cache descriptor: family 6, model
  // 7 is a Xeon with 0x45, a Celeron with 0x40 and a plain Pentium III with no descriptor.
  struct Case {
    plv::sysinfo::CpuIdentity id;
    const char* name;
  } cases[] = {
      {Intel(6, 15, "   Intel(R) Core(TM) i7 CPU"), "Intel(R) Core(TM) i7 CPU"},
      {Intel(6, 15, "      "), "Unknown CPU"},
      {Intel(6, 7, "", 0x45), "Genuine Intel(R) Pentium(R) III Xeon(TM)"},
      {Intel(6, 7, "", 0x40), "Genuine Intel(R) Celeron(TM)"},
      {Intel(6, 7), "Genuine Intel(R) Pentium(R) III"},
      {Intel(6, 5, "", 0x44), "Genuine Intel(R) Pentium(R) II Xeon(TM)"},
      {Intel(5, 2), "Genuine Intel(R) Pentium(R)"},
      {Intel(4, 8), "Genuine Intel(R) 80486DX4"},
      {Intel(6, 1), "Genuine Intel(R) Pentium(R) Pro"},
  };
  for (const Case& c : cases) EXPECT_EQ(CQBCpuId(c.id, 1000).name, c.name);

  plv::sysinfo::CpuIdentity amd;
  amd.cpuidAvailable = true;
  strcpy(amd.vendor, "AuthenticAMD");
  amd.features = 1u << 26;
  strcpy(amd.brand, "AMD Ryzen 7 5800X 8-Core Processor");
  CQBCpuId cpu(amd, 3800);
  EXPECT_EQ(cpu.name, "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(cpu.wideName, u"AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_FALSE(cpu.modern);  // leaf-1 features of other vendors are not read

  plv::sysinfo::CpuIdentity p4 = Intel(15, 2);
  p4.ebx1 = 8;
  p4.signature |= 0x00100000;  // family 15 reports the extended family instead
  CQBCpuId pentium4(p4, 2000);
  EXPECT_EQ(pentium4.name, "Genuine Intel(R) Pentium(R) 4");
  // The bit added to the signature is the lowest of the extended family field, so the value is 1,
  // not 15 and not the sum 16.
  EXPECT_EQ(pentium4.family, 1);
  EXPECT_TRUE(pentium4.modern);
}

TEST(ProcessorInfoTest, SpeedTexts) {
  struct Case {
    float mhz;
    const char* text;
    int32_t rounded;
  } cases[] = {{2992, "3 GHz", 3000}, {798, "800 MHz", 800}, {733, "733 MHz", 733}, {2394, "2.4 GHz", 2400}};
  // The text is made from the rounded speed, not the measured one: 2394 becomes 2400 and then "2.4
  // GHz". Below 1000 MHz the unit stays MHz.
  for (const Case& c : cases) {
    CQBCpuId cpu(Intel(6, 15, "x"), c.mhz);
    EXPECT_EQ(Utf16ToUtf8(cpu.speedText), c.text);
    EXPECT_EQ(cpu.roundedClockRate, c.rounded);
  }
}

TEST(ProcessorInfoTest, ThisMachineHasAName) {
  CQBCpuId cpu;
  EXPECT_FALSE(cpu.name.empty());
  EXPECT_GE(cpu.clockRate, 0.0f);
}

TEST(UILanguageTest, LocaleNamesAndLibraryNames) {
  // The language part alone decides, so en_GB gives the US English id. C and POSIX count as
  // English, a list such as ja:en uses its first entry, and "english" is not taken for "en".
  // Unknown names give 0.
  struct Case {
    const char* locale;
    LANGID id;
  } cases[] = {{"ja_JP.UTF-8", 0x0411}, {"en_GB.UTF-8", 0x0409}, {"de_DE@euro", 0x0407}, {"C", 0x0409},
               {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},     {"ja:en", 0x0411},      {"xx_YY", 0},
               {"english", 0},          {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(LanguageIdFromLocaleName(c.locale), c.id) << c.locale;

  WCHAR name[16];
  EXPECT_EQ(GetUILanguageNameFor(0x0411, name), S_OK);
  EXPECT_EQ(std::u16string(name), u"ja_JP");
  EXPECT_EQ(GetUILanguageNameFor(0x0809, name), S_OK);
  EXPECT_EQ(std::u16string(name), u"en_US");
  // German has an id above but no library name, so the call fails. The buffer then reads en_US,
  // which is also what the previous call left in it.
  EXPECT_EQ(GetUILanguageNameFor(0x0407, name), E_FAIL);
  EXPECT_EQ(std::u16string(name), u"en_US");
  EXPECT_EQ(GetUILocaleName(nullptr), E_INVALIDARG);
}

}  // namespace
