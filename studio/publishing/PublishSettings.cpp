/*
 * Builds, stores and compares the property sets that describe a publication. SetDefaultSettings
 * fills a set, ReadSettingsFile lays stored values over it, and WriteSettingsFile saves it in
 * binary form. RemoveNeverStored and ProtectPlainPassword are separate steps that
 * WriteSettingsFile does not run, so a caller must run them before saving. NeedsRender compares
 * two sets and stops at the first rule that asks for a new render. The folder functions prefer the
 * application environment and fall back to the user's own folders or the program's path.
 */
#include "studio/publishing/PublishSettings.h"

#include <cstring>

#include "platform/win32/KnownFolders.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/engine/QBDShowDVGraph.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

const char* const kNeverStored[] = {"DontShowWM9Update", "FrameCount", "Invalidate", "NewTargetName", "NoRender",
                                    "NoWizard", "OldTargetName", "Prepare", "TargetFilename", "TargetFullname",
                                    "TargetName", "Title", "ClipDescription", "vdfRecordID", "WebTitle1",
                                    "WebTitle2", "SyncMedia", "TPSCRIPTOFFSET"};

// The suffix is added only to the system folder; a folder from the environment is returned as it
// is. An empty result means that neither source gave one.
std::u16string Folder(int index, int csidl, const char16_t* suffix) {
  AppEnvironment* env = AppEnvironment::Get();
  if (env && env->folders) {
    const Quelbrook::String& f = env->folders->Get(index);
    if (!f.IsEmpty()) return std::u16string(f.GetString());
  }
  WCHAR path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return {};
  return std::u16string(path) + suffix;
}

void Remove(IQBPropertySet* set, const char* name) {
  set->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

// The format joins name and type, so "WhatIndex" is read with "WhatIndex%i".
bool ReadInt(IQBPropertySet* set, const char* name, int32_t* value) {
  std::string format = std::string(name) + "%i";
  return SUCCEEDED(pgetf(set, format.c_str(), value));
}

// A text of 260 characters or more counts as unreadable, which makes rule 9 of NeedsRender ask for
// a render.
bool ReadText(IQBPropertySet* set, const char* name, std::u16string* value) {
  std::string format = std::string(name) + "%S";
  return SUCCEEDED(pgetf(set, format.c_str(), value)) && value->size() < kPubMaxPath;
}

// Rules 3 to 8: an integer unreadable in either set or different.
bool IntDiffers(IQBPropertySet* a, IQBPropertySet* b, const char* name) {
  int32_t x = 0, y = 0;
  return !ReadInt(a, name, &x) || !ReadInt(b, name, &y) || x != y;
}

}  // namespace

std::u16string PubUserDataFolder() {
  return Folder(AppFolders::kUserData, CSIDL_LOCAL_APPDATA, u"/Tamrin/Tamrin Plovora 3");
}

std::u16string PubBinFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  if (env && env->folders) {
    const Quelbrook::String& f = env->folders->Get(AppFolders::kBin);
    if (!f.IsEmpty()) return std::u16string(f.GetString());
  }
  WCHAR path[4096] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  // A result of 4096 means that the path was cut, so it is dropped and the answer is empty.
  std::u16string folder(path, n < 4096 ? n : 0);
  const size_t cut = folder.find_last_of(u"/\\");
  return cut == std::u16string::npos ? std::u16string() : folder.substr(0, cut);
}

std::u16string PubDocumentsFolder() { return Folder(AppFolders::kDocuments, CSIDL_PERSONAL, u"/Tamrin Plovora 3"); }

std::u16string PubSettingsPath() { return PubUserDataFolder() + u"/PubSettings.qbp"; }

HRESULT SetDefaultSettings(IQBPropertySet* set) {
  if (!set) return E_POINTER;
  const std::u16string product = PubString(kMsgProduct);
  const std::u16string showPath = PubDocumentsFolder() + u"/" + PubString(kMsgFolderName) + u"/";
  const std::u16string profilePath = PubUserDataFolder() + u"/" + PubString(kMsgProfilesFolder);
  const std::u16string empty;
  HRESULT hr = psetf(set, "PublishType%i WhatIndex%i ProfileIndex%i RMProfileIndex%i AviProfileIndex%i", 1, 3, 1,
                     1, 2);
  // Each call runs only while hr is 0, so a failure leaves the defaults written so far in the set.
  // The temporaries from PubString and PubFormat live until psetf returns, which keeps their c_str
  // pointers valid.
  if (hr == 0) hr = psetf(set, "ShowPath%S ShowName%S Author%S Copyright%S ProfilePath%S", showPath.c_str(),
                          PubString(kMsgDefaultShowName).c_str(), PubFormat(kMsgDefaultAuthor, product).c_str(),
                          PubString(kMsgDefaultCopyright).c_str(), profilePath.c_str());
  if (hr == 0) hr = psetf(set, "Host%S Login%S RemotePath%S WebHeader%B", empty.c_str(), empty.c_str(), empty.c_str(),
                          true);
  return hr;
}

HRESULT ReadSettingsFile(const std::u16string& path, IQBPropertySet* set) {
  if (!set) return E_POINTER;
  if (path.size() >= kPubMaxPath) return E_INVALIDARG;
  // A damaged file leaves the set as it was: the file is read into a
  // scratch set first.
  IQBPropertySet* scratch = nullptr;
  HRESULT hr = CreatePropertySet(&scratch);
  if (FAILED(hr) || !scratch) return FAILED(hr) ? hr : E_FAIL;
  hr = LoadPropertySetBinary(path.c_str(), scratch, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
  // Overwriting lets stored values win over those already in the set, while properties that the
  // file lacks stay.
  if (hr == 0) hr = set->CopyFrom(scratch, QBPS_COPY_OVERWRITE | QBPS_COPY_DEEP);
  scratch->Release();
  return hr;
}

HRESULT WriteSettingsFile(const std::u16string& path, IQBPropertySet* set) {
  if (!set) return E_POINTER;
  if (path.size() >= kPubMaxPath) return E_INVALIDARG;
  return SavePropertySetBinary(path.c_str(), set);
}

HRESULT CopySettings(IQBPropertySet* target, IQBPropertySet* source, bool clearFirst) {
  if (!target || !source) return E_POINTER;
  Remove(source, "Invalidate");
  return target->CopyFrom(source, clearFirst ? QBPS_COPY_CLEAR | QBPS_COPY_DEEP : QBPS_COPY_DEEP);
}

void RemoveNeverStored(IQBPropertySet* set) {
  if (!set) return;
  // NoRender is on the list, so a set that went through here makes NeedsRender answer true by rule
  // 2 at the latest, until the flag is set again.
  for (const char* name : kNeverStored) Remove(set, name);
}

void ProtectPlainPassword(IQBPropertySet* set) {
  if (!set) return;
  int32_t type = 0;
  uint32_t length = 0;
  // This asks for type and length only. A password that is absent or not a wide string ends the
  // work here.
  if (FAILED(set->GetProp(&type, 0, AtomFromName("Password"), nullptr, &length)) || type != QBATOM_WCSTRING) return;
  std::u16string plain;
  pgetf(set, "Password%S", &plain);
  ProtectedStringProperty password(set, "Password");
  // Replaces the plain entry with the sealed one; when sealing fails the
  // plain text is removed all the same, never stored again.
  if (!password.Set(plain)) Remove(set, "Password");
}

bool ReadPubFlag(IQBPropertySet* set, const char* name, bool fallback) {
  if (!set) return fallback;
  int32_t type = 0;
  uint8_t bytes[8] = {};
  uint32_t length = sizeof(bytes);
  if (FAILED(set->GetProp(&type, 0, AtomFromName(name), bytes, &length)) || length > sizeof(bytes)) return fallback;
  if (type == QBATOM_BOOLEAN) {
    int32_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value == QBATOM_TRUE;
  }
  // Any non-zero byte means true, so the width and byte order of the integer do not matter.
  if (type >= QBATOM_INT8 && type <= QBATOM_UINT64) {
    for (uint32_t i = 0; i < length; ++i)
      if (bytes[i]) return true;
    return false;
  }
  return fallback;
}

// The comma operator sets r before each test, so *rule names the rule that returned. An unreadable
// value counts as a difference, so missing data leads to a render rather than to an outdated file.
// Rule 11 means that nothing asked for one.
bool NeedsRender(IQBPropertySet* current, IQBPropertySet* previous, int32_t* rule) {
  int32_t dummy = 0;
  int32_t& r = rule ? *rule : dummy;
  int32_t publishType = 0;
  ReadInt(current, "PublishType", &publishType);
  if ((r = 1), publishType == 1) return true;
  if ((r = 2), !ReadPubFlag(current, "NoRender", false)) return true;
  int32_t what = 0, previousWhat = 0;
  if ((r = 3), !ReadInt(current, "WhatIndex", &what) || !ReadInt(previous, "WhatIndex", &previousWhat) ||
      what != previousWhat)
    return true;
  const char* index = what == 1 ? "RMProfileIndex" : what == 2 ? "AviProfileIndex" : what == 3 ? "FlvProfileIndex"
                      : what == 4 ? "QTProfileIndex" : "ProfileIndex";
  // Only the index of the chosen format is compared. With WhatIndex 3 in both sets, a
  // FlvProfileIndex of 2 against 1 gives true by rule 4, whatever the other indexes hold.
  if ((r = 4), IntDiffers(current, previous, index)) return true;
  if ((r = 5), what == 1 && IntDiffers(current, previous, "EncodingType")) return true;
  if ((r = 6), what == 0 && IntDiffers(current, previous, "WMVersion")) return true;
  if ((r = 7), (what == 0 || what == 1 || what == 3) && IntDiffers(current, previous, "TwoPassEncoding")) return true;
  if ((r = 8), (what == 0 || what == 1) && IntDiffers(current, previous, "EncodeScript")) return true;
  r = 9;
  std::u16string a, b;
  if (!ReadText(current, "TargetFullname", &a) || !ReadText(previous, "TargetFilename", &b) || a != b) return true;
  for (const char* name : {"Author", "Copyright"})
    if (!ReadText(current, name, &a) || !ReadText(previous, name, &b) || a != b) return true;
  // Type 4 ends here either way: a target that is already a DV file needs no render.
  if ((r = 10), publishType == 4) {
    std::u16string target;
    ReadText(current, "TargetFullname", &target);
    return !QBDShowDVGraph::IsDVFile(target.c_str());
  }
  r = 11;
  return false;
}
