#include "studio/prompter/ZebTitleEngine.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/win32/Sync.h"
#include "studio/app/AppEnvironment.h"
#include "studio/core/ClassRegistry.h"
#include "studio/prompter/TitleEngineLock.h"
#include "titleengine/editor/api/ZEBT.h"

namespace {

constexpr size_t kPathBuffer = 260;

const uint16_t* U16(const char16_t* s) { return reinterpret_cast<const uint16_t*>(s); }
uint16_t* U16(char16_t* s) { return reinterpret_cast<uint16_t*>(s); }

class CZebTitleEngine final : public IZebTitleEngine {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IZebTitleEngine)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IZebTitleEngine*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  ULONG Release() override {
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }
  HRESULT Open(uint32_t width, uint32_t height) override {
    EBT_API_Open(width, height);
    return S_OK;
  }
  HRESULT Close() override {
    EBT_API_Close();
    return S_OK;
  }
  HRESULT FieldReplaceText(uint32_t index, const char16_t* text) override {
    EBT_API_FieldReplaceText(index, U16(text));
    return S_OK;
  }
  HRESULT FieldGetTagFromName(const char16_t* name, uint32_t* index) override {
    EBT_API_FieldGetTagFromName(U16(name), index);
    return S_OK;
  }
  HRESULT FieldGetInfo(uint32_t index, uint32_t capacity, uint32_t* reserved0, char16_t* label, char16_t* text,
                       uint32_t* top, uint32_t* left, uint32_t* width, uint32_t* height, uint32_t* extra1,
                       uint32_t* extra2, uint32_t* extra3, uint32_t* layerValue, int32_t* extra4,
                       int32_t* extra5) override {
    EBT_API_FieldGetInfo(index, capacity, reserved0, U16(label), U16(text), top, left, width, height, extra1, extra2,
                         extra3, layerValue, extra4, extra5);
    return S_OK;
  }
  HRESULT PageTemplateOpen(const char* path) override {
    // The path passes through a 260-byte buffer; a longer one cannot be opened.
    if (!path) return -2;
    const size_t n = std::strlen(path);
    if (n >= kPathBuffer) return -2;
    char buffer[kPathBuffer];
    std::memcpy(buffer, path, n + 1);
    return EBT_API_PageTemplateOpen(buffer);
  }
  HRESULT PageTemplateOpenW(const char16_t* path) override { return EBT_API_PageTemplateOpenW(U16(path)); }
  HRESULT PageTemplateSaveAs(const char* path, int32_t exportOnSave) override {
    EBT_API_PageTemplateSaveAs(path, exportOnSave);
    return S_OK;
  }
  HRESULT PageTemplateSaveAsW(const char16_t* path, int32_t exportOnSave) override {
    EBT_API_PageTemplateSaveAsW(U16(path), exportOnSave);
    return S_OK;
  }
  HRESULT PageExportAsPNG(const char* path) override {
    EBT_API_PageExportAsPNG(path);
    return S_OK;
  }
  HRESULT PageExportAsPNGW(const char16_t*) override { return 1; }
  HRESULT PageExportAsTGA(const char* path) override {
    EBT_API_PageExportAsTGA(path);
    return S_OK;
  }
  HRESULT PageExportAsTGAW(const char16_t* path) override {
    EBT_API_PageExportAsTGAW(U16(path));
    return S_OK;
  }
  HRESULT PageGetPreviewHBitmap(uint32_t width, uint32_t height, void** bitmap) override {
    EBT_API_PageGetPreviewHBitmap(width, height, bitmap);
    return S_OK;
  }
  HRESULT PageGetTextFieldCount(uint32_t* count) override {
    EBT_API_PageGetTextFieldCount(count);
    return S_OK;
  }
  HRESULT FileGetEmbeddedPicon(const char* path, uint32_t width, uint32_t height, void** bitmap) override {
    EBT_API_FileGetEmbeddedPicon(path, width, height, bitmap);
    return S_OK;
  }
  HRESULT FileGetEmbeddedPiconW(const char16_t* path, uint32_t width, uint32_t height, void** bitmap) override {
    EBT_API_FileGetEmbeddedPiconW(U16(path), width, height, bitmap);
    return S_OK;
  }
  HRESULT FileSaveEmbeddedExportFileAs(const char* pagePath, const char* outputPath) override {
    EBT_API_FileSaveEmbeddedExportFileAs(pagePath, outputPath);
    return S_OK;
  }
  HRESULT FileSaveEmbeddedExportFileAsW(const char16_t* pagePath, const char16_t* outputPath) override {
    EBT_API_FileSaveEmbeddedExportFileAsW(U16(pagePath), U16(outputPath));
    return S_OK;
  }

 private:
  ~CZebTitleEngine() = default;
  volatile LONG refCount_ = 1;
};

class CZebTitleEngineFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  ULONG Release() override { return static_cast<ULONG>(InterlockedDecrement(&refCount_)); }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (IsEqualIID(iid, IID_IClassFactory)) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    if (!IsEqualIID(iid, IID_IZebTitleEngine)) return E_NOINTERFACE;
    auto* adapter = new (std::nothrow) CZebTitleEngine();
    if (!adapter) return E_OUTOFMEMORY;
    *object = static_cast<IZebTitleEngine*>(adapter);
    return S_OK;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }

 private:
  volatile LONG refCount_ = 1;
};

CZebTitleEngineFactory g_factory;
IZebTitleEngine* g_adapter = nullptr;  // guarded by the adapter lock

const TitleEngineHooks kHooks = {&OpenZebTitleEngine, &CloseZebTitleEngine};

}  // namespace

ZebFieldInfo::ZebFieldInfo() : label(new char16_t[kCapacity]()), text(new char16_t[kCapacity]()) {}

ZebFieldInfo::~ZebFieldInfo() {
  delete[] label;
  delete[] text;
}

HRESULT TitleEngineFieldGetInfo(IZebTitleEngine* adapter, ZebFieldInfo* info) {
  if (!adapter || !info) return E_FAIL;
  return adapter->FieldGetInfo(info->tag, info->capacity, &info->reserved0, info->label, info->text, &info->top,
                               &info->left, &info->width, &info->height, &info->extra1, &info->extra2,
                               &info->extra3, &info->layerValue, &info->extra4, &info->extra5);
}

HRESULT TitleEngineFieldGetWholeText(IZebTitleEngine* adapter, uint32_t index, std::u16string* text) {
  if (!adapter || !text) return E_FAIL;
  text->clear();
  uint32_t length = 0;
  if (EBT_FieldGetWholeText(index, nullptr, 0, &length) != 0) return E_FAIL;
  std::vector<uint16_t> units(static_cast<size_t>(length) + 1, 0);
  if (EBT_FieldGetWholeText(index, units.data(), length + 1, nullptr) != 0) return E_FAIL;
  text->assign(reinterpret_cast<const char16_t*>(units.data()), length);
  return S_OK;
}

IZebTitleEngine* LockZebTitleEngine() { return static_cast<IZebTitleEngine*>(LockTitleEngine()); }

IClassFactory* ZebTitleEngineFactory() { return &g_factory; }

HRESULT InstallTitleEngineAdapter() {
  SetTitleEngineHooks(&kHooks);
  RegisterTitlePagesAdapter();
  if (GetClassRegistry().Find(CLSID_CZebTitleEngine) == &g_factory) return S_OK;
  return QBRegisterClassFactory(CLSID_CZebTitleEngine, &g_factory);
}

HRESULT OpenZebTitleEngine() {
  IZebTitleEngine* adapter = nullptr;
  const HRESULT created = QBCreateInstance(CLSID_CZebTitleEngine, IID_IZebTitleEngine, reinterpret_cast<void**>(&adapter));
  if (FAILED(created) || !adapter) return FAILED(created) ? created : E_FAIL;
  const HRESULT opened = adapter->Open(640, 480);
  if (opened < 0) {
    adapter->Release();
    return opened;
  }
  g_adapter = adapter;
  RegisterTitleEngineAdapter(adapter);
  return opened;
}

void CloseZebTitleEngine() {
  // The lock is taken first, so no user is inside the engine while it closes.
  IUnknown* held = LockTitleEngine();
  IZebTitleEngine* adapter = g_adapter;
  g_adapter = nullptr;
  RegisterTitleEngineAdapter(nullptr);
  if (adapter) {
    adapter->Close();
    adapter->Release();
  }
  if (held) UnlockTitleEngine();
}
