// The Windows Media profile reader and the ASF header editor on what they
// must refuse, and the round trips they must keep: a saved profile loads to
// the same text, a header built from a parsed one parses to the same items
// and leaves the objects it does not know byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/AsfHeaderEditor.h"
#include "platform/media/WMProfile.h"
#include "platform/media/WMWriter.h"

namespace {

// The text carries a byte-order mark, an entity and a character reference so that loading has to
// decode all three. The subtypes match the formats: 0x161 is 353, the wFormatTag, and 32564D57 is
// WMV2 in little-endian order. RefusesWhatIsNotAProfile searches for pieces of this text, so a
// change here must be followed there.
const char16_t* const kProfile =
    u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
    u"<profile version=\"589824\" name=\"A &amp; B\" description=\"tab&#9;here\">"
    u"<streamconfig majortype=\"{73647561-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\" inputname=\"Audio409\" "
    u"bitrate=\"64000\" bufferwindow=\"3000\"><property name=\"_VBRENABLED\" type=\"bool\" value=\"1\"/>"
    u"<wmmediatype subtype=\"{00000161-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"1\" "
    u"btemporalcompression=\"0\" lsamplesize=\"371\"><waveformatex wFormatTag=\"353\" nChannels=\"2\" "
    u"nSamplesPerSec=\"44100\" nAvgBytesPerSec=\"8000\" nBlockAlign=\"371\" wBitsPerSample=\"16\"/>"
    u"</wmmediatype></streamconfig>"
    u"<streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"2\" inputname=\"Video409\" "
    u"bitrate=\"500000\" bufferwindow=\"3000\"><videomediaprops maxkeyframespacing=\"80000000\" quality=\"60\"/>"
    u"<wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\" "
    u"btemporalcompression=\"1\" lsamplesize=\"0\"><videoinfoheader dwbitrate=\"500000\" dwbiterrorrate=\"0\" "
    u"avgtimeperframe=\"333667\"><bitmapinfoheader biwidth=\"320\" biheight=\"240\" biplanes=\"1\" bibitcount=\"24\" "
    u"bicompression=\"WMV2\"/></videoinfoheader></wmmediatype></streamconfig></profile>";

TEST(WindowsMediaProfileTest, ReadsStreamsAndSavesTextThatLoadsTheSame) {
  const auto manager = WMCreateProfileManager();
  std::shared_ptr<WMProfile> profile;
  ASSERT_EQ(S_OK, manager->LoadProfileByData(kProfile, &profile));
  EXPECT_EQ(u"A & B", profile->name);
  EXPECT_EQ(u"tab\there", profile->description);
  ASSERT_EQ(2u, profile->GetStreamCount());
  const WMStreamConfig& audio = profile->streams[0];
  const WMStreamConfig& video = profile->streams[1];
  // Both formats are checked first because the lines below dereference them.
  ASSERT_TRUE(audio.WaveFormat() && video.VideoInfo());
  EXPECT_EQ(353, audio.WaveFormat()->wFormatTag);
  EXPECT_EQ(44100u, audio.WaveFormat()->nSamplesPerSec);
  WMVaultValue vbr;
  EXPECT_TRUE(audio.GetProperty(u"_VBRENABLED", &vbr));
  EXPECT_EQ(1u, vbr.value);
  // Asking for an absent property needs no place for the value.
  EXPECT_FALSE(audio.GetProperty(u"_VBRQUALITY", nullptr));
  EXPECT_EQ(333667, video.VideoInfo()->AvgTimePerFrame);
  EXPECT_EQ(320, video.VideoInfo()->bmiHeader.biWidth);
  EXPECT_EQ(60u, video.quality);
  EXPECT_STREQ("wmv2", WMWriter::EncoderName(video));
  EXPECT_STREQ("wmav2", WMWriter::EncoderName(audio));
  // SaveProfile: the size with its terminator first, then the text.
  uint32_t length = 0;
  // A null buffer asks only for the length, counted in char16_t units with the terminator
  // included.
  ASSERT_EQ(S_OK, manager->SaveProfile(*profile, nullptr, &length));
  std::u16string text(length, u'x');
  // The short length goes into its own variable so that the size needed stays in length for the
  // call that must succeed.
  uint32_t small = length - 1;
  EXPECT_EQ(E_INVALIDARG, manager->SaveProfile(*profile, text.data(), &small));
  ASSERT_EQ(S_OK, manager->SaveProfile(*profile, text.data(), &length));
  EXPECT_EQ(u'\0', text.back());
  std::shared_ptr<WMProfile> again;
  ASSERT_EQ(S_OK, manager->LoadProfileByData(text.c_str(), &again));
  // The two loaded profiles are written out again and compared as text, which covers the fields
  // that the text carries without naming each one.
  EXPECT_EQ(WMProfileText(*profile), WMProfileText(*again));
  EXPECT_EQ(u"tab\there", again->description);
}

TEST(WindowsMediaProfileTest, CodecFormatsAreWindowsMediaAudio2ThatTheEncoderTakes) {
  const auto formats = WMCreateProfileManager()->GetCodecFormats();
  ASSERT_FALSE(formats.empty());
  for (const WMCodecFormat& f : formats) {
    SCOPED_TRACE(std::string(f.description.begin(), f.description.end()));
    EXPECT_EQ(353, f.wave.wFormatTag);
    // The bit rate must be exactly eight times the byte rate, as with 64000 and 8000 in the
    // profile above.
    EXPECT_EQ(f.bitrate, f.wave.nAvgBytesPerSec * 8);
    EXPECT_TRUE(f.wave.nChannels == 1 || f.wave.nChannels == 2);
    // A stream of this format has an encoder here.
    WMStreamConfig s;
    s.mediaType.SetType(&MEDIATYPE_Audio);
    // The subtype GUID is made from the format tag, so this stream is described by its media type
    // alone, with no wave format filled in.
    const GUID subtype = FourCCGuid(f.wave.wFormatTag);
    s.mediaType.SetSubtype(&subtype);
    EXPECT_STREQ("wmav2", WMWriter::EncoderName(s));
  }
}

TEST(WindowsMediaProfileTest, RefusesWhatIsNotAProfile) {
  const std::u16string good = kProfile;
  // Each call damages a fresh copy of the good profile at the first match only, so a refusal can
  // be traced to that one change. The expectation fails if the searched text is no longer in
  // kProfile.
  auto replaced = [&](const std::u16string& from, const std::u16string& to) {
    std::u16string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(std::u16string::npos, at);
    return t.replace(at, from.size(), to);
  };
  // The cases run from text that is no profile at all to a single wrong detail: a GUID one digit
  // short, an unknown major type, a width or channel count out of range, a wave format under
  // another element name, a bool that is no number, and a missing end tag.
  const std::u16string cases[] = {
      u"",
      u"not xml",
      u"<other/>",
      u"<profile><streamconfig/></profile>",
      replaced(u"{73647561-0000-0010-8000-00AA00389B71}", u"{7364756-0000-0010-8000-00AA00389B71}"),
      replaced(u"{73647561-0000-0010-8000-00AA00389B71}", u"{00000000-0000-0010-8000-00AA00389B71}"),
      replaced(u"biwidth=\"320\"", u"biwidth=\"100000\""),
      replaced(u"nChannels=\"2\"", u"nChannels=\"99\""),
      replaced(u"<waveformatex", u"<wave"),
      replaced(u"value=\"1\"", u"value=\"one\""),
      replaced(u"</profile>", u""),
  };
  const auto manager = WMCreateProfileManager();
  for (const std::u16string& text : cases) {
    // The pointer starts out filled, so finding it empty afterwards shows that a failed load
    // clears it.
    std::shared_ptr<WMProfile> profile = std::make_shared<WMProfile>();
    EXPECT_EQ(NS_E_INVALID_PROFILE, manager->LoadProfileByData(text.c_str(), &profile))
        << std::string(text.begin(), text.end()).substr(0, 80);
    EXPECT_FALSE(profile);
  }
  EXPECT_EQ(E_POINTER, manager->LoadProfileByData(nullptr, nullptr));
}

// A small ASF header: a File Properties Object (preroll 3100 ms), an object
// of a kind the editor does not know, then a few data bytes.
std::vector<uint8_t> SmallAsf() {
  // Appends the low n bytes of v, least significant first, the order ASF uses for its integers.
  auto le = [](std::vector<uint8_t>& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  const uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  const uint8_t props[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                             0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
  std::vector<uint8_t> fp(props, props + 16);
  // An object's size includes its own 24 bytes of GUID and length. The 80 after them are 56 zeros,
  // the 8-byte preroll and 16 more zeros, so the preroll sits at offset 80 of a 104-byte object.
  le(fp, 24 + 80, 8);
  for (int i = 0; i < 56; ++i) fp.push_back(0);
  le(fp, 3100, 8);
  for (int i = 0; i < 16; ++i) fp.push_back(0);
  // The repeated 0xAB serves as the GUID of the unknown kind and is easy to find again in a
  // rebuilt header.
  std::vector<uint8_t> other(16, 0xAB);
  le(other, 24 + 3, 8);
  other.insert(other.end(), {1, 2, 3});
  std::vector<uint8_t> b(header, header + 16);
  // The header's own fields take 30 bytes: GUID 16, size 8, object count 4 and two reserved bytes.
  // With objects of 104 and 27 bytes the size is 161, and the four data bytes at the end are not
  // part of it.
  le(b, 30 + fp.size() + other.size(), 8);
  le(b, 2, 4);
  b.insert(b.end(), {1, 2});
  b.insert(b.end(), fp.begin(), fp.end());
  b.insert(b.end(), other.begin(), other.end());
  b.insert(b.end(), {9, 9, 9, 9});
  return b;
}

TEST(AsfHeaderEditorTest, BuildsAHeaderThatParsesToTheSameItems) {
  const std::vector<uint8_t> file = SmallAsf();
  AsfHeaderEditor editor;
  ASSERT_EQ(S_OK, editor.Parse(file.data(), file.size()));
  // 3100 ms times 10000 gives the preroll in 100 ns units.
  EXPECT_EQ(31000000u, editor.Preroll100ns());
  ASSERT_EQ(S_OK, editor.SetAttribute(0, u"Title", u"Titel ü"));
  ASSERT_EQ(S_OK, editor.SetAttribute(0, u"Copyright", u"(c)"));
  // Neither a name outside the supported set nor a stream number other than 0 is taken here, even
  // when the other half of the pair is valid.
  EXPECT_EQ(NS_E_UNSUPPORTED_PROPERTY, editor.SetAttribute(0, u"WM/Genre", u"x"));
  EXPECT_EQ(NS_E_UNSUPPORTED_PROPERTY, editor.SetAttribute(1, u"Title", u"x"));
  ASSERT_EQ(S_OK, editor.AddMarker(u"Eins", 15000000));
  // Times are in 100 ns units, so this marker is at 1.5 s. The script times are multiples of
  // 10000, which lets them survive storage in milliseconds: 990000 is 99 ms.
  ASSERT_EQ(S_OK, editor.AddScript(u"URL", u"http://a.example/&&f", 990000));
  ASSERT_EQ(S_OK, editor.AddScript(u"CAPTION", u"hi", 20000000));
  ASSERT_EQ(S_OK, editor.AddScript(u"URL", u"b", 30000000));
  EXPECT_EQ(E_INVALIDARG, editor.AddMarker(u"late", -1));
  const std::vector<uint8_t> header = editor.BuildHeader();
  AsfHeaderEditor again;
  // The built header is parsed alone, without the data bytes that followed it in the file.
  ASSERT_EQ(S_OK, again.Parse(header.data(), header.size()));
  std::u16string title, copyright, author;
  again.GetAttribute(u"Title", &title);
  again.GetAttribute(u"Copyright", &copyright);
  again.GetAttribute(u"Author", &author);
  EXPECT_EQ(u"Titel ü", title);
  EXPECT_EQ(u"(c)", copyright);
  // Author was never set and comes back as an empty string.
  EXPECT_EQ(u"", author);
  ASSERT_EQ(1u, again.Markers().size());
  EXPECT_EQ(u"Eins", again.Markers()[0].name);
  EXPECT_EQ(15000000, again.Markers()[0].time);
  ASSERT_EQ(3u, again.Scripts().size());
  EXPECT_EQ(u"URL", again.Scripts()[0].type);
  EXPECT_EQ(u"http://a.example/&&f", again.Scripts()[0].command);
  EXPECT_EQ(990000, again.Scripts()[0].time);  // whole milliseconds
  EXPECT_EQ(u"URL", again.Scripts()[2].type);
  // The unknown object is kept as it was.
  const uint8_t unknown[] = {0xAB, 0xAB, 0xAB, 0xAB};
  EXPECT_NE(header.end(), std::search(header.begin(), header.end(), unknown, unknown + 4));
}

TEST(AsfHeaderEditorTest, RefusesDamagedHeaders) {
  const std::vector<uint8_t> good = SmallAsf();
  struct Case {
    const char* name;
    size_t at;      // byte to change (SIZE_MAX: cut the file to `value` bytes)
    // A cut length has to fit this byte, which is enough because the whole file is 165 bytes long.
    uint8_t value;
  } const kCases[] = {
      {"not a header", 0, 0x31},
      {"header larger than the file", 23, 0x10},
      {"header size below its fields", 16, 10},
      {"more objects than there are", 24, 9},
      {"object size past the header", 30 + 16, 0xFF},
      {"object size below 24", 30 + 16, 3},
      {"File Properties too short", 30 + 16, 40},
      {"cut inside the header", SIZE_MAX, 60},
      {"cut in the first bytes", SIZE_MAX, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    if (c.at == SIZE_MAX) {
      bad.resize(c.value);
    } else {
      bad[c.at] = c.value;
    }
    AsfHeaderEditor editor;
    EXPECT_EQ(NS_E_INVALID_DATA, editor.Parse(bad.data(), bad.size()));
    // After a failed parse the editor holds no header, so edits must be refused as well.
    EXPECT_EQ(E_UNEXPECTED, editor.AddMarker(u"m", 0));
  }
}

}  // namespace
