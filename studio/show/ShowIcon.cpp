// The show's thumbnail kept in the show file ("ICONDATA") and beside it in
// the media folder ("<Filename>.jpg").
#include <cstdio>

#include "platform/win32/WideChar.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowFolders.h"

// Sets the property first and writes the .jpg second, so a failing file still leaves the new
// picture in the set although the result is E_FAIL.
HRESULT CQBShow::StoreThumbnail() {
  std::vector<uint8_t> jpeg;
  if (HRESULT hr = thumbnail_.EncodeJpeg(&jpeg); FAILED(hr)) return hr;
  IQBPropertySet* set = showSet_.Value();
  if (!set) return E_FAIL;
  HRESULT hr = set->SetProp(QBATOM_DATA, 0, ShowAtom<"ICONDATA">(), jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  // Without a media folder, storing the property alone counts as success.
  if (FAILED(hr) || mediaFolder_.empty()) return hr;
  const std::u16string path = mediaFolder_ + filename_.Value() + u".jpg";
  std::FILE* file = std::fopen(Utf16ToUtf8(path).c_str(), "wb");
  if (!file) return E_FAIL;
  const bool written = std::fwrite(jpeg.data(), 1, jpeg.size(), file) == jpeg.size();
  // The close is checked too, since buffered bytes may fail only then; a partial .jpg is deleted.
  const bool closed = std::fclose(file) == 0;
  if (written && closed) return 0;
  showfolders::DeleteFile(path);
  return E_FAIL;
}

HRESULT CQBShow::LoadThumbnail() {
  IQBPropertySet* set = showSet_.Value();
  if (!set) return E_FAIL;
  int32_t type = 0;
  uint32_t length = 0;
  // This call, with a null buffer, only asks for the length, which sizes the buffer for the second
  // one.
  if (set->GetProp(&type, 0, ShowAtom<"ICONDATA">(), nullptr, &length) || length == 0) return E_FAIL;
  std::vector<uint8_t> bytes(length);
  if (set->GetProp(&type, 0, ShowAtom<"ICONDATA">(), bytes.data(), &length)) return E_FAIL;
  return thumbnail_.Decode(bytes.data(), length);
}

HRESULT CQBShow::SetUserIcon(int32_t kind) {
  if (kind == 1) return E_NOTIMPL;  // no screen grab is kept without the engine's frame source
  userIcon_ = 1;
  thumbnail_.FlipVertical();
  const HRESULT hr = StoreThumbnail();
  // Runs even when storing failed, because userIcon_ and the flipped picture have already changed.
  SetModified();
  return hr;
}
