/*
 * Gives the image modules their property names as atoms and checked reads of property values. The
 * names are interned once into a static table that all callers share. The readers ask GetProp for
 * entry 0 and differ in how strictly they check the type and length that come back, and in whether
 * a missing property counts as success.
 */
#include "studio/imaging/ImageProps.h"

#include <cstring>
#include <mutex>
#include <string>

const char* const kPngTextKeywords[10] = {"Author",     "Comment",  "Copyright", "Creation Time", "Description",
                                          "Disclaimer", "Software", "Source",    "Title",         "Warning"};

QBAtom AtomFromKeyword(const char* keyword) {
  std::string name(keyword);
  // The keyword "Creation Time" is interned as "Creation_Time".
  for (char& c : name)
    if (c == ' ') c = '_';
  return AtomFromName(name.c_str());
}

const ImageAtoms& GetImageAtoms() {
  static ImageAtoms atoms;
  static std::once_flag once;
  // Concurrent first callers wait here until the table is filled, so none of them sees half of it;
  // later calls skip the lambda.
  std::call_once(once, [] {
    atoms.quality = AtomFromName("QUALITY");
    atoms.format = AtomFromName("FORMAT");
    atoms.interlace = AtomFromName("INTERLACE");
    atoms.description = AtomFromName("DESCRIPTION");
    atoms.currentFrame = AtomFromName("CURRENT_FRAME");
    atoms.autoIncrement = AtomFromName("AUTO_INCREMENT");
    atoms.frames = AtomFromName("FRAMES");
    atoms.header = AtomFromName("HEADER");
    atoms.copyright = AtomFromName("COPYRIGHT");
    atoms.rate = AtomFromName("RATE");
    atoms.aspectRatio = AtomFromName("ASPECT_RATIO");
    atoms.setRatio = AtomFromName("SET_RATIO");
    for (int i = 0; i < 10; ++i) atoms.textKeywords[i] = AtomFromKeyword(kPngTextKeywords[i]);
  });
  return atoms;
}

HRESULT GetRawWordProp(IQBPropertySet* set, QBAtom atom, uint32_t* value) {
  int32_t type = 0;
  uint32_t length = 4, word = 0;
  HRESULT hr = set->GetProp(&type, 0, atom, &word, &length);
  // Left alone on failure, so a default the caller put there survives.
  if (SUCCEEDED(hr)) *value = word;
  return hr;
}

bool GetFloatProp(IQBPropertySet* set, QBAtom atom, float* value) {
  int32_t type = 0;
  uint32_t length = 4;
  float f = 0;
  if (FAILED(set->GetProp(&type, 0, atom, &f, &length)) || type != QBATOM_FLOAT32 || length != 4) return false;
  *value = f;
  return true;
}

HRESULT GetTypedProp(IQBPropertySet* set, QBAtom atom, int32_t type, void* value, uint32_t length) {
  int32_t found = 0;
  uint32_t n = length;
  // The value lands here first, so *value stays untouched unless both type and length match.
  alignas(8) uint8_t scratch[64];
  if (length > sizeof(scratch)) return E_INVALIDARG;
  HRESULT hr = set->GetProp(&found, 0, atom, scratch, &n);
  if (IsMissingProp(hr)) return S_FALSE;
  if (FAILED(hr)) return hr;
  if (found == QBATOM_PROPERTYSET && n == sizeof(IQBPropertySet*)) {
    IQBPropertySet* child = nullptr;
    std::memcpy(&child, scratch, sizeof(child));
    if (child) child->Release();
    if (type != QBATOM_PROPERTYSET) return QBPS_E_SIGNATURE;
  }
  if (found != type || n != length) return QBPS_E_SIGNATURE;
  std::memcpy(value, scratch, length);
  return S_OK;
}

// *child is cleared before anything else, so it is null after a failure as well as for an absent
// property or a null set.
HRESULT GetChildSet(IQBPropertySet* set, QBAtom atom, IQBPropertySet** child) {
  *child = nullptr;
  int32_t type = 0;
  IQBPropertySet* value = nullptr;
  uint32_t n = sizeof(value);
  HRESULT hr = set->GetProp(&type, 0, atom, &value, &n);
  if (IsMissingProp(hr)) return S_OK;
  if (FAILED(hr)) return hr;
  if (type == QBATOM_PROPERTYSET_NULL) return S_OK;
  if (type != QBATOM_PROPERTYSET || n != sizeof(value)) return QBPS_E_SIGNATURE;
  *child = value;  // the reference that came with it
  return S_OK;
}
