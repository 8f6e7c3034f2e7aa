/*
 * Presents one node of the database file as both a property set and a container of child nodes.
 * GetNodeObject looks the node up in a process-wide registry, so all callers share a single object
 * and its cached state per node. The node record, child table and property list are loaded on
 * first need by the Ensure methods, changed in memory, and written back by WriteChildren,
 * WriteProps and RewriteRecord. Those helpers expect the caller to hold the object's mutex and a
 * file lock, exclusive when writing. Listeners are called after a method has let go of its own
 * locks.
 */
#include "studio/properties/DBPropertySetContainer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <tuple>

#include "studio/properties/ErrorReport.h"

namespace {

// Values shorter than this are stored inside the property list. The writer has one length byte per
// value, so 255 bytes is the longest that fits; 256 bytes and more go to an entry of their own.
constexpr uint32_t kInlineLimit = 256;
// Counts UTF-16 units including the backslashes, without the terminator.
constexpr uint32_t kMaxPathChars = 1023;
// In bytes, not characters: FollowLink accepts link values of up to 2047 bytes.
constexpr uint32_t kLinkBuffer = 2048;

struct DbAtoms {
  QBAtom name, link, path, children, node, parent, autosave;
};

// Built on first use rather than at program start, so AtomFromName is not called during static
// initialization. C++ guarantees that concurrent first calls initialize it once.
const DbAtoms& Atoms() {
  static const DbAtoms atoms{QBATOM_NAME,           AtomFromName("LINK"),   AtomFromName("PATH"),
                             AtomFromName("CHILDREN"), AtomFromName("NODE"), AtomFromName("PARENT"),
                             AtomFromName("AUTOSAVE")};
  return atoms;
}

// One stored property, with its value either in memory, in a separate store entry, or both. An
// empty value with a null apart address is legal.
struct DbProperty {
  QBAtom type = 0;
  // Store addresses of the entries for the property's name and type. A null typeKey with a nonzero
  // type means it has not been resolved yet; WriteProps does that before writing.
  QBEntryAddress nameKey;
  QBEntryAddress typeKey;
  // Tells whether value is valid. When false, the bytes are still in the apart entry and LoadValue
  // must run before value is used.
  bool inMemory = false;
  // Set when value differs from what is stored. WriteProps consults it for a value that already
  // has a separate entry, so unchanged large values are not rewritten.
  bool changed = false;
  uint32_t length = 0;
  // Address of the separate entry for a large value, null while the value sits in the list or has
  // never been written.
  QBEntryAddress apart;
  std::vector<uint8_t> value;
};

class CQBDBPropertySetContainer;

using RegistryKey = std::tuple<CQBDatabase*, uint16_t, uint16_t>;
// Guards the registry and also the final Release. Get and Release both take it, so a lookup cannot
// hand out an object whose count has just reached zero.
std::recursive_mutex& RegistrySection() {
  static std::recursive_mutex section;
  return section;
}
// Holds plain pointers without a reference, so registration does not keep an object alive; Release
// removes the pair before deleting the object.
std::map<RegistryKey, CQBDBPropertySetContainer*>& Registry() {
  static std::map<RegistryKey, CQBDBPropertySetContainer*> registry;
  return registry;
}

// Adds a two-byte terminator, which counts towards the reported length: a name of two characters
// reads as 6 bytes.
std::vector<uint8_t> WideBytes(std::u16string_view text) {
  std::vector<uint8_t> out((text.size() + 1) * 2, 0);
  std::memcpy(out.data(), text.data(), text.size() * 2);
  return out;
}

// Includes the terminating zero, so "3:7" becomes 4 bytes.
std::vector<uint8_t> NarrowBytes(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text) + 1); }

// Formats an address as block:index, for example "3:7". The spare bits are left out.
std::string NodeText(QBEntryAddress a) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d:%d", a.block, a.index);
  return text;
}

// The empty test comes first because name.back() below needs at least one character. A trailing
// colon, as in "C:", is accepted only directly under the root. Separators, "." and ".." are
// refused because they would be ambiguous inside a path, and an embedded zero because WCHAR
// strings end there.
HRESULT CheckChildName(std::u16string_view name, bool underRoot) {
  if (name.empty() || name == u"." || name == u"..") return QBDB_E_BADBLOCK;
  if (name.find_first_of(u"/\\") != std::u16string_view::npos) return QBDB_E_BADBLOCK;
  if (name.back() == u':' && !underRoot) return QBDB_E_BADBLOCK;
  if (name.find(u'\0') != std::u16string_view::npos) return QBDB_E_BADBLOCK;
  if (name.size() > kMaxNodeName) return QBDB_E_TOOLONG;
  return S_OK;
}

class CQBDBPropertySetContainer final : public IQBPropertySet, public IQBContainer {
 public:
  // Takes a reference on the database, given back in the destructor, so the raw m_db pointer stays
  // valid for the whole life of the object.
  CQBDBPropertySetContainer(CQBDatabase* db, QBEntryAddress node) : m_db(db), m_node(node) { m_db->AddRef(); }

  ~CQBDBPropertySetContainer() {
    // Last chance for changes made while autosave was off. Without loaded properties there is
    // nothing to write, and the file must be locked exclusively before WriteProps may touch it.
    if (m_dirty && m_propsLoaded) {
      QBFileLock lock(m_db->File(), true);
      if (lock.result() == S_OK) WriteProps();
    }
    m_db->Release();
  }

  // Registry entry point.
  static HRESULT Get(REFIID iid, CQBDatabase* db, QBEntryAddress node, const QBNodeRecord* record, void** object,
                     bool create) {
    *object = nullptr;
    // The spare bits carry flags and do not identify the entry. Clearing them keeps one node from
    // being registered under two keys.
    node.spare = 0;
    std::lock_guard<std::recursive_mutex> guard(RegistrySection());
    RegistryKey key{db, node.block, node.index};
    auto it = Registry().find(key);
    CQBDBPropertySetContainer* obj = nullptr;
    if (it != Registry().end()) {
      obj = it->second;
      // Taken while the registry is locked, so the object cannot be deleted between the lookup and
      // the new reference.
      obj->AddRefInternal();
      if (record && !obj->m_recordLoaded) obj->AdoptRecord(*record);
    } else {
      // Without create this is only a probe: the result is S_OK with a null object, so callers
      // must test the pointer as well as the code.
      if (!create) return S_OK;
      // A new object starts with a count of 1, which becomes the caller's reference; only the
      // branch for an existing object adds one.
      obj = new (std::nothrow) CQBDBPropertySetContainer(db, node);
      if (!obj) return QBDB_E_NOMEMORY;
      try {
        Registry()[key] = obj;
      } catch (const std::bad_alloc&) {
        delete obj;
        return QBDB_E_NOMEMORY;
      }
      if (record) obj->AdoptRecord(*record);
    }
    // Two base classes mean two different pointer values for the same object, so the cast must
    // match the requested interface. Anything other than the container interface gets the property
    // set face.
    if (iid == IID_IQBContainer) {
      *object = static_cast<IQBContainer*>(obj);
    } else {
      *object = static_cast<IQBPropertySet*>(obj);
    }
    return S_OK;
  }

  CQBDatabase* Database() const { return m_db; }
  QBEntryAddress Node() const { return m_node; }
  LONG RefCount() const { return m_refs; }

  // IUnknown (both faces).
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown resolves to the property set face whichever face is asked, as COM identity
    // requires.
    if (iid == IID_IUnknown || iid == IID_IQBDBPropertySet) {
      *object = static_cast<IQBPropertySet*>(this);
    } else if (iid == IID_IQBContainer) {
      *object = static_cast<IQBContainer*>(this);
    } else if (iid == IID_IQBDatabase) {
      *object = static_cast<IQBDatabase*>(m_db);
      // The database is a separate object, so the reference goes to it and not to this node.
      m_db->AddRef();
      return S_OK;
    } else {
      return E_NOINTERFACE;
    }
    AddRefInternal();
    return S_OK;
  }
  ULONG AddRef() override { return AddRefInternal(); }
  ULONG Release() override {
    // Uses the registry lock and not m_section, because the object's own mutex is destroyed by the
    // delete below.
    std::lock_guard<std::recursive_mutex> guard(RegistrySection());
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) {
      Registry().erase(RegistryKey{m_db, m_node.block, m_node.index});
      delete this;
    }
    // Returns the local copy of the count, since the members may be gone by now.
    return static_cast<ULONG>(n);
  }

  // IQBPropertySet.
  HRESULT GetInfo(QBPropertySetInfo* info) override {
    if (!info) return QBPS_E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> guard(m_section);
    {
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureProps()) return hr;
    }
    uint32_t state = (m_readOnly ? QBPSSTATE_READONLY : 0) | (m_enumDepth ? QBPSSTATE_ENUMERATING : 0) |
                     (m_listeners.empty() ? 0 : QBPSSTATE_HAS_LISTENERS);
    info->flags = QBPSINFO_HAS_PROPERTIES | (state ? QBPSINFO_HAS_STATE : 0);
    // The 4 stands for the fixed positions that AtomAt serves ahead of the stored properties.
    // PARENT and CHILDREN can be read by atom but are not counted or enumerated.
    info->propertyCount = static_cast<uint32_t>(m_props.size()) + 4;
    info->state = state;
    return S_OK;
  }

  HRESULT CopyFrom(IQBPropertySet* source, uint32_t flags) override {
    if (!source) return E_POINTER;
    if (HRESULT hr = source->BeginEnum()) return hr;
    bool autosave = m_autosave;
    // Autosave is suspended so that copying many properties ends in one WriteProps instead of one
    // per SetProp. The old setting comes back after the loop. If the copy fails, what was copied
    // so far stays in memory as unsaved changes.
    m_autosave = false;
    HRESULT result = S_OK;
    bool overwrite = (flags & QBPS_COPY_OVERWRITE) != 0;
    if (flags & QBPS_COPY_CLEAR) {
      Clear();
      overwrite = true;
    }
    QBPropertySetInfo info{};
    std::vector<uint8_t> buffer;
    if (source->GetInfo(&info) == S_OK && (info.flags & QBPSINFO_HAS_PROPERTIES)) {
      for (uint32_t pos = info.propertyCount; pos-- > 0 && result == S_OK;) {
        uint32_t slots = 0;
        QBAtom atom = 0;
        if (source->GetPropInfoAt(pos, &slots, &atom) != S_OK) continue;
        // Name, path, address and similar values describe the node itself, so they are not carried
        // over from another one.
        if (IsPseudo(atom)) continue;
        if (!overwrite && HasStored(atom)) continue;
        // A property with several values cannot be represented here, since SetProp accepts index 0
        // only; the copy stops with an error.
        if (slots > 1) {
          result = QBPS_E_BEYOND_END;
          break;
        }
        for (uint32_t index = slots; index-- > 0;) {
          int32_t type = 0;
          uint32_t length = 0;
          // The first call passes no buffer and asks for the length alone; the second, below,
          // fetches the bytes. A value that cannot be read is skipped without failing the copy.
          if (source->GetPropAt(pos, &type, index, &atom, nullptr, &length) != S_OK) continue;
          if (buffer.size() < length) {
            try {
              // Rounds up to a multiple of 256 strictly above the length, so that similar sizes do
              // not reallocate each time: 255 gives 256, and 256 gives 512.
              buffer.resize((length + 256) / 256 * 256);
            } catch (const std::bad_alloc&) {
              result = QBPS_E_OUTOFMEMORY;
              break;
            }
          }
          uint32_t got = static_cast<uint32_t>(buffer.size());
          if (source->GetPropAt(pos, &type, index, &atom, buffer.data(), &got) != S_OK) continue;
          if (HRESULT hr = SetProp(type, index, atom, buffer.data(), got)) {
            result = hr;
            break;
          }
        }
      }
    }
    m_autosave = autosave;
    if (result == S_OK && m_autosave && m_dirty) {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), true);
      result = lock.result() ? lock.result() : WriteProps();
    }
    // Balances the BeginEnum at the top. The paths after it succeeded leave the loops with break
    // instead of returning, so that this line is reached.
    source->EndEnum();
    return result;
  }

  HRESULT Clear() override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    QBFileLock lock(m_db->File(), true);
    if (lock.result()) return lock.result();
    if (HRESULT hr = EnsureProps()) return hr;
    if (m_props.empty()) return S_OK;
    // Large values live in entries of their own, which dropping the list would not free, so they
    // are deleted one by one first.
    for (auto& [atom, p] : m_props) {
      if (!p.apart.IsNull()) m_db->Store().DeleteEntry(p.apart);
    }
    m_props.clear();
    m_dirty = true;
    return m_autosave ? WriteProps() : S_OK;
  }

  HRESULT RemoveProp(QBAtom atom, uint32_t, uint32_t, bool) override {
    if (IsPseudo(atom)) return QBPS_E_READONLY;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), true);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureProps()) return hr;
      auto it = m_props.find(atom);
      if (it == m_props.end()) return QBPS_E_NO_VALUE;
      if (!it->second.apart.IsNull()) m_db->Store().DeleteEntry(it->second.apart);
      m_props.erase(it);
      m_dirty = true;
      if (m_autosave) {
        if (HRESULT hr = WriteProps()) return hr;
      }
    }
    // Runs after the block above has released the mutex and file lock, so listeners are not called
    // under them. A listener's error is returned although the removal stands.
    return Notify(QBNOTIFY_REMOVED, atom);
  }

  HRESULT SetReadOnly(QBAtom atom, bool readOnly) override {
    // Atom 0 means the whole set; there is no flag per property. The setting lives in this object
    // and is not written to the file.
    if (atom != 0) return QBPS_E_INVALIDARG;
    m_readOnly = readOnly;
    return S_OK;
  }
  HRESULT HasEntries() override { return E_NOTIMPL; }
  HRESULT CheckSignature(const void*) override { return QBPS_E_SIGNATURE; }
  // The stream is not used. Loading here means reading the node's property list from the database,
  // unless it is already cached.
  HRESULT LoadBinary(IStream*, uint32_t) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    QBFileLock lock(m_db->File(), false);
    if (lock.result()) return lock.result();
    return EnsureProps();
  }
  HRESULT SaveBinary(IStream*) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    // Writes pending changes to the database rather than to the stream. With nothing pending, the
    // file is not even locked.
    if (!m_dirty) return S_OK;
    QBFileLock lock(m_db->File(), true);
    if (lock.result()) return lock.result();
    return WriteProps();
  }

  HRESULT SetProp(int32_t type, uint32_t index, QBAtom atom, const void* data, uint32_t length) override {
    const DbAtoms& a = Atoms();
    char name[QBATOM_NAME_BUFFER] = "";
    if (m_readOnly) {
      NameFromAtom(atom, name);
      return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to Set() the property \"%s\" in a read-only property set", name);
    }
    // These are derived from the tree and have no stored value to replace. NAME and AUTOSAVE are
    // writable and handled separately below.
    if (atom == a.children || atom == a.node || atom == a.parent) {
      NameFromAtom(atom, name);
      return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to Set() the read-only property \"%s\"", name);
    }
    if (index != 0) return QB_ERROR_REPORT(QBPS_E_BEYOND_END, "CQBDBPropertySetContainer doesn't support arrays");
    // Null data with length 0 is allowed and stores an empty value.
    if (!data && length) return E_POINTER;
    bool added = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), true);
      if (lock.result()) return lock.result();
      const auto* bytes = static_cast<const uint8_t*>(data);
      if (atom == a.autosave) {
        if (length == 0) return QBPS_E_INVALIDARG;
        // The byte is kept as given next to the flag, so writing 5 turns autosave on and reads
        // back as 5. The setting is not stored, and changing it does not write pending changes by
        // itself.
        m_autosaveByte = bytes[0];
        m_autosave = bytes[0] != 0;
      } else if (atom == a.name) {
        if (HRESULT hr = SetNameLocked(type, bytes, length)) return hr;
      } else if (atom == a.path) {
        return E_NOTIMPL;
      } else {
        if (HRESULT hr = EnsureRecord()) return hr;
        if (atom == a.link && m_record.parent.IsNull()) {
          return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to softlink the root node");
        }
        if (atom <= 0) return QBPS_E_INVALIDARG;
        if (HRESULT hr = EnsureProps()) return hr;
        auto it = m_props.find(atom);
        if (it == m_props.end()) {
          DbProperty p;
          if (HRESULT hr = m_db->KeyOfAtom(atom, &p.nameKey)) return hr;
          try {
            it = m_props.emplace(atom, std::move(p)).first;
          } catch (const std::bad_alloc&) {
            return QBPS_E_OUTOFMEMORY;
          }
          added = true;
        }
        DbProperty& p = it->second;
        // The old bytes are needed for the comparison below, which lets a SetProp with the same
        // type and value avoid a write to the file.
        if (HRESULT hr = LoadValue(p)) return hr;
        bool change = added;
        if (p.type != type) {
          p.type = type;
          // The cached key belongs to the old type. Clearing it makes WriteProps look up the new
          // one.
          p.typeKey = {};
          change = true;
        }
        if (change || p.value.size() != length || (length && std::memcmp(p.value.data(), bytes, length) != 0)) {
          p.value.assign(bytes, bytes + length);
          p.length = length;
          p.changed = true;
          m_dirty = true;
          if (m_autosave) {
            if (HRESULT hr = WriteProps()) return hr;
          }
        }
      }
    }
    // A new property produces two notifications, ADDED and then CHANGED. CHANGED is sent even when
    // the value was equal and nothing was written. An error from a listener becomes the result,
    // but the value remains set.
    if (added) {
      if (HRESULT hr = Notify(QBNOTIFY_ADDED, atom)) return hr;
    }
    return Notify(QBNOTIFY_CHANGED, atom);
  }

  HRESULT GetProp(int32_t* type, uint32_t index, QBAtom atom, void* buffer, uint32_t* length) override {
    if (!length) return E_POINTER;
    // A null type asks for the number of values instead of a value. The answer is 1 as a 4-byte
    // integer, given without checking that the property exists.
    if (!type) {
      if (*length < 4) return QBPS_E_INVALIDARG;
      *length = 4;
      if (buffer) {
        uint32_t one = 1;
        std::memcpy(buffer, &one, 4);
      }
      return S_OK;
    }
    if (index != 0) return QBPS_E_BEYOND_END;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      std::vector<uint8_t> pseudo;
      const std::vector<uint8_t>* value = nullptr;
      int32_t valueType = 0;
      if (IsPseudo(atom)) {
        if (HRESULT hr = PseudoValue(atom, &valueType, &pseudo)) return hr;
        value = &pseudo;
      } else {
        if (HRESULT hr = EnsureProps()) return hr;
        auto it = m_props.find(atom);
        if (it == m_props.end()) return QBPS_E_NO_VALUE;
        if (HRESULT hr = LoadValue(it->second)) return hr;
        valueType = it->second.type;
        value = &it->second.value;
      }
      *type = valueType;
      uint32_t size = static_cast<uint32_t>(value->size());
      // Without a buffer, length receives the full size. With one that is too small, the value is
      // cut to fit and the call still succeeds with length unchanged, which GetName relies on.
      if (buffer) {
        if (*length >= size) {
          std::memcpy(buffer, value->data(), size);
          *length = size;
        } else {
          std::memcpy(buffer, value->data(), *length);
        }
      } else {
        *length = size;
      }
    }
    return Notify(QBNOTIFY_READ, atom);
  }

  HRESULT AssignReadOnlyProp(int32_t, uint32_t, QBAtom, void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT AssignProp(int32_t, uint32_t, QBAtom, void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT BeginEnum() override {
    // The mutex stays locked until EndEnum so that positions cannot shift during the enumeration.
    // A recursive mutex has to be unlocked by the thread that locked it, so both calls belong on
    // one thread.
    Lock(true);
    ++m_enumDepth;
    return S_OK;
  }
  HRESULT EndEnum() override {
    if (m_enumDepth == 0) return QB_ERROR_REPORT(QBPS_E_NO_ENUM, "Too many EndEnum() calls");
    --m_enumDepth;
    Lock(false);
    return S_OK;
  }
  HRESULT GetPropAt(uint32_t position, int32_t* type, uint32_t index, QBAtom* atom, void* buffer,
                    uint32_t* length) override {
    QBAtom at = 0;
    // Atom lookup and read lock separately. Between them another thread could change the set,
    // unless the caller is inside BeginEnum and EndEnum.
    if (HRESULT hr = AtomAt(position, &at)) return hr;
    HRESULT hr = GetProp(type, index, at, buffer, length);
    if (hr == S_OK && atom) *atom = at;
    return hr;
  }
  HRESULT GetPropInfoAt(uint32_t position, uint32_t* slotCount, QBAtom* atom) override {
    QBAtom at = 0;
    if (HRESULT hr = AtomAt(position, &at)) return hr;
    if (slotCount) *slotCount = 1;
    if (atom) *atom = at;
    return S_OK;
  }
  HRESULT Compare(IQBPropertySet*, int32_t* result) override {
    if (result) *result = 2;
    return E_NOTIMPL;
  }
  HRESULT Lock(bool lock) override {
    if (lock) {
      m_section.lock();
    } else {
      m_section.unlock();
    }
    return S_OK;
  }
  HRESULT AccessPropData(uint32_t, int32_t*, uint32_t, QBAtom, void**, uint32_t*) override { return E_NOTIMPL; }
  HRESULT ReleasePropData(uint32_t, QBAtom) override { return E_NOTIMPL; }
  HRESULT LockProperty(uint32_t, IQBPropertyLock**, int32_t*, uint32_t, QBAtom, void**, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT CheckPropFree(uint32_t, QBAtom) override { return E_NOTIMPL; }
  HRESULT AddNotification(QBPropertyNotification* listener, uint32_t cookie, QBAtom atom, uint32_t) override {
    if (atom != 0) return QBPS_E_NEGATIVE_ATOM;
    if (!listener) return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_section);
    m_listeners.emplace_back(listener, cookie);
    // Each registration keeps the object alive; RemoveNotification gives that reference back.
    AddRefInternal();
    return S_OK;
  }
  HRESULT RemoveNotification(QBPropertyNotification* listener, QBAtom atom, uint32_t) override {
    if (atom != 0) return QBPS_E_NEGATIVE_ATOM;
    bool found = false;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      auto it = std::find_if(m_listeners.begin(), m_listeners.end(), [&](auto& l) { return l.first == listener; });
      if (it != m_listeners.end()) {
        m_listeners.erase(it);
        found = true;
      }
    }
    // Released outside the block, because this may delete the object, and the guard must not
    // unlock a mutex that no longer exists.
    if (found) Release();
    return S_OK;
  }
  HRESULT Notify(int32_t kind, QBAtom atom) override {
    if (kind < QBNOTIFY_ADDED || kind > QBNOTIFY_REMOVED) return QBPS_E_INVALIDARG;
    std::vector<std::pair<QBPropertyNotification*, uint32_t>> listeners;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      // Works on a copy, so a listener may add or remove registrations during its callback without
      // disturbing the loop. The first nonzero result ends it, and later listeners are not called.
      listeners = m_listeners;
    }
    for (auto& [l, cookie] : listeners) {
      HRESULT hr = S_OK;
      switch (kind) {
        case QBNOTIFY_ADDED: hr = l->OnPropertyAdded(this, atom, cookie); break;
        case QBNOTIFY_REBOUND: hr = l->OnPropertyRebound(this, atom, cookie); break;
        case QBNOTIFY_READ: hr = l->OnPropertyRead(this, atom, cookie); break;
        case QBNOTIFY_CHANGED: hr = l->OnPropertyChanged(this, atom, cookie); break;
        default: hr = l->OnPropertyRemoved(this, atom, cookie); break;
      }
      if (hr) return hr;
    }
    return S_OK;
  }

  // IQBContainer.
  HRESULT GetType(int32_t* type) override {
    if (type) *type = 0;
    return S_OK;
  }

  HRESULT SetName(int32_t index, const WCHAR* name) override {
    if (!name) return E_POINTER;
    // Index -1 means this node; other values name a child by its position in the table. Renaming
    // goes through SetProp, so the read-only check and notifications apply.
    if (index == -1) {
      std::u16string_view text(reinterpret_cast<const char16_t*>(name));
      return SetProp(QBATOM_WCSTRING, 0, QBATOM_NAME, text.data(), static_cast<uint32_t>(text.size() * 2));
    }
    IQBContainer* child = nullptr;
    if (HRESULT hr = GetChildAt(&child, static_cast<uint32_t>(index))) return hr;
    HRESULT hr = child->SetName(-1, name);
    child->Release();
    return hr;
  }

  HRESULT GetName(int32_t index, WCHAR* buffer, uint32_t size) override {
    if (!buffer || size == 0) return E_POINTER;
    if (index != -1) {
      IQBContainer* child = nullptr;
      if (HRESULT hr = GetChildAt(&child, static_cast<uint32_t>(index))) return hr;
      HRESULT hr = child->GetName(-1, buffer, size);
      child->Release();
      return hr;
    }
    int32_t type = 0;
    // size counts characters while GetProp counts bytes.
    uint32_t length = size * 2;
    HRESULT hr = GetProp(&type, 0, QBATOM_NAME, buffer, &length);
    // Terminates a name that was cut. With size 4, "folder" is copied as "fold" and the last unit
    // is then overwritten, leaving "fol".
    buffer[size - 1] = 0;
    return hr;
  }

  HRESULT CreateChild(IQBContainer** child, const WCHAR* wname, uint32_t) override {
    if (!child || !wname) return E_POINTER;
    *child = nullptr;
    std::u16string name(reinterpret_cast<const char16_t*>(wname));
    QBNodeRecord record;
    QBEntryAddress at{};
    {
      QBFileLock lock(m_db->File(), true);
      if (lock.result()) return lock.result();
      std::lock_guard<std::recursive_mutex> guard(m_section);
      if (HRESULT hr = EnsureRecord()) return hr;
      if (HRESULT hr = CheckChildName(name, m_record.parent.IsNull())) return hr;
      if (HRESULT hr = EnsureChildren()) return hr;
      QBEntryAddress found{};
      size_t insertAt = 0;
      // The lookup must miss. Besides the answer, it supplies the place where the new record keeps
      // the table in the order that LookupName searches.
      HRESULT hr = m_db->LookupName(m_children, name, &found, nullptr, &insertAt);
      if (hr == S_OK) return QBDB_E_EXISTS;
      if (hr != QBDB_E_NONODE) return hr;
      record.parent = m_node;
      record.name = name;
      std::vector<uint8_t> bytes = BuildNodeRecord(record);
      // The record is stored before the table names it, so the table never points at an entry that
      // does not exist. Each later failure deletes the record again.
      if (HRESULT h = m_db->Store().StoreEntry(QBEntryKind::kData, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                               &at)) {
        return h;
      }
      try {
        m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(insertAt), MakeChildRecord(at, name));
      } catch (const std::bad_alloc&) {
        m_db->Store().DeleteEntry(at);
        return QBDB_E_NOMEMORY;
      }
      if (HRESULT h = WriteChildren()) {
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(insertAt));
        m_db->Store().DeleteEntry(at);
        return h;
      }
    }
    // Handing over the record just built saves the new object from reading it back from the file.
    return Get(IID_IQBContainer, m_db, at, &record, reinterpret_cast<void**>(child), true);
  }

  HRESULT GetChildAt(IQBContainer** child, uint32_t index) override {
    if (!child) return E_POINTER;
    *child = nullptr;
    QBEntryAddress at{};
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureChildren()) return hr;
      if (index >= m_children.size()) return QBDB_E_NONODE;
      // Only the address is taken under the locks; the object is fetched afterwards.
      at = m_children[index].node;
    }
    return Get(IID_IQBContainer, m_db, at, nullptr, reinterpret_cast<void**>(child), true);
  }

  HRESULT OpenPath(IQBContainer** node, const WCHAR* path) override {
    return m_db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(node), static_cast<IQBContainer*>(this), path, 0);
  }

  HRESULT GetChildInfo(uint32_t* positionOut, uint32_t position, uint32_t* count) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    QBFileLock lock(m_db->File(), false);
    if (lock.result()) return lock.result();
    if (HRESULT hr = EnsureChildren()) return hr;
    if (count) *count = static_cast<uint32_t>(m_children.size());
    if (position >= m_children.size()) return QBDB_E_NONODE;
    if (positionOut) *positionOut = position;
    return S_OK;
  }

  HRESULT DeleteChild(uint32_t index) override {
    IQBContainer* face = nullptr;
    if (HRESULT hr = GetChildAt(&face, index)) return hr;
    auto* child = static_cast<CQBDBPropertySetContainer*>(face);
    // Removes the whole subtree depth first. Index 0 is used each time because the remaining
    // children move down, until the child reports that none are left.
    for (;;) {
      HRESULT hr = child->DeleteChild(0);
      if (hr == QBDB_E_NONODE) break;
      if (hr) {
        child->Release();
        return hr;
      }
    }
    // A count of 1 is the reference taken by GetChildAt above. More means that someone else holds
    // the child, which then stays, though its own children have already been removed.
    if (child->RefCount() > 1) {
      child->Release();
      return QBDB_E_INUSE;
    }
    QBEntryAddress at = child->Node();
    // Frees the property entries before the node record goes. If autosave is off, the change stays
    // pending and the Release below writes it from the destructor.
    child->Clear();
    child->Release();
    QBFileLock lock(m_db->File(), true);
    if (lock.result()) return lock.result();
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (HRESULT hr = EnsureChildren()) return hr;
    // Searches by address, since the index was resolved before this lock was taken and the table
    // may have changed in between.
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](auto& c) { return c.node.SameEntry(at); });
    if (it == m_children.end()) return QBDB_E_NOTFOUND;
    QBChildRecord removed = *it;
    m_children.erase(it);
    if (HRESULT hr = WriteChildren()) {
      m_children.insert(m_children.begin(), removed);
      return hr;
    }
    // The record goes after the table no longer names it.
    return m_db->Store().DeleteEntry(at);
  }

  HRESULT GetChildType(int32_t index, int32_t* type) override {
    if (index == -1) return GetType(type);
    uint32_t count = 0;
    uint32_t pos = 0;
    // Called only to check that the index exists; the type is the same for all nodes.
    if (HRESULT hr = GetChildInfo(&pos, static_cast<uint32_t>(index), &count)) return hr;
    return GetType(type);
  }

  HRESULT GetRelative(IQBContainer** node, int32_t which) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    // The only relative is number 0, the parent. The root has a null parent address and reports
    // that there is no such node.
    if (which != 0) return QBDB_E_NONODE;
    QBEntryAddress parent{};
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureRecord()) return hr;
      parent = m_record.parent;
    }
    if (parent.IsNull()) return QBDB_E_NONODE;
    return Get(IID_IQBContainer, m_db, parent, nullptr, reinterpret_cast<void**>(node), true);
  }

  HRESULT GetRelativeInfo(int32_t* whichOut, int32_t which, uint32_t* count) override {
    if (which > 1) return QBDB_E_NONODE;
    std::lock_guard<std::recursive_mutex> guard(m_section);
    QBFileLock lock(m_db->File(), false);
    if (lock.result()) return lock.result();
    if (HRESULT hr = EnsureRecord()) return hr;
    if (count) *count = m_record.parent.IsNull() ? 0 : 1;
    if (whichOut) *whichOut = which;
    return S_OK;
  }

  HRESULT ReservedOperation() override { return E_NOTIMPL; }

  HRESULT FollowLink(IQBContainer** node, int32_t index) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    if (index == -1) return QBDB_E_NOTFOUND;
    IQBContainer* face = nullptr;
    if (HRESULT hr = GetChildAt(&face, static_cast<uint32_t>(index))) return hr;
    auto* child = static_cast<CQBDBPropertySetContainer*>(face);
    // Zero-filled and one unit longer than the largest accepted link, so the text is terminated
    // even when the stored value is not.
    char16_t link[kLinkBuffer / 2 + 1] = {};
    int32_t type = 0;
    uint32_t length = 0;
    HRESULT hr = child->GetProp(&type, 0, Atoms().link, nullptr, &length);
    // Tested before the value is read: 2047 bytes pass, 2048 do not.
    if (hr == S_OK && length > kLinkBuffer - 1) hr = QBDB_E_TOOLONG;
    if (hr == S_OK) hr = child->GetProp(&type, 0, Atoms().link, link, &length);
    child->Release();
    if (hr) return hr;
    // The link text is resolved starting from this container, the one that holds the link, not
    // from the linking child.
    return m_db->OpenNode(IID_IQBContainer, reinterpret_cast<void**>(node), static_cast<IQBContainer*>(this),
                          reinterpret_cast<const WCHAR*>(link), 0);
  }

  HRESULT OpenChild(IQBContainer** child, const WCHAR* wname, uint32_t) override {
    if (!child || !wname) return E_POINTER;
    *child = nullptr;
    std::u16string name(reinterpret_cast<const char16_t*>(wname));
    QBEntryAddress found{};
    QBNodeRecord record;
    {
      std::lock_guard<std::recursive_mutex> guard(m_section);
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureChildren()) return hr;
      size_t insertAt = 0;
      HRESULT hr = m_db->LookupName(m_children, name, &found, &record, &insertAt);
      // The separate code lets OpenOrCreateChild tell a name that is missing from the table from
      // other failures, for which it must not create anything.
      if (hr == QBDB_E_NONODE) return QBDB_E_NOCHILD;
      if (hr) return hr;
    }
    return Get(IID_IQBContainer, m_db, found, &record, reinterpret_cast<void**>(child), true);
  }

  HRESULT OpenOrCreateChild(IQBContainer** child, const WCHAR* name) override {
    HRESULT hr = OpenChild(child, name, 0);
    if (hr != QBDB_E_NOCHILD) return hr;
    return CreateChild(child, name, 0);
  }

 private:
  ULONG AddRefInternal() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

  void AdoptRecord(const QBNodeRecord& record) {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    // A record already loaded wins, as it may contain newer changes than the one passed in.
    if (m_recordLoaded) return;
    m_record = record;
    m_recordLoaded = true;
  }

  bool IsPseudo(QBAtom atom) const {
    const DbAtoms& a = Atoms();
    return atom == a.name || atom == a.path || atom == a.node || atom == a.autosave || atom == a.parent ||
           atom == a.children;
  }
  bool HasStored(QBAtom atom) {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    return m_propsLoaded && m_props.count(atom) != 0;
  }

  HRESULT AtomAt(uint32_t position, QBAtom* atom) {
    const DbAtoms& a = Atoms();
    // This order defines positions 0 to 3, and the count in GetInfo depends on there being four.
    const QBAtom fixed[4] = {a.name, a.path, a.node, a.autosave};
    if (position < 4) {
      *atom = fixed[position];
      return S_OK;
    }
    std::lock_guard<std::recursive_mutex> guard(m_section);
    {
      QBFileLock lock(m_db->File(), false);
      if (lock.result()) return lock.result();
      if (HRESULT hr = EnsureProps()) return hr;
    }
    // Stored properties follow in atom order, so position 6 is the third entry of the map. Adding
    // or removing a property shifts the positions behind it.
    if (position - 4 >= m_props.size()) return QBPS_E_BEYOND_END;
    auto it = m_props.begin();
    std::advance(it, position - 4);
    *atom = it->first;
    return S_OK;
  }

  HRESULT EnsureRecord() {
    if (m_recordLoaded) return S_OK;
    if (HRESULT hr = m_db->ReadNode(m_node, &m_record)) return hr;
    m_recordLoaded = true;
    return S_OK;
  }

  HRESULT EnsureChildren() {
    if (m_childrenLoaded) return S_OK;
    if (HRESULT hr = EnsureRecord()) return hr;
    if (HRESULT hr = m_db->ReadChildren(m_record, &m_children)) return hr;
    m_childrenLoaded = true;
    return S_OK;
  }

  HRESULT EnsureProps() {
    if (m_propsLoaded) return S_OK;
    if (HRESULT hr = EnsureRecord()) return hr;
    // Parsed into a local map and moved to the member at the end, so a damaged list leaves the
    // object unloaded instead of half filled.
    std::map<QBAtom, DbProperty> props;
    if (!m_record.properties.IsNull()) {
      std::vector<uint8_t> list;
      if (HRESULT hr = m_db->Store().ReadEntry(m_record.properties, &list)) return hr;
      size_t i = 0;
      // Each entry starts with two 3-byte addresses, so at least 6 bytes must remain. One to five
      // leftover bytes end the loop and fail the exact-length test after it.
      while (list.size() - i > 5) {
        DbProperty p;
        QBEntryAddress nameKey = ReadAddress(&list[i]);
        QBEntryAddress typeKey = ReadAddress(&list[i + 3]);
        i += 6;
        // The spare bits of the name address mark an inline value: a length byte and the bytes
        // follow. Otherwise a 3-byte address of a separate entry follows.
        if (nameKey.spare) {
          if (i + 1 > list.size()) return QBDB_E_BADLIST;
          // The spare bits of the type address extend the length above 8 bits: a length byte of 16
          // with spare 1 gives 272.
          uint32_t length = list[i] | static_cast<uint32_t>(typeKey.spare) << 8;
          ++i;
          if (i + length > list.size()) return QBDB_E_BADLIST;
          p.value.assign(list.begin() + static_cast<std::ptrdiff_t>(i),
                         list.begin() + static_cast<std::ptrdiff_t>(i + length));
          p.length = length;
          p.inMemory = true;
          i += length;
        } else {
          if (i + 3 > list.size()) return QBDB_E_BADLIST;
          p.apart = ReadAddress(&list[i]);
          p.apart.spare = 0;
          if (p.apart.IsNull()) return QBDB_E_BADLIST;
          i += 3;
        }
        // The flags have been used; they are cleared so that the addresses can serve as plain
        // keys.
        nameKey.spare = 0;
        typeKey.spare = 0;
        QBAtom atom = 0;
        if (HRESULT hr = m_db->AtomOfKey(nameKey, &atom)) return hr;
        // A null type address is valid and leaves the type at 0.
        if (!typeKey.IsNull()) {
          if (HRESULT hr = m_db->AtomOfKey(typeKey, &p.type)) return hr;
        }
        p.nameKey = nameKey;
        p.typeKey = typeKey;
        props[atom] = std::move(p);
      }
      if (i != list.size()) return QBDB_E_BADLIST;
    }
    m_props = std::move(props);
    m_propsLoaded = true;
    return S_OK;
  }

  HRESULT LoadValue(DbProperty& p) {
    if (p.inMemory) return S_OK;
    // A property without a separate entry, such as one SetProp has just created, has an empty
    // value and nothing to read.
    if (p.apart.IsNull()) {
      p.inMemory = true;
      return S_OK;
    }
    if (HRESULT hr = m_db->Store().ReadEntry(p.apart, &p.value)) return hr == QBDB_E_NOMEMORY ? QBPS_E_OUTOFMEMORY : hr;
    p.length = static_cast<uint32_t>(p.value.size());
    p.inMemory = true;
    return S_OK;
  }

  HRESULT PseudoValue(QBAtom atom, int32_t* type, std::vector<uint8_t>* value) {
    const DbAtoms& a = Atoms();
    if (atom == a.autosave) {
      *type = QBATOM_BOOLEAN;
      *value = {m_autosaveByte};
      return S_OK;
    }
    if (HRESULT hr = EnsureRecord()) return hr;
    if (atom == a.name) {
      *type = QBATOM_WCSTRING;
      *value = WideBytes(m_record.name);
    } else if (atom == a.node) {
      *type = QBATOM_STRING;
      *value = NarrowBytes(NodeText(m_node).c_str());
    } else if (atom == a.parent) {
      *type = QBATOM_STRING;
      *value = NarrowBytes(NodeText(m_record.parent).c_str());
    } else if (atom == a.children) {
      if (HRESULT hr = EnsureChildren()) return hr;
      *type = QBATOM_UINT32;
      uint32_t n = static_cast<uint32_t>(m_children.size());
      value->assign(4, 0);
      std::memcpy(value->data(), &n, 4);
    } else {
      *type = QBATOM_WCSTRING;
      std::u16string path;
      QBNodeRecord at = m_record;
      // Walks up to the root, putting names in front: for node b below a, the path grows from "\b"
      // to "\a\b". The root's own name is not included, so its path is empty. Each step adds at
      // least the backslash, so the length limit also ends the walk if parent addresses form a
      // loop.
      while (!at.parent.IsNull()) {
        path.insert(0, at.name);
        path.insert(0, 1, u'\\');
        if (path.size() > kMaxPathChars) return QBDB_E_TOOLONG;
        QBEntryAddress up = at.parent;
        up.spare = 0;
        if (HRESULT hr = m_db->ReadNode(up, &at)) return hr;
      }
      *value = WideBytes(path);
    }
    return S_OK;
  }

  HRESULT SetNameLocked(int32_t type, const uint8_t* bytes, uint32_t length) {
    std::u16string name;
    if (type == QBATOM_STRING) {
      // Narrow text is widened byte by byte without a code page, and ends at the first zero or at
      // length.
      for (uint32_t i = 0; i < length && bytes[i]; ++i) name.push_back(static_cast<char16_t>(bytes[i]));
      if (name.size() > kMaxNodeName) {
        return QB_ERROR_REPORT(QBPS_E_EMPTY_NAME, "The name of the folder or file is too large");
      }
    } else {
      if (length > 2 * kMaxNodeName + 1) {
        return QB_ERROR_REPORT(QBPS_E_EMPTY_NAME, "The name of the folder or file is too large");
      }
      // Reads whole 16-bit units, ignoring an odd last byte. The copy through memcpy avoids any
      // demand on the alignment of the caller's buffer.
      for (uint32_t i = 0; i + 1 < length; i += 2) {
        char16_t c;
        std::memcpy(&c, bytes + i, 2);
        if (c == 0) break;
        name.push_back(c);
      }
    }
    if (HRESULT hr = EnsureRecord()) return hr;
    if (m_record.parent.IsNull()) return QB_ERROR_REPORT(QBPS_E_READONLY, "Trying to rename the root node");
    if (name == m_record.name) return S_OK;
    if (HRESULT hr = CheckChildName(name, false)) {
      // A drive-like name is allowed for a child of the root.
      if (!(name.size() > 1 && name.back() == u':' && CheckChildName(name, true) == S_OK)) return hr;
    }
    IQBPropertySet* face = nullptr;
    QBEntryAddress up = m_record.parent;
    up.spare = 0;
    // Obtained through the registry, so the child table changed below is the same one that other
    // holders of the parent see.
    if (HRESULT hr = Get(IID_IQBDBPropertySet, m_db, up, nullptr, reinterpret_cast<void**>(&face), true)) return hr;
    // Releases the parent on every return path. It is declared before the guard, so the parent's
    // mutex is unlocked first and the release, which may delete the parent, comes last.
    struct Holder {
      IQBPropertySet* p;
      ~Holder() { p->Release(); }
    } hold{face};
    auto* parent = static_cast<CQBDBPropertySetContainer*>(face);
    std::lock_guard<std::recursive_mutex> guard(parent->m_section);
    if (HRESULT hr = parent->EnsureChildren()) return hr;
    QBEntryAddress found{};
    size_t insertAt = 0;
    HRESULT hr = m_db->LookupName(parent->m_children, name, &found, nullptr, &insertAt);
    // Finding this node itself is no conflict; that happens when the lookup treats the old and new
    // names as equal although they differ.
    if (hr == S_OK && !found.SameEntry(m_node)) return QBDB_E_EXISTS;
    if (hr != S_OK && hr != QBDB_E_NONODE) return hr;
    std::u16string old = m_record.name;
    m_record.name = name;
    // The node's own record is rewritten first, then the parent's table. If the first step fails,
    // the old name is restored in memory.
    if (HRESULT h = RewriteRecord()) {
      m_record.name = old;
      return h;
    }
    return parent->Renamed(m_node, name);
  }

  // On the parent: re-sorts the renamed child's record (lock held).
  HRESULT Renamed(QBEntryAddress child, const std::u16string& name) {
    if (HRESULT hr = EnsureChildren()) return hr;
    // i is one more than the index being tested, so 0 can mean not found. With the child at index
    // 1, the loop stops at i = 2 and entry 1 is erased.
    size_t i = m_children.size();
    while (i > 0 && !m_children[i - 1].node.SameEntry(child)) --i;
    if (i == 0) {
      return QB_ERROR_REPORT(QBDB_E_NOTFOUND,
                             "the Renamed() function can't find the corresponding entry for the given child.");
    }
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i - 1));
    QBEntryAddress found{};
    size_t insertAt = 0;
    // The old entry is already out of the table, so the lookup gives the insert position that fits
    // the remaining ones.
    HRESULT hr = m_db->LookupName(m_children, name, &found, nullptr, &insertAt);
    if (hr == S_OK) insertAt = m_children.size();
    else if (hr != QBDB_E_NONODE) return hr;
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(insertAt), MakeChildRecord(child, name));
    return WriteChildren();
  }

  // The node record at its address (a record that outgrows its block
  // leaves a forwarding entry, so the address stays).
  HRESULT RewriteRecord() {
    std::vector<uint8_t> bytes = BuildNodeRecord(m_record);
    QBEntryAddress at = m_node;
    return m_db->Store().RewriteEntry(&at, bytes.data(), static_cast<uint32_t>(bytes.size()), QBEntryKind::kData,
                                      true);
  }

  HRESULT WriteChildren() {
    QBEntryAddress before = m_record.children;
    QBRecordStore& store = m_db->Store();
    if (m_children.empty()) {
      if (!before.IsNull()) {
        // The record stops naming the table before the table entry is deleted, so it never refers
        // to a freed entry.
        m_record.children = {};
        if (HRESULT hr = RewriteRecord()) {
          m_record.children = before;
          return hr;
        }
        store.DeleteEntry(before);
      }
      return S_OK;
    }
    std::vector<uint8_t> bytes = BuildChildren(m_children);
    QBEntryAddress at = before;
    if (at.IsNull()) {
      if (HRESULT hr = store.StoreEntry(QBEntryKind::kData, bytes.data(), static_cast<uint32_t>(bytes.size()), &at)) {
        return hr;
      }
    } else if (HRESULT hr = store.RewriteEntry(&at, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                               QBEntryKind::kData, false)) {
      return hr;
    }
    // The table may move when rewritten, as it is stored without the request to keep its address.
    // The node record needs a rewrite only in that case or when the table is new.
    if (!at.SameEntry(before)) {
      m_record.children = at;
      if (HRESULT hr = RewriteRecord()) return hr;
    }
    return S_OK;
  }

  HRESULT WriteProps() {
    if (!m_propsLoaded) return S_OK;
    QBRecordStore& store = m_db->Store();
    bool hasLink = false;
    std::vector<uint8_t> list;
    for (auto& [atom, p] : m_props) {
      // Keys are resolved here, so SetProp can change a type without looking up its key. Type 0
      // keeps a null key.
      if (p.type && p.typeKey.IsNull()) {
        if (HRESULT hr = m_db->KeyOfAtom(p.type, &p.typeKey)) return hr;
      }
      if (p.nameKey.IsNull()) {
        if (HRESULT hr = m_db->KeyOfAtom(atom, &p.nameKey)) return hr;
      }
      if (atom == Atoms().link) hasLink = true;
      uint8_t head[7];
      QBEntryAddress name = p.nameKey;
      QBEntryAddress type = p.typeKey;
      // The list entry is 7 bytes plus the value: 3 bytes of data take 10. A value that has shrunk
      // below the limit moves into the list, and its separate entry is freed.
      if (p.inMemory && p.value.size() < kInlineLimit) {
        if (!p.apart.IsNull()) {
          store.DeleteEntry(p.apart);
          p.apart = {};
        }
        name.spare = 1;
        type.spare = 0;
        WriteAddress(head, name);
        WriteAddress(head + 3, type);
        head[6] = static_cast<uint8_t>(p.value.size());
        list.insert(list.end(), head, head + 7);
        list.insert(list.end(), p.value.begin(), p.value.end());
      } else {
        // Reached for large values and for ones never loaded. The latter already have an address,
        // which is written again without reading the data. The list entry is 9 bytes whatever the
        // value's size.
        if (p.apart.IsNull()) {
          if (HRESULT hr = store.StoreEntry(QBEntryKind::kData, p.value.data(),
                                            static_cast<uint32_t>(p.value.size()), &p.apart)) {
            return hr;
          }
        } else if (p.changed) {
          if (HRESULT hr = store.RewriteEntry(&p.apart, p.value.data(), static_cast<uint32_t>(p.value.size()),
                                              QBEntryKind::kData, false)) {
            return hr;
          }
        }
        name.spare = 0;
        type.spare = 0;
        WriteAddress(head, name);
        WriteAddress(head + 3, type);
        list.insert(list.end(), head, head + 6);
        uint8_t apart[3];
        WriteAddress(apart, p.apart);
        list.insert(list.end(), apart, apart + 3);
      }
      p.changed = false;
    }
    QBEntryAddress before = m_record.properties;
    QBEntryAddress at = before;
    at.spare = 0;
    if (list.empty()) {
      at = {};
    } else if (at.IsNull()) {
      if (HRESULT hr = store.StoreEntry(QBEntryKind::kGroup, list.data(), static_cast<uint32_t>(list.size()), &at)) {
        return hr;
      }
    } else if (HRESULT hr = store.RewriteEntry(&at, list.data(), static_cast<uint32_t>(list.size()),
                                               QBEntryKind::kGroup, false)) {
      return hr;
    }
    // The spare bit on the list address records in the node record that the list has a LINK
    // property. It is compared separately below, because adding or removing a link can leave the
    // address itself unchanged.
    at.spare = hasLink && !at.IsNull() ? 1 : 0;
    if (!at.SameEntry(before) || at.spare != before.spare) {
      m_record.properties = at;
      if (HRESULT hr = RewriteRecord()) {
        m_record.properties = before;
        return hr;
      }
    }
    // The old list is deleted only after the node record has stopped naming it.
    if (list.empty() && !before.IsNull()) {
      QBEntryAddress old = before;
      old.spare = 0;
      store.DeleteEntry(old);
    }
    // Cleared only after everything was written; an earlier return leaves the changes pending for
    // the next attempt.
    m_dirty = false;
    return S_OK;
  }

  // Recursive because public methods call one another while it is held, for instance GetPropAt
  // between BeginEnum and EndEnum.
  std::recursive_mutex m_section;
  volatile LONG m_refs = 1;
  CQBDatabase* m_db;
  QBEntryAddress m_node;
  QBNodeRecord m_record;
  bool m_recordLoaded = false;
  uint32_t m_enumDepth = 0;
  bool m_readOnly = false;
  std::map<QBAtom, DbProperty> m_props;
  bool m_propsLoaded = false;
  std::vector<std::pair<QBPropertyNotification*, uint32_t>> m_listeners;
  std::vector<QBChildRecord> m_children;
  bool m_childrenLoaded = false;
  bool m_autosave = true;
  uint8_t m_autosaveByte = 1;
  bool m_dirty = false;
};

}  // namespace

HRESULT GetNodeObject(REFIID iid, CQBDatabase* database, QBEntryAddress node, const QBNodeRecord* record,
                      void** object, bool create) {
  // Get writes through object and uses the database without testing either, so both are checked
  // here.
  if (!object || !database) return E_POINTER;
  return CQBDBPropertySetContainer::Get(iid, database, node, record, object, create);
}

// Also serves as a test of whether an object is a node: others refuse the interface and yield
// false. The out values are written only on success. The database comes back without an added
// reference, so it is backed by the reference the node object holds.
bool NodeOfObject(IUnknown* object, CQBDatabase** database, QBEntryAddress* node) {
  if (!object) return false;
  IQBPropertySet* set = nullptr;
  if (object->QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&set)) != S_OK || !set) return false;
  auto* obj = static_cast<CQBDBPropertySetContainer*>(set);
  *database = obj->Database();
  *node = obj->Node();
  set->Release();
  return true;
}
