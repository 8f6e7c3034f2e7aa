/*
 * Builds contents and sync media from stored property sets for any editor host, and answers the
 * controller's questions for a host without a view. The headless part keeps its state in plain
 * public fields: settings are read from them, and messages, transport flags and render stops are
 * recorded in them.
 */
#include "studio/show/EditorHost.h"

#include <new>

#include "studio/core/Undo.h"
#include "studio/show/CameraContent.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/InputControl.h"
#include "studio/show/SyncMedia.h"

UndoRedoable* IQBEditorHost::UndoManager() { return TAVISHUTILS::UndoRedoMgr::Get(); }

HRESULT IQBEditorHost::CreateContent(IQBPropertySet* set, int32_t type, CQBContent** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!set) return E_INVALIDARG;
  // A factory that succeeds without producing an object is turned into E_FAIL, so 0 always comes
  // with a content.
  HRESULT hr = ContentFactory::CreateContent(ShowHost(), set, type, out);
  if (FAILED(hr)) return hr;
  return *out ? 0 : E_FAIL;
}

HRESULT IQBEditorHost::CreateSyncMedia(IQBPropertySet* set, CQBContentSyncMedia** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!set) return E_INVALIDARG;
  *out = new (std::nothrow) CQBContentSyncMedia(set);
  return *out ? 0 : E_OUTOFMEMORY;
}

bool HeadlessEditorHost::DefaultEffectSetting(std::u16string* path) {
  if (!hasDefaultEffect || !path) return false;
  *path = defaultEffect;
  return true;
}

int32_t HeadlessEditorHost::TakeDefaultEffectRequest() {
  const int32_t request = defaultEffectRequest;
  defaultEffectRequest = 0;
  return request;
}

int32_t HeadlessEditorHost::ShowMessage(UINT textId, UINT captionId, UINT flags) {
  messages.push_back({textId, captionId, flags});
  return 1;
}

HRESULT HeadlessEditorHost::StopRendering() {
  // Stops nest, while the second counter only grows: stop, start, stop leaves renderStopped at 1
  // and renderStops at 2.
  ++renderStopped;
  ++renderStops;
  return 0;
}

HRESULT HeadlessEditorHost::StartRendering() {
  if (renderStopped > 0) --renderStopped;
  return 0;
}

void HeadlessEditorHost::EnableTransport(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  transport[0] = a;
  transport[1] = b;
  transport[2] = c;
  transport[3] = d;
  transport[4] = e;
}

CQBContent* HeadlessEditorHost::GetLiveContent(int32_t input) {
  if (input < 0 || input > 2) return nullptr;
  // An input control, when set, hides liveInputs completely, even if its camera is null.
  if (inputs) return inputs->Camera(input);
  return liveInputs[input];
}

bool HeadlessEditorHost::HasLiveCamera() { return GetLiveContent(currentInput) != nullptr; }
