// The image modules: one IQBImageIO class per format, created by class id
// through the class registry, and their registration.
#pragma once

#include <memory>

#include "studio/imaging/GifCodec.h"
#include "studio/imaging/ImageIO.h"
#include "studio/imaging/PngCodec.h"
#include "studio/imaging/RawCodec.h"
#include "studio/imaging/TiffCodec.h"

// The shared first operations of the modules: reference count, the attached
// stream, the MIME name and the extensions. Every operation catches what the
// codecs may throw and returns its result code.
class CQBImageIOBase : public IQBImageIO {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Attach(IStream* stream, IQBPropertySet* options) override;
  HRESULT GetMimeType(char* buffer, uint32_t length) override;
  const char* GetExtension(uint32_t index) override;
  uint32_t GetFormatFlag() override { return 0; }

 protected:
  CQBImageIOBase(const char* mime, const char* const* extensions);
  virtual ~CQBImageIOBase();
  // Attach's check and stream reference, for modules with their own Attach.
  HRESULT KeepStream(IStream* stream);
  // ReadInfo of the modules that learn the size only by reading: the buffer
  // reset, the set cleared.
  HRESULT ResetInfo(ImageBuffer* buffer, IQBPropertySet* set);
  // The buffer's format unless the set names another ("FORMAT").
  static uint32_t TargetFormat(const ImageBuffer* buffer, IQBPropertySet* set);

  IStream* m_stream = nullptr;

 private:
  volatile LONG m_refs = 1;
  const char* m_mime;
  const char* const* m_extensions;
};

class CQBImageIO_JPEG final : public CQBImageIOBase {
 public:
  CQBImageIO_JPEG();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  uint32_t GetFormatFlag() override { return 1; }
  HRESULT CanWrite(uint32_t format) override;
};

class CQBImageIO_PNG final : public CQBImageIOBase {
 public:
  CQBImageIO_PNG();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;
  // The texts of the standard keywords found in the set.
  static HRESULT CollectTexts(IQBPropertySet* set, std::vector<PngText>* texts);
};

class CQBImageIO_BMP final : public CQBImageIOBase {
 public:
  CQBImageIO_BMP();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;
};

class CQBImageIO_TGA final : public CQBImageIOBase {
 public:
  CQBImageIO_TGA();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;
};

// Still and animated GIF. Attach scans the file and publishes the timing in
// the header set; each Read shows one position of the animation, taken from
// the caller's "CURRENT_FRAME" and advanced by its "AUTO_INCREMENT".
class CQBImageIO_GIF final : public CQBImageIOBase {
 public:
  CQBImageIO_GIF();
  ~CQBImageIO_GIF() override;
  HRESULT Attach(IStream* stream, IQBPropertySet* options) override;
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t) override { return S_FALSE; }
  // The position to show (0 to FRAMES - 1); stores the advanced one.
  HRESULT ResolvePosition(IQBPropertySet* set, uint32_t* position);
  uint32_t GetLoopCount() const { return m_animation ? m_animation->LoopCount() : 0; }

 private:
  std::unique_ptr<GifAnimation> m_animation;
  IQBPropertySet* m_header = nullptr;
  float m_pixelAspect = 1.0f;
  uint64_t m_outputWidth = 0, m_outputHeight = 0;
};

// TIFF through libtiff. The file's handle opens with the first Read or Write
// and closes when the module is released.
class CQBImageIO_TIFF final : public CQBImageIOBase {
 public:
  CQBImageIO_TIFF();
  ~CQBImageIO_TIFF() override;
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;

 private:
  std::unique_ptr<TiffFile> m_file;
};

// Netpbm maps: "P6" colour read, grey and colour written.
class CQBImageIO_PPM final : public CQBImageIOBase {
 public:
  CQBImageIO_PPM();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  uint32_t GetFormatFlag() override { return 1; }
  HRESULT CanWrite(uint32_t format) override;
};

// Photoshop documents: the merged image read and written.
class CQBImageIO_PSD final : public CQBImageIOBase {
 public:
  CQBImageIO_PSD();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HRESULT CanWrite(uint32_t format) override;
};

struct HENHMETAFILE__;
using HENHMETAFILE = HENHMETAFILE__*;

// Enhanced metafiles, read only: the file's bytes become a metafile handle
// that is rendered into the buffer (at most 800 x 600).
class CQBImageIO_EMF : public CQBImageIOBase {
 public:
  CQBImageIO_EMF();
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  // Always 0xFFFFFFFF; nothing is written.
  HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  uint32_t GetFormatFlag() override { return 1; }
  HRESULT CanWrite(uint32_t) override { return E_NOTIMPL; }
  // A handle made from the file's bytes, or null.
  virtual HENHMETAFILE CreateMetaFileHandle(const uint8_t* bytes, uint32_t size);
  // Why CreateMetaFileHandle gave no handle.
  virtual HRESULT NoHandleResult() const { return E_FAIL; }

 protected:
  CQBImageIO_EMF(const char* mime, const char* const* extensions);
};

// Windows metafiles (placeable or not); bytes that are in fact an enhanced
// metafile are read as one.
class CQBImageIO_WMF final : public CQBImageIO_EMF {
 public:
  CQBImageIO_WMF();
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  HENHMETAFILE CreateMetaFileHandle(const uint8_t* bytes, uint32_t size) override;
  HRESULT NoHandleResult() const override;
};

// Camera raw files, read only, through the raw decoder.
class CQBImageIO_RAW final : public CQBImageIOBase {
 public:
  CQBImageIO_RAW();
  ~CQBImageIO_RAW() override;
  HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) override;
  HRESULT Write(const ImageBuffer*, IQBPropertySet*) override { return E_NOTIMPL; }
  HRESULT Probe(const uint8_t* bytes, uint32_t count) override;
  uint32_t GetFormatFlag() override { return 1; }
  HRESULT CanWrite(uint32_t) override { return E_NOTIMPL; }

 private:
  std::unique_ptr<RawDecoder> m_decoder;
};

// The modules' class factories (and the manager's) in the class registry,
// in the program's registration order. Idempotent.
void RegisterImagingFactories();
// The image subsystem's load-time work: the processor-feature flags, then
// the factories. The program runs it right after RegisterAllStatics.
void RegisterImagingStatics();
// Installs the VDF store's thumbnail codec (the image-module manager).
void RegisterVdfPictureCodec();
