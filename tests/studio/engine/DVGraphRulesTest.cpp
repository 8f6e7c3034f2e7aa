// Capture-format choice, device types, camcorder names, crossbar kinds and
// the results of a transmission.
#include <gtest/gtest.h>

#include "studio/engine/DVGraphRules.h"

namespace {

using dvgraph::OfferedFormat;

// The result is an index into the offered list, or -1 when nothing fits. NTSC DV wins although it
// is larger than the 320x240 that limits the webcam case. Among the others a later format replaces
// an earlier one only when it is larger in both directions.
TEST(DVGraphRulesTest, CaptureFormatChoice) {
  const OfferedFormat dv{FORMAT_VideoInfo, MEDIASUBTYPE_dvsd, 720, 480};
  const OfferedFormat yuy2Small{FORMAT_VideoInfo, MEDIASUBTYPE_YUY2, 320, 240};
  const OfferedFormat yuy2Large{FORMAT_VideoInfo, MEDIASUBTYPE_YUY2, 640, 480};
  const OfferedFormat mjpg{FORMAT_VideoInfo, FourCCGuid("MJPG"), 320, 240};
  const OfferedFormat palDv{FORMAT_VideoInfo, MEDIASUBTYPE_dvsd, 720, 576};
  // The negative height marks a bottom-up picture; its size counts as 160x120.
  const OfferedFormat tiny{FORMAT_VideoInfo2, MEDIASUBTYPE_RGB32, 160, -120};
  // The subtype and size would fit, so only the audio format block can be the reason for refusing
  // it.
  const OfferedFormat wave{FORMAT_WaveFormatEx, MEDIASUBTYPE_YUY2, 320, 240};
  struct Case {
    const char* what;
    std::vector<OfferedFormat> offered;
    int want;
  } cases[] = {
      {"camcorder: dvsd 720x480 over YUY2 320x240", {yuy2Small, dv}, 1},
      {"webcam: 640x480 is too large", {yuy2Large, yuy2Small}, 1},
      {"MJPG first, YUY2 second", {mjpg, yuy2Small}, 1},
      {"PAL DV fits nothing", {palDv}, -1},
      {"larger in one dimension only keeps the first", {tiny, {FORMAT_VideoInfo, MEDIASUBTYPE_UYVY, 320, 120}}, 0},
      {"bottom-up height counts by magnitude", {tiny, yuy2Small}, 1},
      {"not a video format block", {wave}, -1},
      {"nothing offered", {}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, dvgraph::ChooseCaptureFormat(c.offered)) << c.what;
  // The preview has to offer the chosen format itself; a different size or subtype is no match and
  // gives -1.
  EXPECT_EQ(1, dvgraph::MatchPreviewFormat({yuy2Large, yuy2Small}, yuy2Small));
  EXPECT_EQ(-1, dvgraph::MatchPreviewFormat({yuy2Large}, dv));
}

TEST(DVGraphRulesTest, DeviceTypesNamesAndCrossbarKinds) {
  EXPECT_EQ(1, dvgraph::DeviceTypeOfCapability(4104));
  EXPECT_EQ(0, dvgraph::DeviceTypeOfCapability(4996));
  EXPECT_EQ(2, dvgraph::DeviceTypeOfCapability(0));
  // The three bytes are a company ID. The third one gets no name here, although the device manager
  // does name it Panasonic in its list.
  const uint8_t sony[3] = {0x08, 0x00, 0x46}, pana[3] = {0x00, 0xD0, 0x60}, panaOld[3] = {0x00, 0x80, 0x45};
  EXPECT_EQ(u"Sony Camcorder", dvgraph::CamcorderName(sony));
  EXPECT_EQ(u"Panasonic Camcorder", dvgraph::CamcorderName(pana));
  EXPECT_EQ(u"", dvgraph::CamcorderName(panaOld));
  // Video and audio connectors number their kinds separately: Composite and Line are both 2, YRYBY
  // and SPDIF both 5. A kind therefore means something only together with its type, and 0 goes
  // with the name Unknown.
  struct Case {
    int32_t type, kind;
    const char16_t* name;
  } cases[] = {{PhysConn_Video_Tuner, 1, u"Tuner"},     {PhysConn_Video_Composite, 2, u"Composite"},
               {PhysConn_Video_YRYBY, 5, u"YRYBY"},     {PhysConn_Audio_Line, 2, u"Line"},
               {PhysConn_Audio_SPDIFDigital, 5, u"SPDIF"}, {PhysConn_Audio_USB, 0, u"Unknown"},
               {6, 0, u"Unknown"}};
  for (const Case& c : cases) {
    std::u16string name;
    EXPECT_EQ(c.kind, dvgraph::CrossbarInputKind(c.type, &name)) << c.type;
    EXPECT_EQ(c.name, name);
  }
}

TEST(DVGraphRulesTest, ProgressAndCompletion) {
  EXPECT_EQ(0, dvgraph::ProgressPercent(0, 10, false));
  EXPECT_EQ(50, dvgraph::ProgressPercent(5, 10, false));
  // A count beyond the total is held at 100: 12 of 10 would be 120.
  EXPECT_EQ(100, dvgraph::ProgressPercent(12, 10, false));
  EXPECT_EQ(0, dvgraph::ProgressPercent(3, 0, false));
  // With the last argument true the answer is 100 even when the total is 0, where it would
  // otherwise be 0.
  EXPECT_EQ(100, dvgraph::ProgressPercent(0, 0, true));
  EXPECT_EQ(0, dvgraph::CompletionResult(false, EC_COMPLETE, false));
  EXPECT_EQ(dvgraph::kAbortedByUser, dvgraph::CompletionResult(false, EC_USERABORT, false));
  EXPECT_EQ(dvgraph::kGraphError, dvgraph::CompletionResult(false, EC_ERRORABORT, false));
  // With the first argument true the last one decides between user abort and graph error; in the
  // cases above it is the event code that decides.
  EXPECT_EQ(dvgraph::kAbortedByUser, dvgraph::CompletionResult(true, 0, true));
  EXPECT_EQ(dvgraph::kGraphError, dvgraph::CompletionResult(true, 0, false));
}

}  // namespace
