/*
 * Files thumbnails by folder and name, either in the shared node database or in a map in memory.
 * For the database, a folder key is normalised and walked to a node, and a child of that node
 * holds the file's write time, JPEG bytes and exact name. The store remembers its last folder, so
 * a run of calls for one folder skips the walk. That shared position is why Get and PutRecord hold
 * IconStoreLock from choosing the folder to the last access to the record. Decoding works on bytes
 * already copied out and runs after the lock is released.
 */
#include "studio/authoring/thumbnails/IconDatabase.h"

#include <cstring>
#include <mutex>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconStoreLock.h"
#include "studio/properties/Atom.h"
#include "studio/properties/DBPropertySetContainer.h"

namespace {

bool IsKeySeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The search resumes after the inserted text, so a replacement is never matched again. Folding
// pairs of backslashes therefore turns four into two, not one.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Looked up once and kept for the process, including a null result when no JPEG encoder is listed;
// PutRecord then refuses every picture.
const CLSID* JpegEncoder() {
  static const CLSID* clsid = [] {
    unsigned count = 0;
    const Gdiplus::ImageCodecInfo* encoders = nullptr;
    Gdiplus::GetImageEncoders(&count, &encoders);
    for (unsigned i = 0; i < count; ++i) {
      if (std::u16string_view(encoders[i].MimeType) == u"image/jpeg") return &encoders[i].Clsid;
    }
    return static_cast<const CLSID*>(nullptr);
  }();
  return clsid;
}

}  // namespace

// The mutex is never deleted, so a store destroyed while the process shuts down can still lock it.
std::recursive_mutex& IconStoreLock() {
  static auto* lock = new std::recursive_mutex();  // one for the process's life
  return *lock;
}

// Works unit by unit and keeps the length, which PrebuiltFolderKey relies on when it cuts the
// lowered text at an index taken from another string.
std::u16string LowerKey(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) c = ToWLower(c);
  return out;
}

// The order matters: replacing a colon can create a double backslash, which the last pass folds.
// "C:\Media" becomes "C:\Media\", then "C\\Media\", then "C\Media\". An empty folder gives "\".
std::u16string NormaliseFolderKey(const std::u16string& folder) {
  std::u16string key = folder;
  if (key.empty() || !IsKeySeparator(key.back())) key.push_back(u'\\');
  ReplaceAll(key, u"::", u"\\");
  ReplaceAll(key, u":", u"\\");
  ReplaceAll(key, u"\\\\", u"\\");
  return key;
}

std::u16string NormalFolderKey(const std::u16string& folder) {
  std::u16string key;
  for (char16_t c : LowerKey(folder))
    if (c != u':') key.push_back(c);
  return key;
}

// The cut keeps the program folder's last character, which must be its separator. With "C:\App\"
// the cut is 6, so "C:\App\Sets\" gives "\qbprecache\sets\". That the folder lies below the
// program folder is not checked here; one too short for the cut gives "\qbprecache\".
std::u16string PrebuiltFolderKey(const std::u16string& folder, const std::u16string& programFolder) {
  const size_t cut = programFolder.empty() ? 0 : programFolder.size() - 1;
  const std::u16string lower = LowerKey(folder);
  return u"\\qbprecache" + (cut < lower.size() ? lower.substr(cut) : std::u16string(u"\\"));
}

// Null attributes skip the age check. On success the caller owns the new bitmap; on failure *out
// is null.
HRESULT DecodeIconRecord(const uint8_t* fileTime, size_t fileTimeLength, const uint8_t* icon, size_t iconLength,
                         const WIN32_FILE_ATTRIBUTE_DATA* attributes, Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  if (!fileTime || fileTimeLength != sizeof(FILETIME)) return E_FAIL;
  if (!icon || iconLength == 0 || iconLength > kIconDataMax) return E_FAIL;
  if (attributes) {
    uint64_t stored = 0;
    std::memcpy(&stored, fileTime, sizeof stored);  // low word first, as the file's own order
    // The signed difference lets the record be older or newer than the file: exactly 60 seconds
    // either way still passes, 61 does not.
    const int64_t delta = static_cast<int64_t>(stored - FileTimeToU64(attributes->ftLastWriteTime));
    if (delta > kIconStaleUnits || delta < -kIconStaleUnits) return E_FAIL;
  }
  IStream* stream = SHCreateMemStream(icon, static_cast<UINT>(iconLength));
  if (!stream) return E_OUTOFMEMORY;
  Gdiplus::Bitmap* bitmap = Gdiplus::Bitmap::FromStream(stream);
  stream->Release();
  if (!bitmap) return E_FAIL;
  *out = bitmap;
  return S_OK;
}

// ---------------------------------------------------------------------------

IconDatabasePropertySet::IconDatabasePropertySet(IQBDatabase* database)
    : database_(database),
      iconAtom_(AtomFromName("ICONDATA")),
      timeAtom_(AtomFromName("FILETIME")),
      nameAtom_(AtomFromName("FILENAME")),
      encode_(kIconDataMax) {
  if (database_) database_->AddRef();
  IconStoreLock();
}

IconDatabasePropertySet::~IconDatabasePropertySet() {
  // Nodes belong to the database that other stores share, so they are released under the common
  // lock too.
  std::lock_guard<std::recursive_mutex> hold(IconStoreLock());
  if (node_) node_->Release();
  if (database_) database_->Release();
}

HRESULT IconDatabasePropertySet::SetFolder(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> hold(IconStoreLock());
  return SetFolderLocked(folder);
}

// The caller must hold IconStoreLock. S_FALSE, for a folder that is already current, passes a
// FAILED test, so callers go on with the node they have. If even the root cannot be opened, node_
// stays null and current_ empty, and the next call tries again.
HRESULT IconDatabasePropertySet::SetFolderLocked(const std::u16string& folder) {
  if (!database_) return E_FAIL;
  const std::u16string key = NormaliseFolderKey(folder);
  if (node_ && key == current_) return S_FALSE;
  if (node_) node_->Release();
  node_ = nullptr;
  current_.clear();
  // Walk from the root part by part, creating what is missing (the parts
  // are names: "." and ".." are refused, never followed).
  IQBContainer* at = nullptr;
  HRESULT hr = database_->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(&at), static_cast<IQBContainer*>(nullptr),
                                   u"\\", 0);
  if (FAILED(hr) || !at) return FAILED(hr) ? hr : E_FAIL;
  IQBContainer* root = at;
  // A second reference keeps the root available as the fallback after the walk has released it as
  // its current node.
  root->AddRef();
  size_t i = 0;
  while (i < key.size()) {
    while (i < key.size() && IsKeySeparator(key[i])) ++i;
    size_t end = i;
    while (end < key.size() && !IsKeySeparator(key[end])) ++end;
    // Nothing but separators was left, so the walk is complete. "C\Media\" opens "C", then
    // "Media", and ends here.
    if (end == i) break;
    const std::u16string part = key.substr(i, end - i);
    i = end;
    IQBContainer* child = nullptr;
    hr = at->OpenChild(&child, part.c_str(), 0);
    // Only a missing child is created; another error ends the walk.
    if (hr == QBDB_E_NOCHILD) hr = at->OpenOrCreateChild(&child, part.c_str());
    if (FAILED(hr) || !child) {
      // A path that cannot be made leaves the store at the root.
      at->Release();
      node_ = root;
      current_ = u"\\";
      return FAILED(hr) ? hr : E_FAIL;
    }
    at->Release();
    at = child;
  }
  root->Release();
  node_ = at;
  current_ = key;
  return S_OK;
}

// Needs node_ set by a successful SetFolderLocked. A missing child is created for Get as well as
// for PutRecord. The caller releases the record.
HRESULT IconDatabasePropertySet::OpenRecord(const std::u16string& name, IQBPropertySet** record) {
  *record = nullptr;
  IQBContainer* child = nullptr;
  HRESULT hr = node_->OpenChild(&child, name.c_str(), 0);
  if (hr == QBDB_E_NOCHILD) hr = node_->OpenOrCreateChild(&child, name.c_str());
  if (FAILED(hr) || !child) return FAILED(hr) ? hr : E_FAIL;
  hr = child->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(record));
  child->Release();
  return hr;
}

HRESULT IconDatabasePropertySet::Get(const std::u16string& folder, const std::u16string& name,
                                     const WIN32_FILE_ATTRIBUTE_DATA* attributes, const std::u16string& exactName,
                                     int32_t, int32_t, Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  // Larger than the 8 bytes expected, so a longer value can show its real length and be refused by
  // DecodeIconRecord.
  uint8_t fileTime[16] = {};
  uint32_t timeLength = sizeof fileTime;
  uint32_t iconLength = 0;
  // The bytes leave the lock in a buffer of this call: pool threads share the store.
  std::vector<uint8_t> bytes;
  {
    std::lock_guard<std::recursive_mutex> hold(IconStoreLock());
    HRESULT hr = SetFolderLocked(folder);
    if (FAILED(hr)) return hr;
    if (current_ != NormaliseFolderKey(folder)) return E_FAIL;
    IQBPropertySet* record = nullptr;
    if (FAILED(hr = OpenRecord(name, &record))) return hr;
    int32_t type = 0;
    hr = record->GetProp(&type, 0, timeAtom_, fileTime, &timeLength);
    if (SUCCEEDED(hr) && type != QBATOM_DATA) hr = E_FAIL;
    if (SUCCEEDED(hr) && !exactName.empty()) {
      // A record of another file whose name differs only in case is a miss.
      uint32_t length = 0;
      int32_t nameType = 0;
      // A record that holds no name is accepted as it is; the comparison applies only when a name
      // was stored.
      if (SUCCEEDED(record->GetProp(&nameType, 0, nameAtom_, nullptr, &length)) && length > 0) {
        std::u16string stored(length / sizeof(char16_t), u'\0');
        if (length % sizeof(char16_t) != 0 || length > 8192 ||
            FAILED(record->GetProp(&nameType, 0, nameAtom_, stored.data(), &length)) || stored != exactName)
          hr = E_FAIL;
      }
    }
    if (SUCCEEDED(hr)) hr = record->GetProp(&type, 0, iconAtom_, nullptr, &iconLength);
    if (SUCCEEDED(hr) && (type != QBATOM_DATA || iconLength == 0 || iconLength > kIconDataMax)) hr = E_FAIL;
    uint32_t read = iconLength;
    if (SUCCEEDED(hr)) {
      bytes.resize(iconLength);
      hr = record->GetProp(&type, 0, iconAtom_, bytes.data(), &read);
    }
    // The size was asked for in a separate call, so a read of another length is treated as a miss.
    if (SUCCEEDED(hr) && read != iconLength) hr = E_FAIL;
    record->Release();
    if (FAILED(hr)) return hr;
  }
  return DecodeIconRecord(fileTime, timeLength, bytes.data(), iconLength, attributes, out);
}

// Width, height and encoder are ignored: the picture is saved at its own size and as JPEG. A
// caller that must tell "too large" from other failures uses PutRecord.
HRESULT IconDatabasePropertySet::Put(const std::u16string& folder, const std::u16string& name,
                                     const WIN32_FILE_ATTRIBUTE_DATA* attributes, const std::u16string& exactName,
                                     int32_t, int32_t, const Gdiplus::Bitmap* bitmap, const CLSID*) {
  bool tooLarge = false;
  return PutRecord(folder, name, attributes, exactName, bitmap, &tooLarge);
}

HRESULT IconDatabasePropertySet::PutRecord(const std::u16string& folder, const std::u16string& name,
                                           const WIN32_FILE_ATTRIBUTE_DATA* attributes,
                                           const std::u16string& exactName, const Gdiplus::Bitmap* bitmap,
                                           bool* tooLarge) {
  *tooLarge = false;
  std::lock_guard<std::recursive_mutex> hold(IconStoreLock());
  // Attributes are required because their last write time is what Get later compares to detect a
  // changed file.
  if (!bitmap || !attributes || !JpegEncoder()) return E_FAIL;
  IStream* stream = nullptr;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  int32_t quality = 95;
  Gdiplus::EncoderParameters parameters{1, {{Gdiplus::EncoderQuality, 1, Gdiplus::EncoderParameterValueTypeLong, &quality}}};
  uint32_t size = 0;
  if (bitmap->Save(stream, JpegEncoder(), &parameters) != Gdiplus::Ok) {
    hr = E_FAIL;
  } else {
    STATSTG stat{};
    hr = stream->Stat(&stat, 1);
    // A thumbnail too large for a record is not stored at all.
    if (SUCCEEDED(hr) && stat.cbSize.QuadPart > kIconDataMax) *tooLarge = true;
    if (SUCCEEDED(hr) && (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > kIconDataMax)) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      size = static_cast<uint32_t>(stat.cbSize.QuadPart);
      // Saving leaves the stream positioned after the data, so it is rewound before reading.
      LARGE_INTEGER zero{};
      zero.QuadPart = 0;
      hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
      ULONG got = 0;
      // encode_ is one buffer for the whole store, so it is filled and written out under the same
      // hold of the lock. The size check above keeps the read within its 65536 bytes.
      if (SUCCEEDED(hr)) hr = stream->Read(encode_.data(), size, &got);
      if (SUCCEEDED(hr) && got != size) hr = E_FAIL;
    }
  }
  stream->Release();
  if (FAILED(hr)) return hr;
  // The folder is opened only after encoding succeeded, so a picture that cannot be stored creates
  // no nodes.
  if (FAILED(hr = SetFolderLocked(folder))) return hr;
  if (current_ != NormaliseFolderKey(folder)) return E_FAIL;
  IQBPropertySet* record = nullptr;
  if (FAILED(hr = OpenRecord(name, &record))) return hr;
  hr = record->SetProp(QBATOM_DATA, 0, timeAtom_, &attributes->ftLastWriteTime, sizeof(FILETIME));
  if (SUCCEEDED(hr)) hr = record->SetProp(QBATOM_DATA, 0, iconAtom_, encode_.data(), size);
  // Written without a terminator, as Get compares the whole stored value with the exact name.
  if (SUCCEEDED(hr) && !exactName.empty())
    hr = record->SetProp(QBATOM_WCSTRING, 0, nameAtom_, exactName.data(),
                         static_cast<uint32_t>(exactName.size() * sizeof(char16_t)));
  record->Release();
  return hr;
}

// ---------------------------------------------------------------------------

HRESULT IconDatabaseRAM::SetFolder(const std::u16string& folder) {
  // Only the key is remembered, as there is no node to open. A normalised key ends in a separator,
  // so folder and name cannot run together in the map key.
  const std::u16string key = NormaliseFolderKey(folder);
  if (key == current_) return S_FALSE;
  current_ = key;
  return S_OK;
}

HRESULT IconDatabaseRAM::Get(const std::u16string& folder, const std::u16string& name,
                             const WIN32_FILE_ATTRIBUTE_DATA*, const std::u16string&, int32_t, int32_t,
                             Gdiplus::Bitmap** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  SetFolder(folder);
  // Entries are found by key alone: attributes, exact name and size are ignored, so nothing here
  // goes stale.
  auto found = map_.find(current_ + name);
  if (found == map_.end()) return E_FAIL;
  *out = found->second->Clone();
  // The caller receives a clone and the map keeps its own bitmap, so either can be destroyed
  // first.
  return *out ? S_OK : E_FAIL;
}

HRESULT IconDatabaseRAM::Put(const std::u16string& folder, const std::u16string& name,
                             const WIN32_FILE_ATTRIBUTE_DATA*, const std::u16string&, int32_t, int32_t,
                             const Gdiplus::Bitmap* bitmap, const CLSID*) {
  if (!bitmap) return E_FAIL;
  SetFolder(folder);
  // Cloned before the map is touched, so a failed clone leaves an earlier entry in place. The
  // caller keeps its own bitmap.
  std::unique_ptr<Gdiplus::Bitmap> copy(bitmap->Clone());
  if (!copy) return E_OUTOFMEMORY;
  map_[current_ + name] = std::move(copy);
  return S_OK;
}

HRESULT IconDatabaseRAM::Remove(const std::u16string& folder, const std::u16string& name) {
  SetFolder(folder);
  // Removing a key that is not in the map gives E_FAIL.
  return map_.erase(current_ + name) ? S_OK : E_FAIL;
}
