/*
 * Reads the caller's current frame, stores the position for the next call, and converts the
 * current one to an index from 0. The advance is written back before the index is worked out, so
 * the set already holds the next frame when the caller uses this one.
 */
#include "studio/imaging/FramePosition.h"

#include <algorithm>

#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"

// A missing property returns S_FALSE and leaves *value alone, so callers supply the default.
HRESULT GetInt32Prop(IQBPropertySet* set, QBAtom atom, int32_t* value) {
  int32_t type = 0, v = 0;
  uint32_t length = 4;
  HRESULT hr = set->GetProp(&type, 0, atom, &v, &length);
  if (IsMissingProp(hr)) return S_FALSE;
  if (FAILED(hr)) return hr;
  if (type != QBATOM_INT32) return QBPS_E_SIGNATURE;
  *value = v;
  return S_OK;
}

HRESULT ResolveFramePosition(IQBPropertySet* set, int64_t frames, bool extend, uint32_t* position, bool* grown) {
  if (grown) *grown = false;
  int32_t current = 0;
  if (set) {
    const ImageAtoms& atoms = GetImageAtoms();
    HRESULT hr = GetInt32Prop(set, atoms.currentFrame, &current);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) current = 0;
    int32_t step = 0;
    hr = GetInt32Prop(set, atoms.autoIncrement, &step);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) step = current >= 0 ? 1 : -1;
    if (step != 0) {
      const int64_t lower = extend ? -frames - 2 : -frames, upper = extend ? frames + 1 : frames - 1;
      int64_t next = int64_t{current} + step;
      if ((current < 0) != (next < 0)) {
        // A step may not cross between counting from the start and from the end: 1 with step -3
        // stores 0, -2 with step 5 stores -1.
        next = current >= 0 ? 0 : -1;
      } else if (next < 0 && next < lower) {
        next = lower;
        if (grown) *grown = extend;
      } else if (next >= 0 && next > upper) {
        next = upper;
        if (grown) *grown = extend;
      }
      const int32_t stored = static_cast<int32_t>(std::clamp<int64_t>(next, INT32_MIN, INT32_MAX));
      if (HRESULT stored_hr = set->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &stored, 4); FAILED(stored_hr))
        return stored_hr;
    }
  }
  int64_t p = current;
  // -1 of 5 frames becomes 4.
  if (p < 0) p += frames;
  if (p < 0 || p > frames || (p == frames && !extend)) return QBIMG_E_RANGE;
  *position = static_cast<uint32_t>(p);
  return S_OK;
}
