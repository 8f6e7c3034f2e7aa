#include "studio/control/HostPlaceholders.h"

#include <atomic>
#include <new>

#include "studio/control/ControlIds.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/core/RefCounted.h"

namespace {

class PlaceholderObject final : public IUnknown, public RefCounted {
 public:
  // Keeps a reference to the id, not a copy, so the argument must outlive the object.
  explicit PlaceholderObject(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryOneInterface<IUnknown>(this, iid_, iid, object);
  }
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }

 private:
  const IID& iid_;
};

std::atomic<IconCacheFileAnswer> g_fileAnswer{nullptr};
std::atomic<IconCacheStockAnswer> g_stockAnswer{nullptr};

QBMadeObjectFactory g_launcher([]() -> IUnknown* { return new (std::nothrow) PlaceholderObject(IID_IQBAppLauncher); });
QBMadeObjectFactory g_iconCache([]() -> IUnknown* { return new (std::nothrow) PlaceholderObject(IID_IQBIconCache); });

}  // namespace

HRESULT RegisterHostPlaceholders() {
  const HRESULT hr = g_launcher.RegisterAs(CLSID_CQBAppLauncher);
  // The cache is registered only once the launcher has succeeded; otherwise the launcher's error
  // is returned and the cache is left alone.
  return SUCCEEDED(hr) ? RegisterIconCachePlaceholder() : hr;
}

HRESULT RegisterIconCachePlaceholder() {
  // The real cache, once registered, is never hidden behind the placeholder.
  if (IClassFactory* found = GetClassRegistry().Find(CLSID_CQBIconCache); found && found != &g_iconCache) return S_OK;
  return g_iconCache.RegisterAs(CLSID_CQBIconCache);
}

void RegisterIconCacheAnswers(IconCacheFileAnswer file, IconCacheStockAnswer stock) {
  g_fileAnswer = file;
  g_stockAnswer = stock;
}

HRESULT IconCacheFileThumbnail(IUnknown* cache, const std::u16string& path, double seconds, ImageBuffer* out) {
  const IconCacheFileAnswer answer = g_fileAnswer.load();
  // With a null cache or no registered answer, `out` is left untouched.
  return cache && answer ? answer(cache, path, seconds, out) : E_NOTIMPL;
}

HRESULT IconCacheStockThumbnail(IUnknown* cache, int32_t index, ImageBuffer* out) {
  const IconCacheStockAnswer answer = g_stockAnswer.load();
  return cache && answer ? answer(cache, index, out) : E_NOTIMPL;
}
