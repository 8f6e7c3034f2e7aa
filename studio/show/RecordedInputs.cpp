/*
 * Builds the stored player sets for a show's camera and microphone inputs, files them in the
 * show's set, and gathers the inputs' takes into one list. MakeTakePlayerSet produces a set,
 * StoreShowInput puts it under the input's number, and ShowInputSet finds it again by the same
 * atom and range 0 to 2. RefreshTakes first pools all descriptors in a temporary set, then has the
 * list built from that.
 */
#include "studio/show/RecordedInputs.h"

#include "studio/show/LiveInputContent.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/TakeList.h"

namespace {

QBAtom InputAtom(bool camera) { return camera ? ShowAtom<"CQBContentCam">() : ShowAtom<"CQBContentMic">(); }

}  // namespace

HRESULT MakeTakePlayerSet(CQBContent* live, int32_t type, IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!live) return E_FAIL;
  IQBPropertySet* copy = nullptr;
  HRESULT hr = CreatePropertySet(&copy);
  if (hr < 0 || !copy) return hr < 0 ? hr : E_OUTOFMEMORY;
  IQBPropertySet* source = live->GetPropertySet();
  hr = source ? copy->CopyFrom(source, 0) : E_FAIL;
  if (source) source->Release();
  // Written after the copy, so the type copied from the live set cannot win.
  if (hr >= 0) hr = copy->SetProp(QBATOM_INT32, 0, ShowAtom<"ContentType">(), &type, sizeof(type));
  if (hr < 0) {
    copy->Release();
    return hr;
  }
  *out = copy;
  return 0;
}

HRESULT StoreShowInput(IQBPropertySet* showSet, bool camera, int32_t input, IQBPropertySet* player) {
  if (!showSet || input < 0 || input > 2) return E_INVALIDARG;
  // First and last index are both `input`, so the other inputs' entries stay.
  if (!player) return showSet->RemoveProp(InputAtom(camera), input, input, false);
  return showSet->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(input), InputAtom(camera), &player,
                          sizeof(player));
}

IQBPropertySet* ShowInputSet(IQBPropertySet* showSet, bool camera, int32_t input) {
  if (!showSet || input < 0 || input > 2) return nullptr;
  IQBPropertySet* set = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(set);
  if (showSet->GetProp(&type, static_cast<uint32_t>(input), InputAtom(camera), &set, &length) != 0 ||
      type != QBATOM_PROPERTYSET || length != sizeof(set))
    return nullptr;
  return set;
}

HRESULT RefreshTakes(CQBLiveInputContent* const* inputs, uint32_t count, IQBPropertySet* target,
                     int64_t totalLength, int32_t* hasGaps) {
  // Gaps are reported until the list is built, so an early failure leaves 1 here.
  if (hasGaps) *hasGaps = 1;
  if (!target) return E_POINTER;
  IQBPropertySet* collector = nullptr;
  HRESULT hr = CreatePropertySet(&collector);
  if (hr < 0 || !collector) return hr < 0 ? hr : E_OUTOFMEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    if (!inputs[i]) continue;
    IQBPropertySet* descriptor = nullptr;
    if (inputs[i]->GetTakeDescriptor(&descriptor) < 0 || !descriptor) continue;
    CollectStreamTakes(descriptor, collector);
    descriptor->Release();
  }
  hr = BuildTakeList(collector, target, totalLength, hasGaps);
  collector->Release();
  return hr;
}
