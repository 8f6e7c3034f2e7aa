// The image module manager: the process-wide registry of the image modules
// the program offers, which finds the module for a stream (by its first
// bytes), a file (by its content, then its extension) or a MIME name, and
// reads or writes a picture in one call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/core/MoList.h"
#include "studio/imaging/ImageIO.h"

// {66D81B79-F3DD-4D8E-8868-9D248F8C8446}
inline constexpr IID IID_IQBImageIOManager = {
    0x66D81B79, 0xF3DD, 0x4D8E, {0x88, 0x68, 0x9D, 0x24, 0x8F, 0x8C, 0x84, 0x46}};
// {516F038C-7D1B-4A4D-A7D6-6D2302847D45}
inline constexpr CLSID CLSID_CQBImageIOManager = {
    0x516F038C, 0x7D1B, 0x4A4D, {0xA7, 0xD6, 0x6D, 0x23, 0x02, 0x84, 0x7D, 0x45}};

struct IQBImageIOManager : IUnknown {
  // ClsidFromStream, then CreateByClsid.
  virtual HRESULT CreateForStream(IStream* stream, IQBImageIO** module) = 0;
  // The module whose MIME name matches without regard to case; E_NOINTERFACE
  // when none. An interface id other than IQBImageIO is answered as the
  // manager's own QueryInterface.
  virtual HRESULT CreateByMime(REFIID iid, const char* mime, void** module) = 0;
  // Only class ids of the list (else E_NOINTERFACE).
  virtual HRESULT CreateByClsid(REFIID iid, REFCLSID clsid, void** module) = 0;
  virtual uint32_t GetCount() = 0;
  // The entry's class id and, when asked, its module.
  virtual HRESULT GetEntry(uint32_t index, IQBImageIO** module, CLSID* clsid) = 0;
  // Replaces the list: with a set, every GUID value of it that names an image
  // module; without one, all thirteen modules. Keeps the set and the default.
  virtual HRESULT Initialise(IQBPropertySet* set, CLSID defaultClsid) = 0;
  virtual HRESULT MimeFromPath(const WCHAR* path, char* mime, uint32_t length) = 0;
  virtual HRESULT ClsidFromPath(const WCHAR* path, CLSID* clsid) = 0;
  virtual HRESULT MimeFromPathA(const char* path, char* mime, uint32_t length) = 0;
  virtual HRESULT ClsidFromPathA(const char* path, CLSID* clsid) = 0;
  virtual HRESULT MimeFromHeader(const uint8_t* bytes, uint32_t count, char* mime, uint32_t length) = 0;
  virtual HRESULT ClsidFromHeader(const uint8_t* bytes, uint32_t count, CLSID* clsid) = 0;
  // Up to 256 bytes from the stream's position, which is restored.
  virtual HRESULT MimeFromStream(IStream* stream, char* mime, uint32_t length) = 0;
  virtual HRESULT ClsidFromStream(IStream* stream, CLSID* clsid) = 0;
  // Creates the module (by probing; `clsid`, when given, receives its class
  // id), attaches it, reads and releases it; the first failure is returned.
  virtual HRESULT ReadImage(IStream* stream, ImageBuffer* buffer, IQBPropertySet* set, CLSID* clsid) = 0;
  // A null MIME name writes with the default module.
  virtual HRESULT WriteImageByMime(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set,
                                   const char* mime) = 0;
  virtual HRESULT WriteImageByClsid(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set,
                                    const CLSID* clsid) = 0;

  // The names other parts of the program call these by.
  HRESULT CreateModuleForStream(IStream* stream, IQBImageIO** module) { return CreateForStream(stream, module); }
  HRESULT ProbeMimeType(IStream* stream, char* mime, uint32_t length) { return MimeFromStream(stream, mime, length); }
  HRESULT Initialize(IQBPropertySet* set, CLSID defaultClsid) { return Initialise(set, defaultClsid); }

 protected:
  ~IQBImageIOManager() = default;
};

enum IQBImageIOManagerOperation : int32_t {
  kMgrQueryInterface, kMgrAddRef, kMgrRelease, kMgrCreateForStream, kMgrCreateByMime, kMgrCreateByClsid,
  kMgrGetCount, kMgrGetEntry, kMgrInitialise, kMgrMimeFromPath, kMgrClsidFromPath, kMgrMimeFromPathA,
  kMgrClsidFromPathA, kMgrMimeFromHeader, kMgrClsidFromHeader, kMgrMimeFromStream, kMgrClsidFromStream,
  kMgrReadImage, kMgrWriteImageByMime, kMgrWriteImageByClsid,
};

class CQBImageIOManager final : public IQBImageIOManager {
 public:
  // One offered module: class id and MIME name (empty until first needed).
  class CImageIOEntry : public moBase {
   public:
    explicit CImageIOEntry(REFCLSID id) : clsid(id) {}
    // By the 16 bytes of the class id as stored, compared as unsigned bytes.
    int32_t Compare(const moBase* other) const override;
    CLSID clsid;
    char mime[64] = {};
  };

  CQBImageIOManager();
  ~CQBImageIOManager();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateForStream(IStream* stream, IQBImageIO** module) override;
  HRESULT CreateByMime(REFIID iid, const char* mime, void** module) override;
  HRESULT CreateByClsid(REFIID iid, REFCLSID clsid, void** module) override;
  uint32_t GetCount() override;
  HRESULT GetEntry(uint32_t index, IQBImageIO** module, CLSID* clsid) override;
  HRESULT Initialise(IQBPropertySet* set, CLSID defaultClsid) override;
  HRESULT MimeFromPath(const WCHAR* path, char* mime, uint32_t length) override;
  HRESULT ClsidFromPath(const WCHAR* path, CLSID* clsid) override;
  HRESULT MimeFromPathA(const char* path, char* mime, uint32_t length) override;
  HRESULT ClsidFromPathA(const char* path, CLSID* clsid) override;
  HRESULT MimeFromHeader(const uint8_t* bytes, uint32_t count, char* mime, uint32_t length) override;
  HRESULT ClsidFromHeader(const uint8_t* bytes, uint32_t count, CLSID* clsid) override;
  HRESULT MimeFromStream(IStream* stream, char* mime, uint32_t length) override;
  HRESULT ClsidFromStream(IStream* stream, CLSID* clsid) override;
  HRESULT ReadImage(IStream* stream, ImageBuffer* buffer, IQBPropertySet* set, CLSID* clsid) override;
  HRESULT WriteImageByMime(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set, const char* mime) override;
  HRESULT WriteImageByClsid(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set,
                            const CLSID* clsid) override;

  // The shared manager (one reference for the caller), made on first request
  // and initialised from the program's resource "DEFAULTS/IMGDEF.XML".
  static HRESULT GetShared(IQBImageIOManager** out);

  // What a search found.
  struct Found {
    CLSID clsid;
    std::string mime;
  };

 private:
  HRESULT CreateEntryModule(REFCLSID clsid, IQBImageIO** module);
  std::vector<CLSID> Snapshot();
  HRESULT FindByHeader(const uint8_t* bytes, uint32_t count, Found* found);
  HRESULT FindByExtension(const WCHAR* path, Found* found);
  HRESULT FindForStream(IStream* stream, Found* found);
  HRESULT FindForPath(const WCHAR* path, Found* found);
  std::string MimeOf(REFCLSID clsid);

  volatile LONG m_refs = 1;
  CLSID m_default;
  std::recursive_mutex m_lock;
  std::vector<std::unique_ptr<CImageIOEntry>> m_entries;  // ordered by Compare
  std::vector<CImageIOEntry*> m_byMime;                   // entries with a MIME name, by name
  IQBPropertySet* m_set = nullptr;
};

// The manager's class factory in the class registry.
void RegisterImageIOManagerFactory();
