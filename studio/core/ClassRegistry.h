// The in-process class registry: (class id, factory) pairs announced at
// start-up and searched newest first; classes nobody announced go to the
// system's component loader, which never loads code.
#pragma once

#include <atomic>

#include "platform/com/Unknown.h"
#include "platform/win32/Sync.h"

class ClassRegistry {
 public:
  static constexpr uint32_t kCapacity = 64;

  constexpr ClassRegistry() = default;
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;

  // Appends the pair; E_FAIL when the table is full. The class id is kept by
  // reference (it must outlive the registry) and the factory is not AddRef'd.
  // Registration is single-threaded (start-up); lookups may run on any thread.
  HRESULT Register(REFCLSID clsid, IClassFactory* factory);
  // The newest factory registered for the class id, or null.
  IClassFactory* Find(REFCLSID clsid) const;
  // The factory's CreateInstance, or the system loader (without the outer
  // object) when no factory is registered.
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) const;
  uint32_t GetCount() const { return m_count.load(std::memory_order_acquire); }

 private:
  struct Entry {
    const CLSID* clsid;
    IClassFactory* factory;
  };
  Entry m_entries[kCapacity] = {};
  std::atomic<uint32_t> m_count{0};
};

// The process-wide registry (usable from static initialisers of any file).
ClassRegistry& GetClassRegistry();

HRESULT QBRegisterClassFactory(REFCLSID clsid, IClassFactory* factory);
HRESULT QBCoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object);
HRESULT QBCreateInstance(REFCLSID clsid, REFIID iid, void** object);

// The process-wide count that the factories' LockServer changes.
LONG QBGetServerLockCount();

// The shared first operations of the program's class factories.
HRESULT QBFactoryQueryInterface(IClassFactory* factory, REFIID iid, void** object);
HRESULT QBFactoryLockServer(BOOL lock);
// Decrements *count; the last reference deletes `factory` (as its own type,
// whose destructor must be reachable from here).
template <typename Factory>
ULONG QBFactoryRelease(Factory* factory, volatile LONG* count) {
  LONG n = InterlockedDecrement(count);
  if (n == 0) delete factory;
  return static_cast<ULONG>(n);
}

// Base of the factories that make one kind of object: registers itself
// under its class id (silently not when the table is full); Create makes the
// object and returns the asked interface.
class QBClassFactory : public IClassFactory {
 public:
  explicit QBClassFactory(REFCLSID clsid);
  QBClassFactory(REFCLSID clsid, ClassRegistry& registry);
  QBClassFactory(const QBClassFactory&) = delete;
  QBClassFactory& operator=(const QBClassFactory&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT LockServer(BOOL lock) override;
  virtual HRESULT Create(REFIID iid, void** object) = 0;

  LONG GetRefCount() const { return m_refCount; }

 protected:
  virtual ~QBClassFactory() = default;

 private:
  volatile LONG m_refCount = 1;
};
