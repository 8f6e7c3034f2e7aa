// The mixer calls as the audio setup page makes them: over the simulated
// card's mixer, and over a real card's ALSA mixer against amixer when the
// machine has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/audio/Mixer.h"
#include "platform/ui/UiQt.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "tests/common/RunProgram.h"

namespace {

// Opens mixer 0 of the simulated card for each test. Line finds a line by its kind, Control finds
// a control on that line, and Get and Set work on the control's id.
class SimulatedMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plv::audio::SelectAudioCard("sim"));
    ASSERT_EQ(1u, mixerGetNumDevs());
    ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER));
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, and then there may be no handle
    // to close.
    if (mixer) mixerClose(mixer);
  }

  // cbStruct has to be filled in before the call, as it tells the mixer which structure it was
  // given. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  MIXERLINEW Line(DWORD componentType) {
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    line.dwComponentType = componentType;
    EXPECT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(mixer, &line, MIXER_GETLINEINFOF_COMPONENTTYPE));
    return line;
  }
  // Asks for exactly one control of the given type. The result is returned, not checked, so that a
  // test can also expect a line to have no such control.
  MMRESULT Control(DWORD lineId, DWORD type, MIXERCONTROLW* control) {
    MIXERLINECONTROLSW query{sizeof query, lineId, type, 1, sizeof(MIXERCONTROLW), control};
    return mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE);
  }
  // With items given the buffer holds one value per item and nothing per channel, so such a call
  // must pass 1 for channels. Without items there is one value per channel.
  std::vector<DWORD> Get(DWORD id, DWORD channels, DWORD items = 0) {
    std::vector<DWORD> v(items ? items : channels);
    MIXERCONTROLDETAILS d{sizeof d, id, channels, items, sizeof(DWORD), v.data()};
    EXPECT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE));
    return v;
  }
  // The values are taken by copy because the structure needs a writable pointer. Their number is
  // not checked against channels or items, so callers must supply enough.
  MMRESULT Set(DWORD id, std::vector<DWORD> v, DWORD channels, DWORD items = 0) {
    MIXERCONTROLDETAILS d{sizeof d, id, channels, items, sizeof(DWORD), v.data()};
    return mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE);
  }

  HMIXER mixer = nullptr;
};

// The page's walk: the speakers' volume and mute, the recording selector,
// the source line of the selected item (count - item - 1) and its volume.
TEST_F(SimulatedMixerTest, ThePagesLookupsFindTheLinesAndControls) {
  MIXERCAPSW caps{};
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetDevCapsW(0, &caps, sizeof caps));
  EXPECT_EQ(u"Simulated card", std::u16string(caps.szPname));
  EXPECT_EQ(2u, caps.cDestinations);
  // Both start at 7 so that the expected 0 can only have come from the call.
  DWORD preferred = 7, status = 7;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutMessage(nullptr, DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&preferred),
                                             reinterpret_cast<DWORD_PTR>(&status)));
  EXPECT_EQ(0u, preferred);

  const MIXERLINEW speakers = Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  MIXERCONTROLW volume{}, mute{}, selector{};
  ASSERT_EQ(MMSYSERR_NOERROR, Control(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume));
  ASSERT_EQ(MMSYSERR_NOERROR, Control(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute));
  EXPECT_EQ(0xFFFFu, volume.dwMaximum);

  const MIXERLINEW recording = Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  EXPECT_EQ(3u, recording.cConnections);
  EXPECT_EQ(static_cast<MMRESULT>(MIXERR_INVALCONTROL),
            Control(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume));  // none on the destination
  ASSERT_EQ(MMSYSERR_NOERROR, Control(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &selector));
  ASSERT_EQ(3u, selector.cMultipleItems);
  std::vector<MIXERCONTROLDETAILS_LISTTEXTW> names(3);
  // For list texts the detail size is that of the text structure, and the buffer holds one entry
  // per item for a single channel.
  MIXERCONTROLDETAILS d{sizeof d, selector.dwControlID, 1, 3, sizeof(MIXERCONTROLDETAILS_LISTTEXTW), names.data()};
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_LISTTEXT));
  EXPECT_EQ(u"Microphone", std::u16string(names[0].szName));
  EXPECT_EQ(u"Line In", std::u16string(names[1].szName));
  EXPECT_EQ(u"CD Audio", std::u16string(names[2].szName));
  // The selector's value is a row of flags, one per item, with exactly one of them set.
  const std::vector<DWORD> chosen = Get(selector.dwControlID, 1, 3);
  EXPECT_EQ(1, std::count(chosen.begin(), chosen.end(), 1u));

  for (DWORD item = 0; item < 3; ++item) {
    MIXERLINEW source{};
    source.cbStruct = sizeof source;
    source.dwDestination = recording.dwDestination;
    // Items and source lines count in opposite directions: item 0, the microphone, is source 2,
    // and item 2, the CD, is source 0.
    source.dwSource = 3 - item - 1;
    ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(mixer, &source, MIXER_GETLINEINFOF_SOURCE));
    EXPECT_EQ(std::u16string(names[item].szName), std::u16string(source.szName)) << item;
    // The list text itself carries the id of the line it stands for, which must agree with the
    // line found by counting.
    EXPECT_EQ(names[item].dwParam1, source.dwLineID);
    EXPECT_EQ(MMSYSERR_NOERROR, Control(source.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume));
  }
  const MIXERLINEW microphone = Line(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
  EXPECT_EQ(u"Microphone", std::u16string(microphone.szName));
}

TEST_F(SimulatedMixerTest, ValuesAreSetAsTheCallsGiveThemOrRefused) {
  const MIXERLINEW speakers = Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
  const MIXERLINEW recording = Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN);
  MIXERCONTROLW volume{}, mute{}, selector{};
  ASSERT_EQ(MMSYSERR_NOERROR, Control(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume));
  ASSERT_EQ(MMSYSERR_NOERROR, Control(speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute));
  ASSERT_EQ(MMSYSERR_NOERROR, Control(recording.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &selector));
  const DWORD v = volume.dwControlID, m = mute.dwControlID, x = selector.dwControlID;
  struct Case {
    DWORD id;
    std::vector<DWORD> values;
    DWORD channels, items;
    MMRESULT result;
    std::vector<DWORD> after;  // read back as two channels / the items
  };
  // The order matters, as the cases share one mixer. A refused case lists the values left by the
  // last accepted one: after 1000 and 2000 are set, the 65536 and the three-channel attempts must
  // both read back 1000 and 2000.
  const Case cases[] = {
      {v, {65280}, 1, 0, MMSYSERR_NOERROR, {65280, 65280}},     // one value for all channels
      {v, {1000, 2000}, 2, 0, MMSYSERR_NOERROR, {1000, 2000}},  // one per channel
      {v, {65536}, 1, 0, MIXERR_INVALVALUE, {1000, 2000}},      // beyond the range: unchanged
      {v, {1, 2, 3}, 3, 0, MMSYSERR_INVALPARAM, {1000, 2000}},  // more channels than the line
      {m, {1}, 1, 0, MMSYSERR_NOERROR, {1}},
      {x, {0, 0, 1}, 1, 3, MMSYSERR_NOERROR, {0, 0, 1}},
      {x, {1, 1, 0}, 1, 3, MIXERR_INVALVALUE, {0, 0, 1}},  // a selector takes one item
      {x, {1, 0}, 1, 2, MMSYSERR_INVALPARAM, {0, 0, 1}},   // not its item count
      {99, {1}, 1, 0, MIXERR_INVALCONTROL, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, Set(c.id, c.values, c.channels, c.items)) << c.id;
    // Control 99 does not exist, so there is nothing to read back.
    if (c.after.empty()) continue;
    const bool items = c.id == x;
    // The volume is read as two channels, the mute as one, and the selector as one channel with
    // three items.
    EXPECT_EQ(c.after, Get(c.id, items || c.id == m ? 1 : 2, items ? 3 : 0)) << c.id;
  }
}

TEST(MixerMessages, AChangeIsPostedToEveryWindowThatOpenedTheDevice) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ASSERT_TRUE(InitUiApplication());
  ASSERT_TRUE(plv::audio::SelectAudioCard("sim"));
  HWND a = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(a && b);
  HMIXER ma = nullptr, mb = nullptr, quiet = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&ma, 0, reinterpret_cast<DWORD_PTR>(a), 0, CALLBACK_WINDOW));
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&mb, 0, reinterpret_cast<DWORD_PTR>(b), 0, CALLBACK_WINDOW));
  // This handle has no window. The changes are made through it, so the messages below show that
  // windows hear of changes made through another handle.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&quiet, 0, 0, 0, MIXER_OBJECTF_MIXER));
  DWORD value = 0;
  MIXERCONTROLDETAILS d{sizeof d, 2, 1, 0, sizeof(DWORD), &value};  // the speakers' mute
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(quiet, &d, MIXER_SETCONTROLDETAILSF_VALUE));
  for (auto [window, handle] : {std::pair{a, ma}, std::pair{b, mb}}) {
    MSG msg{};
    // The filter admits this one message, so other messages waiting for the window cannot be
    // mistaken for it.
    ASSERT_TRUE(PeekMessageW(&msg, window, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE));
    // Each window is told its own mixer handle, not the one that made the change; the second
    // parameter is the id of the changed control.
    EXPECT_EQ(reinterpret_cast<WPARAM>(handle), msg.wParam);
    EXPECT_EQ(2, msg.lParam);
  }
  ASSERT_EQ(MMSYSERR_NOERROR, mixerClose(mb));
  // The mute goes from 0 to 1, so this set is a real change. Window b still exists, but its handle
  // is closed, so only a may hear of it.
  value = 1;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(quiet, &d, MIXER_SETCONTROLDETAILSF_VALUE));
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, a, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, b, MM_MIXM_CONTROL_CHANGE, MM_MIXM_CONTROL_CHANGE, PM_REMOVE));
  // A closed handle is no longer known, so closing it again is an error and not a second success.
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALHANDLE), mixerClose(mb));
  mixerClose(ma);
  mixerClose(quiet);
  DestroyWindow(a);
  DestroyWindow(b);
}

// The shell's form: every control with its values, and a set that lasts for
// the command (the simulated mixer lives in the process).
TEST(MixerCommand, PrintsEveryControlAndSetsOne) {
  const std::string tool = std::string(PLV_BINARY_DIR) + "/bin/plvtool";
  if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << "plvtool is not built";
  const std::string out = ::testing::TempDir() + "mixer.txt";
  std::vector<std::string> lines;
  // The tool sets control 1 and then prints all controls. It runs as its own process, so the
  // values set by the tests above do not show in its output.
  ASSERT_EQ(0, plvtest::RunProgramLines({tool, "audio", "mixer", "set", "1", "1000", "2000", "--card", "sim"}, out, &lines));
  // The selector's 1 0 0 follows the item order and means the microphone, while the source lines
  // are printed the other way round, from the CD to the microphone.
  const std::vector<std::string> expected = {
      "mixer 0 \"Simulated card\"",
      "mixer-control 1 line \"Speakers\" type VOLUME value 1000 2000",
      "mixer-control 2 line \"Speakers\" type MUTE value 0",
      "mixer-control 3 line \"Recording Control\" type MUX value 1 0 0",
      "mixer-control 4 line \"CD Audio\" type VOLUME value 32768 32768",
      "mixer-control 5 line \"Line In\" type VOLUME value 32768 32768",
      "mixer-control 6 line \"Microphone\" type VOLUME value 32768 32768",
  };
  EXPECT_EQ(expected, lines);
  // A selector with two items set and a value that is not a number must both end in a non-zero
  // exit code.
  EXPECT_NE(0, plvtest::RunProgram({tool, "audio", "mixer", "set", "3", "1", "1", "0", "--card", "sim"}));
  EXPECT_NE(0, plvtest::RunProgram({tool, "audio", "mixer", "set", "1", "x", "--card", "sim"}));
}

// A real card: the master volume set through the mixer calls is what amixer
// reads (skipped on a machine without a sound card or without amixer).
TEST(AlsaMixer, MasterVolumeMatchesAmixer) {
  std::ifstream cards("/proc/asound/cards");
  std::string first;
  // Without a card the kernel's list is missing, empty or says so in its first line; each of these
  // skips the test.
  if (!cards || !std::getline(cards, first) || first.find("no soundcards") != std::string::npos || first.empty())
    GTEST_SKIP() << "no sound card";
  if (std::system("command -v amixer >/dev/null 2>&1") != 0) GTEST_SKIP() << "no amixer";
  // The tests above may have left the simulated card selected in this process, so it is put aside
  // before the machine's own mixer is opened.
  ASSERT_TRUE(plv::audio::SelectAudioCard("none"));
  ASSERT_GE(mixerGetNumDevs(), 1u);
  HMIXER mixer = nullptr;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&mixer, 0, 0, 0, MIXER_OBJECTF_MIXER));
  MIXERLINEW speakers{};
  speakers.cbStruct = sizeof speakers;
  speakers.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(mixer, &speakers, MIXER_GETLINEINFOF_COMPONENTTYPE));
  MIXERCONTROLW volume{};
  MIXERLINECONTROLSW query{sizeof query, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, 1, sizeof volume, &volume};
  if (mixerGetLineControlsW(mixer, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR) {
    mixerClose(mixer);
    GTEST_SKIP() << "the card has no Master volume";
  }
  // 0x8000 is 32768 of 65535, which amixer shows as 50%. One channel is passed, so the single
  // value applies to all channels.
  DWORD old = 0, half = 0x8000;
  MIXERCONTROLDETAILS d{sizeof d, volume.dwControlID, 1, 0, sizeof(DWORD), &old};
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(mixer, &d, MIXER_GETCONTROLDETAILSF_VALUE));
  d.paDetails = &half;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE));
  std::FILE* p = popen("amixer -c 0 sget Master", "r");
  std::string out;
  // The loop does nothing when the pipe could not be opened; the text then stays empty and the
  // last check fails.
  for (char buf[256]; p && std::fgets(buf, sizeof buf, p);) out += buf;
  if (p) pclose(p);
  // The old volume is put back before the result is judged, so a mismatch does not leave the
  // machine at half volume.
  d.paDetails = &old;
  mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE);
  mixerClose(mixer);
  EXPECT_NE(std::string::npos, out.find("[50%]")) << out;
}

}  // namespace
