/*
 * Finds the image module that suits a stream, path, header or MIME name, and runs reads and writes
 * through it. The modules on offer are a list of class ids sorted by their bytes; Initialise fills
 * it, and until then lookups find nothing. Searches copy the ids under m_lock, then create and
 * probe modules without it, from the end of the list backwards. A module is made afresh for a call
 * and then released or handed to the caller, while its entry keeps just the MIME name. GetShared
 * shares one manager through a bare pointer under a separate lock.
 */
#include "studio/imaging/ImageIOManager.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ImageStreams.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"

namespace {

// The thirteen image modules in the order of the built-in list. Only these
// class ids are ever offered: a list naming anything else adds nothing.
const CLSID* const kModules[] = {
    &CLSID_QBImageIO_JPEG, &CLSID_QBImageIO_PNG,    &CLSID_QBImageIO_BMP, &CLSID_QBImageIO_TGA, &CLSID_QBImageIO_GIF,
    &CLSID_QBImageIO_WMF,  &CLSID_QBImageIO_EMF,    &CLSID_QBImageIO_Folder, &CLSID_QBImageIO_QBV,
    &CLSID_QBImageIO_TIFF, &CLSID_QBImageIO_RAW,    &CLSID_QBImageIO_PPM, &CLSID_QBImageIO_PSD,
};

// Initialise puts class ids read from a property set through this test, so a set can narrow the
// built-in list but not widen it.
bool IsImageModule(REFCLSID clsid) {
  for (const CLSID* m : kModules)
    if (IsEqualGUID(*m, clsid)) return true;
  return false;
}

// strncpy pads with zeros to the full count, so a length of 0 writes all 64 bytes even for a short
// name, and the caller's buffer must hold them. A name that fills the count gets no terminator.
void CopyMime(const std::string& mime, char* buffer, uint32_t length) {
  std::strncpy(buffer, mime.c_str(), length ? length : 64);
}

// The manager a process shares; it holds no reference.
std::mutex g_sharedLock;
CQBImageIOManager* g_shared = nullptr;

}  // namespace

// Orders by the bytes in memory, not by the printed GUID: on little-endian Windows the low byte of
// the first field counts first. The full built-in list therefore starts with PSD (01), PNG (02)
// and RAW (17) and ends with Folder (AC), TGA (AD) and WMF (F9). The backward searches ask WMF
// first and PSD last.
int32_t CQBImageIOManager::CImageIOEntry::Compare(const moBase* other) const {
  const auto* o = static_cast<const CImageIOEntry*>(other);
  int c = std::memcmp(&clsid, &o->clsid, sizeof(CLSID));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The initial default is the manager's own class id, which is no image module. A write without a
// MIME name thus ends in E_NOINTERFACE until Initialise sets a default that is also listed.
CQBImageIOManager::CQBImageIOManager() : m_default(CLSID_CQBImageIOManager) {}

CQBImageIOManager::~CQBImageIOManager() {
  {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    // The test keeps a manager that is not the shared one from clearing the pointer to the one
    // that is.
    if (g_shared == this) g_shared = nullptr;
  }
  if (m_set) m_set->Release();
}

HRESULT CQBImageIOManager::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBImageIOManager)) {
    AddRef();
    *object = static_cast<IQBImageIOManager*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQBImageIOManager::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CQBImageIOManager::Release() {
  LONG n = InterlockedDecrement(&m_refs);
  // The count to return is already in n, because no member may be read after the delete.
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// ---- entries --------------------------------------------------------------------------

std::vector<CLSID> CQBImageIOManager::Snapshot() {
  // Callers walk the copy without the lock, so Initialise may replace the list meanwhile. An id
  // taken here can already be gone from m_entries when it is used.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<CLSID> ids;
  for (const auto& e : m_entries) ids.push_back(e->clsid);
  return ids;
}

// An empty result means either that the id is not listed or that its entry has no name yet. The
// length is bounded by the array because a 64-byte name is stored without a terminator.
std::string CQBImageIOManager::MimeOf(REFCLSID clsid) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (const auto& e : m_entries)
    if (IsEqualGUID(e->clsid, clsid)) return std::string(e->mime, strnlen(e->mime, sizeof(e->mime)));
  return {};
}

// The module of an entry, created through the class registry; the entry's
// MIME name is filled from it the first time. On failure *module is null.
HRESULT CQBImageIOManager::CreateEntryModule(REFCLSID clsid, IQBImageIO** module) {
  *module = nullptr;
  // The module is created before the lock is taken, so a slow creation does not hold up other
  // callers.
  HRESULT hr = QBCreateInstance(clsid, IID_IQBImageIO, reinterpret_cast<void**>(module));
  if (FAILED(hr)) return hr;
  if (!*module) return E_OUTOFMEMORY;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (const auto& e : m_entries) {
    // Only an unnamed entry of this class goes on. If the id has left the list since the snapshot,
    // nothing matches and the module is still handed out.
    if (!IsEqualGUID(e->clsid, clsid) || e->mime[0]) continue;
    char name[65] = {};
    hr = (*module)->GetMimeType(name, 64);
    std::memcpy(e->mime, name, 64);
    // m_byMime is kept in case-insensitive name order. Its bare pointers stay valid when m_entries
    // grows, because each entry is a heap object of its own and only the owning pointers move.
    auto at = std::lower_bound(m_byMime.begin(), m_byMime.end(), e.get(), [](const CImageIOEntry* a, const CImageIOEntry* b) {
      return StrNICmpA(a->mime, b->mime, 64) < 0;
    });
    if (e->mime[0]) m_byMime.insert(at, e.get());
    break;
  }
  if (FAILED(hr)) {
    (*module)->Release();
    *module = nullptr;
  }
  return hr;
}

HRESULT CQBImageIOManager::FindByHeader(const uint8_t* bytes, uint32_t count, Found* found) {
  const std::vector<CLSID> ids = Snapshot();
  // Counts down without going below zero: three ids are visited as 2, 1, 0, and an empty list
  // skips the loop.
  for (size_t i = ids.size(); i-- > 0;) {
    IQBImageIO* module = nullptr;
    if (FAILED(CreateEntryModule(ids[i], &module))) continue;  // a module that cannot be made is skipped
    HRESULT hr = module->Probe(bytes, count);
    module->Release();
    if (hr == S_OK) {
      found->clsid = ids[i];
      found->mime = MimeOf(ids[i]);
      return S_OK;
    }
    // Only "not this format" moves on to the next module. Any other answer ends the search and
    // goes to the caller, so a probe that went wrong is not passed off as an unknown format.
    if (hr != QBIMG_W_NOTFORMAT) return hr;
  }
  return QBIMG_E_UNKNOWN;
}

// Compares the text after the last dot, ignoring case, with the extensions of each module that can
// be made. No file is opened; a null path or one without a dot is simply unknown.
HRESULT CQBImageIOManager::FindByExtension(const WCHAR* path, Found* found) {
  const WCHAR* dot = path ? WcsRChr(path, u'.') : nullptr;
  if (!dot) return QBIMG_E_UNKNOWN;
  const WCHAR* extension = dot + 1;
  const std::vector<CLSID> ids = Snapshot();
  for (size_t i = ids.size(); i-- > 0;) {
    IQBImageIO* module = nullptr;
    if (FAILED(CreateEntryModule(ids[i], &module))) continue;
    bool match = false;
    for (uint32_t k = 0; const char* e = module->GetExtension(k); ++k) {
      WCHAR wide[32] = {};
      // At most 31 characters are copied into the zeroed array, so a terminator remains. The step
      // through uint8_t keeps bytes above 0x7F from being sign-extended.
      for (size_t c = 0; c < 31 && e[c]; ++c) wide[c] = static_cast<WCHAR>(static_cast<uint8_t>(e[c]));
      if (WcsICmp(wide, extension) == 0) {
        match = true;
        break;
      }
    }
    module->Release();
    if (match) {
      found->clsid = ids[i];
      found->mime = MimeOf(ids[i]);
      return S_OK;
    }
  }
  return QBIMG_E_UNKNOWN;
}

HRESULT CQBImageIOManager::FindForStream(IStream* stream, Found* found) {
  if (!stream) return QBIMG_E_INVALID;
  uint8_t header[256];
  ULONG got = 0;
  HRESULT hr = stream->Read(header, sizeof(header), &got);
  if (FAILED(hr)) return hr;
  // Goes back by the number of bytes really read: a 100-byte stream gives got = 100 and a seek of
  // -100. The module attached later must find the picture's first byte at the current position.
  if (HRESULT back = ImageStreamSeek(stream, -static_cast<int64_t>(got), STREAM_SEEK_CUR); FAILED(back)) return back;
  return FindByHeader(header, got, found);
}

HRESULT CQBImageIOManager::FindForPath(const WCHAR* path, Found* found) {
  if (!path) return E_POINTER;
  IStream* stream = nullptr;
  HRESULT hr = OpenStreamOnFile(path, STGM_READ, &stream);
  if (FAILED(hr)) return hr;
  hr = FindForStream(stream, found);
  stream->Release();
  // The extension counts only when no module knew the content. Failures to open, read or probe are
  // returned as they are, so a missing file is not identified by its name.
  if (hr == QBIMG_E_UNKNOWN) hr = FindByExtension(path, found);
  return hr;
}

// ---- operations -----------------------------------------------------------------------------

HRESULT CQBImageIOManager::CreateForStream(IStream* stream, IQBImageIO** module) {
  if (!module) return E_POINTER;
  *module = nullptr;
  CLSID clsid;
  // The search puts the stream back where it was, so the caller can attach the new module to it
  // straight away.
  if (HRESULT hr = ClsidFromStream(stream, &clsid); FAILED(hr)) return hr;
  return CreateByClsid(IID_IQBImageIO, clsid, reinterpret_cast<void**>(module));
}

HRESULT CQBImageIOManager::CreateByMime(REFIID iid, const char* mime, void** module) {
  // A request for another interface is answered by the manager itself, not by a module; the MIME
  // name is then ignored.
  if (!IsEqualIID(iid, IID_IQBImageIO)) return QueryInterface(iid, module);
  if (!module || !mime) return E_POINTER;
  return ImageGuarded([&]() -> HRESULT {
    auto give = [&](REFCLSID clsid) {  // the out pointer is written only on success
      IQBImageIO* m = nullptr;
      HRESULT hr = CreateEntryModule(clsid, &m);
      if (SUCCEEDED(hr)) *module = m;
      return hr;
    };
    CLSID known{};
    bool listed = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_lock);
      for (const CImageIOEntry* e : m_byMime) {
        if (StrNICmpA(e->mime, mime, 64) == 0) {
          // The class id is copied out because the entry may be destroyed once the lock is
          // released; the module is created after that.
          known = e->clsid;
          listed = true;
          break;
        }
      }
    }
    if (listed) return give(known);
    // Entries without a name yet are named by creating their module.
    const std::vector<CLSID> ids = Snapshot();
    for (size_t i = ids.size(); i-- > 0;) {
      std::string name = MimeOf(ids[i]);
      // The lock was free since the first pass, so another thread may have named this entry in
      // between. A named entry can be judged without creating its module.
      if (!name.empty()) {
        if (StrICmpA(name.c_str(), mime) != 0) continue;
        return give(ids[i]);
      }
      // A module that cannot be made is passed over, as the searches do.
      IQBImageIO* m = nullptr;
      if (FAILED(CreateEntryModule(ids[i], &m))) continue;
      // CreateEntryModule has just stored the name, so MimeOf can now supply it. On a match the
      // reference in m passes to the caller; otherwise it is released below.
      if (StrICmpA(MimeOf(ids[i]).c_str(), mime) == 0) {
        *module = m;
        return S_OK;
      }
      m->Release();
    }
    return E_NOINTERFACE;
  });
}

HRESULT CQBImageIOManager::CreateByClsid(REFIID iid, REFCLSID clsid, void** module) {
  if (!IsEqualIID(iid, IID_IQBImageIO)) return QueryInterface(iid, module);
  if (!module) return E_POINTER;
  *module = nullptr;
  return ImageGuarded([&]() -> HRESULT {
    const std::vector<CLSID> ids = Snapshot();
    // Only listed classes are created, even if the class registry could make others.
    if (std::none_of(ids.begin(), ids.end(), [&](const CLSID& c) { return IsEqualGUID(c, clsid); }))
      return E_NOINTERFACE;
    return CreateEntryModule(clsid, reinterpret_cast<IQBImageIO**>(module));
  });
}

uint32_t CQBImageIOManager::GetCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return static_cast<uint32_t>(m_entries.size());
}

HRESULT CQBImageIOManager::GetEntry(uint32_t index, IQBImageIO** module, CLSID* clsid) {
  const std::vector<CLSID> ids = Snapshot();
  // The index follows the class id order and holds only until the next Initialise. The id is
  // written before the module is made, so it is set even if that creation fails.
  if (index >= ids.size()) return E_INVALIDARG;
  if (!module && !clsid) return E_POINTER;
  if (clsid) *clsid = ids[index];
  if (!module) return S_OK;
  return ImageGuarded([&] { return CreateEntryModule(ids[index], module); });
}

HRESULT CQBImageIOManager::Initialise(IQBPropertySet* set, CLSID defaultClsid) {
  return ImageGuarded([&]() -> HRESULT {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // m_byMime points into the entries, so it has to be emptied before they are destroyed.
    m_byMime.clear();
    m_entries.clear();
    m_default = defaultClsid;
    // The new set is referenced before the old one is released; passing the set already held would
    // otherwise risk destroying it here.
    if (set) set->AddRef();
    if (m_set) m_set->Release();
    m_set = set;
    auto add = [this](REFCLSID clsid) {
      auto entry = std::make_unique<CImageIOEntry>(clsid);
      // Finds the sorted place, which is also where an equal id would stand, so a repeated id is
      // dropped and the order kept.
      auto at = std::lower_bound(m_entries.begin(), m_entries.end(), entry,
                                 [](const auto& a, const auto& b) { return a->Compare(b.get()) < 0; });
      if (at != m_entries.end() && (*at)->Compare(entry.get()) == 0) return;  // already offered
      m_entries.insert(at, std::move(entry));
    };
    if (!set) {
      for (const CLSID* m : kModules) add(*m);
      return S_OK;
    }
    // The old entries are gone by now, so a failure here leaves the list empty.
    if (HRESULT hr = set->BeginEnum(); FAILED(hr)) return hr;
    QBPropertySetInfo info{};
    HRESULT result = S_OK;
    if (SUCCEEDED(set->GetInfo(&info)) && (info.flags & QBPSINFO_HAS_PROPERTIES)) {
      try {
        for (uint32_t position = info.propertyCount; position-- > 0;) {
          uint32_t slots = 0;
          if (FAILED(set->GetPropInfoAt(position, &slots, nullptr)) || slots == 0) continue;
          int32_t type = 0;
          uint32_t length = 0;
          // The first call asks only for type and size. Values that are not GUIDs of exactly 16
          // bytes are skipped before anything is copied into clsid.
          if (FAILED(set->GetPropAt(position, &type, 0, nullptr, nullptr, &length)) || type != QBATOM_GUID ||
              length != sizeof(CLSID))
            continue;
          CLSID clsid;
          length = sizeof(clsid);
          if (FAILED(set->GetPropAt(position, &type, 0, nullptr, &clsid, &length)) || length != sizeof(clsid)) continue;
          if (IsImageModule(clsid)) add(clsid);
        }
      } catch (const std::bad_alloc&) {
        // Caught here rather than outside so that EndEnum below still matches BeginEnum. Entries
        // added before the failure stay in the list.
        result = QBIMG_E_OUTOFMEMORY;
      }
    }
    set->EndEnum();
    return result;
  });
}

namespace {

// Runs a search and hands out the MIME name (copied as GetMimeType does) or the class id.
template <typename Search>
HRESULT AnswerMime(Search search, char* mime, uint32_t length) {
  // The pointer is checked before the search, so a call with no place for the answer leaves the
  // stream unread. On failure the caller's buffer is not touched.
  if (!mime) return E_POINTER;
  return ImageGuarded([&]() -> HRESULT {
    CQBImageIOManager::Found found;
    HRESULT hr = search(&found);
    if (SUCCEEDED(hr)) CopyMime(found.mime, mime, length);
    return hr;
  });
}

template <typename Search>
HRESULT AnswerClsid(Search search, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  return ImageGuarded([&]() -> HRESULT {
    CQBImageIOManager::Found found;
    HRESULT hr = search(&found);
    if (SUCCEEDED(hr)) *clsid = found.clsid;
    return hr;
  });
}

}  // namespace

HRESULT CQBImageIOManager::MimeFromHeader(const uint8_t* bytes, uint32_t count, char* mime, uint32_t length) {
  return AnswerMime([&](Found* f) { return FindByHeader(bytes, count, f); }, mime, length);
}

HRESULT CQBImageIOManager::ClsidFromHeader(const uint8_t* bytes, uint32_t count, CLSID* clsid) {
  return AnswerClsid([&](Found* f) { return FindByHeader(bytes, count, f); }, clsid);
}

HRESULT CQBImageIOManager::MimeFromStream(IStream* stream, char* mime, uint32_t length) {
  return AnswerMime([&](Found* f) { return FindForStream(stream, f); }, mime, length);
}

HRESULT CQBImageIOManager::ClsidFromStream(IStream* stream, CLSID* clsid) {
  return AnswerClsid([&](Found* f) { return FindForStream(stream, f); }, clsid);
}

HRESULT CQBImageIOManager::MimeFromPath(const WCHAR* path, char* mime, uint32_t length) {
  return AnswerMime([&](Found* f) { return FindForPath(path, f); }, mime, length);
}

HRESULT CQBImageIOManager::ClsidFromPath(const WCHAR* path, CLSID* clsid) {
  return AnswerClsid([&](Found* f) { return FindForPath(path, f); }, clsid);
}

namespace {

// A narrow path widened into the 256-character buffer the path operations
// take; longer paths are refused.
bool Widen(const char* path, std::u16string* wide) {
  // The length is counted in UTF-16 units after conversion: 255 pass and 256 are refused, since
  // the terminator needs the last place.
  if (!path) return false;
  *wide = Utf8ToUtf16(path);
  return wide->size() < 256;
}

}  // namespace

HRESULT CQBImageIOManager::MimeFromPathA(const char* path, char* mime, uint32_t length) {
  std::u16string wide;
  // Widen fails for null and for too long a path alike; testing path again tells the two apart.
  if (!Widen(path, &wide)) return path ? E_INVALIDARG : E_POINTER;
  return MimeFromPath(wide.c_str(), mime, length);
}

HRESULT CQBImageIOManager::ClsidFromPathA(const char* path, CLSID* clsid) {
  std::u16string wide;
  if (!Widen(path, &wide)) return path ? E_INVALIDARG : E_POINTER;
  return ClsidFromPath(wide.c_str(), clsid);
}

namespace {

// Attach, then the operation, then Release; the first failure wins.
template <typename Op>
HRESULT UseModule(IQBImageIO* module, IStream* stream, Op op) {
  // Takes over the caller's reference to the module, which is released even when Attach fails. The
  // stream remains the caller's.
  HRESULT hr = module->Attach(stream, nullptr);
  if (SUCCEEDED(hr)) hr = op(module);
  module->Release();
  return hr;
}

}  // namespace

HRESULT CQBImageIOManager::ReadImage(IStream* stream, ImageBuffer* buffer, IQBPropertySet* set, CLSID* clsid) {
  IQBImageIO* module = nullptr;
  HRESULT hr;
  if (clsid) {
    // With clsid given, the id found is reported as well, and it stays written if creating the
    // module or reading then fails.
    hr = ClsidFromStream(stream, clsid);
    if (SUCCEEDED(hr)) hr = CreateByClsid(IID_IQBImageIO, *clsid, reinterpret_cast<void**>(&module));
  } else {
    hr = CreateForStream(stream, &module);
  }
  if (FAILED(hr)) return hr;
  return UseModule(module, stream, [&](IQBImageIO* m) { return m->Read(buffer, set); });
}

HRESULT CQBImageIOManager::WriteImageByMime(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set,
                                            const char* mime) {
  IQBImageIO* module = nullptr;
  CLSID fallback;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Copied under the lock because Initialise may change the default from another thread.
    fallback = m_default;
  }
  HRESULT hr = mime ? CreateByMime(IID_IQBImageIO, mime, reinterpret_cast<void**>(&module))
                    : CreateByClsid(IID_IQBImageIO, fallback, reinterpret_cast<void**>(&module));
  if (FAILED(hr)) return hr;
  return UseModule(module, stream, [&](IQBImageIO* m) { return m->Write(buffer, set); });
}

HRESULT CQBImageIOManager::WriteImageByClsid(IStream* stream, const ImageBuffer* buffer, IQBPropertySet* set,
                                             const CLSID* clsid) {
  if (!clsid) return E_POINTER;
  IQBImageIO* module = nullptr;
  HRESULT hr = CreateByClsid(IID_IQBImageIO, *clsid, reinterpret_cast<void**>(&module));
  if (FAILED(hr)) return hr;
  return UseModule(module, stream, [&](IQBImageIO* m) { return m->Write(buffer, set); });
}

// ---- the shared manager -------------------------------------------------------------------------

HRESULT CQBImageIOManager::GetShared(IQBImageIOManager** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Held until the list is loaded, so a second caller waits and gets a filled manager. The
  // destructor takes the same non-recursive lock, so the shared manager's last reference must not
  // be released while it is held.
  std::lock_guard<std::mutex> guard(g_sharedLock);
  if (g_shared) {
    g_shared->AddRef();
    *out = g_shared;
    return S_OK;
  }
  CQBImageIOManager* manager = new (std::nothrow) CQBImageIOManager;
  if (!manager) return E_FAIL;
  // No AddRef here, unlike above: the caller gets the count a new manager starts with. After the
  // last Release the pointer is null again, and the next call builds and loads a new manager.
  g_shared = manager;
  *out = manager;
  IQBPropertySet* set = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set))) || !set)
    return S_OK;  // an empty manager
  // Only the program's own resource: never a file of the current folder.
  if (SUCCEEDED(LoadPropertySetFile(u"res:?DEFAULTS/IMGDEF.XML", set, 20)))
    manager->Initialise(set, CLSID_QBImageIO_JPEG);
  // Drops only the local reference; a set accepted by Initialise lives on through m_set.
  set->Release();
  return S_OK;
}

namespace {

// Creating this class through the registry yields the shared manager, not a new object per call.
// Only the manager interface is accepted; even IUnknown is refused.
class RegisterQBImageIOManagerCOMFactory final : public QBClassFactory {
 public:
  RegisterQBImageIOManagerCOMFactory() : QBClassFactory(CLSID_CQBImageIOManager) {}
  HRESULT Create(REFIID iid, void** object) override {
    if (!IsEqualIID(iid, IID_IQBImageIOManager)) return E_NOINTERFACE;
    IQBImageIOManager* manager = nullptr;
    HRESULT hr = CQBImageIOManager::GetShared(&manager);
    *object = manager;
    return hr;
  }
};

}  // namespace

void RegisterImageIOManagerFactory() {
  // The flag makes repeated or simultaneous calls create a single factory.
  static std::once_flag once;
  std::call_once(once, [] { new RegisterQBImageIOManagerCOMFactory; });
}
