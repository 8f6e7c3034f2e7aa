#include "studio/engine/EngineObject.h"
#include "studio/engine/SyncResource.h"

#include <mutex>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"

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
    static const QBAtom kResourceTime = AtomFromName("resourceTime");
    for (int attempt = 0; attempt < 500; ++attempt) {
      bool behind = false;
      {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (IQBPropertySet* set : sets_) {
          QBAVS1_ResourceTime rt{};
          int32_t type = QBATOM_DATA;
          uint32_t length = sizeof(rt);
          if (set->GetProp(&type, 0, kResourceTime, &rt, &length) < 0) return E_FAIL;
          if ((rt.videoActive && rt.videoTime < t) || (rt.audioActive && rt.audioTime < t)) {
            behind = true;
            break;
          }
        }
      }
      if (!behind) return 0;
      Sleep(10);
    }
    return E_FAIL;
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<IQBPropertySet*> sets_;
};

}  // namespace

IQBSyncResource* NewSyncResource() { return new QBSyncResource(); }
