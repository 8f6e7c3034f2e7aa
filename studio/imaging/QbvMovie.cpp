// The movie module: attaching, the header settings, frame selection,
// reading with read-ahead, the description and the header write-back.
#include "studio/imaging/QbvMovie.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ObjectFactory.h"
#include "studio/core/MemoryFile.h"
#include "studio/imaging/ImageProps.h"

// These 16 bytes open every movie; the header's properties follow directly at offset 16.
const uint8_t kQbvSignature[16] = {0x3D, 0x0A, 0x0F, 0x47, 0x86, 0x43, 0xBE, 0x4E,
                                   0x9C, 0x58, 0x38, 0x5F, 0xD8, 0xC1, 0x39, 0x61};

namespace {

const char* const kQbvExtensions[] = {"qbv", nullptr};
// Entries per chunk that an existing movie may name: beyond this a chunk is no index.
constexpr uint32_t kMaxIndexLength = 65536;

}  // namespace

QbvBuffer::~QbvBuffer() { std::free(m_data); }

// Growing replaces the block without copying, so the old contents are lost; a failure keeps the
// old block. Sizes are rounded up to whole 4096-byte units, 5000 to 8192, as aligned_alloc expects
// a multiple of the alignment.
bool QbvBuffer::Grow(uint64_t bytes) {
  if (bytes <= m_capacity) return true;
  const uint64_t rounded = (bytes + 4095) / 4096 * 4096;
  if (rounded > (uint64_t{1} << 32)) return false;
  void* p = std::aligned_alloc(4096, static_cast<size_t>(rounded));
  if (!p) return false;
  std::free(m_data);
  m_data = static_cast<uint8_t*>(p);
  m_capacity = rounded;
  return true;
}

// The static is initialised once, even with several threads calling, so the names are looked up a
// single time.
const QbvAtoms& GetQbvAtoms() {
  static const QbvAtoms atoms = [] {
    QbvAtoms a{};
    a.frames = AtomFromName("FRAMES");
    a.currentFrame = AtomFromName("CURRENT_FRAME");
    a.previousFrame = AtomFromName("PREVIOUS_FRAME");
    a.nextFrame = AtomFromName("NEXT_FRAME");
    a.autoIncrement = AtomFromName("AUTO_INCREMENT");
    a.header = AtomFromName("HEADER");
    a.preload = AtomFromName("PRELOAD");
    a.indexLength = AtomFromName("INDEX_LENGTH");
    a.rate = AtomFromName("RATE");
    a.aspectRatio = AtomFromName("ASPECT_RATIO");
    a.interlace = AtomFromName("INTERLACE");
    a.interlaceShrink = AtomFromName("INTERLACE_SHRINK");
    a.interlaceResize = AtomFromName("INTERLACE_RESIZE");
    a.interlaceAntialias = AtomFromName("INTERLACE_ANTIALIAS");
    a.interlaceSafeAlpha = AtomFromName("INTERLACE_SAFEALPHA");
    a.width = AtomFromName("WIDTH");
    a.height = AtomFromName("HEIGHT");
    a.alignment = AtomFromName("ALIGNMENT");
    a.index = AtomFromName("INDEX");
    a.wantIndex = AtomFromName("WANT_INDEX");
    a.icon = AtomFromName("ICON");
    a.iconData = AtomFromName("ICON_DATA");
    a.codecCompressor = AtomFromName("CODEC_COMPRESSOR");
    a.codecCompressorParameters = AtomFromName("CODEC_COMPRESSOR_PARAMETERS");
    a.codecDecompressor = AtomFromName("CODEC_DECOMPRESSOR");
    a.codecDecompressorParameters = AtomFromName("CODEC_DECOMPRESSOR_PARAMETERS");
    return a;
  }();
  return atoms;
}

CQBImageIO_QBV::CQBImageIO_QBV() { GetQbvAtoms(); }

// The pending read is ended before the stream is used for writing, and Detach comes last because
// saving needs both the header and the stream. Failures are dropped, as a destructor has no way to
// report them.
CQBImageIO_QBV::~CQBImageIO_QBV() {
  CancelReadAhead();
  if (m_header) {
    if (m_headerDirty && m_stream) {
      if (m_iconToSave) SaveIcon();
      SaveHeader();
    }
  }
  Detach();
}

HRESULT CQBImageIO_QBV::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBImageIO)) {
    AddRef();
    *object = static_cast<IQBImageIO*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQBImageIO_QBV::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

ULONG CQBImageIO_QBV::Release() {
  // The count is kept in a local because the object may be gone once the delete has run.
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

HRESULT CQBImageIO_QBV::GetMimeType(char* buffer, uint32_t length) {
  if (!buffer) return E_POINTER;
  // A length of 0 is taken as 64. strncpy pads with zeros up to the length, so the buffer must
  // really have that many bytes.
  std::strncpy(buffer, "movie/x-quelbrook-video", length ? length : 64);
  return S_OK;
}

HRESULT CQBImageIO_QBV::Probe(const uint8_t* bytes, uint32_t count) {
  return bytes && count > 16 && std::memcmp(bytes, kQbvSignature, 16) == 0 ? S_OK : QBIMG_W_NOTFORMAT;
}

const char* CQBImageIO_QBV::GetExtension(uint32_t index) { return index == 0 ? kQbvExtensions[0] : nullptr; }

HRESULT CQBImageIO_QBV::CanWrite(uint32_t format) { return format == PixelFormat::A8R8G8B8 ? S_OK : S_FALSE; }

// Also cleans up after a partly finished Attach, so each pointer is tested. The order matters: the
// read-ahead ends before its stream goes, and the pinned frame count is given back while the
// header still exists.
void CQBImageIO_QBV::Detach() {
  CancelReadAhead();
  if (m_header && m_frames) m_header->ReleasePropData(0, GetQbvAtoms().frames);
  m_frames = nullptr;
  if (m_header) m_header->Release();
  m_header = nullptr;
  if (m_compressor) m_compressor->Release();
  if (m_decompressor) m_decompressor->Release();
  m_compressor = m_decompressor = nullptr;
  m_index.reset();
  if (m_overlapped) m_overlapped->Release();
  m_overlapped = nullptr;
  if (m_stream) m_stream->Release();
  m_stream = nullptr;
  m_icon.FreePixels();
  m_icon.Init();
  m_iconPresent = m_iconToSave = m_headerDirty = false;
}

// One stream at a time: a second Attach is refused until Detach. If any step fails, Detach undoes
// the steps already taken.
HRESULT CQBImageIO_QBV::Attach(IStream* stream, IQBPropertySet* options) {
  if (!stream) return QBIMG_E_INVALID;
  if (m_stream) return QBIMG_E_ATTACHED;
  HRESULT hr = ImageGuarded([&] { return AttachSteps(stream, options); });
  if (FAILED(hr)) Detach();
  return hr;
}

HRESULT CQBImageIO_QBV::AttachSteps(IStream* stream, IQBPropertySet* options) {
  const QbvAtoms& atoms = GetQbvAtoms();
  // Referenced and stored before anything can fail, so that Detach has exactly one reference to
  // give back.
  stream->AddRef();
  m_stream = stream;
  if (FAILED(stream->QueryInterface(IID_IQBOverlappedStream, reinterpret_cast<void**>(&m_overlapped))))
    m_overlapped = nullptr;

  uint64_t end = 0;
  if (HRESULT hr = QbvStreamEnd(stream, &end); FAILED(hr)) return hr;
  // An existing movie reaches at least to its first index chunk at 32768. A shorter stream counts
  // as a new movie and is emptied, so a file of 20000 bytes loses its contents here.
  m_newMovie = end < kQbvFirstChunkOffset;
  if (m_newMovie && end > 0) {
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (HRESULT hr = stream->SetSize(zero); FAILED(hr)) return hr;
  }

  if (options) {
    HRESULT hr = GetChildSet(options, atoms.header, &m_header);
    if (FAILED(hr)) return hr;
  }
  // Without a header set from the caller an empty one is created, and ReadSettings then fills in
  // the defaults.
  if (!m_header) {
    if (HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&m_header));
        FAILED(hr))
      return hr;
    if (!m_header) return QBIMG_E_OUTOFMEMORY;
  }

  if (!m_newMovie) {
    uint8_t signature[16];
    if (FAILED(QbvSeek(stream, 0)) || FAILED(QbvRead(stream, signature, 16)) ||
        std::memcmp(signature, kQbvSignature, 16) != 0)
      return QBIMG_E_UNKNOWN;
    // The signature check left the stream at byte 16, where the stored properties begin.
    if (HRESULT hr = m_header->LoadBinary(stream, QBPS_LOAD_ALL); FAILED(hr)) return hr;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER position;
    if (HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position); FAILED(hr)) return hr;
    // Properties that run past 32768 would overlap the first index chunk.
    if (position.QuadPart > kQbvFirstChunkOffset) return QBIMG_E_RANGE;
  }

  // Must follow the loading of the header, whose values it checks, and precede the index, which
  // needs the entry count and the alignment found here.
  if (HRESULT hr = ReadSettings(options); FAILED(hr)) return hr;

  // The codecs the header names; only the frame codecs' own class ids are created.
  const QBAtom codecNames[2][2] = {{atoms.codecCompressor, atoms.codecCompressorParameters},
                                   {atoms.codecDecompressor, atoms.codecDecompressorParameters}};
  IQBCodec** codecs[2] = {&m_compressor, &m_decompressor};
  for (int i = 0; i < 2; ++i) {
    GUID clsid{};
    HRESULT hr = GetTypedProp(m_header, codecNames[i][0], QBATOM_GUID, &clsid, sizeof(clsid));
    // Both codecs are required, so a missing class id is turned from a success code into an error.
    if (hr == S_FALSE) return QBPS_E_NO_PROPERTY;
    if (FAILED(hr)) return hr;
    if (HRESULT created = CreateFrameCodec(clsid, codecs[i]); FAILED(created)) return created;
    if (!*codecs[i]) return QBIMG_E_OUTOFMEMORY;
    IQBPropertySet* parameters = nullptr;
    if (HRESULT got = GetChildSet(m_header, codecNames[i][1], &parameters); FAILED(got)) return got;
    // Init is called even without stored parameters and then receives null.
    hr = (*codecs[i])->Init(parameters);
    if (parameters) parameters->Release();
    if (FAILED(hr)) return hr;
  }

  float aspect = 1.0f;
  HRESULT hr = GetTypedProp(m_header, atoms.aspectRatio, QBATOM_FLOAT32, &aspect, 4);
  if (FAILED(hr)) {
    m_aspect = 1.0f;
    return hr;
  }
  m_aspect = hr == S_FALSE ? 1.0f : aspect;

  // The icon: a picture given to Attach, else the one stored in the header.
  bool iconFailed = false;
  if (options) {
    ImageBuffer* picture = nullptr;
    HRESULT got = GetTypedProp(options, atoms.icon, QBATOM_POINTER, &picture, sizeof(picture));
    if (got == S_OK && picture) {
      SetIcon(*picture);
      // Marks the header for writing back when the object is destroyed.
      m_headerDirty = true;
    } else if (FAILED(got)) {
      iconFailed = true;
    }
  }
  // A given picture wins over the stored one. If the ICON option could not be read, the stored
  // icon is left alone as well and attaching goes on.
  if (!m_iconPresent && !iconFailed) DecodeIconData();

  m_index.reset(new (std::nothrow) QBVIndexChunk(m_indexLength, stream, m_alignment, nullptr, kQbvFirstChunkOffset));
  if (!m_index) return QBIMG_E_OUTOFMEMORY;
  // A new movie gets its signature, header and empty first chunk at once. The header's end is
  // checked before the index is saved, because the index at 32768 would overwrite a header that
  // long.
  if (m_newMovie) {
    if (HRESULT created = m_index->Create(); FAILED(created)) return created;
    if (HRESULT w = QbvSeek(stream, 0); FAILED(w)) return w;
    if (HRESULT w = QbvWrite(stream, kQbvSignature, 16); FAILED(w)) return w;
    if (HRESULT w = m_header->SaveBinary(stream); FAILED(w)) return w;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER position;
    if (HRESULT w = stream->Seek(zero, STREAM_SEEK_CUR, &position); FAILED(w)) return w;
    if (position.QuadPart > kQbvFirstChunkOffset) return QBIMG_E_RANGE;
    if (HRESULT w = m_index->Save(); FAILED(w)) return w;
  } else {
    if (HRESULT loaded = m_index->Load(); FAILED(loaded)) return loaded;
  }
  return S_OK;
}

// Takes the settings from the header into members and stores defaults and corrected values back,
// so that the header agrees with what is in use.
HRESULT CQBImageIO_QBV::ReadSettings(IQBPropertySet* options) {
  const QbvAtoms& atoms = GetQbvAtoms();
  auto storeU32 = [&](QBAtom atom, uint32_t value) { return m_header->SetProp(QBATOM_UINT32, 0, atom, &value, 4); };

  uint32_t v = 0;
  HRESULT hr = GetTypedProp(m_header, atoms.indexLength, QBATOM_UINT32, &v, 4);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    v = 1000;
    if (HRESULT s = storeU32(atoms.indexLength, v); FAILED(s)) return s;
  } else if (m_newMovie && (v < 25 || v > 2500)) {
    // A new movie may have its length adjusted, 10 to 25 or 5000 to 2500. For an existing one the
    // value describes the chunks on disk and cannot change, so a bad value is refused.
    v = std::clamp<uint32_t>(v, 25, 2500);
    if (HRESULT s = storeU32(atoms.indexLength, v); FAILED(s)) return s;
  } else if (!m_newMovie && (v == 0 || v > kMaxIndexLength)) {
    return QBIMG_E_RANGE;
  }
  m_indexLength = v;

  hr = GetTypedProp(m_header, atoms.alignment, QBATOM_UINT32, &v, 4);
  if (FAILED(hr)) return hr;
  uint32_t alignment = hr == S_FALSE ? 4096 : v;
  // Limits the alignment to 512 up to 1048576 before it becomes a power of two. The header is only
  // touched if the value was missing or has changed.
  if (alignment < 512) alignment = 512;
  if (alignment > 1048576) alignment = 1048576;
  alignment = NextPowerOfTwo(alignment);
  if (hr == S_FALSE || alignment != v) {
    if (HRESULT s = storeU32(atoms.alignment, alignment); FAILED(s)) return s;
  }
  m_alignment = alignment;

  hr = GetTypedProp(m_header, atoms.interlace, QBATOM_UINT32, &v, 4);
  if (FAILED(hr)) return hr;
  // A missing or unknown interlace value counts as 0, not interlaced, and is no error.
  m_interlace = hr == S_FALSE || v > 3 ? 0 : v;

  if (options && (m_interlace == 1 || m_interlace == 2)) {
    bool* flags[4] = {&m_shrink, &m_resize, &m_antialias, &m_safeAlpha};
    const QBAtom names[4] = {atoms.interlaceShrink, atoms.interlaceResize, atoms.interlaceAntialias,
                             atoms.interlaceSafeAlpha};
    for (int i = 0; i < 4; ++i) {
      int32_t b = 0;
      HRESULT got = GetTypedProp(options, names[i], QBATOM_BOOLEAN, &b, 4);
      if (FAILED(got)) return got;
      *flags[i] = got == S_OK && b == QBATOM_TRUE;
    }
    // Only one way of treating fields stays on: antialiasing wins over resizing, and resizing over
    // shrinking.
    if (m_antialias) m_resize = m_shrink = false;
    if (m_resize) m_shrink = false;
  }

  float rate = 0;
  hr = GetTypedProp(m_header, atoms.rate, QBATOM_FLOAT32, &rate, 4);
  if (FAILED(hr)) return hr;
  // Written as a negated comparison so that a NaN is caught too. A missing rate becomes 59.94006
  // for interlaced movies and 29.97003 for others; a stored one below 1 becomes 1.
  if (hr == S_FALSE || !(rate >= 1.0f)) {
    rate = hr == S_FALSE ? (m_interlace ? 59.94006f : 29.97003f) : 1.0f;
    if (HRESULT s = m_header->SetProp(QBATOM_FLOAT32, 0, atoms.rate, &rate, 4); FAILED(s)) return s;
  }

  uint32_t* sizes[2] = {&m_width, &m_height};
  const QBAtom sizeNames[2] = {atoms.width, atoms.height};
  for (int i = 0; i < 2; ++i) {
    hr = GetTypedProp(m_header, sizeNames[i], QBATOM_UINT32, sizes[i], 4);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
      *sizes[i] = 0;
      // A size of 0 means not known yet; Read refuses frames until both sides are set.
      if (HRESULT s = storeU32(sizeNames[i], 0); FAILED(s)) return s;
    }
  }

  hr = GetTypedProp(m_header, atoms.frames, QBATOM_UINT32, &v, 4);
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) {
    if (!m_newMovie) return QBIMG_E_INVALID;
    if (HRESULT s = storeU32(atoms.frames, 0); FAILED(s)) return s;
  }
  int32_t type = 0;
  void* data = nullptr;
  uint32_t length = 0;
  // Pins the FRAMES value so that m_frames points straight into the header. A change through the
  // pointer is a change of the property, and the pin lasts until Detach.
  if (HRESULT pin = m_header->AccessPropData(QBPS_ACCESS_WRITE, &type, 0, atoms.frames, &data, &length); FAILED(pin))
    return pin;
  if (type != QBATOM_UINT32 || length < 4 || !data) {
    // Detach gives the pin back only if m_frames is set, so it has to be released here.
    m_header->ReleasePropData(0, atoms.frames);
    return QBPS_E_SIGNATURE;
  }
  m_frames = static_cast<uint32_t*>(data);
  // A header passed in for a new movie may carry a count from elsewhere. The value is changed
  // behind the set's back, hence the notification.
  if (m_newMovie && *m_frames != 0) {
    *m_frames = 0;
    m_header->Notify(4, atoms.frames);
  }
  return S_OK;
}

// Turns CURRENT_FRAME into a frame number and moves the property on by AUTO_INCREMENT. Negative
// values count from the end: with 10 frames, -1 is frame 9. Without a set, writing appends and
// reading takes frame 0.
HRESULT CQBImageIO_QBV::SelectFrame(IQBPropertySet* set, bool write, uint32_t* frame) {
  const int64_t frames = *m_frames;
  if (!set) {
    if (write && frames > 0xFFFFFFFEll) return QBIMG_E_RANGE;
    *frame = write ? static_cast<uint32_t>(frames) : 0;
    return S_OK;
  }
  const QbvAtoms& atoms = GetQbvAtoms();
  int32_t current = 0, step = 0;
  HRESULT hr = GetTypedProp(set, atoms.currentFrame, QBATOM_INT32, &current, 4);
  if (FAILED(hr)) return hr;
  int64_t c = hr == S_FALSE ? (write ? frames : 0) : current;
  hr = GetTypedProp(set, atoms.autoIncrement, QBATOM_INT32, &step, 4);
  if (FAILED(hr)) return hr;
  // The default step keeps the direction of counting: forwards from the start, backwards for
  // positions given from the end.
  const int64_t s = hr == S_FALSE ? (c < 0 ? -1 : 1) : step;
  if (s != 0) {
    int64_t t = c + s;
    // A step may not cross from one way of counting into the other: from 0 a step of -1 stays at
    // 0, and from -1 a step of +1 stays at -1.
    if ((c < 0) != (t < 0)) {
      t = c >= 0 ? 0 : -1;
    } else if (t >= 0) {
      // With 10 frames, reading stays at 9. Writing may go on to 11, since appending frame 10
      // makes 11 the next free place.
      t = std::min(t, write ? frames + 1 : frames - 1);
    } else {
      t = std::max(t, write ? -frames - 2 : -frames);
    }
    const int32_t stored = static_cast<int32_t>(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
    // Stored before the frame is checked or transferred, so the position moves on even if this
    // call fails afterwards.
    if (HRESULT st = set->SetProp(QBATOM_INT32, 0, atoms.currentFrame, &stored, 4); FAILED(st)) return st;
  }
  const int64_t n = c < 0 ? frames + c : c;
  // Writing accepts n equal to the frame count, which means append; reading needs an existing
  // frame.
  if (n < 0 || (write ? n > frames : n >= frames) || n > 0xFFFFFFFEll) return QBIMG_E_RANGE;
  *frame = static_cast<uint32_t>(n);
  return S_OK;
}

// An empty entry gives QBIMG_E_INVALID, one with impossible numbers QBIMG_E_RANGE. The check moves
// the stream to its end, so callers must seek before they read.
HRESULT CQBImageIO_QBV::CheckEntry(const QbvEntry& entry) {
  if (!entry.Stored()) return QBIMG_E_INVALID;
  uint64_t end = 0;
  if (HRESULT hr = QbvStreamEnd(m_stream, &end); FAILED(hr)) return hr;
  // The data lies behind the header, inside its slot and inside the stream.
  if (entry.offset < kQbvFirstChunkOffset || entry.size > entry.reserved ||
      uint64_t{entry.offset} + entry.size > end)
    return QBIMG_E_RANGE;
  return S_OK;
}

// Returns only after the transfer has finished or been cancelled, because until then the system
// may still write into the read-ahead buffer and the request.
void CQBImageIO_QBV::CancelReadAhead() {
  if (m_readAheadFrame < 0) return;
  if (m_overlapped) {
    m_overlapped->WaitAsync(nullptr);  // cancels the file's transfers
    LONGLONG ignored = 0;
    m_overlapped->GetAsyncResult(&m_request, &ignored, TRUE);
  }
  m_readAheadFrame = -1;
}

HRESULT CQBImageIO_QBV::ReadFrameData(const QbvEntry& entry) {
  if (!m_frame.Grow(entry.size)) return QBIMG_E_OUTOFMEMORY;
  if (HRESULT hr = QbvSeek(m_stream, entry.offset); FAILED(hr)) return hr;
  return QbvRead(m_stream, m_frame.Data(), entry.size);
}

// An optional speed-up for the frame named by PRELOAD: every failure just returns and that frame
// is read normally later. No other read may be pending, since growing the buffer frees the old
// block and m_request is used again.
void CQBImageIO_QBV::StartReadAhead(IQBPropertySet* set) {
  if (!m_overlapped || !set) return;
  int32_t type = 0;
  uint32_t k = 0, length = 4;
  if (FAILED(set->GetProp(&type, 0, GetQbvAtoms().preload, &k, &length)) || length != 4) return;
  if (k >= *m_frames) return;
  QbvEntry* entry = nullptr;
  if (FAILED(m_index->GetEntry(k, false, &entry, nullptr)) || FAILED(CheckEntry(*entry))) return;
  if (!m_readAhead.Grow(entry->size)) return;
  LARGE_INTEGER move;
  move.QuadPart = entry->offset;
  if (FAILED(m_overlapped->Seek(move, STREAM_SEEK_SET, nullptr))) return;
  if (FAILED(m_overlapped->ReadAsync(m_readAhead.Data(), entry->size, &m_request))) return;
  // Set only once the transfer has started, as this is what tells Read and CancelReadAhead that
  // one is pending.
  m_readAheadFrame = k;
  m_readAheadSize = entry->size;
}

// Fetches the frame's data, from the read-ahead if it matches, and decodes it. The buffer is
// emptied first, so a failure leaves no old picture.
HRESULT CQBImageIO_QBV::Read(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!buffer) return QBIMG_E_INVALID;
  buffer->FreePixels();
  buffer->Init();
  buffer->aspect = m_aspect;
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (!m_width || !m_height) return QBIMG_E_INVALID;
    uint32_t n = 0;
    if (HRESULT hr = SelectFrame(set, false, &n); FAILED(hr)) return hr;
    QbvEntry* found = nullptr;
    if (HRESULT hr = m_index->GetEntry(n, false, &found, nullptr); FAILED(hr)) return hr;
    const QbvEntry entry = *found;
    if (HRESULT hr = CheckEntry(entry); FAILED(hr)) return hr;
    // Frames alternate between the two fields. With interlace 1, frame 0 is the odd field and
    // frame 1 the even one; with 2 it is the other way round.
    if (m_interlace == 1) buffer->flags |= (n & 1) ? ImageBuffer::kEvenField : ImageBuffer::kOddField;
    if (m_interlace == 2) buffer->flags |= (n & 1) ? ImageBuffer::kOddField : ImageBuffer::kEvenField;

    bool haveData = false;
    if (m_readAheadFrame == n && m_readAheadSize == entry.size) {
      // Only the blocks change owner, not their addresses, so the running transfer goes on filling
      // what is now m_frame.
      m_readAhead.Swap(m_frame);
      m_readAheadFrame = -1;
      LONGLONG got = -1;
      // Only a read that completed with every byte counts; otherwise the frame is read again.
      haveData = SUCCEEDED(m_overlapped->WaitAsync(&m_request)) &&
                 SUCCEEDED(m_overlapped->GetAsyncResult(&m_request, &got, FALSE)) && got == entry.size;
    } else {
      CancelReadAhead();
    }
    if (!haveData) {
      if (HRESULT hr = ReadFrameData(entry); FAILED(hr)) return hr;
    }
    // Started after m_frame is complete and before decoding, so the next frame can arrive while
    // this one is decompressed.
    StartReadAhead(set);

    buffer->width = m_width;
    buffer->height = m_height;
    // The decompressor settles the pixel format, on which the pixel size and the allocation below
    // depend.
    if (HRESULT hr = m_decompressor->PrepareOutput(buffer); FAILED(hr)) return hr;
    buffer->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(buffer->format));
    buffer->SetStrideAlignment(4);
    if (HRESULT hr = buffer->AllocatePixels(); FAILED(hr)) return hr;
    return m_decompressor->Decompress(buffer, m_frame.Data(), entry.size, nullptr);
  });
}

// Describes the movie without reading a frame: the buffer gets size and format but no pixels. The
// set is both input and output.
HRESULT CQBImageIO_QBV::ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  return ImageGuarded([&]() -> HRESULT {
    if (buffer) {
      buffer->FreePixels();
      buffer->Init();
      buffer->format = PixelFormat::AY64;
      if (m_width && m_height) {
        buffer->width = m_width;
        buffer->height = m_height;
        buffer->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(PixelFormat::AY64));
        buffer->SetStrideAlignment(4);
      }
      buffer->aspect = m_aspect;
      if (m_interlace == 1 || m_interlace == 2) buffer->flags |= ImageBuffer::kEvenField | ImageBuffer::kOddField;
    }
    if (!set) return S_OK;
    const QbvAtoms& atoms = GetQbvAtoms();
    uint32_t want = 0;
    // Has to be read before Clear removes it. Signed and unsigned values are both accepted, and
    // anything else counts as no.
    const bool wantIndex = GetTypedProp(set, atoms.wantIndex, QBATOM_UINT32, &want, 4) == S_OK ? want != 0
                           : GetTypedProp(set, atoms.wantIndex, QBATOM_INT32, &want, 4) == S_OK ? want != 0
                                                                                               : false;
    if (HRESULT hr = set->Clear(); FAILED(hr)) return hr;
    IQBPropertySet* header = m_header;
    if (HRESULT hr = set->SetProp(QBATOM_PROPERTYSET, 0, atoms.header, &header, sizeof(header)); FAILED(hr)) return hr;
    // The set receives the address of the module's own icon, not a copy, so it may be used only
    // while this object lives and stays attached.
    ImageBuffer* icon = &m_icon;
    if (HRESULT hr = set->SetProp(QBATOM_POINTER, 0, atoms.icon, &icon, sizeof(icon)); FAILED(hr)) return hr;
    if (wantIndex) {
      std::vector<uint8_t> bytes;
      if (HRESULT hr = m_index->CollectAll(&bytes); FAILED(hr)) return hr;
      if (bytes.size() > 0xFFFFFFFFu) return QBIMG_E_RANGE;
      if (!bytes.empty()) {
        if (HRESULT hr = set->SetProp(QBATOM_DATA, 0, atoms.index, bytes.data(), static_cast<uint32_t>(bytes.size()));
            FAILED(hr))
          return hr;
      }
    }
    return S_OK;
  });
}

HRESULT CQBImageIO_QBV::SaveHeader() {
  // The header goes to memory first: one that would reach the index at 32768 is not written.
  MyStream* memory = MyStream::Create(new (std::nothrow) MemoryFile());
  if (!memory) return QBIMG_E_OUTOFMEMORY;
  HRESULT hr = m_header->SaveBinary(memory);
  std::vector<uint8_t> bytes;
  if (SUCCEEDED(hr)) {
    auto* file = static_cast<MemoryFile*>(memory->GetFile());
    // Copied out before the memory stream, and the file behind it, is released.
    bytes.assign(file->GetData(), file->GetData() + file->GetSize());
  }
  memory->Release();
  if (FAILED(hr)) return hr;
  // 32768 - 16 = 32752 bytes are free between the signature and the first index chunk. Since the
  // size is known beforehand, a header that is too long leaves the stored one untouched.
  if (bytes.size() > kQbvFirstChunkOffset - 16) return QBIMG_E_RANGE;
  if (HRESULT s = QbvSeek(m_stream, 16); FAILED(s)) return s;
  return QbvWrite(m_stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// ---- factory ------------------------------------------------------------------------------


using RegisterQBImageIO_QBVCOMFactory = ObjectFactory<CQBImageIO_QBV, IQBImageIO, IID_IQBImageIO>;

void RegisterQbvFactory() {
  // Repeated and concurrent calls create a single factory. It is not deleted here and stays for
  // the life of the program.
  static std::once_flag once;
  std::call_once(once, [] { new RegisterQBImageIO_QBVCOMFactory(CLSID_QBImageIO_QBV); });
}
