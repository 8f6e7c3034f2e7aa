// The class factories of the frame codecs and creation by class id.
#include <mutex>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/FrameCodecs.h"
#include "studio/imaging/ObjectFactory.h"

template <typename Codec>
using CodecFactory = ObjectFactory<Codec, IQBCodec, IID_IQBCodec>;

using RegisterQBCodec_RAWCOMFactory = CodecFactory<CQBCodec_RAW>;
using RegisterQBCodec_JPEG_RGBACOMFactory = CodecFactory<CQBCodec_JPEG_RGBA>;
using RegisterQBCodec_JPEG_YUVACOMFactory = CodecFactory<CQBCodec_JPEG_YUVA>;
using RegisterQBCodec_JPEG_YUVCOMFactory = CodecFactory<CQBCodec_JPEG_YUV>;

// Concurrent callers wait in call_once until the first has created all four factories, so repeated
// calls add no duplicates.
void RegisterFrameCodecFactories() {
  static std::once_flag once;
  std::call_once(once, [] {
    new RegisterQBCodec_RAWCOMFactory(CLSID_QBCodec_RAW);
    new RegisterQBCodec_JPEG_RGBACOMFactory(CLSID_QBCodec_JPEG_RGBA);
    new RegisterQBCodec_JPEG_YUVACOMFactory(CLSID_QBCodec_JPEG_YUVA);
    new RegisterQBCodec_JPEG_YUVCOMFactory(CLSID_QBCodec_JPEG_YUV);
  });
}

// Must list the same class ids as RegisterFrameCodecFactories; a codec registered there but left
// out here is refused by CreateFrameCodec.
bool IsFrameCodecClass(REFCLSID clsid) {
  return IsEqualGUID(clsid, CLSID_QBCodec_RAW) || IsEqualGUID(clsid, CLSID_QBCodec_JPEG_RGBA) ||
         IsEqualGUID(clsid, CLSID_QBCodec_JPEG_YUVA) || IsEqualGUID(clsid, CLSID_QBCodec_JPEG_YUV);
}

// Clears the output before checking the class id, so a refused id leaves null rather than a stale
// pointer. It does not register the factories itself.
HRESULT CreateFrameCodec(REFCLSID clsid, IQBCodec** codec) {
  if (!codec) return E_POINTER;
  *codec = nullptr;
  if (!IsFrameCodecClass(clsid)) return REGDB_E_CLASSNOTREG;
  return QBCreateInstance(clsid, IID_IQBCodec, reinterpret_cast<void**>(codec));
}
