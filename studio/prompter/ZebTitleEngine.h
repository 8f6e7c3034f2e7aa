// The title-engine adapter: the studio's one way into the title engine
// library. IZebTitleEngine forwards one to one to the library's EBT_API_
// functions; one instance is opened at start-up with a 640 x 480 page and
// closed at teardown, and every use is bracketed by LockTitleEngine and
// UnlockTitleEngine (TitleEngineLock.h).
//
// Lifecycle: InstallTitleEngineAdapter registers the factory and the
// environment's open and close hooks (load time); OpenTitleEngine creates
// and opens the adapter; CloseTitleEngine takes the lock, closes it and
// clears it. Any thread in between, under the lock.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Unknown.h"
#include "platform/win32/Types.h"

// {B3C44A20-91D3-11D5-93D8-00E02986685E}
inline constexpr CLSID CLSID_CZebTitleEngine = {0xB3C44A20, 0x91D3, 0x11D5, {0x93, 0xD8, 0x00, 0xE0, 0x29, 0x86, 0x68, 0x5E}};
// {E1C3A500-91D3-11D5-93D8-00E02986685E}
inline constexpr IID IID_IZebTitleEngine = {0xE1C3A500, 0x91D3, 0x11D5, {0x93, 0xD8, 0x00, 0xE0, 0x29, 0x86, 0x68, 0x5E}};

// Paths: narrow ones UTF-8, wide ones UTF-16, owned by the caller. Every
// method answers 0 whatever the engine did, except PageTemplateOpen(W)
// (the engine's 0 or -2) and PageExportAsPNGW (1: there is no wide form).
struct IZebTitleEngine : IUnknown {
  virtual HRESULT Open(uint32_t width, uint32_t height) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT FieldReplaceText(uint32_t index, const char16_t* text) = 0;
  virtual HRESULT FieldGetTagFromName(const char16_t* name, uint32_t* index) = 0;
  virtual HRESULT FieldGetInfo(uint32_t index, uint32_t capacity, uint32_t* reserved0, char16_t* label,
                               char16_t* text, uint32_t* top, uint32_t* left, uint32_t* width, uint32_t* height,
                               uint32_t* extra1, uint32_t* extra2, uint32_t* extra3, uint32_t* layerValue,
                               int32_t* extra4, int32_t* extra5) = 0;
  virtual HRESULT PageTemplateOpen(const char* path) = 0;
  virtual HRESULT PageTemplateOpenW(const char16_t* path) = 0;
  virtual HRESULT PageTemplateSaveAs(const char* path, int32_t exportOnSave) = 0;
  virtual HRESULT PageTemplateSaveAsW(const char16_t* path, int32_t exportOnSave) = 0;
  virtual HRESULT PageExportAsPNG(const char* path) = 0;
  virtual HRESULT PageExportAsPNGW(const char16_t* path) = 0;
  virtual HRESULT PageExportAsTGA(const char* path) = 0;
  virtual HRESULT PageExportAsTGAW(const char16_t* path) = 0;
  // The caller owns the bitmap (DeleteObject).
  virtual HRESULT PageGetPreviewHBitmap(uint32_t width, uint32_t height, void** bitmap) = 0;
  virtual HRESULT PageGetTextFieldCount(uint32_t* count) = 0;
  virtual HRESULT FileGetEmbeddedPicon(const char* path, uint32_t width, uint32_t height, void** bitmap) = 0;
  virtual HRESULT FileGetEmbeddedPiconW(const char16_t* path, uint32_t width, uint32_t height, void** bitmap) = 0;
  virtual HRESULT FileSaveEmbeddedExportFileAs(const char* pagePath, const char* outputPath) = 0;
  virtual HRESULT FileSaveEmbeddedExportFileAsW(const char16_t* pagePath, const char16_t* outputPath) = 0;

 protected:
  ~IZebTitleEngine() = default;
};

// One text field's description: fifteen 32-bit values in the order of the
// field query; owns its two 260-unit buffers.
struct ZebFieldInfo {
  static constexpr uint32_t kCapacity = 260;
  ZebFieldInfo();
  ~ZebFieldInfo();
  ZebFieldInfo(const ZebFieldInfo&) = delete;
  ZebFieldInfo& operator=(const ZebFieldInfo&) = delete;

  uint32_t tag = 0;
  uint32_t capacity = kCapacity;
  uint32_t reserved0 = 0;
  char16_t* label = nullptr;
  char16_t* text = nullptr;
  uint32_t top = 0, left = 0, width = 0, height = 0;
  uint32_t extra1 = 0, extra2 = 0, extra3 = 0;
  uint32_t layerValue = 0;
  int32_t extra4 = 0, extra5 = 0;
};

// E_FAIL without an adapter, else the adapter's answer.
HRESULT TitleEngineFieldGetInfo(IZebTitleEngine* adapter, ZebFieldInfo* info);
// A field's whole text (every line, line breaks as LF; the field query's
// text stops at the first), with the adapter locked. E_FAIL without an
// adapter or for no such field.
HRESULT TitleEngineFieldGetWholeText(IZebTitleEngine* adapter, uint32_t index, std::u16string* text);

// The adapter with the lock held (null, nothing held, when there is none).
IZebTitleEngine* LockZebTitleEngine();

// Registers the factory under CLSID_CZebTitleEngine (once) and installs the
// environment's open and close hooks.
HRESULT InstallTitleEngineAdapter();
// The hooks themselves.
HRESULT OpenZebTitleEngine();
void CloseZebTitleEngine();
// Makes the adapter the show model's way to its title pages (TitlePages.h).
void RegisterTitlePagesAdapter();
// The factory (for tests of its operations).
IClassFactory* ZebTitleEngineFactory();
