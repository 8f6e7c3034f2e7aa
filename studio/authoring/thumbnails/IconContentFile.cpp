/*
 * Turns a content file into the absolute path of the media it names. ResolveContentFile loads the
 * file's type and property set, passes both to ResolveContentSet and releases the set whatever the
 * result. ResolveContentSet accepts three content types, reads the path property and, for video,
 * an optional start position.
 */
#include "studio/authoring/thumbnails/IconContentFile.h"

#include "platform/com/Guid.h"
#include "studio/core/Path.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFileFields.h"

HRESULT ResolveContentSet(IQBPropertySet* set, const GUID& type, const std::u16string& contentFolder,
                          std::u16string* mediaPath, double* inPoint) {
  if (!set || !mediaPath || !inPoint) return E_FAIL;
  *inPoint = -1.0;
  mediaPath->clear();
  const bool video = type == kContentVideoType;
  if (!video && type != kContentImageType && type != kContentAudioType) return E_FAIL;
  WCHAR text[MAX_PATH] = {};
  int32_t valueType = 0;
  uint32_t length = 0;
  const int32_t pathAtom = AtomFromName("PATH");
  // GetProp is asked for the size first, then for the data. The size must stay below the buffer's
  // 520 bytes, so the longest value, 518 bytes or 259 characters, still leaves room for the
  // terminator set below.
  if (FAILED(set->GetProp(&valueType, 0, pathAtom, nullptr, &length)) || valueType != QBATOM_WCSTRING ||
      length == 0 || length % sizeof(WCHAR) != 0 || length >= sizeof text)
    return E_FAIL;
  if (FAILED(set->GetProp(&valueType, 0, pathAtom, text, &length))) return E_FAIL;
  text[length / sizeof(WCHAR)] = 0;
  std::u16string relative(text);
  if (relative.empty()) return E_FAIL;
  // A relative path names a file below the Content folder, separated from it.
  const std::u16string base = relative[0] == u'\\' ? contentFolder : contentFolder + u"/";
  WCHAR absolute[MAX_PATH] = {};
  if (!MakeAbsolutePath(absolute, relative.c_str(), base.c_str())) return E_FAIL;
  for (WCHAR* c = absolute; *c; ++c)
    if (*c == u'\\') *c = u'/';
  *mediaPath = absolute;
  if (video) {
    int64_t units = 0;
    uint32_t size = sizeof units;
    // A missing, mistyped or negative value leaves -1 and does not fail the call; 25000000 units
    // give 2.5 seconds.
    if (SUCCEEDED(set->GetProp(&valueType, 0, AtomFromName("INPOINT"), &units, &size)) && size == sizeof units &&
        (valueType == QBATOM_INT64 || valueType == QBATOM_UINT64) && units >= 0)
      *inPoint = static_cast<double>(units) / 10000000.0;
  }
  return S_OK;
}

HRESULT ResolveContentFile(const std::u16string& path, const std::u16string& contentFolder,
                           std::u16string* mediaPath, double* inPoint) {
  GUID type{};
  IQBPropertySet* set = nullptr;
  // If the file cannot be read, mediaPath and inPoint are left as they were.
  HRESULT hr = ReadFileTypeGuid(path.c_str(), &type, &set);
  if (FAILED(hr) || !set) {
    if (set) set->Release();
    return E_FAIL;
  }
  hr = ResolveContentSet(set, type, contentFolder, mediaPath, inPoint);
  set->Release();
  return hr;
}
