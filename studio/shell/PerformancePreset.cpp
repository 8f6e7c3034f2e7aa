/*
 * Fills a performance group with the values of preset 2, taking a stored index as the sign that a
 * preset was chosen before.
 */
#include "studio/shell/PerformancePreset.h"

#include "studio/shell/SettingsAccess.h"

namespace shell {

HRESULT InitDefaultPreset(IQBPropertySet* performance) {
  if (!performance) return E_POINTER;
  // Tests whether an index is present, not its value.
  if (ReadInt(performance, "PerformanceSetngsIndex")) return S_OK;
  static constexpr struct {
    const char* key;
    int32_t value;
  } kPreset2[] = {
      {"UISmoothScroll", 1},  {"EnableMipMap", 0},    {"FreezeBackgrounds", 0},
      {"EnableKeyingAlways", 1}, {"EnableVSync", 0},  {"EnableHiResPrev", 0},
      {"RenderFramerate", 60}, {"UseHalfResImages", 0}, {"UseHalfResDVPreview", 1},
  };
  for (const auto& entry : kPreset2) WriteInt(performance, entry.key, entry.value);
  // Written last, so a run cut short leaves no index and the next call writes everything again.
  WriteInt(performance, "PerformanceSetngsIndex", 2);
  return E_FAIL;
}

}  // namespace shell
