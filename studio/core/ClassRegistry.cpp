/*
 * Keeps a fixed table of class ids and factories and makes objects from it, or through
 * CoCreateInstance for ids it does not hold. QBClassFactory objects enter themselves in their
 * constructor. QBCreateInstance goes through QBCoCreateInstance to the registry, which asks the
 * factory it finds; QBClassFactory::CreateInstance settles null, aggregation and IClassFactory
 * before it calls Create.
 */
#include "studio/core/ClassRegistry.h"

namespace {

// Initialised at compile time, so a factory that registers itself from another file's static
// initialiser finds the table ready.
constinit ClassRegistry g_registry;
constinit volatile LONG g_serverLocks = 0;

}  // namespace

HRESULT ClassRegistry::Register(REFCLSID clsid, IClassFactory* factory) {
  const uint32_t n = m_count.load(std::memory_order_relaxed);
  if (n >= kCapacity) return E_FAIL;
  m_entries[n] = Entry{&clsid, factory};
  // The entry is written before the count is released, so a thread that reads the new count
  // through GetCount sees a complete entry.
  m_count.store(n + 1, std::memory_order_release);
  return S_OK;
}

IClassFactory* ClassRegistry::Find(REFCLSID clsid) const {
  // Tests before it decrements, so the unsigned index is not used after it wraps: a count of 3
  // visits 2, 1, 0, and an empty table visits none.
  for (uint32_t i = GetCount(); i-- > 0;) {
    if (IsEqualGUID(*m_entries[i].clsid, clsid)) return m_entries[i].factory;
  }
  return nullptr;
}

HRESULT ClassRegistry::CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) const {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (IClassFactory* factory = Find(clsid)) return factory->CreateInstance(outer, iid, object);
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

ClassRegistry& GetClassRegistry() { return g_registry; }

HRESULT QBRegisterClassFactory(REFCLSID clsid, IClassFactory* factory) { return g_registry.Register(clsid, factory); }

HRESULT QBCoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** object) {
  return g_registry.CreateInstance(clsid, outer, iid, object);
}

HRESULT QBCreateInstance(REFCLSID clsid, REFIID iid, void** object) {
  return QBCoCreateInstance(clsid, nullptr, iid, object);
}

// Adding 0 reads the count atomically without changing it.
LONG QBGetServerLockCount() { return InterlockedExchangeAdd(&g_serverLocks, 0); }

HRESULT QBFactoryQueryInterface(IClassFactory* factory, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    factory->AddRef();
    *object = factory;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT QBFactoryLockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(&g_serverLocks);
  } else {
    InterlockedDecrement(&g_serverLocks);
  }
  return S_OK;
}

QBClassFactory::QBClassFactory(REFCLSID clsid) : QBClassFactory(clsid, g_registry) {}

QBClassFactory::QBClassFactory(REFCLSID clsid, ClassRegistry& registry) { registry.Register(clsid, this); }

HRESULT QBClassFactory::QueryInterface(REFIID iid, void** object) { return QBFactoryQueryInterface(this, iid, object); }

ULONG QBClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refCount)); }

ULONG QBClassFactory::Release() {
  LONG n = InterlockedDecrement(&m_refCount);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT QBClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // A request for IClassFactory yields the factory itself with a new reference; Create makes the
  // objects for other interfaces.
  if (IsEqualIID(iid, IID_IClassFactory)) {
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  return Create(iid, object);
}

HRESULT QBClassFactory::LockServer(BOOL lock) { return QBFactoryLockServer(lock); }
