/*
 * Brings up and tears down a studio without a visible screen, and holds the parsing, printing and
 * settings helpers that work around it. Studio::Start sets the environment, an optional driven
 * clock, the windows and last the controller, since each step relies on the ones before it.
 * PumpMessages then has to be called again and again by whoever waits, because the engine's
 * requests are carried out on the calling thread. The destructor undoes this in an order that
 * keeps the clock moving until the controller is gone.
 */
#include "tools/plvtool/StudioHarness.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "platform/win32/KnownFolders.h"
#include "platform/win32/WideChar.h"
#include "studio/control/ControlStrings.h"
#include "studio/control/HostPlaceholders.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/show/ShowNames.h"

namespace plvtool {
namespace {

// The caption's string id among the captions the controller uses.
int CaptionId(const std::u16string& caption) {
  // The dialogs keep a caption's text, not its id, so the id is found by comparing texts. The
  // first match wins, and -1 marks a caption outside this list.
  for (UINT id : {11016u, 11017u, 11042u})
    if (ControlString(id) == caption) return static_cast<int>(id);
  return -1;
}

}  // namespace

std::u16string W(const std::string& text) { return Utf8ToUtf16(text); }

bool ParseI64(const std::string& text, int64_t* out) {
  // The whole text has to be a number: "12x" stops at the x and is refused, though *out then
  // already holds 12, so callers must not use *out after a failure.
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseF64(const std::string& text, double* out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  // from_chars also reads "inf" and "nan", so the finite test is needed to refuse them.
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(*out);
}

std::u16string ProgramFolder() {
  WCHAR path[1024] = {};
  GetModuleFileNameW(nullptr, path, 1024);
  std::u16string folder(path);
  // "/opt/p/plvtool" gives "/opt/p", without a closing slash; a path with no slash gives an empty
  // folder.
  const size_t cut = folder.find_last_of(u'/');
  return cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
}



void PrintMessages(const plvui::ScriptedDialogService& dialogs) {
  for (const plvui::ScriptedDialogService::Question& q : dialogs.Asked()) {
    if (q.kind != plvui::ScriptedDialogService::Kind::MessageBox) continue;
    std::string text = Utf16ToUtf8(q.text);
    std::string escaped;
    // Line breaks, quotes and backslashes are escaped so that each box stays on one output line
    // and its quoted text can be read back.
    for (char c : text) {
      if (c == '\n') {
        escaped += "\\n";
      } else if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += c;
      } else {
        escaped += c;
      }
    }
    std::printf("message caption=%d flags=0x%X owner=%s text=\"%s\"\n", CaptionId(q.caption), q.type,
                q.owner ? "yes" : "none", escaped.c_str());
  }
}

// One headless studio: windows, view, dialogs, placeholders and the controller.

IQBPropertySet* NewSettings() {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

void SetGroupInt(IQBPropertySet* root, const char* group, const char* key, int32_t value) {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  // A group that is missing or is no property set is replaced by a new set stored under the same
  // name, so the write below has a target either way.
  if (FAILED(root->GetProp(&type, 0, AtomFromName(group), &child, &length)) || type != QBATOM_PROPERTYSET ||
      !child) {
    CreateRegisteredPropertySet(&child);
    root->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName(group), &child, sizeof(child));
  }
  child->SetProp(QBATOM_INT32, 0, AtomFromName(key), &value, sizeof(value));
  child->Release();
}

void WriteFrame(IQBGraphicDevice* device, const std::string& path) {
  ImageBuffer picture;
  if (FAILED(device->ReadBackBuffer(&picture))) return;
  std::vector<uint32_t> pixels(static_cast<size_t>(picture.width) * picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    // Rows are taken from the last to the first, because memory holds the bottom row first and the
    // PNG wants the top one. Pixels are three bytes, blue first: 10 20 30 (hex) becomes
    // 0xFF302010, fully opaque.
    const uint8_t* row = picture.MemoryRow(picture.height - 1 - y);
    for (uint32_t x = 0; x < picture.width; ++x)
      pixels[static_cast<size_t>(y) * picture.width + x] = 0xFF000000u | static_cast<uint32_t>(row[x * 3 + 2]) << 16 |
                                                            static_cast<uint32_t>(row[x * 3 + 1]) << 8 | row[x * 3];
  }
  d3d9::WritePngFile(path, pixels.data(), picture.width, picture.height, false);
}

Studio::~Studio() {
  // The release may wait on the virtual clock, so its driver has to run; Start does nothing if it
  // already does.
  if (driver) driver->Start();
  if (controller) {
    IQBTavCtrl* c = controller;
    // Cleared before the release, so that a PumpMessages during it leaves the controller alone.
    controller = nullptr;
    c->Release();
  }
  // The driver's thread is joined before the members, and with them the clock it advances, are
  // destroyed.
  if (driver) driver->Stop();
  SetControlStatusObserver(nullptr);
  if (language) FreeLibrary(language);
}
void Studio::PumpMessages() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  if (controller) controller->ProcessEngineRequests();
}
HRESULT Studio::Start(bool virtualClock, uint32_t delayMs, IQBPropertySet* settings) {
  // The last argument 0 keeps a platform the caller has already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!GetResourcePackModule()) {
    language = LoadLibraryW(u"Plovora30en_US.dll");
    if (language) SetResourceModule(language);
  }
  plv::audio::SelectAudioCard("sim");
  RegisterShowPropertyNames();
  RegisterControllerFactory();
  RegisterHostPlaceholders();
  dialogs = std::make_unique<plvui::ScriptedDialogService>();
  // The clock is in place and driven before the controller exists, so timed waits during its start
  // already pass.
  if (virtualClock) {
    clock = std::make_unique<VirtualClock>(0);
    scopedClock = std::make_unique<ScopedClock>(clock.get());
    driver = std::make_unique<ClockDriver>(clock.get());
    driver->Start();
  }
  SetControlStatusObserver([](const std::u16string& prefix, const std::u16string& text) {
    std::printf("status %s: %s\n", Utf16ToUtf8(prefix).c_str(), Utf16ToUtf8(text).c_str());
    std::fflush(stdout);
  });
  InitUiApplication();
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"PlvtoolStudioView";
  RegisterClassW(&wc);
  frame = CreateWindowExW(0, u"PlvtoolStudioView", u"Plovora", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                          nullptr);
  viewWindow = CreateWindowExW(0, u"PlvtoolStudioView", u"View", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
  view.SetWindows(frame, viewWindow);
  IQBTavCtrl* made = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made));
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_FAIL;
  controller = static_cast<CQBTavCtrl*>(made);
  const std::u16string bin = ProgramFolder();
  controller->SetFolders({bin, bin + u"/My Projects", bin});
  controller->SetEngineReadyDelayMs(delayMs);
  result = controller->Initialize(&view, settings, viewWindow, frame, GetResourcePackModule(), nullptr, nullptr);
  // Handles what Initialize posted or requested before the caller goes on; a failed start is
  // pumped too.
  PumpMessages();
  return result;
}
}  // namespace plvtool
