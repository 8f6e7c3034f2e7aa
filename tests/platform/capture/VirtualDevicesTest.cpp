// Virtual device lines and the device records of each category.
#include <gtest/gtest.h>

#include "platform/capture/CaptureDevices.h"

namespace {

using capture::VirtualDevice;

// A refused line must come with a reason, and its kind and name are not compared. An empty value,
// as in tone=, is accepted, while a key without an equals sign is not.
TEST(VirtualDevicesTest, LinesParseOrAreSkippedWithAReason) {
  struct Case {
    const char* line;
    bool ok;
    const char* kind;
    const char* name;
  } cases[] = {
      {"camera \"Cam 1\" clip=a.mp4 formats=MJPG:640x480,YUY2:320x240 rate=30", true, "camera", "Cam 1"},
      {"  dv \"Deck\" clip=\"my tape.dv\" vendor=080046 type=vcr", true, "dv", "Deck"},
      {"mic \"Mic\" tone=1000 drift=10000", true, "mic", "Mic"},
      {"crossbar \"X\" video=composite,svideo audio=line", true, "crossbar", "X"},
      {"mic \"Mic\" tone=", true, "mic", "Mic"},
      {"speaker \"S\"", false, "", ""},
      {"camera Cam", false, "", ""},
      {"camera \"Cam", false, "", ""},
      {"camera \"Cam\" clip", false, "", ""},
      {"camera \"Cam\" clip=\"a b", false, "", ""},
      {"camera \"Cam\"clip=a", false, "", ""},
      {"camera \"\"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Names the failing line in the output, since all the cases share the same assertions.
    SCOPED_TRACE(c.line);
    VirtualDevice d;
    std::string reason;
    ASSERT_EQ(c.ok, capture::ParseVirtualDeviceLine(c.line, &d, &reason));
    if (!c.ok) {
      EXPECT_FALSE(reason.empty());
      continue;
    }
    EXPECT_EQ(c.kind, d.kind);
    EXPECT_EQ(c.name, d.name);
  }
  VirtualDevice d;
  std::string reason;
  // Quotes let a value hold spaces and are not part of the value that Get returns.
  ASSERT_TRUE(capture::ParseVirtualDeviceLine("dv \"Deck\" clip=\"my tape.dv\" description=\"A B\"", &d, &reason));
  EXPECT_EQ("my tape.dv", d.Get("clip"));
  EXPECT_EQ("A B", d.Get("description"));
  EXPECT_EQ("x", d.Get("missing", "x"));
}

TEST(VirtualDevicesTest, FileKeepsGoodLinesAndLogsBadOnes) {
  std::vector<std::string> log;
  auto devices = capture::ParseVirtualDevices(
      "# devices\ncamera \"A\" rate=30\n\nbogus line\nmic \"M\" tone=1000\r\n",
      [&](const std::string& m) { log.push_back(m); });
  ASSERT_EQ(2u, devices.size());
  EXPECT_EQ(2, devices[0].line);
  EXPECT_EQ(5, devices[1].line);
  ASSERT_EQ(1u, log.size());
  EXPECT_NE(std::string::npos, log[0].find("line 4"));
}

TEST(VirtualDevicesTest, CategoriesHoldTheirKinds) {
  auto devices = capture::ParseVirtualDevices(
      "camera \"Cam\"\ndv \"DV\" vendor=080046\nmic \"Mic\"\ncrossbar \"TV\"\ndv \"Bad\" vendor=zz0046\n", {});
  auto video = capture::DevicesOfCategory(devices, capture::CLSID_VideoInputDeviceCategory, {});
  // The camera, both dv lines and the crossbar are video devices; the microphone is not. A dv line
  // whose vendor is not hexadecimal still counts as a device.
  ASSERT_EQ(4u, video.size());
  EXPECT_EQ(u"Cam", video[0].friendlyName);
  EXPECT_EQ("vids", video[0].firstOutputType);
  EXPECT_FALSE(video[0].hasExtDevice);
  EXPECT_TRUE(video[1].hasExtDevice);
  ASSERT_TRUE(video[1].hasExternalId);
  // The vendor text is read as pairs of hex digits, so 080046 gives the bytes 0x08, 0x00 and 0x46.
  EXPECT_EQ(0x08, video[1].companyId[0]);
  EXPECT_EQ(0x46, video[1].companyId[2]);
  EXPECT_EQ("iavs", video[1].firstOutputType);
  EXPECT_FALSE(video[3].hasExternalId);
  EXPECT_NE(video[0].displayName, video[1].displayName);
  EXPECT_EQ(0u, video[0].displayName.find(u"@device:pnp:"));
  for (REFGUID category : {capture::CLSID_AudioInputDeviceCategory, capture::KSCATEGORY_CAPTURE}) {
    auto audio = capture::DevicesOfCategory(devices, category, {});
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(u"Mic", audio[0].friendlyName);
  }
  auto ks = capture::DevicesOfCategory(devices, capture::KSCATEGORY_CAPTURE, {});
  auto wave = capture::DevicesOfCategory(devices, capture::CLSID_AudioInputDeviceCategory, {});
  // The same microphone gets a different display name in each category, so a moniker also tells
  // which category it came from.
  EXPECT_NE(ks[0].displayName, wave[0].displayName);
}

TEST(VirtualDevicesTest, NamesMustBeUtf8) {
  std::u16string out;
  EXPECT_TRUE(capture::Utf8ToUtf16("Caf\xC3\xA9 \xF0\x9F\x8E\xA5", &out));
  EXPECT_EQ(u"Caf\u00E9 \U0001F3A5", out);
  // Covers truncated sequences, overlong forms, a surrogate half, a code point above U+10FFFF and
  // a byte that UTF-8 never uses.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF", "\xE2\x82"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(capture::Utf8ToUtf16(bad, &out));
  }
  std::vector<std::string> log;
  // The parser keeps the bad name. It is dropped and logged only when DevicesOfCategory converts
  // it to UTF-16.
  auto devices = capture::ParseVirtualDevices("camera \"Bad\xC3\"\ncamera \"Good\"\n", {});
  auto video = capture::DevicesOfCategory(devices, capture::CLSID_VideoInputDeviceCategory,
                                          [&](const std::string& m) { log.push_back(m); });
  ASSERT_EQ(1u, video.size());
  EXPECT_EQ(u"Good", video[0].friendlyName);
  EXPECT_EQ(1u, log.size());
}

}  // namespace
