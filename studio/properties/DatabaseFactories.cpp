/*
 * Supplies the creation functions behind four class ids and registers a factory for each on the
 * first call. A factory pairs one class id with one interface id and a plain function; Create
 * checks the interface, then lets the function fill the caller's pointer.
 */
#include "studio/properties/DatabaseFactories.h"

#include <mutex>

#include "studio/core/ClassRegistry.h"
#include "studio/properties/BlockFile.h"
#include "studio/properties/DBPropertySetContainer.h"
#include "studio/properties/NodeTree.h"

namespace {

using MakeObject = HRESULT (*)(void** object);

// Makes one kind of object, offered under one interface id only.
class DatabaseClassFactory final : public QBClassFactory {
 public:
  DatabaseClassFactory(REFCLSID clsid, REFIID iid, MakeObject make) : QBClassFactory(clsid), m_iid(iid), m_make(make) {}

  HRESULT Create(REFIID iid, void** object) override {
    // Another interface id is refused before anything is made, and the caller's pointer is left as
    // it was.
    if (iid != m_iid) return E_NOINTERFACE;
    HRESULT hr = m_make(object);
    if (hr == S_OK && !*object) return E_OUTOFMEMORY;  // never success with no object
    return hr;
  }

 private:
  // Held by reference, so the id given to the constructor must outlive the factory.
  const IID& m_iid;
  MakeObject m_make;
};

HRESULT MakeDatabase(void** object) { return CreateDatabase(reinterpret_cast<IQBDatabase**>(object)); }
HRESULT MakeNodeSet(void** object) { return CreateUnattachedNodeObject(IID_IQBDBPropertySet, object); }
HRESULT MakeNodeContainer(void** object) { return CreateUnattachedNodeObject(IID_IQBContainer, object); }
HRESULT MakeBlockFile(void** object) { return CreateBlockFile(reinterpret_cast<IQBBlockFile**>(object)); }

}  // namespace

void RegisterDatabaseFactories() {
  static std::once_flag once;
  // Later calls do nothing, and a concurrent caller waits until the first has finished.
  std::call_once(once, [] {
    // Registered for the life of the process.
    new DatabaseClassFactory(CLSID_CQBDatabase, IID_IQBDatabase, &MakeDatabase);
    // The node object takes two class ids because a factory offers only one interface.
    new DatabaseClassFactory(CLSID_CQBDBPropertySetContainer, IID_IQBDBPropertySet, &MakeNodeSet);
    new DatabaseClassFactory(CLSID_CQBDBContainerOnly, IID_IQBContainer, &MakeNodeContainer);
    new DatabaseClassFactory(CLSID_CQBBlockFile, IID_IQBBlockFile, &MakeBlockFile);
  });
}
