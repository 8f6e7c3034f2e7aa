// Arbitrary Controller and Devices groups and an input content (three sets
// in the binary property-set form) through the video and audio setup pages'
// refreshes and their combo and box handlers, on the offscreen window layer
// over the simulated card. The input: two 16-bit little-endian lengths (the
// Controller and the Devices set), the two sets, then the content set; the
// last byte picks the entries chosen.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/audio/AudioCard.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/authoring/pages/AudioSetupPage.h"
#include "studio/authoring/pages/VideoSetupPage.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/StaticHooks.h"
#include "tests/studio/properties/MemoryStream.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct Pages {
  HWND host = nullptr;
  authoring::CTabDlgSetupVid* video = nullptr;
  authoring::CTabDlgSetupAud* audio = nullptr;
};

// The language pack beside the program's build: PLOVORA_PACK_FILE, else <build>/bin.
std::string PackPath() {
  if (const char* file = std::getenv("PLOVORA_PACK_FILE")) return file;
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const size_t cut = path.rfind('/');
  path = cut == std::string::npos ? std::string() : path.substr(0, cut);
  return path + "/../bin/Plovora30en_US.pack";
}

Pages& Start() {
  static Pages pages = [] {
    Pages p;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    if (!InitUiApplication()) std::abort();
    plv::audio::SelectAudioCard("sim");
    if (HMODULE pack = LoadResourcePackFile(PackPath().c_str())) AppModule().SetResourceInstance(pack);
    // Settings of their own, never saved.
    AppEnvironment::Get()->settings = new CQBAppProps();
    p.host = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    p.video = new authoring::CTabDlgSetupVid;
    p.audio = new authoring::CTabDlgSetupAud;
    RECT r{0, 0, 400, 400};
    p.video->Create(p.host, &r);
    p.audio->Create(p.host, &r);
    return p;
  }();
  return pages;
}

// The bytes into the set (cleared first); the set stays empty when they are no set.
void Load(IQBPropertySet* set, const uint8_t* data, size_t size) {
  if (!set) return;
  MemoryStream* in = new MemoryStream(data, size);
  if (set->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN) != S_OK) set->Clear();
  in->Release();
}

void Command(HWND page, int id, int notification) {
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, notification), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

void Choose(HWND page, int id, int index) {
  const auto count = static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCOUNT, 0, 0));
  if (count <= 0) return;
  SendDlgItemMessageW(page, id, CB_SETCURSEL, static_cast<WPARAM>(index % count), 0);
  Command(page, id, CBN_SELENDOK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pages& p = Start();
  if (!p.video->Window() || !p.audio->Window() || size < 4) return 0;
  const size_t controllerSize = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  const size_t devicesSize = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - controllerSize);
  const uint8_t* at = data + 4;
  const int pick = data[size - 1];
  plvui::ScriptedDialogService answers;  // every message box answered "cancel"
  {
    shell::SettingsGroup controller("Controller"), devices("Devices");
    Load(controller.get(), at, controllerSize);
    Load(devices.get(), at + controllerSize, devicesSize);
  }
  IQBPropertySet* content = nullptr;
  if (CreateRegisteredPropertySet(&content) != S_OK || !content) return 0;
  const size_t used = 4 + controllerSize + devicesSize;
  Load(content, data + used, size - used);
  HWND video = p.video->Window(), audio = p.audio->Window();
  p.video->SetInputForTesting(content);
  p.video->UpdateFromSettings();
  for (int id : {12447, 12999, 13000, 13001, 13037, 13044}) Choose(video, id, pick);
  Command(video, 13041, BN_CLICKED);
  p.audio->SetInputForTesting(content);
  p.audio->UpdateInputSelection();
  for (int id : {13002, 12334, 12453}) Choose(audio, id, pick);
  for (int id : {12504, 13048, 12235, 12244}) Command(audio, id, BN_CLICKED);
  p.audio->UpdateMuteCheck();
  PumpMessagesFor(0);
  // The pages let go of the content before it goes.
  p.video->SetInputForTesting(nullptr);
  p.audio->SetInputForTesting(nullptr);
  p.audio->UpdateInputSelection();
  p.video->UpdateFromSettings();
  content->Release();
  return 0;
}
