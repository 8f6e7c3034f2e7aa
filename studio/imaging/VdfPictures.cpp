// The VDF store's thumbnail codec: pictures read and written through the
// image-module manager (JPEG for writing).
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/VDF.h"

namespace {

// Creates an image-module manager for one call, runs a single read or write on it and releases it,
// so no manager outlives a picture. The image travels as a void pointer because the captureless
// lambdas convert to a plain function pointer and cast it back themselves. RegisterVdfPictureCodec
// hands both operations to the VDF side.
HRESULT WithManager(HRESULT (*use)(IQBImageIOManager*, IStream*, void*), IStream* stream, void* image) {
  IQBImageIOManager* manager = nullptr;
  HRESULT hr = QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&manager));
  if (FAILED(hr) || !manager) return FAILED(hr) ? hr : E_FAIL;
  hr = use(manager, stream, image);
  manager->Release();
  return hr;
}

HRESULT ReadPicture(IStream* stream, ImageBuffer* image) {
  return WithManager(
      [](IQBImageIOManager* m, IStream* s, void* i) {
        return m->ReadImage(s, static_cast<ImageBuffer*>(i), nullptr, nullptr);
      },
      stream, image);
}

// The const_cast only gets the image through the void pointer; the lambda restores const before
// the manager sees it.
HRESULT WriteJpeg(IStream* stream, const ImageBuffer* image) {
  return WithManager(
      [](IQBImageIOManager* m, IStream* s, void* i) {
        return m->WriteImageByClsid(s, static_cast<const ImageBuffer*>(i), nullptr, &CLSID_QBImageIO_JPEG);
      },
      stream, const_cast<ImageBuffer*>(image));
}

}  // namespace

void RegisterVdfPictureCodec() { SetVdfPictureCodec({&ReadPicture, &WriteJpeg}); }
