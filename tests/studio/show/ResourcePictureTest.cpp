// Picture resources by "Type/Name": the language library's pictures, the
// program's own when the language library has none of that name, nothing
// for names that name no resource. The bytes are the authored files'.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/Stream.h"
#include "platform/resources/Resources.h"
#include "studio/show/ResourcePicture.h"
#include "tests/common/TempFolder.h"

namespace {

std::string StreamBytes(IStream* stream) {
  std::string bytes;
  char buffer[4096];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.append(buffer, read);
  return bytes;
}

TEST(ResourcePicture, TheLanguageLibraryFirstThenTheProgramsOwn) {
  if (!GetResourcePackModule()) SetResourceModule(LoadLibraryW(u"Plovora30en_US.dll"));
  ASSERT_NE(GetResourcePackModule(), nullptr);
  const std::string language = PLV_SOURCE_DIR "/resources/en_US/files/Images/";
  const std::string program = PLV_SOURCE_DIR "/resources/program/files/Images/";
  const struct {
    std::u16string name;
    std::string file;  // empty: no picture
  } cases[] = {
      {u"Images/SRCA", language + "SRCA"},         // only in the language library
      {u"Images/SRCB", language + "SRCB"},
      {u"Images/Black", language + "Black"},       // in both: the language library's
      {u"Images/NoCamera", program + "NOCAMERA"},  // only in the program's resources
      {u"Images\\SRCA", language + "SRCA"},
      {u"Images/NoSuchPicture", ""},
      {u"SRCA", ""},  // no type part
      {u"", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.name.begin(), k.name.end()));
    IStream* stream = OpenResourcePicture(k.name);
    if (k.file.empty()) {
      EXPECT_EQ(stream, nullptr);
      continue;
    }
    ASSERT_NE(stream, nullptr);
    const std::string expected = plvtest::ReadWholeFile(k.file);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(StreamBytes(stream) == expected);
    stream->Release();
  }
}

}  // namespace
