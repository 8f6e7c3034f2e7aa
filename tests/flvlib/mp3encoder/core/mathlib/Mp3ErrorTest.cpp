// Error records: raising, tracing, rendering with its escapes, the module
// hash and the text and length functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"

namespace {

TEST(Mp3ErrorTest, ChainsRenderAndMeasure) {
  EXPECT_EQ(Mp3ErrTrace("m", 1, nullptr, nullptr), nullptr);
  Mp3EncError* e = Mp3ErrRaise("mp3encoder\\core\\bitmux\\enc\\l3\\bit_enc", 204, nullptr, "invalid %s parameter", "function");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(Mp3ErrTrace("mp3encoder\\wrappers\\enc\\l3\\encifc", 77, nullptr, e), e);
  ASSERT_NE(e->next, nullptr);
  EXPECT_EQ(e->next->message, nullptr);
  EXPECT_EQ(e->next->line, 77);
  EXPECT_EQ(e->next->next, nullptr);

  char text[64];
  EXPECT_EQ(Mp3ErrRender(e, "%n: %e", text, sizeof text, 1), 32);
  EXPECT_STREQ(text, "204: invalid function parameter");
  EXPECT_EQ(Mp3EncGetErrorLength(e, "%n: %e"), 32);
  EXPECT_EQ(Mp3ErrRender(e, "%n|", text, sizeof text, 2), 8);
  EXPECT_STREQ(text, "204|77|");
  const int32_t length = Mp3ErrRender(e, "%%%f%m\\%x%", text, sizeof text, 1);
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(text)) + 1);
  EXPECT_EQ(std::string(text), "%mp3encoder\\core\\bitmux\\enc\\l3\\bit_enc\\%x");

  char code[16];
  Mp3ErrRender(e, "%#", code, sizeof code, 1);
  uint32_t h = 0;
  for (const char* p = e->module; *p; ++p) h = ((h * 2) ^ (static_cast<uint32_t>(static_cast<unsigned char>(*p)) * 257u)) & 0xFFFFu;
  char expect[16];
  std::snprintf(expect, sizeof expect, "%08x", (h << 16) + 204u);
  EXPECT_STREQ(code, expect);
  EXPECT_EQ(Mp3ErrModuleHash(""), 0u);
  EXPECT_EQ(Mp3ErrModuleHash(nullptr), 0u);
  EXPECT_EQ(Mp3ErrModuleHash("a"), 97u * 257u);

  char small[10];
  Mp3EncGetErrorText(e, "%e", sizeof small, small);
  EXPECT_STREQ(small, "error mes");
  Mp3EncGetErrorText(e, "%e", sizeof text, text);
  EXPECT_STREQ(text, "invalid function parameter");
  Mp3EncFreeError(e);
}

TEST(Mp3ErrorTest, TheStaticRecordIsNeverFreed) {
  Mp3EncError* oom = Mp3ErrOutOfMemory();
  EXPECT_STREQ(oom->module, "errorhnd");
  EXPECT_EQ(oom->line, 0);
  EXPECT_STREQ(oom->context, "error()");
  EXPECT_STREQ(oom->message, "errorhnd: the error handler has run out of memory");
  EXPECT_EQ(Mp3ErrTrace("x", 1, nullptr, oom), oom);
  EXPECT_EQ(oom->next, nullptr);
  Mp3EncFreeError(oom);
  EXPECT_STREQ(Mp3ErrOutOfMemory()->module, "errorhnd");
}

}  // namespace
