#include "studio/engine/EngineObject.h"
#include "studio/engine/SyncResource.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "studio/engine/ResourceTimeSignal.h"

namespace {

class QBSyncResource final : public IQBSyncResource, public EngineRefCounted<QBSyncResource> {
 public:
  ~QBSyncResource() {
    for (IQBPropertySet* set : sets_) set->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBSyncResource, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }
  HRESULT Initialize() override { return 0; }

  HRESULT AddResource(IQBPropertySet* set) override {
    if (!set) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    set->AddRef();
    sets_.push_back(set);
    return 0;
  }

  HRESULT RemoveResource(IQBPropertySet* set) override {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (size_t i = 0; i < sets_.size(); ++i) {
      if (sets_[i] != set) continue;
      sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(i));
      set->Release();
      return 0;
    }
    return E_FAIL;
  }

  HRESULT WaitForTime(int64_t t) override {
    // A delivery wakes the wait at once. On the real clock 5 s without the
    // sources catching up end it; on another clock (a stepped performance,
    // tests) that clock is left alone, for the one that steps it may be the
    // thread that waits: 500 waits of at most 10 ms of real time end it.
    constexpr DWORD kStepMs = 10;
    constexpr int64_t kPatience = 500 * kStepMs * kClockTicksPerMs;
    IClock& clock = GetClock();
    const bool realClock = clock.FollowsSteadyClock();
    const int64_t deadline = clock.Now() + kPatience;
    for (int attempt = 0;; ++attempt) {
      const uint64_t seen = resourcetime::Generation();
      const HRESULT behind = AnyBehind(t);
      if (behind <= 0) return behind < 0 ? behind : 0;
      if (realClock) {
        const int64_t left = deadline - clock.Now();
        if (left <= 0) return E_FAIL;
        resourcetime::WaitChange(seen, static_cast<uint32_t>(std::min<int64_t>(left / kClockTicksPerMs + 1, 60000)));
      } else {
        if (attempt >= 500) return E_FAIL;
        resourcetime::WaitChange(seen, kStepMs);
      }
    }
  }

 private:
  // 1 when an active source has not delivered up to `t`, 0 when none, a
  // failure when a set has no time record.
  HRESULT AnyBehind(int64_t t) {
    static const QBAtom kResourceTime = AtomFromName("resourceTime");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (IQBPropertySet* set : sets_) {
      QBAVS1_ResourceTime rt{};
      int32_t type = QBATOM_DATA;
      uint32_t length = sizeof(rt);
      if (set->GetProp(&type, 0, kResourceTime, &rt, &length) < 0) return E_FAIL;
      if ((rt.videoActive && rt.videoTime < t) || (rt.audioActive && rt.audioTime < t)) return 1;
    }
    return 0;
  }

  std::recursive_mutex mutex_;
  std::vector<IQBPropertySet*> sets_;
};

}  // namespace

IQBSyncResource* NewSyncResource() { return new QBSyncResource(); }
