// The key-defringe table against its formula, and the filter set's
// diagnostics written to the debug log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "titleengine/graphics/DefringeTable.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/EngineLog.h"
#include "titleengine/graphics/FilterDebug.h"

namespace {

TEST(DefringeTable, BuiltFromTheSetting) {
  // The table takes its setting at build time, so the setting must be in place first. With 0 each
  // row k holds k throughout.
  Ini_SetKeyDefringe(0);
  ASSERT_EQ(Tables_BuildDefringeTable(), 1);
  const uint8_t* off = Tables_DefringeTable();
  ASSERT_NE(off, nullptr);
  for (int k = 0; k < 256; ++k)
    for (int j = 0; j < 256; ++j) ASSERT_EQ(off[k * 256 + j], k);
  for (int i = 65536; i < kDefringeBlockBytes; ++i) ASSERT_EQ(off[i], 0);

  Ini_SetKeyDefringe(1);
  ASSERT_EQ(Tables_BuildDefringeTable(), 1);
  const uint8_t* on = Tables_DefringeTable();
  // Both pointers name the same block, so the checks on the first table have to come before the
  // second build overwrites it.
  EXPECT_EQ(on, off);  // the block is kept
  for (int k = 0; k < 256; ++k)
    for (int j = 0; j < 256; ++j) {
      float a = j == 0 ? 1.0f : 0.0f;
      if (j != 0 && k != 0) {
        const float b = j / 255.0f, c = k / 255.0f;
        // The sum is kept in this unsimplified form because (c / b) * b may round differently from
        // c, and the floor below would show it. For k = 100 and j = 128 it gives 100 * (1 + 127 /
        // 255) = 149.8, stored as 149.
        a = std::clamp((c / b) * b + (1.0f - b) * c, 0.0f, 1.0f);
      }
      ASSERT_EQ(on[k * 256 + j], static_cast<int>(std::floor(a * 255.0f))) << k << "," << j;
    }
  EXPECT_EQ(on[0], 255);
  EXPECT_EQ(on[255 * 256 + 255], 255);
  EXPECT_EQ(on[100 * 256 + 255], 100);  // b = 1 leaves c
  Tables_FreeDefringeTable();
  EXPECT_EQ(Tables_DefringeTable(), nullptr);
  // Freeing twice must be harmless.
  Tables_FreeDefringeTable();
  Ini_SetKeyDefringe(0);
}

TEST(FilterDebug, DoubleBitsAndHexDigits) {
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  FILE* previous = Engine_SetDebugLog(log);
  Filter_PrintDoubleBits(-2.5);
  Engine_SetDebugLog(previous);
  std::rewind(log);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, log);
  std::fclose(log);
  // -2.5 is -1.25 * 2^1: the stored exponent is 1023 + 1 = 1024, and the fraction 0.25 is the bits
  // 01 followed by 50 zeros.
  EXPECT_EQ(std::string(text, n),
            "\nsign 1 lit_exp 1024 exp 1   val -2.500000\n" + std::string("01") + std::string(50, '0') + "\n");
  // The digit comes from the top four bits alone.
  EXPECT_EQ(Filter_HexDigit(0xA0000000u), 'A');
  EXPECT_EQ(Filter_HexDigit(0x12345678u), '1');
  EXPECT_EQ(Filter_HexDigit(0xFFFFFFFFu), 'F');
}

}  // namespace
