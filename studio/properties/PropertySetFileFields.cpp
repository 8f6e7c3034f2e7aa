/*
 * Reads and writes a few named values in property-set files without the caller handling a set.
 * Each function creates a temporary set, loads the file into it, gets or sets the values by atom
 * and releases the set, except where ReadFileTypeGuid hands it to the caller. The path readers
 * also turn relative values into paths below a base folder.
 */
#include "studio/properties/PropertySetFileFields.h"

#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/Path.h"
#include "studio/properties/PropertySetFile.h"

namespace {

constexpr uint32_t kLoadFlags = QBPS_LOAD_CHILDREN | QBPS_LOAD_CLEAR;  // 20

// A wide-string value up to its first zero character.
HRESULT ReadWide(IQBPropertySet* set, const char* name, std::u16string* out) {
  const QBAtom atom = AtomFromName(name);
  int32_t type = 0;
  uint32_t length = 0;
  // The first call passes no buffer and fetches just the type and the byte length, so the text can
  // be sized before the second call copies it.
  HRESULT hr = set->GetProp(&type, 0, atom, nullptr, &length);
  if (FAILED(hr)) return hr;
  if (type != QBATOM_WCSTRING) return QBPS_E_TYPE_MISMATCH;
  // Lengths are in bytes: 6 bytes make 3 characters, and an odd 7 also makes 3.
  std::u16string text(length / sizeof(char16_t), u'\0');
  uint32_t got = static_cast<uint32_t>(text.size() * sizeof(char16_t));
  hr = set->GetProp(&type, 0, atom, text.data(), &got);
  if (FAILED(hr)) return hr;
  text.resize(got / sizeof(char16_t));
  // Drops the stored terminator and whatever follows it: "ab" stored with its zero is read as 3
  // characters and cut to 2.
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  *out = std::move(text);
  return hr;
}

HRESULT WriteWide(IQBPropertySet* set, const char* name, const WCHAR* value) {
  // The terminator is stored with the text, so "ab" takes (2 + 1) * 2 = 6 bytes.
  const uint32_t bytes = static_cast<uint32_t>((WcsLen(value) + 1) * sizeof(WCHAR));
  return set->SetProp(QBATOM_WCSTRING, 0, AtomFromName(name), value, bytes);
}

// For a value that is not absolute, "clips/a" with base "D:/show/" becomes "/clips/a", the base
// loses its trailing separator, and the result is "D:/show/clips/a". Without a base it stays
// "/clips/a".
void MakeProgramPath(std::u16string* value, const WCHAR* baseFolder) {
  if (IsAbsolutePath(value->c_str())) return;
  if (value->empty() || (value->front() != u'\\' && value->front() != u'/')) value->insert(value->begin(), u'/');
  if (baseFolder && *baseFolder) {
    std::u16string base(baseFolder);
    while (!base.empty() && (base.back() == u'\\' || base.back() == u'/')) base.pop_back();
    value->insert(0, base);
  }
}

}  // namespace

HRESULT ReadFileTypeGuid(const WCHAR* path, GUID* fileType, IQBPropertySet** set) {
  if (set) *set = nullptr;
  IQBPropertySet* loaded = nullptr;
  HRESULT hr = CreatePropertySet(&loaded);
  if (FAILED(hr)) return hr;
  hr = LoadPropertySetFile(path, loaded, kLoadFlags);
  if (SUCCEEDED(hr)) {
    GUID value = GUID_NULL;
    int32_t type = 0;
    uint32_t length = sizeof(GUID);
    hr = loaded->GetProp(&type, 0, AtomFromName("FILE_TYPE"), &value, &length);
    // A value of another type is refused even when it is 16 bytes long.
    if (SUCCEEDED(hr) && (type != QBATOM_GUID || length != sizeof(GUID))) hr = QBPS_E_TYPE_MISMATCH;
    if (SUCCEEDED(hr) && fileType) *fileType = value;
    // Once the file has loaded, the set is handed out even if FILE_TYPE is missing or mistyped, so
    // the caller must release it on that failure as well.
    if (set) {
      *set = loaded;
      return hr;
    }
  }
  loaded->Release();
  return hr;
}

HRESULT ReadPgxPaths(const WCHAR* programFile, Quelbrook::String* titlePath, Quelbrook::String* videoPath,
                     const WCHAR* baseFolder) {
  if (!programFile) return E_INVALIDARG;
  if (titlePath) titlePath->Empty();
  if (videoPath) videoPath->Empty();
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreatePropertySet(&set);
  if (FAILED(hr)) return hr;
  hr = LoadPropertySetFile(programFile, set, kLoadFlags);
  if (SUCCEEDED(hr)) {
    struct Field {
      const char* name;
      Quelbrook::String* out;
    } fields[] = {{"PGX_TITLE_PATH", titlePath}, {"PGX_VIDEO_PATH", videoPath}};
    for (const Field& f : fields) {
      if (!f.out) continue;
      std::u16string value;
      hr = ReadWide(set, f.name, &value);
      // A value that cannot be read leaves its output empty and does not keep the other from being
      // tried.
      if (FAILED(hr)) continue;
      MakeProgramPath(&value, baseFolder);
      *f.out = Quelbrook::String(value.c_str(), static_cast<int>(value.size()));
    }
  }
  set->Release();
  return hr;
}

HRESULT WritePgxPaths(const WCHAR* programFile, const WCHAR* titlePath, const WCHAR* videoPath) {
  if (!programFile) return E_INVALIDARG;
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreatePropertySet(&set);
  if (FAILED(hr)) return hr;
  LoadPropertySetFile(programFile, set, kLoadFlags);  // a missing or unreadable file starts empty
  // Values already loaded from the file stay in the set, so a null path keeps what was stored
  // under its name.
  if (titlePath) hr = WriteWide(set, "PGX_TITLE_PATH", titlePath);
  if (SUCCEEDED(hr) && videoPath) hr = WriteWide(set, "PGX_VIDEO_PATH", videoPath);
  if (SUCCEEDED(hr)) hr = SavePropertySetBinary(programFile, set);
  set->Release();
  return hr;
}
