// The node database's classes made through the class registry: a database
// attached to a block file from the registry works like one opened
// directly; node objects from the registry stay unattached.
#include <gtest/gtest.h>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "tests/studio/properties/DbTestSupport.h"

namespace {

// The cast hides the type from the compiler, so the caller must pass an iid whose interface can be
// used through T.
template <typename T>
HRESULT Make(REFCLSID clsid, REFIID iid, T** out) {
  return QBCreateInstance(clsid, iid, reinterpret_cast<void**>(out));
}

TEST(DatabaseFactories, ADatabaseFromTheRegistryOpensABlockFileFromTheRegistry) {
  ScratchDir dir;
  const std::string path = dir.File("qbdb.db");
  {
    // The scope releases the database before the block file below opens the same path, since a
    // second opener is refused while the first one holds the file.
    Ref<IQBDatabase> made;
    ASSERT_EQ(OpenDatabaseFile(path.c_str(), true, &made.p), S_OK);
  }
  Ref<IQBBlockFile> file;
  ASSERT_EQ(Make(CLSID_CQBBlockFile, IID_IQBBlockFile, &file.p), S_OK);
  ASSERT_NE(file.p, nullptr);
  // The signature is padded with spaces to sixteen characters. Read-only mode succeeds here
  // because the closed database left the file with the read-only attribute.
  ASSERT_EQ(file->Open(path.c_str(), "QBDB            ", QBBF_MODE_READONLY), S_OK);
  Ref<IQBDatabase> db;
  ASSERT_EQ(Make(CLSID_CQBDatabase, IID_IQBDatabase, &db.p), S_OK);
  ASSERT_NE(db.p, nullptr);
  ASSERT_EQ(db->Attach(file.p), S_OK);
  {
    // The inner scope releases the nodes first, then the database goes, and the block file is
    // closed last. Keep this order: the nodes belong to the database, and the database works on
    // the file.
    Ref<IQBContainer> root;
    ASSERT_EQ(db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&root.p), static_cast<IQBContainer*>(nullptr),
                           "/", 0),
              S_OK);
    Ref<IQBContainer> child;
    ASSERT_EQ(root->CreateChild(&child.p, W(u"made"), 0), S_OK);
    Ref<IQBContainer> again;
    EXPECT_EQ(db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&again.p), static_cast<IQBContainer*>(nullptr),
                           "/made", 0),
              S_OK);
    EXPECT_EQ(again.p, child.p);  // one object per node
  }
  db.reset();
  file->Close();
}

TEST(DatabaseFactories, NodeObjectsFromTheRegistryAreUnattached) {
  Ref<IQBPropertySet> set;
  // Asks for IID_IQBDBPropertySet but keeps the result as an IQBPropertySet pointer, which relies
  // on the first interface beginning with the second.
  ASSERT_EQ(Make(CLSID_CQBDBPropertySetContainer, IID_IQBDBPropertySet, &set.p), S_OK);
  ASSERT_NE(set.p, nullptr);
  int32_t type = 0;
  uint32_t length = 0;
  EXPECT_EQ(set->GetProp(&type, 0, AtomFromName("NAME"), nullptr, &length), E_UNEXPECTED);
  // Starts as a non-null marker, so the null check below proves that the failed QueryInterface
  // cleared the output.
  IUnknown* other = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(set->QueryInterface(IID_IQBDatabase, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  Ref<IQBContainer> container;
  ASSERT_EQ(Make(CLSID_CQBDBContainerOnly, IID_IQBContainer, &container.p), S_OK);
  ASSERT_NE(container.p, nullptr);
  uint32_t position = 0;
  uint32_t count = 0;
  // An unattached container refuses reads and changes alike with E_UNEXPECTED, and the failed
  // CreateChild hands out no object.
  EXPECT_EQ(container->GetChildInfo(&position, 0, &count), E_UNEXPECTED);
  Ref<IQBContainer> child;
  EXPECT_EQ(container->CreateChild(&child.p, W(u"x"), 0), E_UNEXPECTED);
  EXPECT_EQ(child.p, nullptr);
  // Not a node of any database.
  ScratchDir dir;
  Ref<IQBDatabase> db;
  ASSERT_EQ(OpenDatabaseFile(dir.File("qbdb.db").c_str(), true, &db.p), S_OK);
  // Having the right interface is not enough: both objects come from the registry without a
  // database behind them, so neither is accepted as a node.
  EXPECT_EQ(db->SetCurrentNode(set.p), QBDB_E_NOTNODE);
  EXPECT_EQ(db->SetCurrentNode(container.p), QBDB_E_NOTNODE);
}

TEST(DatabaseFactories, EachFactoryOffersOneInterfaceAndRefusesAggregation) {
  // Pairs each class with the one interface its factory offers and with an interface that belongs
  // to another class in the table.
  struct Case {
    const CLSID* clsid;
    const IID* iid;
    const IID* wrong;
  };
  const Case cases[] = {
      {&CLSID_CQBDatabase, &IID_IQBDatabase, &IID_IQBBlockFile},
      {&CLSID_CQBDBPropertySetContainer, &IID_IQBDBPropertySet, &IID_IQBContainer},
      {&CLSID_CQBDBContainerOnly, &IID_IQBContainer, &IID_IQBDBPropertySet},
      {&CLSID_CQBBlockFile, &IID_IQBBlockFile, &IID_IQBDatabase},
  };
  for (const Case& c : cases) {
    // Find hands over a reference, which is given back with Release at the end of the loop body.
    IClassFactory* factory = GetClassRegistry().Find(*c.clsid);
    ASSERT_NE(factory, nullptr);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(QBCreateInstance(*c.clsid, *c.wrong, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Even IID_IUnknown is refused, so a caller has to name the exact interface.
    EXPECT_EQ(QBCreateInstance(*c.clsid, IID_IUnknown, &object), E_NOINTERFACE);
    // The factory serves merely as a non-null outer object. The iid is the correct one here, so
    // aggregation is the reason for the refusal.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), *c.iid, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // IID_IClassFactory is a special case: the call returns the registered factory itself, not an
    // object made by it.
    ASSERT_EQ(QBCreateInstance(*c.clsid, IID_IClassFactory, &object), S_OK);
    EXPECT_EQ(object, factory);
    factory->Release();
  }
}

}  // namespace
