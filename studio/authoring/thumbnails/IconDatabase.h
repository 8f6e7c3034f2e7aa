// Thumbnail stores behind one interface: the persistent store (records of the
// shared node database, one node per file under nodes that mirror its
// folder) and the memory store of default icons. Also the keys a file is
// filed under and the decoding of a stored record.
//
// Lifecycle: every cache instance makes one store of each kind and destroys
// them with itself. All Get and Put calls of all persistent stores run under
// one process-wide lock that lives as long as the process; the memory store
// is used by its own instance only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/GdiPlus.h"
#include "platform/win32/Files.h"
#include "studio/properties/NodeTree.h"

// Largest stored thumbnail (a JPEG file).
inline constexpr uint32_t kIconDataMax = 65536;
// A record further than this (100-ns units, 60 s) from the file's last write is stale.
inline constexpr int64_t kIconStaleUnits = 600000000;

// The folder key made a node path: a separator appended when missing, then
// "::" and ":" each replaced by "\", then "\\" by "\".
std::u16string NormaliseFolderKey(const std::u16string& folder);
// The normal folder key of a file's folder: lower-cased, ":" removed.
std::u16string NormalFolderKey(const std::u16string& folder);
// The prebuilt key of a folder below the program folder: "\qbprecache" and
// the lower-cased rest of the folder.
std::u16string PrebuiltFolderKey(const std::u16string& folder, const std::u16string& programFolder);
// Lower-case of a key (the whole of Unicode's simple mapping, as CharLowerW).
std::u16string LowerKey(const std::u16string& text);

struct IIconDatabase {
  virtual ~IIconDatabase() = default;
  // Makes the normalised key current; 0 or a failure, S_FALSE when unchanged.
  virtual HRESULT SetFolder(const std::u16string& folder) = 0;
  // A new bitmap owned by the caller. With attributes, a stale record misses
  // (E_FAIL); with an exact name, a record of another name misses.
  virtual HRESULT Get(const std::u16string& folder, const std::u16string& name,
                      const WIN32_FILE_ATTRIBUTE_DATA* attributes, const std::u16string& exactName, int32_t width,
                      int32_t height, Gdiplus::Bitmap** out) = 0;
  virtual HRESULT Put(const std::u16string& folder, const std::u16string& name,
                      const WIN32_FILE_ATTRIBUTE_DATA* attributes, const std::u16string& exactName, int32_t width,
                      int32_t height, const Gdiplus::Bitmap* bitmap, const CLSID* encoder) = 0;
  virtual HRESULT Remove(const std::u16string& folder, const std::u16string& name) = 0;

 protected:
  std::u16string current_;
};

// The records in the shared node database.
class IconDatabasePropertySet final : public IIconDatabase {
 public:
  explicit IconDatabasePropertySet(IQBDatabase* database);
  ~IconDatabasePropertySet() override;
  IconDatabasePropertySet(const IconDatabasePropertySet&) = delete;
  IconDatabasePropertySet& operator=(const IconDatabasePropertySet&) = delete;

  HRESULT SetFolder(const std::u16string& folder) override;
  HRESULT Get(const std::u16string& folder, const std::u16string& name, const WIN32_FILE_ATTRIBUTE_DATA* attributes,
              const std::u16string& exactName, int32_t width, int32_t height, Gdiplus::Bitmap** out) override;
  HRESULT Put(const std::u16string& folder, const std::u16string& name, const WIN32_FILE_ATTRIBUTE_DATA* attributes,
              const std::u16string& exactName, int32_t width, int32_t height, const Gdiplus::Bitmap* bitmap,
              const CLSID* encoder) override;
  // Put, telling a thumbnail too large for a record (nothing stored, E_FAIL).
  HRESULT PutRecord(const std::u16string& folder, const std::u16string& name,
                    const WIN32_FILE_ATTRIBUTE_DATA* attributes, const std::u16string& exactName,
                    const Gdiplus::Bitmap* bitmap, bool* tooLarge);
  // Records are never deleted: 0.
  HRESULT Remove(const std::u16string&, const std::u16string&) override { return 0; }

 private:
  HRESULT SetFolderLocked(const std::u16string& folder);
  HRESULT OpenRecord(const std::u16string& name, IQBPropertySet** record);

  IQBDatabase* database_;
  IQBContainer* node_ = nullptr;
  int32_t iconAtom_, timeAtom_, nameAtom_;
  std::vector<uint8_t> encode_;
};

// Default icons by key, in memory.
class IconDatabaseRAM final : public IIconDatabase {
 public:
  HRESULT SetFolder(const std::u16string& folder) override;
  HRESULT Get(const std::u16string& folder, const std::u16string& name, const WIN32_FILE_ATTRIBUTE_DATA* attributes,
              const std::u16string& exactName, int32_t width, int32_t height, Gdiplus::Bitmap** out) override;
  HRESULT Put(const std::u16string& folder, const std::u16string& name, const WIN32_FILE_ATTRIBUTE_DATA* attributes,
              const std::u16string& exactName, int32_t width, int32_t height, const Gdiplus::Bitmap* bitmap,
              const CLSID* encoder) override;
  HRESULT Remove(const std::u16string& folder, const std::u16string& name) override;

 private:
  std::map<std::u16string, std::unique_ptr<Gdiplus::Bitmap>> map_;
};

// A stored record's values decoded: FILETIME (exactly 8 bytes) checked
// against `attributes` when given, then ICONDATA (at most kIconDataMax bytes)
// decoded as a picture of at most 64 Mpx. E_FAIL for anything that does not fit.
HRESULT DecodeIconRecord(const uint8_t* fileTime, size_t fileTimeLength, const uint8_t* icon, size_t iconLength,
                         const WIN32_FILE_ATTRIBUTE_DATA* attributes, Gdiplus::Bitmap** out);
