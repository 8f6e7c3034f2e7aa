/*
 * Opens nodes of a persistent tree by path and shares one such database across the process. An
 * OpenNode call turns its base object into a node address, Resolve walks the path from there under
 * a shared file lock, and GetNodeObject builds what the caller receives. Attach has to succeed
 * first, since it sets the file, the store and the root that these steps read. m_current is the
 * default start for a null base, and two maps cache the link between atoms and key addresses. The
 * functions at the end keep a single process-wide database, counted per open under
 * g_sharedSection.
 */
#include "studio/properties/NodeTree.h"

#include <cstring>
#include <new>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/DBPropertySetContainer.h"

namespace {

constexpr char kDbSignature[17] = "QBDB            ";

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Block 2, index 3 gives 0x20003. The spare bit is left out, so addresses that differ only in it
// share one cache entry.
uint32_t KeyOf(QBEntryAddress a) { return static_cast<uint32_t>(a.block) << 16 | a.index; }

std::u16string WidePath(const char* utf8) { return Utf8ToUtf16(utf8 ? utf8 : ""); }

LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

}  // namespace

CQBDatabase::CQBDatabase() {
  for (const char* name : {"NAME", "LINK", "PATH", "DIRECTORY", "CHILDREN", "NODE", "PARENT", "AUTOSAVE"}) {
    AtomFromName(name);
  }
}

CQBDatabase::~CQBDatabase() { SafeRelease(m_file); }

HRESULT CQBDatabase::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQBDatabase) {
    *object = static_cast<IQBDatabase*>(this);
    AddRef();
    return S_OK;
  }
  // A node interface asked of the database yields the object of the current node, or of the root
  // when none is set, and only once a file is attached.
  if ((iid == IID_IQBContainer || iid == IID_IQBDBPropertySet) && m_file) {
    return GetNodeObject(iid, this, m_current.IsNull() ? m_root : m_current, nullptr, object, true);
  }
  return E_NOINTERFACE;
}

ULONG CQBDatabase::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CQBDatabase::Release() {
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CQBDatabase::Attach(IQBBlockFile* file) {
  if (!file) return E_POINTER;
  uint8_t header[kDbHeaderSize];
  {
    // This lock ends with the enclosing block, before formatting asks for an exclusive one. The
    // header is copied out because the mapping must not be used after UnmapBlock.
    QBFileLock lock(file, false);
    if (lock.result()) return lock.result();
    void* block0 = nullptr;
    if (HRESULT hr = file->MapBlock(0, &block0)) return hr;
    QBBlockFileInfo info{};
    file->GetInfo(&info);
    bool fits = (info.flags & QBBFI_BLOCKSIZE) && (info.flags & QBBFI_HEADERAREA) && info.blockSize == kDbBlockSize &&
                info.headerAreaSize >= kDbHeaderSize && info.blockCount <= kDbBlockSize;
    if (fits) std::memcpy(header, static_cast<uint8_t*>(block0) + kDbHeaderAreaOffset, kDbHeaderSize);
    file->UnmapBlock(0);
    if (!fits) return QBDB_E_NOTDB;
  }
  // Taking the new reference before dropping the old one keeps the file alive when the same file
  // is attached again.
  file->AddRef();
  SafeRelease(m_file);
  m_file = file;
  m_store = QBRecordStore(file);
  static const uint8_t kZero[4] = {};
  // Four zero bytes mark a file that is not yet formatted. The signature is written first, then
  // the store is created, then a nameless root node is stored and its address put into the header.
  if (std::memcmp(header, kZero, 4) == 0) {
    QBFileLock lock(file, true);
    if (lock.result()) return lock.result();
    std::memset(header, 0, sizeof(header));
    std::memcpy(header, "QBDB", 4);
    if (HRESULT hr = m_store.WriteHeader(header)) return hr;
    if (HRESULT hr = m_store.CreateStore()) return hr;
    QBNodeRecord root;
    std::vector<uint8_t> bytes = BuildNodeRecord(root);
    QBEntryAddress at{};
    if (HRESULT hr = m_store.StoreEntry(QBEntryKind::kData, bytes.data(), static_cast<uint32_t>(bytes.size()), &at)) {
      return hr;
    }
    // The header is read back before the root address goes in, so that anything the store calls
    // changed there is not overwritten by the older copy.
    if (HRESULT hr = m_store.ReadHeader(header)) return hr;
    WriteAddress(header + kDbhRoot, at);
    if (HRESULT hr = m_store.WriteHeader(header)) return hr;
  }
  if (std::memcmp(header, "QBDB", 4) != 0) return QBDB_E_NOTDB;
  m_root = ReadAddress(header + kDbhRoot);
  m_root.spare = 0;
  // The root must be readable, or the file is no database.
  QBFileLock lock(file, false);
  if (lock.result()) return lock.result();
  QBNodeRecord root;
  if (m_root.IsNull() || ReadNode(m_root, &root) != S_OK) return QBDB_E_NOTDB;
  return S_OK;
}

HRESULT CQBDatabase::ReadNode(QBEntryAddress node, QBNodeRecord* record) {
  std::vector<uint8_t> bytes;
  if (HRESULT hr = m_store.ReadEntry(node, &bytes)) return hr;
  return ParseNodeRecord(bytes, record);
}

HRESULT CQBDatabase::ReadChildren(const QBNodeRecord& node, std::vector<QBChildRecord>* children) {
  children->clear();
  // A null children address means a leaf: success with an empty table.
  if (node.children.IsNull()) return S_OK;
  std::vector<uint8_t> bytes;
  if (HRESULT hr = m_store.ReadEntry(node.children, &bytes)) return hr;
  return ParseChildren(bytes, children);
}

// Compares stored prefixes first and reads a child's record only when they are equal. A match
// therefore always leaves that child's record in `record`, ready to be handed out. The table must
// be sorted by CompareNames.
HRESULT CQBDatabase::LookupName(const std::vector<QBChildRecord>& children, std::u16string_view name,
                                QBEntryAddress* found, QBNodeRecord* foundRecord, size_t* insertAt) {
  char16_t prefix[4];
  NamePrefix(name, prefix);
  HRESULT failure = S_OK;
  QBNodeRecord record;
  auto compare = [&](size_t i) -> int {
    int c = ComparePrefix(children[i].first, prefix);
    if (c) return c;
    // The int result cannot carry an error, so the loops test `failure` before they take 0 as a
    // match.
    if (HRESULT hr = ReadNode(children[i].node, &record)) {
      failure = hr;
      return 0;
    }
    return CompareNames(record.name, name);
  };
  size_t lo = 0, hi = children.size();
  auto hit = [&](size_t i) {
    *found = children[i].node;
    found->spare = 0;
    if (foundRecord) *foundRecord = record;
    return S_OK;
  };
  // Either loop ends with lo at the place where the name would keep the order. With apple, beta,
  // gamma, zeta and the name delta, mid 2 (gamma) lowers hi to 2, mid 1 (beta) raises lo to 2, and
  // insertAt is 2.
  if (children.size() > 3) {
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int c = compare(mid);
      if (failure) return failure;
      if (c == 0) return hit(mid);
      if (c < 0) lo = mid + 1; else hi = mid;
    }
  } else {
    for (; lo < children.size(); ++lo) {
      int c = compare(lo);
      if (failure) return failure;
      if (c == 0) return hit(lo);
      if (c > 0) break;
    }
  }
  *insertAt = lo;
  return QBDB_E_NONODE;
}

// An empty path gives the start node itself, and repeated or trailing separators are skipped.
// haveRecord is true only when a child lookup was the last real step; OpenFrom then passes the
// record on to GetNodeObject.
HRESULT CQBDatabase::Resolve(QBEntryAddress start, const std::u16string& path, QBEntryAddress* node,
                             QBNodeRecord* record, bool* haveRecord) {
  *haveRecord = false;
  size_t i = 0;
  QBEntryAddress at = start;
  if (!path.empty() && IsSeparator(path[0])) {
    at = m_root;
    while (i < path.size() && IsSeparator(path[i])) ++i;
  } else {
    size_t end = 0;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // A first component ending in a colon also starts at the root, but it is still looked up as a
    // name: user:/a needs a root child called "user:".
    if (end > 0 && path[end - 1] == u':') at = m_root;
  }
  if (at.IsNull()) at = m_current.IsNull() ? m_root : m_current;
  QBNodeRecord current;
  if (HRESULT hr = ReadNode(at, &current)) return hr;
  std::vector<QBChildRecord> children;
  while (i < path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::u16string_view part(path.data() + i, end - i);
    i = end;
    while (i < path.size() && IsSeparator(path[i])) ++i;
    // The count includes a terminator, so 1023 characters pass and 1024 fail.
    if (part.size() + 1 > kDbComponentBuffer) return QBDB_E_TOOLONG;
    if (part == u".") continue;
    if (part == u"..") {
      // Going above the root is an error; the walk does not stay at the root.
      if (current.parent.IsNull()) return QBDB_E_NONODE;
      at = current.parent;
      at.spare = 0;
      if (HRESULT hr = ReadNode(at, &current)) return hr;
      *haveRecord = false;
      continue;
    }
    if (current.children.IsNull()) return QBDB_E_NONODE;
    if (HRESULT hr = ReadChildren(current, &children)) return hr;
    size_t insertAt = 0;
    QBEntryAddress child{};
    QBNodeRecord childRecord;
    if (HRESULT hr = LookupName(children, part, &child, &childRecord, &insertAt)) return hr;
    at = child;
    // The record read during the lookup becomes the current one, which saves reading the node
    // again for the next component.
    current = childRecord;
    *haveRecord = true;
  }
  *node = at;
  *record = current;
  return S_OK;
}

HRESULT CQBDatabase::OpenFrom(REFIID iid, void** object, QBEntryAddress base, const std::u16string& path,
                              uint32_t flags) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Asking for the database itself succeeds without looking at the path.
  if (iid == IID_IUnknown || iid == IID_IQBDatabase) {
    *object = static_cast<IQBDatabase*>(this);
    AddRef();
    return S_OK;
  }
  if (iid != IID_IQBContainer && iid != IID_IQBDBPropertySet) return E_NOINTERFACE;
  if (!m_file) return QBDB_E_NOTDB;
  QBEntryAddress node{};
  QBNodeRecord record;
  bool haveRecord = false;
  {
    QBFileLock lock(m_file, false);
    if (lock.result()) return lock.result();
    if (HRESULT hr = Resolve(base, path, &node, &record, &haveRecord)) return hr;
  }
  // Success here leaves *object null, so a caller using the flag must not use the object. For a
  // property set the flag has no effect.
  if ((flags & QBDB_OPEN_CHECK_ONLY) && iid == IID_IQBContainer) return S_OK;
  return GetNodeObject(iid, this, node, haveRecord ? &record : nullptr, object, true);
}

HRESULT CQBDatabase::BaseOf(IUnknown* base, bool container, QBEntryAddress* node) {
  *node = {};
  // A null base leaves the null address, which Resolve replaces with the current node or the root.
  // An object that belongs to another database is refused below, as its address means nothing in
  // this file.
  if (!base) return S_OK;
  CQBDatabase* db = nullptr;
  if (!NodeOfObject(base, &db, node) || db != this) return QBDB_E_NOTNODE;
  (void)container;
  return S_OK;
}

HRESULT CQBDatabase::OpenNode(REFIID iid, void** object, IQBPropertySet* base, const WCHAR* path, uint32_t flags) {
  QBEntryAddress start{};
  if (HRESULT hr = BaseOf(base, false, &start)) return hr;
  return OpenFrom(iid, object, start, path ? reinterpret_cast<const char16_t*>(path) : u"", flags);
}

HRESULT CQBDatabase::OpenNode(REFIID iid, void** object, IQBPropertySet* base, const char* path, uint32_t flags) {
  // The limit counts UTF-8 bytes, not characters, and is checked before the conversion.
  if (path && std::strlen(path) > kDbMaxNarrowPath) return QBDB_E_TOOLONG;
  QBEntryAddress start{};
  if (HRESULT hr = BaseOf(base, false, &start)) return hr;
  return OpenFrom(iid, object, start, WidePath(path), flags);
}

HRESULT CQBDatabase::OpenNode(REFIID iid, void** object, IQBContainer* base, const WCHAR* path, uint32_t flags) {
  QBEntryAddress start{};
  if (HRESULT hr = BaseOf(base, true, &start)) return hr;
  return OpenFrom(iid, object, start, path ? reinterpret_cast<const char16_t*>(path) : u"", flags);
}

HRESULT CQBDatabase::OpenNode(REFIID iid, void** object, IQBContainer* base, const char* path, uint32_t flags) {
  if (path && std::strlen(path) > kDbMaxNarrowPath) return QBDB_E_TOOLONG;
  QBEntryAddress start{};
  if (HRESULT hr = BaseOf(base, true, &start)) return hr;
  return OpenFrom(iid, object, start, WidePath(path), flags);
}

HRESULT CQBDatabase::SetCurrentFrom(IUnknown* object, REFIID) {
  CQBDatabase* db = nullptr;
  QBEntryAddress node{};
  // Null is refused, so a current node can be replaced but not cleared through this call.
  if (!object || !NodeOfObject(object, &db, &node) || db != this || node.IsNull()) return QBDB_E_NOTNODE;
  m_current = node;
  return S_OK;
}

HRESULT CQBDatabase::SetCurrentNode(IQBPropertySet* node) { return SetCurrentFrom(node, IID_IQBDBPropertySet); }

HRESULT CQBDatabase::SetCurrentNode(IQBContainer* node) { return SetCurrentFrom(node, IID_IQBContainer); }

HRESULT CQBDatabase::SelectCurrentNode(const WCHAR*) {
  IQBPropertySet* node = nullptr;
  // QueryInterface falls back to the root when nothing is current, so storing the node it returns
  // turns that default into an explicit m_current.
  if (HRESULT hr = QueryInterface(IID_IQBDBPropertySet, reinterpret_cast<void**>(&node))) return hr;
  HRESULT hr = SetCurrentNode(node);
  node->Release();
  return hr;
}

HRESULT CQBDatabase::SelectCurrentNode(const char*) { return SelectCurrentNode(static_cast<const WCHAR*>(nullptr)); }

HRESULT CQBDatabase::AtomOfKey(QBEntryAddress key, QBAtom* atom) {
  key.spare = 0;
  auto it = m_atomByKey.find(KeyOf(key));
  if (it != m_atomByKey.end()) {
    *atom = it->second;
    return S_OK;
  }
  std::vector<uint8_t> bytes;
  if (HRESULT hr = m_store.ReadEntry(key, &bytes)) return hr;
  // Key names are cut to 127 bytes before the atom is made. A zero byte is rejected next, because
  // the C string passed to AtomFromName would end there.
  if (bytes.size() > 127) bytes.resize(127);
  std::string name(bytes.begin(), bytes.end());
  if (name.find('\0') != std::string::npos) return QBPS_E_EMPTY_NAME;
  int32_t a = AtomFromName(name.c_str());
  if (a == QBATOM_E_NOMEMORY) return QBPS_E_OUTOFMEMORY;
  if (a < 0) return QBPS_E_EMPTY_NAME;
  m_atomByKey[KeyOf(key)] = a;
  // emplace keeps an address the atom already has. Two key entries that give the same atom both
  // map to it, while the atom keeps its first address.
  m_keyByAtom.emplace(a, key);
  *atom = a;
  return S_OK;
}

HRESULT CQBDatabase::KeyOfAtom(QBAtom atom, QBEntryAddress* key) {
  *key = {};
  // Atom 0 stands for no name and gives the null address with success.
  if (atom == 0) return S_OK;
  auto it = m_keyByAtom.find(atom);
  if (it != m_keyByAtom.end()) {
    *key = it->second;
    return S_OK;
  }
  char name[QBATOM_NAME_BUFFER];
  if (NameFromAtom(atom, name) == 0) return QBPS_E_EMPTY_NAME;
  if (HRESULT hr = m_store.FindKey(name, static_cast<uint32_t>(std::strlen(name)), key)) return hr;
  key->spare = 0;
  m_keyByAtom[atom] = *key;
  m_atomByKey.emplace(KeyOf(*key), atom);
  return S_OK;
}

HRESULT CreateDatabase(IQBDatabase** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CQBDatabase;
  return *out ? S_OK : QBDB_E_NOMEMORY;
}

HRESULT OpenDatabaseFile(const char* path, bool create, IQBDatabase** out) {
  *out = nullptr;
  IQBBlockFile* file = nullptr;
  if (HRESULT hr = CreateBlockFile(&file)) return hr;
  std::u16string wide = WidePath(path);
  HRESULT hr = S_OK;
  // The create flag matters only when the file is absent; an existing file is opened, not
  // overwritten.
  if (create && GetFileAttributesW(W(wide)) == INVALID_FILE_ATTRIBUTES) {
    QBBlockFileInfo info{};
    info.flags = 0x4000001F;
    info.blockSize = kDbBlockSize;
    info.viewCacheSize = 40;
    info.blockCount = kDbBlockSize;
    info.headerAreaSize = 36;
    std::memcpy(info.signature, kDbSignature, 16);
    hr = file->Create(path, &info);
  } else {
    hr = file->Open(path, kDbSignature, QBBF_MODE_READONLY);
    if (hr == QBBF_E_ATTRIBUTES && GetFileAttributesW(W(wide)) != INVALID_FILE_ATTRIBUTES) {
      // Left writable by an opener that ended without closing: the lock on
      // the file (taken by Open) decides whether anyone still holds it.
      SetFileAttributesW(W(wide), FILE_ATTRIBUTE_READONLY);
      hr = file->Open(path, kDbSignature, QBBF_MODE_READONLY);
    }
  }
  if (hr) {
    file->Close();
    file->Release();
    return hr;
  }
  IQBDatabase* db = nullptr;
  hr = CreateDatabase(&db);
  if (hr == S_OK) hr = db->Attach(file);
  if (hr) {
    SafeRelease(db);
    file->Close();
  }
  // Attach took its own reference, so after this the database object alone keeps the file.
  file->Release();
  *out = db;
  return hr;
}

namespace {

std::mutex g_sharedSection;
IQBDatabase* g_shared = nullptr;
// Equals the number of references handed out through TryShared. The pointer g_shared owns none
// itself: three opens mean a count of 3 and three references.
uint32_t g_sharedOpens = 0;
std::mutex g_folderSection;
QBUserDatabaseFolder g_folderProvider;

// Failures that mean the file is not (or no longer) a database.
bool NotADatabase(HRESULT hr) {
  // The cast is needed because HRESULT is signed while these labels are unsigned values with the
  // top bit set.
  switch (static_cast<uint32_t>(hr)) {
    case 0xC6680004u: case 0xC6680006u: case 0xC6690004u: case 0xC6690006u: case 0xC6690007u:
    case 0xC6690009u: case 0xC6690011u: case 0xC6690014u: case 0xC6650026u:
      return true;
    default:
      return false;
  }
}

HRESULT TryShared(const char* path, bool create, IQBDatabase** out) {
  // An open shared database is returned whatever `path` says. The caller must hold
  // g_sharedSection, which guards both the pointer and the count.
  if (g_shared) {
    g_shared->AddRef();
    ++g_sharedOpens;
    *out = g_shared;
    return S_OK;
  }
  if (HRESULT hr = OpenDatabaseFile(path, create, out)) return hr;
  g_shared = *out;
  g_sharedOpens = 1;
  return S_OK;
}

}  // namespace

HRESULT OpenSharedDatabase(const char* path, const char* prebuilt, IQBDatabase** out) {
  if (!path || !out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> guard(g_sharedSection);
  // The first try never creates, so a missing file still reaches the prebuilt copy below instead
  // of becoming an empty database.
  HRESULT hr = TryShared(path, false, out);
  if (hr == S_OK) return hr;
  std::u16string wide = WidePath(path);
  bool exists = GetFileAttributesW(W(wide)) != INVALID_FILE_ATTRIBUTES;
  if (exists && !NotADatabase(hr)) return hr;  // held elsewhere or unreadable: never touched
  if (exists) {
    // Kept for inspection, never silently deleted.
    std::u16string bad = wide + u".bad";
    // An older .bad file may be read-only, and MoveFileExW cannot replace a read-only file. If the
    // move fails, the first error is returned and the file stays where it is.
    SetFileAttributesW(W(bad), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(W(wide), W(bad), MOVEFILE_REPLACE_EXISTING)) return hr;
  }
  if (prebuilt) {
    std::u16string copy = WidePath(prebuilt);
    // A missing prebuilt file or a failed copy is not an error by itself: the last TryShared opens
    // the copy if there is one and otherwise creates a new database.
    if (GetFileAttributesW(W(copy)) != INVALID_FILE_ATTRIBUTES && CopyFileW(W(copy), W(wide), FALSE)) {
      SetFileAttributesW(W(wide), FILE_ATTRIBUTE_READONLY);
    }
  }
  return TryShared(path, true, out);
}

void ReleaseSharedDatabase() {
  std::lock_guard<std::mutex> guard(g_sharedSection);
  if (!g_shared) return;
  IQBDatabase* db = g_shared;
  // The last close clears g_shared before the reference goes, so the next open starts from the
  // file again. Node objects can still keep the old database alive.
  if (--g_sharedOpens == 0) g_shared = nullptr;
  db->Release();
}

void SetUserDatabaseFolderProvider(QBUserDatabaseFolder provider) {
  std::lock_guard<std::mutex> guard(g_folderSection);
  g_folderProvider = std::move(provider);
}

HRESULT OpenUserDatabase(const std::string& programFolder, IQBDatabase** out) {
  std::string folder;
  {
    // The provider runs while this mutex is held, so it must not call
    // SetUserDatabaseFolderProvider, which locks the same one. The mutex is free again before the
    // shared database is opened.
    std::lock_guard<std::mutex> guard(g_folderSection);
    if (!g_folderProvider) return E_FAIL;
    folder = g_folderProvider();
  }
  // An empty folder would otherwise turn into the path /qbdb.db.
  if (folder.empty()) return E_FAIL;
  std::string path = folder + "/qbdb.db";
  std::string prebuilt = programFolder + "/pcqbdb.db";
  return OpenSharedDatabase(path.c_str(), prebuilt.c_str(), out);
}
