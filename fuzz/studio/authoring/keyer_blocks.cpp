// Arbitrary "CKS" and "CKS2" bytes (of any length) through both chroma-key
// editors (Refresh, a typed box value, a slider step, Cancel) and the keyer
// setup wizard's start (the block loaded, backed up and reset) with the
// slider mapping of every field, on the offscreen window layer. Message
// boxes are answered by a scripted service.
//
// Input: byte 0 the "CKS" length (0-255, capped by what follows), the block,
// then the "CKS2" length byte and block, a box choice byte, a slider
// position byte and the typed text (ASCII).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/propedit/KeyerEditors.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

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

HWND Host() {
  static HWND host = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    if (!InitUiApplication()) std::abort();
    if (HMODULE pack = LoadResourcePackFile(PackPath().c_str())) AppModule().SetResourceInstance(pack);
    return CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 420, 300, nullptr, nullptr, nullptr, nullptr);
  }();
  return host;
}

// Takes a length byte and that many bytes (capped) as the named block.
void TakeBlock(IQBPropertySet* set, const char* name, const uint8_t* data, size_t size, size_t* at) {
  if (*at >= size) return;
  const size_t wanted = data[(*at)++];
  const size_t bytes = wanted < size - *at ? wanted : size - *at;
  if (bytes) set->SetProp(QBATOM_DATA, 0, AtomFromName(name), data + *at, static_cast<uint32_t>(bytes));
  *at += bytes;
}

void Step(HWND dialog, HWND slider, int position) {
  SendMessageW(slider, TBM_SETPOS, TRUE, position);
  SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(slider));
  SendMessageW(dialog, WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(slider));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HWND host = Host();
  plvui::ScriptedDialogService boxes;  // every box answered "cancel"
  IQBPropertySet* set = nullptr;
  if (CreateRegisteredPropertySet(&set) != S_OK || !set) return 0;
  size_t at = 0;
  TakeBlock(set, "CKS", data, size, &at);
  TakeBlock(set, "CKS2", data, size, &at);
  const int choice = at < size ? data[at++] : 0;
  const int position = at < size ? data[at++] : 128;
  std::u16string typed;
  for (; at < size && typed.size() < 300; ++at) typed.push_back(static_cast<char16_t>(data[at] & 0x7F));

  {
    authoring::CEditorPropChromaKey first;
    if (first.CreateEditor(host)) {
      first.SetObject(set);
      const authoring::ColorCorrectionField& field = authoring::kChromaKeyFields[choice % 6].control;
      HWND box = GetDlgItem(first.Window(), field.box);
      SetWindowTextW(box, typed.c_str());
      bool handled = false;
      first.OnEditNotify(authoring::kBoxEnterCode, field.box, box, &handled);
      Step(first.Window(), GetDlgItem(first.Window(), field.slider), position * 8);
      first.Refresh();
      SendMessageW(first.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }
  {
    authoring::CEditorPropChromaKey2 second;
    if (HWND window = second.CreateEditor(host)) {
      second.SetObject(set);
      const authoring::ChromaKey2Field& field = authoring::kChromaKey2Fields[choice % 14];
      SetDlgItemTextW(window, field.box, typed.c_str());
      SendMessageW(window, WM_COMMAND, MAKEWPARAM(field.box, static_cast<WORD>(authoring::kBoxEnterCode)),
                   reinterpret_cast<LPARAM>(GetDlgItem(window, field.box)));
      Step(window, GetDlgItem(window, field.slider), position);
      second.Refresh();
      SendMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }
  {
    authoring::CKeyerPropSheet wizard;
    wizard.Init(set, nullptr, host);
    const auto* words = reinterpret_cast<const uint8_t*>(&wizard.Backup());
    for (size_t offset = 0; offset + 4 <= sizeof(CKS2); offset += 4) {
      float stored;
      std::memcpy(&stored, words + offset, sizeof stored);
      const int p = authoring::KeyerSliderPosition(stored, offset == 12);
      if (p < 1 || p > 256) std::abort();
      authoring::KeyerSliderValue(p, offset == 12);
    }
  }
  TAVISHUTILS::UndoRedoMgr::Get()->Reset();
  set->Release();
  PumpMessagesFor(0);
  return 0;
}
