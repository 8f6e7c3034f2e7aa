/*
 * Keeps a process-wide table of class ids and creator functions and makes objects from it.
 * Registration adds, replaces or erases an entry; creation looks up the id and hands the requested
 * interface id to the creator it finds. Both guard the table with one mutex. COM start-up and
 * shutdown do nothing here, and the task allocator is plain malloc and free.
 */
#include "platform/com/Unknown.h"

#include <mutex>
#include <vector>

HRESULT CoInitialize(void*) { return S_OK; }
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

namespace {

struct SystemClass {
  CLSID clsid;
  SystemClassCreator create;
};

// A function-local static is built on first use, so classes can be registered during another
// file's static initialisation.
std::mutex& SystemClassLock() {
  static std::mutex lock;
  return lock;
}

std::vector<SystemClass>& SystemClasses() {
  static std::vector<SystemClass> classes;
  return classes;
}

}  // namespace

void CoRegisterSystemClass(REFCLSID clsid, SystemClassCreator create) {
  std::lock_guard<std::mutex> hold(SystemClassLock());
  auto& classes = SystemClasses();
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (IsEqualGUID(it->clsid, clsid)) {
      if (create) it->create = create;
      else classes.erase(it);
      // Leaving at once matters after erase, which has invalidated the iterator.
      return;
    }
  }
  if (create) classes.push_back({clsid, create});
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The creator is copied out and called after the lock is released, so it can register or create
  // classes itself without deadlocking on the non-recursive mutex.
  SystemClassCreator create = nullptr;
  {
    std::lock_guard<std::mutex> hold(SystemClassLock());
    for (const SystemClass& c : SystemClasses())
      if (IsEqualGUID(c.clsid, clsid)) create = c.create;
  }
  if (!create) return REGDB_E_CLASSNOTREG;
  if (outer) return CLASS_E_NOAGGREGATION;
  return create(riid, object);
}

#include <cstdlib>

#include "platform/com/Stream.h"

// Zero bytes become one, so a null result means failure and not an empty request.
void* CoTaskMemAlloc(size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
