/*
 * Keeps a single shared store object whose root property set collects named child sets. The
 * factory makes the store on the first request and hands out the same instance while it lives; the
 * last Release forgets and destroys it. Making and releasing share one lock, while the other
 * methods work on the root set without it. The standard part is a separate counted object, present
 * only after CreateStandard.
 */
#include "studio/properties/VDF.h"

#include <mutex>

#include "studio/core/ClassRegistry.h"
#include "studio/core/RefCounted.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/VDFStandard.h"

namespace {

constexpr uint32_t kLoadFlags = 20;

class CQBVDF final : public IQBVDF {
 public:
  // The creation reference is dropped once the property has taken the set. If creation fails, the
  // methods that test Root() for null report E_FAIL.
  CQBVDF() : m_root(AtomFromName("VDF")) {
    IQBPropertySet* set = nullptr;
    if (CreateRegisteredPropertySet(&set) == 0) {
      m_root = set;
      set->Release();
    }
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IQBVDF) {
      *object = static_cast<IQBVDF*>(this);
      AddRef();
      return 0;
    }
    if (iid == IID_IQBVDFStandard) {
      if (!m_standard) return E_NOINTERFACE;
      *object = static_cast<IQBVDFStandard*>(m_standard);
      m_standard->AddRef();
      return 0;
    }
    if (iid == IID_IQBPropertySet) return GetRootSet(reinterpret_cast<IQBPropertySet**>(object));
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG Release() override;

  HRESULT CreateStandard() override {
    // Made before the old part is released, so running out of memory leaves the present part in
    // place.
    auto* standard = new (std::nothrow) CQBVDFStandard;
    if (!standard) return E_OUTOFMEMORY;
    if (m_standard) m_standard->Release();
    m_standard = standard;
    m_standard->AttachTo(Root());
    return 0;
  }
  HRESULT GetRootSet(IQBPropertySet** set) override {
    if (!set) return E_POINTER;
    *set = Root();
    if (!*set) return E_FAIL;
    (*set)->AddRef();
    return 0;
  }
  HRESULT Load(const WCHAR* path) override { return LoadPropertySetFile(path, Root(), kLoadFlags); }
  HRESULT Save(const WCHAR* path) override { return SavePropertySetFile(path, Root()); }
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT CreateNamedSet(const char* name, IQBPropertySet** set) override {
    if (!name || !set) return E_FAIL;
    *set = nullptr;
    const QBAtom atom = AtomFromName(name);
    if (atom <= 0 || !Root()) return E_FAIL;
    IQBPropertySet* child = nullptr;
    if (HRESULT hr = CreateRegisteredPropertySet(&child)) return hr;
    // The value stored is the pointer itself, hence the address of child. If the write fails, the
    // creation reference is dropped and the caller's pointer stays null; otherwise that reference
    // passes to the caller.
    if (HRESULT hr = Root()->SetProp(QBATOM_PROPERTYSET, 0, atom, &child, sizeof(child))) {
      child->Release();
      return hr;
    }
    *set = child;
    return 0;
  }
  HRESULT RemoveNamedSet(const char* name) override {
    if (!name || !Root()) return E_FAIL;
    const QBAtom atom = AtomFromName(name);
    if (atom <= 0) return E_FAIL;
    return Root()->RemoveProp(atom, 0, QBPS_DEFAULT_INDEX, true);
  }

 private:
  ~CQBVDF() {
    if (m_standard) m_standard->Release();
  }
  IQBPropertySet* Root() const { return m_root.Value(); }

  // Starts at 1 for the creator, so the factory calls AddRef only on an instance it found.
  volatile LONG m_refs = 1;
  Property<IQBPropertySet*> m_root;
  CQBVDFStandard* m_standard = nullptr;
};

// The one instance and the lock that guards making and forgetting it.
std::recursive_mutex g_instanceLock;
CQBVDF* g_instance = nullptr;

// The lock spans the decrement and the clearing of g_instance, so the factory cannot hand out an
// instance whose count has reached 0. Being global, it outlives the deleted object; being
// recursive, it lets the destructor's own calls take it again on this thread.
ULONG CQBVDF::Release() {
  std::lock_guard<std::recursive_mutex> hold(g_instanceLock);
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) {
    if (g_instance == this) g_instance = nullptr;
    delete this;
  }
  return static_cast<ULONG>(n);
}

class VdfComFactory final : public QBClassFactory {
 public:
  VdfComFactory() : QBClassFactory(CLSID_QBVDF) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IQBVDF) return E_NOINTERFACE;
    std::lock_guard<std::recursive_mutex> hold(g_instanceLock);
    if (g_instance) {
      g_instance->AddRef();
    } else {
      g_instance = new (std::nothrow) CQBVDF;
      if (!g_instance) return E_OUTOFMEMORY;
    }
    *object = static_cast<IQBVDF*>(g_instance);
    return 0;
  }
};

}  // namespace

void RegisterVdfFactory() {
  static std::once_flag once;
  // Constructing the factory is the whole registration; the object is not deleted here.
  std::call_once(once, [] { new VdfComFactory; });
}
