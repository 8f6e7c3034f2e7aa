// The image module of the program's own movie format (".qbv", MIME type
// "movie/x-quelbrook-video"): a signature, a header property set that ends
// before offset 32768, a chained frame index from 32768 on and frame slots at
// multiples of ALIGNMENT, each frame compressed by the frame codecs the header
// names. Attach binds the module to one stream for its life; frames are read
// by number (optionally reading the next one ahead through overlapped reads)
// and appended or replaced; destruction writes the header back when it changed.
#pragma once

#include <cstddef>
#include <memory>

#include "studio/core/File.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/QbvIndex.h"
#include "studio/properties/PropertySet.h"

// {470F0A3D-4386-4EBE-9C58-385FD8C13961} in its in-memory byte order.
extern const uint8_t kQbvSignature[16];

// A block on a 4096-byte boundary that only grows.
class QbvBuffer {
 public:
  QbvBuffer() = default;
  QbvBuffer(const QbvBuffer&) = delete;
  QbvBuffer& operator=(const QbvBuffer&) = delete;
  ~QbvBuffer();
  bool Grow(uint64_t bytes);
  uint8_t* Data() const { return m_data; }
  void Swap(QbvBuffer& other) {
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
  }

 private:
  uint8_t* m_data = nullptr;
  uint64_t m_capacity = 0;
};

class CQBImageIO_QBV final : public IQBImageIO {
 public:
  CQBImageIO_QBV();
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Attach(IStream* stream, IQBPropertySet* options) override;
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT GetMimeType(char* buffer, uint32_t length) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  const char* GetExtension(uint32_t index) override;
  uint32_t GetFormatFlag() override { return 0; }
  HRESULT CanWrite(uint32_t format) override;

 private:
  ~CQBImageIO_QBV();
  HRESULT AttachSteps(IStream* stream, IQBPropertySet* options);
  HRESULT ReadSettings(IQBPropertySet* options);
  void Detach();
  // The frame number for a read (write = false) or a write.
  HRESULT SelectFrame(IQBPropertySet* set, bool write, uint32_t* frame);
  HRESULT ReadFrameData(const QbvEntry& entry);
  void StartReadAhead(IQBPropertySet* set);
  void CancelReadAhead();
  // An entry from the file checked against the stream before its data is used.
  HRESULT CheckEntry(const QbvEntry& entry);
  HRESULT WriteSteps(const ImageBuffer* buffer, IQBPropertySet* set);
  HRESULT StoreFrame(uint32_t n, const ImageBuffer& picture);
  void SetIcon(const ImageBuffer& picture);
  void DecodeIconData();
  void SaveIcon();
  HRESULT SaveHeader();

  volatile LONG m_refs = 1;
  bool m_newMovie = false;
  bool m_headerDirty = false;
  bool m_iconPresent = false;
  bool m_iconToSave = false;
  IStream* m_stream = nullptr;
  IQBOverlappedStream* m_overlapped = nullptr;
  OverlappedRequest m_request;
  IQBPropertySet* m_header = nullptr;
  IQBCodec* m_compressor = nullptr;
  IQBCodec* m_decompressor = nullptr;
  std::unique_ptr<QBVIndexChunk> m_index;
  QbvBuffer m_frame;
  int64_t m_readAheadFrame = -1;
  uint32_t m_readAheadSize = 0;
  QbvBuffer m_readAhead;
  uint32_t m_indexLength = 1000;
  uint32_t m_alignment = 4096;
  uint32_t m_width = 0, m_height = 0, m_interlace = 0;
  float m_aspect = 1.0f;
  ImageBuffer m_icon;
  bool m_shrink = false, m_resize = false, m_antialias = false, m_safeAlpha = false;
  uint32_t* m_frames = nullptr;  // the pinned FRAMES value
};

// The property names of the movie module, interned with the first module.
struct QbvAtoms {
  QBAtom frames, currentFrame, previousFrame, nextFrame, autoIncrement, header, preload, indexLength, rate,
      aspectRatio, interlace, interlaceShrink, interlaceResize, interlaceAntialias, interlaceSafeAlpha, width,
      height, alignment, index, wantIndex, icon, iconData, codecCompressor, codecCompressorParameters,
      codecDecompressor, codecDecompressorParameters;
};
const QbvAtoms& GetQbvAtoms();

// Registers the module's class factory (idempotent).
void RegisterQbvFactory();
