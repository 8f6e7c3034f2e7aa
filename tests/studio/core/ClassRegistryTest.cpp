/*
 * Tests the table that maps class ids to factories, both as a local ClassRegistry and through the
 * process-wide functions. A TestFactory registers itself on construction, and CreateInstance finds
 * it by class id and lets it create the object. The marker pointer that comes back tells which
 * factory answered. Where a call should fail, out often starts as a non-null value, so that the
 * null check proves the call cleared it.
 */
#include "studio/core/ClassRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr CLSID kClassA = {0x7A1E0001, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kClassB = {0x7A1E0002, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kUnknownClass = {0x7A1E00FF, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kIidThing = {0x7A1E1000, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};

// Answers kIidThing with a marker pointer naming the factory.
class TestFactory : public QBClassFactory {
 public:
  // Registers in the given registry, while the constructor without one uses the process table.
  TestFactory(REFCLSID clsid, ClassRegistry& registry, int id) : QBClassFactory(clsid, registry), id(id) {}
  explicit TestFactory(REFCLSID clsid, int id) : QBClassFactory(clsid), id(id) {}
  // The marker is the address of id and not an interface, so tests may compare it but must not
  // call through it.
  HRESULT Create(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, kIidThing)) return E_NOINTERFACE;
    *object = &id;
    return S_OK;
  }
  int id;
  // Tests own these factories; reference counting stays above 0.
  ~TestFactory() override = default;
};

TEST(ClassRegistryTest, NewestRegistrationWinsAndUnknownGoesToSystem) {
  ClassRegistry registry;
  TestFactory first(kClassA, registry, 1);
  TestFactory other(kClassB, registry, 2);
  TestFactory second(kClassA, registry, 3);
  // Registering kClassA again adds an entry instead of replacing the old one, hence 3; the lookup
  // below prefers the newer.
  EXPECT_EQ(registry.GetCount(), 3u);

  void* out = nullptr;
  ASSERT_EQ(registry.CreateInstance(kClassA, nullptr, kIidThing, &out), S_OK);
  EXPECT_EQ(out, &second.id);
  ASSERT_EQ(registry.CreateInstance(kClassB, nullptr, kIidThing, &out), S_OK);
  EXPECT_EQ(out, &other.id);

  out = &out;
  EXPECT_EQ(registry.CreateInstance(kUnknownClass, nullptr, kIidThing, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  // The outer object is not passed to the system: still "not registered".
  int outerDummy = 0;
  EXPECT_EQ(registry.CreateInstance(kUnknownClass, reinterpret_cast<IUnknown*>(&outerDummy), kIidThing, &out),
            REGDB_E_CLASSNOTREG);
}

TEST(ClassRegistryTest, FactoryRules) {
  ClassRegistry registry;
  TestFactory factory(kClassA, registry, 1);
  void* out = &out;
  int outerDummy = 0;
  // The int only provides a non-null outer pointer. It is no IUnknown, so this relies on the outer
  // object being refused without being used.
  EXPECT_EQ(registry.CreateInstance(kClassA, reinterpret_cast<IUnknown*>(&outerDummy), kIidThing, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  // Asking for IID_IClassFactory returns the factory itself with one more reference, 1 to 2, which
  // the Release below gives back.
  ASSERT_EQ(registry.CreateInstance(kClassA, nullptr, IID_IClassFactory, &out), S_OK);
  EXPECT_EQ(out, static_cast<IClassFactory*>(&factory));
  EXPECT_EQ(factory.GetRefCount(), 2);
  EXPECT_EQ(factory.Release(), 1u);

  out = &out;
  // kClassB serves here as an interface id that the factory does not know.
  EXPECT_EQ(registry.CreateInstance(kClassA, nullptr, kClassB, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(factory.QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<IClassFactory*>(&factory));
  factory.Release();
  out = &out;
  EXPECT_EQ(factory.QueryInterface(kIidThing, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);

  // The lock count belongs to the process, not to the registry, so the test compares it with its
  // earlier value rather than with 0.
  LONG locks = QBGetServerLockCount();
  factory.LockServer(TRUE);
  factory.LockServer(TRUE);
  EXPECT_EQ(QBGetServerLockCount(), locks + 2);
  factory.LockServer(FALSE);
  factory.LockServer(FALSE);
  EXPECT_EQ(QBGetServerLockCount(), locks);
}

// The table holds 64 entries. Each id gets its own Data1, so the count is reached with distinct
// classes and not with duplicates.
TEST(ClassRegistryTest, SixtyFifthRegistrationRefused) {
  ClassRegistry registry;
  std::vector<std::unique_ptr<TestFactory>> factories;
  std::vector<CLSID> ids(65, kClassA);
  for (int i = 0; i < 64; ++i) {
    ids[i].Data1 = 0x7B000000u + static_cast<DWORD>(i);
    factories.push_back(std::make_unique<TestFactory>(ids[i], registry, i));
  }
  EXPECT_EQ(registry.GetCount(), 64u);
  ids[64].Data1 = 0x7B0000FFu;
  TestFactory extra(ids[64], registry, 64);  // silently not registered
  EXPECT_EQ(registry.GetCount(), 64u);
  // The constructor gave no sign of the refusal; a direct Register call reports it as E_FAIL.
  EXPECT_EQ(registry.Register(ids[64], &extra), E_FAIL);
  void* out = nullptr;
  EXPECT_EQ(registry.CreateInstance(ids[64], nullptr, kIidThing, &out), REGDB_E_CLASSNOTREG);
  // The last accepted entry, index 63, must still be found after the refused one.
  ASSERT_EQ(registry.CreateInstance(ids[63], nullptr, kIidThing, &out), S_OK);
  EXPECT_EQ(out, &factories[63]->id);
}

TEST(ClassRegistryTest, ProcessRegistryFunctions) {
  static TestFactory factory(kClassB, 9);  // lives as long as the process table
  void* out = nullptr;
  ASSERT_EQ(QBCreateInstance(kClassB, kIidThing, &out), S_OK);
  EXPECT_EQ(out, &factory.id);
  int outerDummy = 0;
  // With an outer object a registered class answers "no aggregation", where the unknown class
  // below gets "not registered".
  EXPECT_EQ(QBCoCreateInstance(kClassB, reinterpret_cast<IUnknown*>(&outerDummy), kIidThing, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(QBCreateInstance(kUnknownClass, kIidThing, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(GetClassRegistry().Find(kClassB), &factory);
}

}  // namespace
