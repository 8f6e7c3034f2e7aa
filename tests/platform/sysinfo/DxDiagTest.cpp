// The DirectX diagnostics provider made by the component loader, its
// containers and typed properties, the installable sources, and the
// read-only processor key of the registry.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/sysinfo/DxDiag.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/Registry.h"

namespace {

using plv::sysinfo::DxDiagNode;
using plv::sysinfo::DxDiagValue;

// The caller owns the returned reference and must release it. A failed creation is recorded
// without stopping the test, so the result can be null.
IDxDiagProvider* MakeProvider() {
  IDxDiagProvider* provider = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_DxDiagProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IDxDiagProvider,
                             reinterpret_cast<void**>(&provider)),
            S_OK);
  return provider;
}

TEST(DxDiagProvider, InitialisesOnceWithTheDefinedRecord) {
  // The source is shared by the whole process, so the test first selects the machine's own facts,
  // whatever was installed before.
  plv::sysinfo::SetDxDiagSource(nullptr, false);
  IDxDiagProvider* provider = MakeProvider();
  ASSERT_NE(provider, nullptr);
  IDxDiagContainer* root = nullptr;
  EXPECT_EQ(provider->GetRootContainer(&root), CO_E_NOTINITIALIZED);
  // The first field is the record's size, and it must be 16: four fields of 4 bytes, as with
  // 32-bit pointers. With 8-byte pointers the compiler's own sizeof is 24, which is refused, so
  // callers must write 16 and not sizeof. The refusal does not use up the one permitted
  // initialisation.
  DXDIAG_INIT_PARAMS wrong{24, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  EXPECT_EQ(provider->Initialize(&wrong), E_INVALIDARG);
  DXDIAG_INIT_PARAMS params{16, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  EXPECT_EQ(provider->Initialize(&params), S_OK);
  EXPECT_EQ(provider->Initialize(&params), CO_E_ALREADYINITIALIZED);
  ASSERT_EQ(provider->GetRootContainer(&root), S_OK);
  provider->Release();  // the containers keep the tree

  IDxDiagContainer* info = nullptr;
  ASSERT_EQ(root->GetChildContainer(u"DxDiag_SystemInfo", &info), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(info->GetProp(u"dwOSBuildNumber", &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 2600u);
  // The variant can be filled again without clearing, since a VT_UI4 owns nothing. The string it
  // receives here is owned, so VariantClear has to run before the next use.
  ASSERT_EQ(info->GetProp(u"szDirectXVersionLongEnglish", &v), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal, SysStringLen(v.bstrVal)), u"DirectX 9.0c");
  VariantClear(&v);
  EXPECT_EQ(info->GetProp(u"noSuchProperty", &v), E_INVALIDARG);
  info->Release();
  // Dotted names walk down; missing ones fail.
  IDxDiagContainer* sound = nullptr;
  EXPECT_EQ(root->GetChildContainer(u"DxDiag_DirectSound.DxDiag_SoundDevices", &sound), S_OK);
  if (sound) sound->Release();
  // After the release above, sound still holds its old address, so the null seen below shows that
  // a failed lookup clears the out pointer.
  EXPECT_EQ(root->GetChildContainer(u"DxDiag_DirectSound.Nothing", &sound), E_INVALIDARG);
  EXPECT_EQ(sound, nullptr);
  WCHAR name[4];
  // Four characters cannot hold the first child's name and its terminator.
  EXPECT_EQ(root->EnumChildContainerNames(0, name, 4), DXDIAG_E_INSUFFICIENT_BUFFER);
  root->Release();
}

TEST(DxDiagProvider, AnInstalledTreeOrFailureReplacesTheMachine) {
  // Both paths lead to the same node: the root gets the single child A, and B below it carries
  // both properties.
  auto tree = std::make_shared<DxDiagNode>();
  tree->Path(u"A.B").Set(u"flag", DxDiagValue::Bool(true));
  // 1 << 40 does not fit in 32 bits, so a value cut on its way through the variant would show.
  tree->Path(u"A.B").Set(u"big", DxDiagValue{VT_UI8, u"", 1ll << 40});
  plv::sysinfo::SetDxDiagSource(tree, false);
  IDxDiagProvider* provider = MakeProvider();
  DXDIAG_INIT_PARAMS params{16, DXDIAG_DX9_SDK_VERSION, FALSE, nullptr};
  ASSERT_EQ(provider->Initialize(&params), S_OK);
  IDxDiagContainer* root = nullptr;
  ASSERT_EQ(provider->GetRootContainer(&root), S_OK);
  DWORD count = 0;
  root->GetNumberOfChildContainers(&count);
  EXPECT_EQ(count, 1u);
  IDxDiagContainer* b = nullptr;
  ASSERT_EQ(root->GetChildContainer(u"A.B", &b), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(b->GetProp(u"flag", &v), S_OK);
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  ASSERT_EQ(b->GetProp(u"big", &v), S_OK);
  EXPECT_EQ(v.vt, VT_UI8);
  EXPECT_EQ(v.ullVal, 1ull << 40);
  b->Release();
  root->Release();
  provider->Release();

  // With the failure flag set the provider can still be created; it is Initialize that reports the
  // error. The last line of the test puts the machine's facts back for the tests that follow.
  plv::sysinfo::SetDxDiagSource(nullptr, true);
  provider = MakeProvider();
  EXPECT_EQ(provider->Initialize(&params), E_FAIL);
  provider->Release();
  plv::sysinfo::SetDxDiagSource(nullptr, false);
}

TEST(DxDiagProvider, IdentifiersAreStableNameBasedGuids) {
  const std::u16string a = plv::sysinfo::NameBasedGuid("alsa:0:0:Card:playback");
  EXPECT_EQ(a, plv::sysinfo::NameBasedGuid("alsa:0:0:Card:playback"));
  EXPECT_NE(a, plv::sysinfo::NameBasedGuid("alsa:0:0:Card:capture"));
  // 38 is 32 hexadecimal digits, 4 dashes and 2 braces. The groups of 8, 4, 4, 4 and 12 digits
  // after the opening brace put the dashes at 9, 14, 19 and 24.
  ASSERT_EQ(a.size(), 38u);
  EXPECT_EQ(a[0], u'{');
  EXPECT_EQ(a[37], u'}');
  for (size_t dash : {9, 14, 19, 24}) EXPECT_EQ(a[dash], u'-');
}

TEST(ProcessorKey, AnswersTheClockAndRefusesChanges) {
  HKEY key = nullptr;
  // Opening with full access succeeds although the key is read-only: the refusal comes from each
  // later write or delete, and from creating the key. The path is spelt in another case than
  // below, as registry names ignore case.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"hardware\\Description\\System\\CentralProcessor\\0", 0, KEY_ALL_ACCESS,
                          &key),
            ERROR_SUCCESS);
  DWORD type = 0, mhz = 0, size = sizeof mhz;
  ASSERT_EQ(RegQueryValueExW(key, u"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(size, 4u);
  // The clock is rounded, not cut: 2399.6 would be stored as 2400.
  EXPECT_EQ(mhz, static_cast<DWORD>(std::lround(plv::sysinfo::ProcessorMHz())));
  EXPECT_EQ(RegSetValueExW(key, u"~MHz", 0, REG_DWORD, reinterpret_cast<BYTE*>(&mhz), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"~MHz"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExW(key, u"Other", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_ACCESS_DENIED);
}

}  // namespace
