// The file writer: its input pin is a random-access stream (IStream) that a
// multiplexer writes into. The file is written to a temporary file in the
// target's folder and renamed over the target when the writer commits, so
// an unfinished file never replaces an old one (and one a killed writer
// left is removed by the next write to that target). Written data is handed
// to the disk's write-back every few megabytes as the file grows, so the
// flush of the commit finds little left to write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/ReplacementFile.h"

namespace {

class CFileWriter;

// The first Write, Seek or SetSize opens a replacement file for the target, later calls work on it
// at m_position, and Commit renames it into place. Revert, a new target or destruction before that
// drops it.
class CFileWriterPin final : public CBasePin, public IStream {
 public:
  CFileWriterPin(CFileWriter* writer, CCritSec* lock);
  ~CFileWriterPin() override { Discard(); }
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IStream || riid == IID_ISequentialStream) return GetInterface(static_cast<IStream*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override { return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
  // The end of the stream does not finish the file: a multiplexer may still seek back and rewrite
  // its header, so the rename waits for Commit.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

  // IStream
  HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_INVALIDFUNCTION; }
  // On failure the caller sees zero bytes written and m_position stays put, even if part of the
  // buffer already reached the file.
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    CAutoLock lock(&m_ioLock);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    const BYTE* p = static_cast<const BYTE*>(buffer);
    ULONG done = 0;
    while (done < count) {
      // pwrite may take fewer bytes than asked and ignores the descriptor's own offset. Of 10
      // bytes at position 100, if 6 are taken the next turn writes 4 at 106.
      const ssize_t n = ::pwrite(m_fd, p + done, count - done, static_cast<off_t>(m_position + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        // Remembered until Commit, which then drops the file, so a multiplexer that ignores this
        // error cannot replace the old file with a damaged one.
        m_failed = true;
        return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
      }
      done += static_cast<ULONG>(n);
    }
    m_position += done;
    WriteBehindLocked();
    if (written) *written = done;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    CAutoLock lock(&m_ioLock);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) base = m_position;
    else if (origin == STREAM_SEEK_END) base = Size();
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    // A target beyond the end is allowed; the file does not grow until something is written there.
    const LONGLONG target = base + move.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_position = target;
    if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(target);
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    CAutoLock lock(&m_ioLock);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    return ::ftruncate(m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // Finishes the file: flushed, then renamed over the target.
  HRESULT Commit(DWORD) override {
    CAutoLock lock(&m_ioLock);
    if (m_fd < 0) return S_OK;
    // m_file owns the descriptor and this is a copy. Clearing it first makes a second Commit do
    // nothing and lets a later Write open a new replacement at position 0.
    m_fd = -1;
    if (m_failed) {
      m_file.Discard();
      return STG_E_WRITEFAULT;
    }
    return m_file.Commit() ? S_OK : STG_E_WRITEFAULT;
  }
  HRESULT Revert() override {
    Discard();
    return S_OK;
  }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof(*stat));
    CAutoLock lock(&m_ioLock);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<ULONGLONG>(m_fd >= 0 ? Size() : 0);
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

  // Whatever was written for the previous target and not committed is dropped. Discard takes
  // m_ioLock again, so that lock has to be recursive.
  void SetTarget(const std::string& path) {
    CAutoLock lock(&m_ioLock);
    Discard();
    m_target = path;
  }
  void Discard() {
    CAutoLock lock(&m_ioLock);
    m_file.Discard();
    m_fd = -1;
    m_position = 0;
    m_writeBehind = 0;
    m_failed = false;
  }

 private:
  // Needs m_ioLock held. Once a file is open this returns at once, so the position and the failure
  // flag survive from call to call.
  HRESULT OpenLocked() {
    if (m_fd >= 0) return S_OK;
    if (m_target.empty()) return E_UNEXPECTED;
    if (!m_file.Open(m_target, 0644)) return STG_E_ACCESSDENIED;
    m_fd = m_file.Descriptor();
    m_position = 0;
    m_writeBehind = 0;
    m_failed = false;
    return S_OK;
  }
  // Starts the write-back of what lies between the last handed range and
  // the write position once that is kWriteBehindBytes; nothing waits for it.
  void WriteBehindLocked() {
    // 8 MiB. With writes of 3 MiB the position passes 3 and 6 without effect; at 9 the range 0 to
    // 9 is handed over and the next one starts at 9. After a seek back to patch a header the
    // position lies below the limit, so nothing is started.
    static constexpr LONGLONG kWriteBehindBytes = 8 << 20;
    if (m_position < m_writeBehind + kWriteBehindBytes) return;
    ::sync_file_range(m_fd, static_cast<off_t>(m_writeBehind), static_cast<off_t>(m_position - m_writeBehind),
                      SYNC_FILE_RANGE_WRITE);
    m_writeBehind = m_position;
  }
  LONGLONG Size() {
    struct stat st;
    return ::fstat(m_fd, &st) == 0 ? static_cast<LONGLONG>(st.st_size) : 0;
  }

  CFileWriter* m_writer;
  // Guards the file state below, apart from the filter's lock. SetFileName takes the filter's lock
  // first and this one second; keep that order.
  CCritSec m_ioLock;
  std::string m_target;
  plv::win32::ReplacementFile m_file;
  int m_fd = -1;  // the replacement file's descriptor while it is open
  LONGLONG m_position = 0;
  LONGLONG m_writeBehind = 0;  // where the next write-back range starts
  bool m_failed = false;
};

class CFileWriter final : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags {
 public:
  CFileWriter() : CBaseFilter(u"File writer", &m_lock, CLSID_FileWriter), m_pin(this, &m_lock) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
      return GetInterface(static_cast<IFileSinkFilter2*>(this), object);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int index) override { return index == 0 ? &m_pin : nullptr; }
  // The graph's IsRenderer goes by this flag, so once the pin is connected the graph's completion
  // waits for this filter too.
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // The name is kept in UTF-16 for GetCurFile and passed to the pin in UTF-8 for opening. Changing
  // it needs a stopped filter, because SetTarget drops an uncommitted file.
  HRESULT SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    if (!IsLocalMediaPath(file)) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_file.clear();
    for (const WCHAR* p = file; *p; ++p) m_file.push_back(*p);
    m_pin.SetTarget(MediaPathToUtf8(file));
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* mt) override {
    if (!file) return E_POINTER;
    CAutoLock lock(&m_lock);
    *file = m_file.empty() ? nullptr : CoTaskStrDup(m_file);
    if (mt) {
      std::memset(mt, 0, sizeof(*mt));
      mt->majortype = MEDIATYPE_Stream;
    }
    return m_file.empty() ? E_FAIL : S_OK;
  }
  HRESULT SetMode(DWORD flags) override {
    if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
    m_mode = flags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* flags) override {
    if (!flags) return E_POINTER;
    *flags = m_mode;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    HRESULT hr = CBaseFilter::Run(start);
    // exchange clears the flag as it reads it, so a held-back end is reported once.
    if (SUCCEEDED(hr) && m_endPending.exchange(false)) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return hr;
  }
  HRESULT Pause() override {
    // Starting from stopped is a new stream, so an end left from the last one must not complete
    // it. A pause out of running keeps the flag.
    if (IsStopped()) m_endPending = false;
    return CBaseFilter::Pause();
  }
  // Called from the pin's EndOfStream. An end that arrives while paused is held until Run, which
  // then sends EC_COMPLETE.
  void EndReached() {
    if (State() == State_Running) NotifyEvent(EC_COMPLETE, S_OK, 0);
    else m_endPending = true;
  }

 private:
  CCritSec m_lock;
  CFileWriterPin m_pin;
  std::u16string m_file;
  DWORD m_mode = 0;
  std::atomic<bool> m_endPending{false};
};

CFileWriterPin::CFileWriterPin(CFileWriter* writer, CCritSec* lock)
    : CBasePin(writer, lock, u"in", PINDIR_INPUT), m_writer(writer) {}

HRESULT CFileWriterPin::EndOfStream() {
  m_writer->EndReached();
  return S_OK;
}

}  // namespace

HRESULT CreateFileWriter(IUnknown** object) {
  return NewFilter<CFileWriter>(object);
}
