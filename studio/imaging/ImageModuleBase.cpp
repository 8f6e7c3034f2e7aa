/*
 * Holds what the image modules share, and registers the factories that create them. A module
 * starts with one reference and no stream; Attach takes a reference on the stream, the derived
 * class's reading and writing use it, and the last Release deletes the module, whose destructor
 * lets the stream go. MIME name and extensions are pointers handed in by the derived constructor
 * and are not copied, so they must outlive the module. RegisterImagingStatics is the entry point
 * at start-up and leads to a registration that runs once per process.
 */
#include <cstring>
#include <mutex>
#include <new>

#include "platform/ipp/CpuFeatures.h"
#include "platform/win32/Sync.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/FolderModule.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/imaging/ObjectFactory.h"
#include "studio/imaging/QbvMovie.h"

CQBImageIOBase::CQBImageIOBase(const char* mime, const char* const* extensions)
    : m_mime(mime), m_extensions(extensions) {
  GetImageAtoms();  // the modules' property names are interned with the first module
}

CQBImageIOBase::~CQBImageIOBase() {
  if (m_stream) m_stream->Release();
}

HRESULT CQBImageIOBase::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBImageIO)) {
    AddRef();
    *object = static_cast<IQBImageIO*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CQBImageIOBase::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }

// The count is kept in a local because the object may be gone by the time it is returned.
ULONG CQBImageIOBase::Release() {
  LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// A module takes one stream in its life: a second call fails with QBIMG_E_ATTACHED and keeps the
// first. The stream's position is not touched.
HRESULT CQBImageIOBase::KeepStream(IStream* stream) {
  if (!stream) return QBIMG_E_INVALID;
  if (m_stream) return QBIMG_E_ATTACHED;
  stream->AddRef();
  m_stream = stream;
  return S_OK;
}

HRESULT CQBImageIOBase::Attach(IStream* stream, IQBPropertySet*) { return KeepStream(stream); }

// Needs an attached stream, although nothing is read from it. Buffer and set may each be null;
// with no set the result is S_OK, otherwise that of clearing it.
HRESULT CQBImageIOBase::ResetInfo(ImageBuffer* buffer, IQBPropertySet* set) {
  if (!m_stream) return QBIMG_E_NOTATTACHED;
  if (buffer) {
    buffer->FreePixels();
    buffer->Init();
  }
  return set ? set->Clear() : S_OK;
}

uint32_t CQBImageIOBase::TargetFormat(const ImageBuffer* buffer, IQBPropertySet* set) {
  uint32_t format = buffer->format;
  // The result is ignored on purpose of the default: `format` already holds the buffer's own
  // value, which stands when the set supplies none.
  if (set) GetRawWordProp(set, GetImageAtoms().format, &format);
  return format;
}

HRESULT CQBImageIOBase::GetMimeType(char* buffer, uint32_t length) {
  if (!buffer) return E_POINTER;
  // A length of 0 is taken as 64. strncpy fills the rest of that length with zeros, so the
  // caller's buffer must really have that many bytes, however short the name.
  std::strncpy(buffer, m_mime, length ? length : 64);
  return S_OK;
}

const char* CQBImageIOBase::GetExtension(uint32_t index) {
  // Walks to the list's closing null instead of indexing directly, so an index past the end gives
  // null and callers can count up from 0 until they get it.
  for (uint32_t i = 0; m_extensions[i]; ++i)
    if (i == index) return m_extensions[i];
  return nullptr;
}

// ---- factories -------------------------------------------------------------------------

template <typename Module>
using ImageModuleFactory = ObjectFactory<Module, IQBImageIO, IID_IQBImageIO>;

using RegisterQBImageIO_JPEGCOMFactory = ImageModuleFactory<CQBImageIO_JPEG>;
using RegisterQBImageIO_PNGCOMFactory = ImageModuleFactory<CQBImageIO_PNG>;
using RegisterQBImageIO_BMPCOMFactory = ImageModuleFactory<CQBImageIO_BMP>;
using RegisterQBImageIO_TGACOMFactory = ImageModuleFactory<CQBImageIO_TGA>;
using RegisterQBImageIO_GIFCOMFactory = ImageModuleFactory<CQBImageIO_GIF>;
using RegisterQBImageIO_TIFFCOMFactory = ImageModuleFactory<CQBImageIO_TIFF>;
using RegisterQBImageIO_PPMCOMFactory = ImageModuleFactory<CQBImageIO_PPM>;
using RegisterQBImageIO_PSDCOMFactory = ImageModuleFactory<CQBImageIO_PSD>;
using RegisterQBImageIO_WMFCOMFactory = ImageModuleFactory<CQBImageIO_WMF>;
using RegisterQBImageIO_EMFCOMFactory = ImageModuleFactory<CQBImageIO_EMF>;
using RegisterQBImageIO_FolderCOMFactory = ImageModuleFactory<CQBImageIO_Folder>;
using RegisterQBImageIO_RAWCOMFactory = ImageModuleFactory<CQBImageIO_RAW>;

void RegisterImagingFactories() {
  static std::once_flag once;
  // Threads that arrive together wait until the first has finished, so none goes on with a
  // half-filled registry. If a step throws, the flag stays unset and the next call starts again
  // from the top.
  std::call_once(once, [] {
    // Registered for the life of the process, in the program's order, then
    // the manager.
    new RegisterQBImageIO_JPEGCOMFactory(CLSID_QBImageIO_JPEG);
    new RegisterQBImageIO_PNGCOMFactory(CLSID_QBImageIO_PNG);
    new RegisterQBImageIO_BMPCOMFactory(CLSID_QBImageIO_BMP);
    new RegisterQBImageIO_TGACOMFactory(CLSID_QBImageIO_TGA);
    new RegisterQBImageIO_GIFCOMFactory(CLSID_QBImageIO_GIF);
    new RegisterQBImageIO_WMFCOMFactory(CLSID_QBImageIO_WMF);
    new RegisterQBImageIO_EMFCOMFactory(CLSID_QBImageIO_EMF);
    new RegisterQBImageIO_FolderCOMFactory(CLSID_QBImageIO_Folder);
    RegisterQbvFactory();
    new RegisterQBImageIO_RAWCOMFactory(CLSID_QBImageIO_RAW);
    new RegisterQBImageIO_TIFFCOMFactory(CLSID_QBImageIO_TIFF);
    new RegisterQBImageIO_PPMCOMFactory(CLSID_QBImageIO_PPM);
    new RegisterQBImageIO_PSDCOMFactory(CLSID_QBImageIO_PSD);
    RegisterImageIOManagerFactory();
    RegisterFrameCodecFactories();
    RegisterVdfPictureCodec();
  });
}

void RegisterImagingStatics() {
  // Runs before the factories, so the processor features are known before a module can be created
  // through them.
  InitCpuFeatureDispatch();
  RegisterImagingFactories();
}
