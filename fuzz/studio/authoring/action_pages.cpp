// Arbitrary content sets (the binary property-set form) through the audio
// and sync pages' SetAction and refresh, on the offscreen window layer, and
// the same bytes as a reference file through the audio page's drop path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/pages/AudioPage.h"
#include "studio/authoring/pages/SyncPage.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "tests/studio/properties/MemoryStream.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct Pages {
  HWND host = nullptr;
  authoring::CTabDlgActionsAud* audio = nullptr;
  authoring::CTabDlgActionsSync* sync = nullptr;
  std::string dropFile;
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
    if (HMODULE pack = LoadResourcePackFile(PackPath().c_str())) AppModule().SetResourceInstance(pack);
    p.host = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    p.audio = new authoring::CTabDlgActionsAud;
    p.sync = new authoring::CTabDlgActionsSync;
    RECT r{0, 0, 400, 400};
    p.audio->Create(p.host, &r);
    p.sync->Create(p.host, &r);
    p.dropFile = "/tmp/plv-fuzz-action-pages-" + std::to_string(getpid()) + ".qbp";
    return p;
  }();
  return pages;
}

IQBPropertySet* Child(IQBPropertySet* parent, const char* name) {
  IQBPropertySet* child = nullptr;
  if (CreateRegisteredPropertySet(&child) != S_OK || !child) return nullptr;
  parent->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName(name), &child, sizeof child);
  return child;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Pages& p = Start();
  if (!p.audio->Window() || !p.sync->Window()) return 0;
  IQBPropertySet* content = nullptr;
  if (CreateRegisteredPropertySet(&content) != S_OK || !content) return 0;
  MemoryStream* in = new MemoryStream(data, size);
  content->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  in->Release();
  // An action set over it: "Effect" / "EffectSet"[0] with the content and as its sound effect.
  IQBPropertySet* action = nullptr;
  if (CreateRegisteredPropertySet(&action) == S_OK && action) {
    IQBPropertySet* effect = Child(action, "Effect");
    IQBPropertySet* entry = effect ? Child(effect, "EffectSet") : nullptr;
    if (entry) {
      entry->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Content"), &content, sizeof content);
      entry->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("SoundFX"), &content, sizeof content);
      entry->Release();
    }
    if (effect) effect->Release();
    for (int32_t kind : {8, 1004}) {
      action->AddRef();  // the page adopts one reference
      p.audio->SetAction(action, kind);
      p.audio->RefreshControls();
      p.audio->SetMode(1);
      p.audio->SetMode(0);
    }
    p.audio->SetAction(nullptr, 0);
    action->Release();
  }
  content->AddRef();
  p.sync->SetAction(content, 24);
  p.sync->RefreshControls();
  p.sync->SetAction(nullptr, 0);
  content->Release();
  PumpMessagesFor(0);
  // The bytes as a dropped reference file, on the thumbnail frame.
  {
    std::ofstream out(p.dropFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  p.audio->DropFile(POINT{20, 20}, Utf8ToUtf16(p.dropFile));
  unlink(p.dropFile.c_str());
  return 0;
}
