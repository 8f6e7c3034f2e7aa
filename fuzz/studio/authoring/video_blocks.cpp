// Arbitrary "BCCS" bytes (of any length) through the colour-correction
// editor's Refresh, a typed box value and a slider step, and arbitrary
// "Edges", "Rotation", "OriginalWidth" and "OriginalHeight" values through
// the video page's crop binding, on the offscreen window layer.
//
// Input: byte 0 the block's length (0-255, capped by what follows), then
// the block, then 16 bytes of edges, three 4-byte integers, a box choice
// byte and the typed text (ASCII).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/pages/VideoPage.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/core/Undo.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

struct Windows {
  HWND host = nullptr;
  std::unique_ptr<authoring::PropEditBounds> crop;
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

Windows& Start() {
  static Windows windows = [] {
    Windows w;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    if (!InitUiApplication()) std::abort();
    if (HMODULE pack = LoadResourcePackFile(PackPath().c_str())) AppModule().SetResourceInstance(pack);
    w.host = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 420, 300, nullptr, nullptr, nullptr, nullptr);
    w.crop = std::make_unique<authoring::PropEditBounds>();
    RECT r{0, 0, 400, 120};
    w.crop->Create(w.host, &r);
    return w;
  }();
  return windows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Windows& w = Start();
  if (size < 1) return 0;
  size_t at = 1;
  const size_t blockBytes = data[0] < size - at ? data[0] : size - at;
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) != S_OK || !set) return 0;
  if (blockBytes) set->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), data + at, static_cast<uint32_t>(blockBytes));
  at += blockBytes;
  if (size - at >= 16) {
    set->SetProp(QBATOM_VECTOR4, 0, AtomFromName("Edges"), data + at, 16);
    at += 16;
  }
  for (const char* name : {"Rotation", "OriginalWidth", "OriginalHeight"}) {
    if (size - at < 4) break;
    int32_t v;
    std::memcpy(&v, data + at, 4);
    set->SetProp(QBATOM_INT32, 0, AtomFromName(name), &v, 4);
    at += 4;
  }
  const int box = at < size ? authoring::kFirstNumberBox + data[at++] % 10 : authoring::kFirstNumberBox;
  std::u16string typed;
  for (; at < size && typed.size() < 300; ++at) typed.push_back(static_cast<char16_t>(data[at] & 0x7F));

  {
    authoring::CEditorPropColorCorr editor;
    if (editor.CreateEditor(w.host)) {
      editor.SetObject(set);
      HWND edit = GetDlgItem(editor.Window(), box);
      SetWindowTextW(edit, typed.c_str());
      bool handled = false;
      editor.OnEditNotify(authoring::kBoxEnterCode, box, edit, &handled);
      HWND slider = GetDlgItem(editor.Window(), authoring::kColorCorrectionFields[box - authoring::kFirstNumberBox].slider);
      SendMessageW(editor.Window(), WM_HSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), reinterpret_cast<LPARAM>(slider));
      SendMessageW(editor.Window(), WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(slider));
      editor.Refresh();
      SendMessageW(editor.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }
  authoring::BindCropEditor(*w.crop, set);
  authoring::BindCropEditor(*w.crop, nullptr);
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  set->Release();
  PumpMessagesFor(0);
  return 0;
}
