/*
 * Serves a compound file through read-only IStorage and IStream objects. StgOpenStorage loads the
 * file, has CompoundFile parse it and wraps the root entry; OpenStorage and OpenStream then look
 * names up below their own entry and wrap what they find. Storages share the parsed file, while a
 * stream has its own buffer, filled completely when it is opened and shared only with its clones.
 * Write modes are refused at each open, and Write and SetSize on a stream answer
 * STG_E_ACCESSDENIED.
 */
#include "platform/com/Storage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

#include "platform/com/CompoundFile.h"
#include "platform/win32/WideChar.h"

namespace {

using plv::com::CompoundEntry;
using plv::com::CompoundEntryType;
using plv::com::CompoundFile;

// STGM_READ is 0 and cannot be tested as a bit, so a read mode is recognised by the absence of
// both write bits. Sharing flags do not affect the answer.
bool WritesAsked(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }

void FillStat(const CompoundEntry& e, DWORD mode, DWORD flags, STATSTG* stat) {
  std::memset(stat, 0, sizeof *stat);
  if (!(flags & STATFLAG_NONAME)) {
    // The name is a block of its own that the caller must release with CoTaskMemFree. If this
    // allocation fails, the name stays null from the memset and the other fields are still filled
    // in.
    stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc((e.name.size() + 1) * sizeof(WCHAR)));
    if (stat->pwcsName) {
      std::copy(e.name.begin(), e.name.end(), stat->pwcsName);
      stat->pwcsName[e.name.size()] = 0;
    }
  }
  // Whatever is not a stream, the root entry included, is reported as a storage of size 0.
  stat->type = e.type == CompoundEntryType::Stream ? STGTY_STREAM : STGTY_STORAGE;
  stat->cbSize.QuadPart = e.type == CompoundEntryType::Stream ? e.size : 0;
  // The cast keeps the low 32 bits and the shift supplies the high ones: 0x0000000100000002
  // becomes low 2, high 1.
  stat->mtime = FILETIME{static_cast<DWORD>(e.modified), static_cast<DWORD>(e.modified >> 32)};
  stat->ctime = FILETIME{static_cast<DWORD>(e.created), static_cast<DWORD>(e.created >> 32)};
  stat->grfMode = mode;
  std::memcpy(&stat->clsid, e.clsid, sizeof stat->clsid);
  stat->grfStateBits = e.stateBits;
}

// Reference counting shared by the storage and stream classes. The count starts at 1 for the
// creator, so the open functions and Clone return new objects without AddRef. The virtual
// destructor makes `delete this` run the derived destructor, which lets go of the shared data.
template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// A read-only stream over a stream's bytes, shared with its clones.
class StorageStream final : public RefCounted<IStream> {
 public:
  StorageStream(std::shared_ptr<const std::vector<uint8_t>> bytes, const CompoundEntry& entry, DWORD mode)
      : m_bytes(std::move(bytes)), m_entry(entry), m_mode(mode) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (count > 0 && !buffer) return STG_E_INVALIDPOINTER;
    const uint64_t size = m_bytes->size();
    const uint64_t n = m_position >= size ? 0 : std::min<uint64_t>(count, size - m_position);
    if (n > 0) std::memcpy(buffer, m_bytes->data() + m_position, static_cast<size_t>(n));
    m_position += n;
    if (read) *read = static_cast<ULONG>(n);
    // A short read also returns S_OK, unlike in the global memory stream, so a caller has to
    // compare *read with count to notice the end.
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG* written) override {
    if (written) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base = 0;
    if (origin == STREAM_SEEK_CUR) base = static_cast<int64_t>(m_position);
    else if (origin == STREAM_SEEK_END) base = static_cast<int64_t>(m_bytes->size());
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    // Both limits are tested so that the sum cannot overflow: base is not negative, so adding a
    // negative move stays in range, and a positive move is compared with the room left below
    // INT64_MAX. From position 10, a move of -11 is refused and -10 lands on 0. Positions past the
    // end are accepted.
    if ((move.QuadPart < 0 && base + move.QuadPart < 0) ||
        (move.QuadPart > 0 && base > INT64_MAX - move.QuadPart))
      return STG_E_INVALIDFUNCTION;
    m_position = static_cast<uint64_t>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = m_position;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    const uint64_t size = m_bytes->size();
    // Cutting the count to the bytes that remain lets a caller pass a huge count to mean "up to
    // the end".
    uint64_t left = m_position >= size ? 0 : std::min<uint64_t>(count.QuadPart, size - m_position);
    uint64_t in = 0;
    uint64_t out = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
      // Pieces of at most 1 MiB always fit a ULONG; 2.5 MiB go out as three writes.
      const ULONG chunk = static_cast<ULONG>(std::min<uint64_t>(left, 1u << 20));
      ULONG put = 0;
      hr = target->Write(m_bytes->data() + m_position, chunk, &put);
      in += chunk;
      out += put;
      m_position += chunk;
      left -= chunk;
      // A failed or short write ends the copy. By then the position and the read total cover the
      // whole piece, while the written total holds only what the target reported, so the two can
      // differ.
      if (FAILED(hr) || put < chunk) break;
    }
    if (read) read->QuadPart = in;
    if (written) written->QuadPart = out;
    return hr;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    FillStat(m_entry, m_mode, flags, stat);
    return S_OK;
  }
  HRESULT Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    auto* copy = new (std::nothrow) StorageStream(m_bytes, m_entry, m_mode);
    if (!copy) return E_OUTOFMEMORY;
    // The clone starts at the same position and then moves on its own; only the bytes are shared.
    copy->m_position = m_position;
    *clone = copy;
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<uint8_t>> m_bytes;
  CompoundEntry m_entry;
  DWORD m_mode;
  uint64_t m_position = 0;
};

// One storage entry of the parsed file: m_index selects the entry whose children are searched.
// Sharing ownership of the file keeps a nested storage usable after its parent has been released.
class ReadOnlyStorage final : public RefCounted<IStorage> {
 public:
  ReadOnlyStorage(std::shared_ptr<const CompoundFile> file, uint32_t index, DWORD mode)
      : m_file(std::move(file)), m_index(index), m_mode(mode) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IStorage) return E_NOINTERFACE;
    *object = static_cast<IStorage*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT OpenStream(const WCHAR* name, void*, DWORD mode, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (!name) return STG_E_INVALIDNAME;
    if (WritesAsked(mode)) return STG_E_ACCESSDENIED;
    const auto found = m_file->Find(m_index, name);
    // A name that belongs to a storage gets the same answer as a missing one.
    if (!found || m_file->Entry(*found).type != CompoundEntryType::Stream) return STG_E_FILENOTFOUND;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // The whole stream is read here, so a damaged chain shows up at open and later reads only copy
    // from memory.
    if (!m_file->ReadStream(*found, bytes.get())) return STG_E_DOCFILECORRUPT;
    auto* s = new (std::nothrow) StorageStream(std::move(bytes), m_file->Entry(*found), mode);
    if (!s) return E_OUTOFMEMORY;
    *stream = s;
    return S_OK;
  }
  HRESULT OpenStorage(const WCHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) override {
    if (!storage) return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (!name) return STG_E_INVALIDNAME;
    if (WritesAsked(mode)) return STG_E_ACCESSDENIED;
    const auto found = m_file->Find(m_index, name);
    if (!found || m_file->Entry(*found).type != CompoundEntryType::Storage) return STG_E_FILENOTFOUND;
    auto* s = new (std::nothrow) ReadOnlyStorage(m_file, *found, mode);
    if (!s) return E_OUTOFMEMORY;
    *storage = s;
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    FillStat(m_file->Entry(m_index), m_mode, flags, stat);
    return S_OK;
  }

 private:
  std::shared_ptr<const CompoundFile> m_file;
  uint32_t m_index;
  DWORD m_mode;
};

}  // namespace

HRESULT StgOpenStorage(const WCHAR* name, IStorage*, DWORD mode, SNB, DWORD, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!name) return STG_E_INVALIDNAME;
  if (WritesAsked(mode)) return STG_E_ACCESSDENIED;
  std::ifstream in(Utf16ToUtf8(name), std::ios::binary);
  if (!in) return STG_E_FILENOTFOUND;
  // The contents are moved into the parser below, so the objects handed out do not need the file
  // on disk again.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return STG_E_FILENOTFOUND;
  auto file = std::make_shared<CompoundFile>();
  switch (file->Open(std::move(bytes))) {
    case CompoundFile::Error::NotCompound: return STG_E_FILEALREADYEXISTS;
    case CompoundFile::Error::Corrupt: return STG_E_DOCFILECORRUPT;
    case CompoundFile::Error::None: break;
  }
  auto* root = new (std::nothrow) ReadOnlyStorage(std::move(file), CompoundFile::kRoot, mode);
  if (!root) return E_OUTOFMEMORY;
  *storage = root;
  return S_OK;
}
