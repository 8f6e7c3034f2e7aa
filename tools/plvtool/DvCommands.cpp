// plvtool dv: the DV device graph over the listed devices.
//   dv list [--control]           "I NAME<TAB>PATH" per device
//   dv format I                   the capture format chosen: "SUBTYPE W H"
//   dv capture I OUT.avi --seconds S
//   dv totape I FILE [--encode]   record mode, the tape graph, run to its end
//   dv isdv FILE                  "1" when the file offers DV video, else "0"
//   dv transport I MODE           sets the transport mode, prints "mode M"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/DVFile.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

struct ModeName {
  const char* name;
  LONG mode;
};
// Read in both directions: DvTransport turns a word into a mode, and NameOfMode turns the mode
// read back into a word. A new mode needs one row here, and also a place in DvTransport's error
// text.
constexpr ModeName kModes[] = {{"play", ED_MODE_PLAY}, {"stop", ED_MODE_STOP},     {"freeze", ED_MODE_FREEZE},
                               {"ff", ED_MODE_FF},     {"rew", ED_MODE_REW},       {"record", ED_MODE_RECORD},
                               {"record-freeze", ED_MODE_RECORD_FREEZE}};

// A mode outside the table gives "unknown" and not an error, since a device may report a state
// that cannot be requested here.
const char* NameOfMode(LONG mode) {
  for (const ModeName& m : kModes)
    if (m.mode == mode) return m.name;
  return "unknown";
}

// Accepts 0 to 1000 with nothing after the digits. A number too large for long is clamped by
// strtol to the largest long, so the upper bound catches it as well.
bool ParseIndex(const std::string& text, int* index) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (!end || *end || text.empty() || v < 0 || v > 1000) return false;
  *index = static_cast<int>(v);
  return true;
}

// Takes the characters from the low byte of Data1 upward. For 0x64737664 the bytes are 64, 76, 73,
// 64, which reads "dvsd". A subtype whose Data1 is not a character code gives four arbitrary
// bytes.
std::string FourCC(const GUID& g) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((g.Data1 >> (8 * i)) & 0xFF));
  return s;
}

// The graph with device I selected.
int Select(QBDShowDVGraph* graph, const std::string& indexText) {
  int index = -1;
  if (!ParseIndex(indexText, &index)) return Fail("bad device index " + indexText);
  // The index counts into this enumeration, so it has to run before the selection. It passes
  // false, as "dv list" does without --control, and the index should be read from a list printed
  // that way.
  graph->EnumDVDevices(false);
  HRESULT hr = graph->SelectDeviceByIndex(index);
  if (FAILED(hr)) return Fail("no device " + indexText + ": " + Hex(hr));
  // Returns 0 on success and otherwise the exit code from Fail, so callers can write "if (int r =
  // Select(...)) return r".
  return 0;
}

int DvList(const Args& args) {
  bool control = false;
  for (const std::string& a : args) {
    if (a != "--control") return Fail("usage: plvtool dv list [--control]");
    control = true;
  }
  QBDShowDVGraph graph;
  graph.EnumDVDevices(control);
  for (size_t i = 0; i < graph.Devices().size(); ++i)
    std::printf("%zu %s\t%s\n", i, Utf16ToUtf8(graph.Devices()[i].shownName).c_str(),
                Utf16ToUtf8(graph.Devices()[i].displayName).c_str());
  return 0;
}

int DvFormat(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool dv format I");
  QBDShowDVGraph graph;
  if (int r = Select(&graph, args[0])) return r;
  graph.RenderPreview();  // the preview itself may fail without a screen
  GUID subtype{};
  int32_t w = 0, h = 0;
  // The format is asked for only after RenderPreview, whose result is ignored: what counts is
  // whether a format was chosen on the way.
  if (!graph.ChosenFormat(&subtype, &w, &h)) return Fail("no capture format fits");
  std::printf("%s %d %d\n", FourCC(subtype).c_str(), w, h);
  return 0;
}

int DvCapture(const Args& args) {
  const char* usage = "usage: plvtool dv capture I OUT.avi --seconds S";
  if (args.size() != 4 || args[2] != "--seconds") return Fail(usage);
  char* end = nullptr;
  double seconds = std::strtod(args[3].c_str(), &end);
  // Written as a negated range so that "nan", which strtod accepts, is refused too: both
  // comparisons are false for it. The limit of 3600 seconds gives 3,600,000 ms, which fits a
  // DWORD.
  if (!end || *end || !(seconds > 0 && seconds <= 3600)) return Fail(usage);
  QBDShowDVGraph graph;
  if (int r = Select(&graph, args[0])) return r;
  HRESULT hr = graph.BuildCaptureToFileGraph(Utf8ToUtf16(args[1]).c_str());
  if (FAILED(hr)) return Fail("the capture graph cannot be built: " + Hex(hr));
  hr = graph.Run();
  if (FAILED(hr)) return Fail("the capture graph does not run: " + Hex(hr));
  // The graph captures on its own while this thread waits. 2.5 seconds becomes 2500 ms, and any
  // fraction of a millisecond is cut off.
  Sleep(static_cast<DWORD>(seconds * 1000));
  QBDShowDVGraph::DroppedFramesRecord record;
  LONG dropped = 0, delivered = 0;
  // The counters are read before Stop, while the graph they belong to is still running.
  graph.GetDroppedFrames(&record, &dropped, &delivered);
  graph.Stop();
  std::printf("frames %d dropped %d\n", delivered, dropped);
  return 0;
}

int DvToTape(const Args& args) {
  const char* usage = "usage: plvtool dv totape I FILE [--encode]";
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--encode")) return Fail(usage);
  QBDShowDVGraph graph;
  if (int r = Select(&graph, args[0])) return r;
  // The device is put into record mode before the graph is built, and goes to stop only after the
  // graph itself has stopped.
  graph.SetTransportMode(ED_MODE_RECORD);
  const std::u16string file = Utf8ToUtf16(args[1]);
  HRESULT hr = args.size() == 3 ? graph.BuildEncodeToTapeGraph(file.c_str()) : graph.BuildDVToTapeGraph(file.c_str());
  if (FAILED(hr)) return Fail("the tape graph cannot be built: " + Hex(hr));
  hr = graph.Run();
  if (FAILED(hr)) return Fail("the tape graph does not run: " + Hex(hr));
  // Blocks until the transmission ends. Only 0 counts as success below, so a positive code is
  // reported as a failure too, which FAILED would let through.
  hr = graph.WaitForCompletion(nullptr);
  graph.Stop();
  graph.SetTransportMode(ED_MODE_STOP);
  if (hr != 0) return Fail("the transmission ended with " + Hex(hr));
  return 0;
}

int DvIsDv(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool dv isdv FILE");
  // The answer is only in the printed digit; the exit code is 0 for both "1" and "0".
  std::printf("%d\n", IsDVFile(Utf8ToUtf16(args[0]).c_str()) ? 1 : 0);
  return 0;
}

int DvTransport(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool dv transport I MODE");
  // The ED_MODE constants are positive, so -1 can stand for a word that was not found in the
  // table.
  LONG mode = -1;
  for (const ModeName& m : kModes)
    if (args[1] == m.name) mode = m.mode;
  if (mode < 0) return Fail("MODE is play, stop, freeze, ff, rew, record or record-freeze");
  QBDShowDVGraph graph;
  if (int r = Select(&graph, args[0])) return r;
  HRESULT hr = graph.SetTransportMode(mode);
  // S_FALSE is a success code, so FAILED would not catch it; a device without a transport needs
  // this test of its own.
  if (hr == S_FALSE) return Fail("the device has no transport");
  if (FAILED(hr)) return Fail("the transport refused the mode: " + Hex(hr));
  LONG now = 0;
  // Prints the mode the device reports and not the one requested, so the two can differ, for
  // instance while the tape is still changing state. If nothing is written to now, its 0 prints as
  // "unknown".
  graph.GetTransportMode(&now);
  std::printf("mode %s\n", NameOfMode(now));
  return 0;
}

}  // namespace

PLV_COMMAND("dv list", "[--control]", DvList);
PLV_COMMAND("dv format", "I", DvFormat);
PLV_COMMAND("dv capture", "I OUT.avi --seconds S", DvCapture);
PLV_COMMAND("dv totape", "I FILE [--encode]", DvToTape);
PLV_COMMAND("dv isdv", "FILE", DvIsDv);
PLV_COMMAND("dv transport", "I MODE", DvTransport);

}  // namespace plvtool
