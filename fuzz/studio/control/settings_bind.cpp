// Application settings from arbitrary bytes (the binary property-set form)
// bound by the controller, then every key with a reaction written with
// values of several types and sizes after the controller is ready.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "studio/control/Controller.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertySet.h"
#include "tests/studio/properties/MemoryStream.h"

namespace {

// Returns the child set under the key, or null when the read fails or the value is of another
// type. The caller releases a returned set.
IQBPropertySet* Group(IQBPropertySet* root, const char* key) {
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (FAILED(root->GetProp(&type, 0, AtomFromName(key), &child, &length)) || type != QBATOM_PROPERTYSET) return nullptr;
  return child;
}

}  // namespace

// Loads a settings set from the input, binds a new controller to it and marks the controller
// ready, then overwrites the listed keys with input bytes in several types. The getters are called
// before and after those writes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] { return RegisterControllerFactory() == 0; }();
  if (!ready) return 0;
  IQBPropertySet* settings = nullptr;
  if (CreatePropertySet(&settings) != S_OK) return 0;
  MemoryStream* in = new MemoryStream(data, size);
  const HRESULT loaded = settings->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  in->Release();
  IQBTavCtrl* made = nullptr;
  // The load is tested first, so no controller exists after a failed load and only the settings
  // need releasing.
  if (loaded != 0 || QBCreateInstance(CLSID_CQBTavCtrl, IID_IQBTavCtrl, reinterpret_cast<void**>(&made)) != 0) {
    settings->Release();
    return 0;
  }
  auto* controller = static_cast<CQBTavCtrl*>(made);
  controller->BindSettingsSet(settings);
  controller->SetReady(true);
  (void)controller->SecondMonOutput();
  (void)controller->OutputWindow();
  (void)controller->AudioOutputId();
  (void)controller->ShowFrameRate();
  // Zero-filled so that short input still gives defined values: with 6 bytes, the float read at
  // offset 4 has two input bytes and two zeros.
  uint8_t bytes[24] = {};
  std::memcpy(bytes, data, size < sizeof(bytes) ? size : sizeof(bytes));
  const struct {
    const char* group;
    const char* key;
  } reactions[] = {{"Performance", "EnableVSync"},      {"Performance", "EnableHiResPrev"},
                   {"Controller", "SecondMonOutput"},   {"Performance", "RenderFramerate"},
                   {"Performance", "UISmoothScroll"},   {"Application", "ShowSafeArea"},
                   {"Application", "EnableScrubbing"},  {"Controller", "ZoomToVideoSafe"},
                   {"Performance", "UseHalfResDVPreview"}};
  for (const auto& r : reactions) {
    IQBPropertySet* group = Group(settings, r.group);
    // Groups that can't be fetched are skipped; without "Performance", five of the nine entries
    // are passed over.
    if (!group) continue;
    const QBAtom atom = AtomFromName(r.key);
    group->SetProp(QBATOM_INT32, 0, atom, bytes, 4);
    // The same key gets 16 and then 3 bytes of raw data, sizes on either side of the 4-byte
    // integer.
    group->SetProp(QBATOM_DATA, 0, atom, bytes, 16);
    group->SetProp(QBATOM_DATA, 0, atom, bytes, 3);
    group->SetProp(QBATOM_FLOAT32, 0, atom, bytes + 4, 4);
    group->Release();
  }
  (void)controller->SecondMonOutput();
  (void)controller->RenderFramerate();
  made->Release();
  settings->Release();
  return 0;
}
