/*
 * Measures elapsed time from the performance counter in 100-ns units. Start stores the frequency
 * and the starting count, and GetTime moves that base forward as whole seconds pass. It therefore
 * changes state on each such call.
 */
#include "studio/engine/EngineObject.h"
#include "studio/engine/SystemClock.h"

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"

namespace {

class QBSystemClock final : public IQBSystemClock, public EngineRefCounted<QBSystemClock> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBSystemClock, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Start() override {
    LARGE_INTEGER f{}, now{};
    if (!QueryPerformanceFrequency(&f) || f.QuadPart == 0) return QBAVS_E_NO_COUNTER;
    if (f.QuadPart < 100000) return QBAVS_E_SLOW_COUNTER;
    QueryPerformanceCounter(&now);
    frequency_ = f.QuadPart;
    base_ = now.QuadPart;
    accumulated_ = 0;
    return 0;
  }

  int64_t GetTime() override {
    // Until a Start has succeeded the frequency is 0, and this also avoids dividing by it.
    if (frequency_ <= 0) return 0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    if (now.QuadPart - base_ >= frequency_) {
      // At 3,000,000 ticks per second, 7,500,000 ticks fold 2 seconds; the remaining 1,500,000
      // give 5,000,000, in total 25,000,000.
      int64_t seconds = (now.QuadPart - base_) / frequency_;
      base_ += seconds * frequency_;
      accumulated_ += seconds * 10000000;
    }
    return accumulated_ + (now.QuadPart - base_) * 10000000 / frequency_;
  }

 private:
  int64_t frequency_ = 0;
  int64_t base_ = 0;
  int64_t accumulated_ = 0;
};

}  // namespace

IQBSystemClock* NewSystemClock() { return new QBSystemClock(); }
