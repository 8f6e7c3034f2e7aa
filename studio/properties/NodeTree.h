// The node database: a persistent tree of named nodes, each carrying a
// property set, kept in one block file through the record store. Callers
// open a node by path and get its node object (DBPropertySetContainer.h).
//
// Lifecycle: CreateDatabase makes an unattached object; Attach binds it to an
// open block file (formatting a new one); it lives while references to it
// exist (every node object holds one). One thread at a time uses a database
// and its node objects: the block file's locks never wait.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/win32/Sync.h"
#include "studio/properties/Atom.h"
#include "studio/properties/BlockFile.h"
#include "studio/properties/NodeRecord.h"
#include "studio/properties/RecordStore.h"

struct IQBPropertySet;
struct IQBContainer;

// {875381DC-F15E-445E-B870-F9B6A2E45D5A}
inline constexpr IID IID_IQBDatabase = {0x875381DC, 0xF15E, 0x445E, {0xB8, 0x70, 0xF9, 0xB6, 0xA2, 0xE4, 0x5D, 0x5A}};
// {283F36C3-41E8-4038-9E11-E46D55D34433}
inline constexpr CLSID CLSID_CQBDatabase = {0x283F36C3, 0x41E8, 0x4038, {0x9E, 0x11, 0xE4, 0x6D, 0x55, 0xD3, 0x44, 0x33}};

// OpenNode flag (container id only): check that the path resolves, hand out nothing.
constexpr uint32_t QBDB_OPEN_CHECK_ONLY = 1;
// Longest narrow path OpenNode takes, and the component buffer in characters.
constexpr uint32_t kDbMaxNarrowPath = 1022;
constexpr uint32_t kDbComponentBuffer = 1024;

struct IQBDatabase : IUnknown {
  virtual HRESULT Reserved(void* a, void* b, void* c) = 0;
  virtual HRESULT OpenNode(REFIID iid, void** object, IQBPropertySet* base, const WCHAR* path, uint32_t flags) = 0;
  // The path is UTF-8.
  virtual HRESULT OpenNode(REFIID iid, void** object, IQBPropertySet* base, const char* path, uint32_t flags) = 0;
  virtual HRESULT OpenNode(REFIID iid, void** object, IQBContainer* base, const WCHAR* path, uint32_t flags) = 0;
  virtual HRESULT OpenNode(REFIID iid, void** object, IQBContainer* base, const char* path, uint32_t flags) = 0;
  virtual HRESULT SetCurrentNode(IQBPropertySet* node) = 0;
  virtual HRESULT SetCurrentNode(IQBContainer* node) = 0;
  // Makes the current node (or the root) explicitly current; the path is not used.
  virtual HRESULT SelectCurrentNode(const WCHAR* path) = 0;
  virtual HRESULT SelectCurrentNode(const char* path) = 0;
  virtual HRESULT Attach(IQBBlockFile* file) = 0;

 protected:
  ~IQBDatabase() = default;
};

// Holds one block-file lock for a scope.
class QBFileLock {
 public:
  QBFileLock(IQBBlockFile* file, bool exclusive) : m_file(file), m_hr(file->Lock(exclusive)) {}
  QBFileLock(const QBFileLock&) = delete;
  QBFileLock& operator=(const QBFileLock&) = delete;
  ~QBFileLock() {
    if (m_hr == S_OK) m_file->Unlock();
  }
  HRESULT result() const { return m_hr; }

 private:
  IQBBlockFile* m_file;
  HRESULT m_hr;
};

class CQBDatabase final : public IQBDatabase {
 public:
  CQBDatabase();
  ~CQBDatabase();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Reserved(void*, void*, void*) override { return QBDB_E_NONODE; }
  HRESULT OpenNode(REFIID iid, void** object, IQBPropertySet* base, const WCHAR* path, uint32_t flags) override;
  HRESULT OpenNode(REFIID iid, void** object, IQBPropertySet* base, const char* path, uint32_t flags) override;
  HRESULT OpenNode(REFIID iid, void** object, IQBContainer* base, const WCHAR* path, uint32_t flags) override;
  HRESULT OpenNode(REFIID iid, void** object, IQBContainer* base, const char* path, uint32_t flags) override;
  HRESULT SetCurrentNode(IQBPropertySet* node) override;
  HRESULT SetCurrentNode(IQBContainer* node) override;
  HRESULT SelectCurrentNode(const WCHAR* path) override;
  HRESULT SelectCurrentNode(const char* path) override;
  HRESULT Attach(IQBBlockFile* file) override;

  // For the node objects; callers hold the block-file lock.
  IQBBlockFile* File() const { return m_file; }
  QBRecordStore& Store() { return m_store; }
  QBEntryAddress Root() const { return m_root; }
  HRESULT ReadNode(QBEntryAddress node, QBNodeRecord* record);
  // Looks `name` up among `children` (each child record read on demand):
  // 0 with *found and *foundRecord, or QBDB_E_NONODE with *insertAt.
  HRESULT LookupName(const std::vector<QBChildRecord>& children, std::u16string_view name, QBEntryAddress* found,
                     QBNodeRecord* foundRecord, size_t* insertAt);
  HRESULT ReadChildren(const QBNodeRecord& node, std::vector<QBChildRecord>* children);
  // Key-entry address <-> atom, cached per database.
  HRESULT AtomOfKey(QBEntryAddress key, QBAtom* atom);
  HRESULT KeyOfAtom(QBAtom atom, QBEntryAddress* key);

  // Walks `path` from `start` (null: current node or root) under a shared lock.
  HRESULT Resolve(QBEntryAddress start, const std::u16string& path, QBEntryAddress* node, QBNodeRecord* record,
                  bool* haveRecord);

 private:
  HRESULT OpenFrom(REFIID iid, void** object, QBEntryAddress base, const std::u16string& path, uint32_t flags);
  HRESULT BaseOf(IUnknown* base, bool container, QBEntryAddress* node);
  HRESULT SetCurrentFrom(IUnknown* object, REFIID iid);

  volatile LONG m_refs = 1;
  IQBBlockFile* m_file = nullptr;
  QBRecordStore m_store{nullptr};
  QBEntryAddress m_root;
  QBEntryAddress m_current;
  std::map<uint32_t, QBAtom> m_atomByKey;  // (block << 16 | index) -> atom
  std::map<QBAtom, QBEntryAddress> m_keyByAtom;
};

// A new, unattached database with one reference.
HRESULT CreateDatabase(IQBDatabase** out);

// Opens (creating when needed) a block file `path` as a database, with the
// read-only attribute mode, and attaches a new database object to it.
HRESULT OpenDatabaseFile(const char* path, bool create, IQBDatabase** out);

// The process-wide shared database at `path` (UTF-8). A file that is not a
// database is kept as "<path>.bad" and replaced by the prebuilt copy (when
// `prebuilt` exists) or by a new database; a file another opener holds is
// never touched. Every success is matched by one ReleaseSharedDatabase.
HRESULT OpenSharedDatabase(const char* path, const char* prebuilt, IQBDatabase** out);
void ReleaseSharedDatabase();

// Where the per-user database lives: the higher layer that knows the user's
// folders registers the provider; without one, OpenUserDatabase fails.
using QBUserDatabaseFolder = std::function<std::string()>;
void SetUserDatabaseFolderProvider(QBUserDatabaseFolder provider);
// OpenSharedDatabase of "<user data folder>/qbdb.db" with the prebuilt
// "pcqbdb.db" of `programFolder`.
HRESULT OpenUserDatabase(const std::string& programFolder, IQBDatabase** out);
