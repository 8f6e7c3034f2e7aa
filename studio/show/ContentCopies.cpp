// Copies of a content: Duplicate makes an independent content over a copy of
// its set; CreateClone makes a content that shows this one.
#include <new>

#include "studio/show/CloneContent.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"

namespace {

// The ContentTypes Duplicate makes a new content for (10 answers itself).
bool Duplicable(int32_t t) {
  using namespace contenttype;
  const bool image = (t >= 4 && t <= 7) || t == 12 || t == 19 || t == 20 || t == 41 || t == kTextPicture;
  return t == kAnimatedTitle || IsVideo(t) || image || IsAudio(t) || IsOle(t);
}

}  // namespace

HRESULT CQBContent::Duplicate(CQBContent** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const int32_t type = contentType_;
  if (type == contenttype::kCamera) {
    *out = this;
    return 0;
  }
  if (!Duplicable(type)) return E_FAIL;
  IQBPropertySet* copy = nullptr;
  if (HRESULT hr = CreateRegisteredPropertySet(&copy); hr || !copy) return hr ? hr : E_FAIL;
  HRESULT hr = copy->CopyFrom(contentSet_.Value(), QBPS_COPY_CLEAR | QBPS_COPY_DEEP);
  CQBContent* made = nullptr;
  if (SUCCEEDED(hr)) hr = ContentFactory::CreateContent(host_, copy, type, &made);
  copy->Release();
  if (FAILED(hr) || !made) {
    delete made;
    return FAILED(hr) ? hr : E_FAIL;
  }
  if (HRESULT dup = made->OnDuplicated(this); FAILED(dup)) {
    delete made;
    return dup;
  }
  made->UpdateThumbnail();
  CopyBlocksTo(made);
  *out = made;
  return 0;
}

HRESULT CQBContent::CreateClone(CQBContent** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const int32_t type = contenttype::IsCameraInput(contentType_) ? contenttype::kInputClone : contentType_.Value();
  auto* clone = new (std::nothrow) CQBContentClone(host_, type);
  if (!clone) return E_OUTOFMEMORY;
  clone->SetCloneSource(this);
  CopyBlocksTo(clone);
  *out = clone;
  return 0;
}
