// The DirectX diagnostics provider: a tree of named containers, each holding
// named properties as VARIANTs, made by CoCreateInstance(CLSID_DxDiagProvider).
//
// Lifecycle: create the provider, Initialize it once, take the root
// container; containers live while a reference is held. The tree holds this
// machine's facts (processor, DMI, memory, the system's name, the screen of
// the window layer, ALSA's PCMs, the simulated card and the virtual
// microphones), read once at Initialize. A replacement tree, or a provider
// that fails, can be installed for tests and the developer harness.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Automation.h"

// {A65B8071-3BFE-4213-9A5B-491DA4461CA7}
inline constexpr CLSID CLSID_DxDiagProvider = {0xA65B8071, 0x3BFE, 0x4213, {0x9A, 0x5B, 0x49, 0x1D, 0xA4, 0x46, 0x1C, 0xA7}};
// {9C6B4CB0-23F8-49CC-A3ED-45A55000A6D2}
inline constexpr IID IID_IDxDiagProvider = {0x9C6B4CB0, 0x23F8, 0x49CC, {0xA3, 0xED, 0x45, 0xA5, 0x50, 0x00, 0xA6, 0xD2}};
// {7D0F462F-4064-4862-BC7F-933E5058C10F}
inline constexpr IID IID_IDxDiagContainer = {0x7D0F462F, 0x4064, 0x4862, {0xBC, 0x7F, 0x93, 0x3E, 0x50, 0x58, 0xC1, 0x0F}};

constexpr DWORD DXDIAG_DX9_SDK_VERSION = 111;

struct DXDIAG_INIT_PARAMS {
  DWORD dwSize;
  DWORD dwDxDiagHeaderVersion;
  BOOL bAllowWHQLChecks;
  void* pReserved;
};

struct IDxDiagContainer : IUnknown {
  virtual HRESULT GetNumberOfChildContainers(DWORD* count) = 0;
  // The name of child `index` into `name` (capacity in units, terminator
  // included); E_INVALIDARG past the end, DXDIAG_E_INSUFFICIENT_BUFFER when
  // it does not fit.
  virtual HRESULT EnumChildContainerNames(DWORD index, WCHAR* name, DWORD capacity) = 0;
  // A child by name; "a.b" walks down. E_INVALIDARG when there is none.
  virtual HRESULT GetChildContainer(const WCHAR* name, IDxDiagContainer** child) = 0;
  virtual HRESULT GetNumberOfProps(DWORD* count) = 0;
  virtual HRESULT EnumPropNames(DWORD index, WCHAR* name, DWORD capacity) = 0;
  // A copy of the value (the caller clears it); E_INVALIDARG when missing.
  virtual HRESULT GetProp(const WCHAR* name, VARIANT* value) = 0;

 protected:
  ~IDxDiagContainer() = default;
};

struct IDxDiagProvider : IUnknown {
  // Size 16 and header version 111 are required (E_INVALIDARG otherwise); a
  // second call fails with CO_E_ALREADYINITIALIZED.
  virtual HRESULT Initialize(DXDIAG_INIT_PARAMS* params) = 0;
  // CO_E_NOTINITIALIZED before Initialize.
  virtual HRESULT GetRootContainer(IDxDiagContainer** root) = 0;

 protected:
  ~IDxDiagProvider() = default;
};

constexpr HRESULT DXDIAG_E_INSUFFICIENT_BUFFER = MakeHResult(0x8007007A);
constexpr HRESULT CO_E_ALREADYINITIALIZED = MakeHResult(0x800401F1);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHResult(0x800401F0);

namespace plv::sysinfo {

// One property value: the variant type and its text or number.
struct DxDiagValue {
  VARTYPE type = VT_EMPTY;  // VT_BSTR, VT_BOOL, VT_I4, VT_UI4, VT_I8, VT_UI8
  std::u16string text;
  int64_t number = 0;

  static DxDiagValue Text(std::u16string text);
  static DxDiagValue Bool(bool value);
  static DxDiagValue UInt32(uint32_t value);
  static DxDiagValue Int32(int32_t value);
};

// A container: properties and children in the order they were added.
struct DxDiagNode {
  std::u16string name;  // as its parent knows it ("" for the root)
  std::vector<std::pair<std::u16string, DxDiagValue>> props;
  std::vector<DxDiagNode> children;

  // Sets (replaces) a property.
  void Set(const std::u16string& name, DxDiagValue value);
  // The child of that name, made when missing (making one may move the
  // other children: take references after the children are made).
  DxDiagNode& Child(const std::u16string& name);
  // The node at a dotted path ("DxDiag_DisplayDevices.0"), made when missing.
  DxDiagNode& Path(const std::u16string& dotted);
  const DxDiagNode* Find(const std::u16string& name) const;
  const DxDiagValue* Prop(const std::u16string& name) const;
};

// This machine's facts, read now.
DxDiagNode MachineDxDiagFacts();

// What CLSID_DxDiagProvider answers from now on: the machine (null tree),
// a fixed tree, or a provider whose Initialize fails with E_FAIL.
void SetDxDiagSource(std::shared_ptr<const DxDiagNode> tree, bool fail = false);

// A provider over a fixed tree (one reference).
HRESULT CreateDxDiagProvider(std::shared_ptr<const DxDiagNode> tree, IDxDiagProvider** out);

// A GUID made from a name, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", the same
// in every run.
std::u16string NameBasedGuid(const std::string& name);

}  // namespace plv::sysinfo
