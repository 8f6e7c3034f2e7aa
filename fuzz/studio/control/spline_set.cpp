// Spline sets from arbitrary bytes (the binary property-set form): the set
// is given to a spline, evaluated at times inside and outside 0..1 into new,
// existing and listening targets, then edited and evaluated again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "studio/properties/IQBSpline.h"
#include "studio/control/SplineFactory.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/PropertySet.h"
#include "tests/studio/properties/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);  // the compiler's lines
    (void)quiet;
    return RegisterSplineFactory() == 0;
  }();
  if (!ready) return 0;
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return 0;
  MemoryStream* in = new MemoryStream(data, size);
  HRESULT loaded = set->LoadBinary(in, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  in->Release();
  IQBSpline* spline = nullptr;
  if (loaded != 0 || QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)) != 0) {
    set->Release();
    return 0;
  }
  spline->SetPropertySet(set);
  IQBPropertySet* target = nullptr;
  for (double t : {-0.5, 0.0, 0.3, 0.5, 0.999, 1.0, 7.0}) spline->EvaluateInto(t, &target);
  spline->EvaluateIntoExisting(0.4, target);
  spline->AddListener(target);
  spline->Evaluate(0.6);
  double time = 0;
  if (spline->GetPointCount() > 0 && spline->GetPointByIndex(0, &time, nullptr, 0) == 0) {
    spline->MovePoint(time, 0.75);
    spline->SetPointByIndex(0, 0.1, target, QBPS_COPY_OVERWRITE);
    spline->Evaluate(0.2);
    spline->DeletePointByIndex(0);
    spline->EvaluateInto(0.8, &target);
  }
  spline->AddListener(nullptr);
  if (target) target->Release();
  spline->Release();
  set->Release();
  return 0;
}
