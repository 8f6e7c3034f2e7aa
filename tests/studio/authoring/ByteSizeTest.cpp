// Byte counts in the largest fitting unit with one decimal, and exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/ByteSize.h"

namespace {

TEST(ByteSize, UnitsDecimalsAndGrouping) {
  const authoring::ByteSizeUnits units{u"GB", u"MB", u"KB", u"bytes"};
  struct Case {
    int64_t count;
    const char* size;
    const char* exact;
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {-5, "0 bytes", "0 bytes"},
      {999, "999 bytes", "999 bytes"},
      {1023, "1023 bytes", "1,023 bytes"},
      {1024, "1 KB", "1,024 bytes"},
      {1075, "1 KB", "1,075 bytes"},        // 1.0498: the zero decimal goes with its point
      {1076, "1.1 KB", "1,076 bytes"},      // 1.0508 rounds up
      {1536, "1.5 KB", "1,536 bytes"},
      {12338, "12 KB", "12,338 bytes"},
      {1048575, "1024 KB", "1,048,575 bytes"},  // the unit follows the count, not the rounding
      {1048576, "1 MB", "1,048,576 bytes"},
      {1610612736, "1.5 GB", "1,610,612,736 bytes"},
      {std::numeric_limits<int64_t>::max(), "8589934592 GB", "9,223,372,036,854,775,807 bytes"},
  };
  for (const Case& c : cases) {
    std::u16string size, exact;
    authoring::FormatByteSize(c.count, units, &size, &exact);
    EXPECT_EQ(Utf16ToUtf8(size), c.size) << c.count;
    EXPECT_EQ(Utf16ToUtf8(exact), c.exact) << c.count;
  }
}

}  // namespace
