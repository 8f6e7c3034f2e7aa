/*
 * Loads the settings file into a tree of property sets, fills in defaults for missing entries and
 * merges later changes back into the file. Load builds a new root, binds the groups and typed
 * members to it and then applies the defaults. It also keeps two snapshots, m_file with the
 * content as loaded and m_before with the tree after the defaults, which SaveToFile needs to tell
 * this run's changes from what the file holds now. GetText and SetText reach single values through
 * text keys, and ProtectedStringProperty keeps encrypted text in a set.
 */
#include "studio/app/AppProps.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/protect/Protect.h"
#include "platform/resources/Resources.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "resources/ResourceIds.h"
#include "studio/app/AppEnvironment.h"
#include "studio/core/ClassRegistry.h"
#include "studio/app/SettingsMerge.h"
#include "studio/app/Splash.h"
#include "studio/app/UserFolders.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/ValueText.h"
#include "studio/properties/ValueType.h"

namespace {

constexpr int32_t kInt32 = QBATOM_INT32;
constexpr int32_t kUInt32 = QBATOM_UINT32;
constexpr int32_t kFloat32 = QBATOM_FLOAT32;
constexpr int32_t kData = QBATOM_DATA;
constexpr int32_t kString = QBATOM_WCSTRING;
constexpr int32_t kChildSet = QBATOM_PROPERTYSET;

// Indexed by Group, so the order must follow the enum. The same names serve as property names in
// the root set and as the group part of a text key, so changing one would cut off values already
// stored.
const char* const kGroupNames[CQBAppProps::kGroupCount] = {
    "Application", "Controller", "Devices", "Performance", "BRZShow",
    "Show",        "ShowWizard", "Vlogger", "Timeline",    "KeyerWizard",
};
// The order in which Load binds the groups.
const CQBAppProps::Group kBindOrder[] = {
    CQBAppProps::kApplication, CQBAppProps::kController, CQBAppProps::kDevices, CQBAppProps::kBRZShow,
    CQBAppProps::kShow,        CQBAppProps::kShowWizard, CQBAppProps::kPerformance, CQBAppProps::kVlogger,
    CQBAppProps::kTimeline,    CQBAppProps::kKeyerWizard,
};

std::atomic<bool> g_quickSetup{false};
std::atomic<void*> g_mainView{nullptr};

QBAtom Atom(const char* name) { return AtomFromName(name); }

// The caller owns the returned reference and has to release it; null means that the set could not
// be created.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set)))) {
    return nullptr;
  }
  return set;
}

// A deep copy of the set (an empty set for null); null when out of memory.
IQBPropertySet* CopyOf(IQBPropertySet* source) {
  IQBPropertySet* copy = NewSet();
  if (copy && source && FAILED(copy->CopyFrom(source, QBPS_COPY_DEEP | QBPS_COPY_OVERWRITE))) SafeRelease(copy);
  return copy;
}

bool HasEntry(IQBPropertySet* set, QBAtom atom, uint32_t index) {
  int32_t type = 0;
  uint32_t length = 0;
  // A null buffer asks for the type and length without fetching the value.
  return SUCCEEDED(set->GetProp(&type, index, atom, nullptr, &length));
}

// The binding rule: keep-stored mode keeps an existing entry and writes the
// value only when the entry is absent; overwrite mode always writes.
void Bind(IQBPropertySet* set, const char* key, uint32_t index, int32_t type, const void* value, uint32_t length,
          bool keepStored = true) {
  if (!set) return;
  const QBAtom atom = Atom(key);
  if (atom <= 0) return;
  if (keepStored && HasEntry(set, atom, index)) return;
  set->SetProp(type, index, atom, value, length);
}

void BindInt(IQBPropertySet* set, const char* key, int32_t value, uint32_t index = 0, bool keepStored = true) {
  Bind(set, key, index, kInt32, &value, sizeof value, keepStored);
}

// Text as the typed string members store it: without a terminator.
void BindString(IQBPropertySet* set, const char* key, const WCHAR* value, uint32_t index = 0, bool keepStored = true) {
  // The length passed on is in bytes, so "abc" is stored with length 6.
  const size_t units = WcsLen(value);
  Bind(set, key, index, kString, value, static_cast<uint32_t>(units * sizeof(WCHAR)), keepStored);
}

// Keeps the settings file aside when the reader refused it (its contents are
// damaged); a file that could not be opened is not touched.
// The codes of the property-set, XML and value-type readers.
bool IsDamagedFileResult(HRESULT hr) {
  // The upper 16 bits name the reader that raised the code: 0xC6670005 counts as damage, while
  // E_FAIL (0x80004005) and a Win32 code such as 0x80070002 do not, so a missing file is not
  // moved.
  const uint32_t facility = static_cast<uint32_t>(hr) & 0xFFFF0000u;
  return facility == 0xC6670000u || facility == 0xC66A0000u || facility == 0xC66B0000u;
}

void KeepDamagedFileAside(const WCHAR* path) {
  Quelbrook::String aside(path);
  aside += u".bad";
  // An earlier .bad file is replaced, so just the latest damaged file is kept. When the move fails
  // no status is written, as nothing was set aside.
  if (!MoveFileExW(path, aside, MOVEFILE_REPLACE_EXISTING)) return;
  IQBPMSplash* splash = nullptr;
  if (SUCCEEDED(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)))) {
    Quelbrook::String text, prefix;
    text.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS_DAMAGED);
    prefix.LoadString(GetResourcePackModule(), IDS_STATUS_SETTINGS_PREFIX);
    splash->AddStatus(text, prefix, kStatusToLog);
    splash->Release();
  }
}

// Splits "Group.Key[index]" (or "Key[index]") into its parts.
bool ParseKey(const char* key, std::string* group, std::string* name, uint32_t* index) {
  if (!key || !*key) return false;
  std::string k = key;
  *index = 0;
  size_t bracket = k.find('[');
  if (bracket != std::string::npos) {
    // The key must end with the bracket and have at least one character inside. For "Key[3]" the
    // bracket is at 3 and the size is 6, so 5 > 5 is false and it passes; for "Key[]" 5 > 4
    // refuses it.
    if (k.back() != ']' || bracket + 2 > k.size() - 1) return false;
    uint64_t v = 0;
    for (size_t i = bracket + 1; i + 1 < k.size(); ++i) {
      if (k[i] < '0' || k[i] > '9') return false;
      v = v * 10 + static_cast<uint64_t>(k[i] - '0');
      // Tested after each digit, so a long row of digits is refused before v can overflow.
      if (v >= QBPS_MAX_SLOTS) return false;
    }
    *index = static_cast<uint32_t>(v);
    k.resize(bracket);
  }
  size_t dot = k.find('.');
  // The first dot splits the key: "A.B.C" means the group A and the name "B.C". "A." has an empty
  // name and is refused at the end.
  if (dot == std::string::npos) {
    group->clear();
    *name = k;
  } else {
    *group = k.substr(0, dot);
    *name = k.substr(dot + 1);
  }
  return !name->empty() && Atom(name->c_str()) > 0;
}

// explicit_bzero is used because a compiler may drop a plain memset on a buffer that is not read
// again.
void WipeBytes(void* p, size_t n) { explicit_bzero(p, n); }

}  // namespace

// ---- the settings file ----

HRESULT LoadSettingsFile(const WCHAR* path, IQBPropertySet* root) {
  return LoadPropertySetFile(path, root, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
}

HRESULT SaveSettingsFile(const WCHAR* path, IQBPropertySet* root) { return SavePropertySetFile(path, root); }

// A dpi that is not listed, 96 included, gets 1024 by 768.
void MinimumFrameSize(int32_t dpi, int32_t* width, int32_t* height) {
  switch (dpi) {
    case 72: *width = 800, *height = 600; break;
    case 120: *width = 1280, *height = 960; break;
    case 144: *width = 1600, *height = 1200; break;
    default: *width = 1024, *height = 768; break;
  }
}

// ---- CQBAppProps ----

const char* CQBAppProps::GroupName(Group group) { return kGroupNames[group]; }

void CQBAppProps::SetQuickSetupMode(bool on) { g_quickSetup.store(on); }
bool CQBAppProps::IsQuickSetupMode() { return g_quickSetup.load(); }

CQBAppProps::CQBAppProps() {
  // An entry stays null when its set cannot be created, so the code that uses m_groups tests for
  // null.
  for (IQBPropertySet*& group : m_groups) group = NewSet();
}

// The typed members are bound to the root or to the ShowWizard set, so they must go before those
// sets are released or exchanged.
void CQBAppProps::UnbindMembers() {
  for (auto& member : m_cgLabel) member.reset();
  for (auto& member : m_cgText) member.reset();
  for (auto& member : m_shellViewType) member.reset();
  m_version.reset();
}

CQBAppProps::~CQBAppProps() {
  UnbindMembers();
  SafeRelease(m_root);
  SafeRelease(m_file);
  SafeRelease(m_before);
  for (int i = kGroupCount; i-- > 0;) SafeRelease(m_groups[i]);
}

// The new root and its copy are made before any member changes, so running out of memory for them
// leaves the earlier settings in place. A file that cannot be read does not stop the load: the
// reader's code is returned, but the tree is still bound and gets its defaults.
HRESULT CQBAppProps::Load(const WCHAR* path) {
  IQBPropertySet* root = NewSet();
  if (!root) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  bool loaded = false;
  if (path) {
    hr = LoadSettingsFile(path, root);
    loaded = SUCCEEDED(hr);
    if (!loaded) {
      // Whatever the reader took in before it stopped is dropped.
      root->Release();
      root = NewSet();
      if (!root) return E_OUTOFMEMORY;
      if (IsDamagedFileResult(hr)) KeepDamagedFileAside(path);
    }
  }
  // Copied before binding adds anything, so it shows what the file itself held; it is empty when
  // nothing was loaded.
  IQBPropertySet* file = CopyOf(loaded ? root : nullptr);
  if (!file) {
    root->Release();
    return E_OUTOFMEMORY;
  }
  SafeRelease(m_file);
  m_file = file;
  m_path = path ? path : u"";
  UnbindMembers();
  SafeRelease(m_root);
  m_root = root;
  // Binding comes before the defaults, because a stored group replaces the set in m_groups and the
  // defaults must go into that one.
  BindAll(loaded);
  ApplyApplicationDefaults();
  ApplyShowWizardDefaults();
  ApplyTimelineDefaults();
  SafeRelease(m_before);
  // Copied after the defaults, so a later difference between it and m_root is a change made during
  // this run and not a default filled in by Load.
  m_before = CopyOf(m_root);
  return hr;
}

// The root of a file that was not loaded is empty, so binding in keep-stored
// mode writes every value there as overwrite mode would.
void CQBAppProps::BindAll(bool keepStored) {
  m_version = std::make_unique<Property<std::u16string>>(Atom("Version"), std::u16string(kDefaultVersion), m_root);
  for (Group group : kBindOrder) {
    const QBAtom atom = Atom(kGroupNames[group]);
    IQBPropertySet* stored = nullptr;
    int32_t type = 0;
    uint32_t length = sizeof stored;
    // The type and length are checked before the pointer is used, since the file may hold some
    // other kind of value under a group's name. The reference that comes with the set passes to
    // m_groups.
    if (keepStored && SUCCEEDED(m_root->GetProp(&type, 0, atom, &stored, &length)) && type == kChildSet &&
        length == sizeof stored && stored) {
      // A stored group replaces the fresh empty set.
      SafeRelease(m_groups[group]);
      m_groups[group] = stored;
      continue;
    }
    // A set that was returned but not accepted still carries a reference, which is given back
    // here.
    if (stored && type == kChildSet) stored->Release();
    if (!m_groups[group]) m_groups[group] = NewSet();
    IQBPropertySet* fresh = m_groups[group];
    if (fresh) m_root->SetProp(kChildSet, 0, atom, &fresh, sizeof fresh);
  }
  for (uint32_t i = 0; i < 9; ++i) {
    // The view types share one name and differ by index, so the 9 here must agree with the range
    // checks in GetShellViewType and SetShellViewType.
    m_shellViewType[i] = std::make_unique<Property<int32_t>>(Atom("ShellViewType"), 0, m_root, i);
  }
}

void CQBAppProps::ApplyApplicationDefaults() {
  IQBPropertySet* app = m_groups[kApplication];
  if (!app) return;
  int32_t width = 1024, height = 768;
  // The default window size follows the display: 144 dpi gives 1600 by 1200. A stored width or
  // height still wins.
  MinimumFrameSize(plv::sysinfo::GetDisplayFacts().dpi, &width, &height);
  struct IntDefault {
    const char* key;
    int32_t value;
  };
  const IntDefault before[] = {
      {"EnableTooltips", 1},   {"EnableFileInfo", 1},      {"EnableScrubbing", 1},
      {"FullscreenTP", 0},    {"InitialWizard", 1},    {"ShowTipOfTheDay", 1},     {"InitialNewShow", 0},
      {"InitialLastProject", 0}, {"JumpToTop", 0},     {"JumpToLastPosition", 1},  {"ManualStopPreview", 0},
      {"ShowCountdown", 1},   {"ShowCoach", 1},        {"ShowAdvActionWnd", 0},    {"ShowProjectType", 0},
      {"ShowRecLight", 1},    {"ShowSafeArea", 0},     {"ShowAudioClipLight", 1},  {"ShownTrainingVid", 0},
      {"VanityFlag", 0},      {"TooltipTimeout", 10000}, {"ExportFlags", 14},
  };
  BindInt(app, "ContentType", 1);
  BindString(app, "DefaultEffect", u"\\Effects\\Dissolve.tfx");
  // Keep-stored mode means that a changed number in this table reaches just those settings files
  // that have no entry for the key yet.
  for (const IntDefault& d : before) BindInt(app, d.key, d.value);
  // This property is a uint32, so it goes through Bind directly; BindInt would store it as an
  // int32.
  const uint32_t style = 0;
  Bind(app, "AppScreenStyle", 0, kUInt32, &style, sizeof style);
  BindInt(app, "AppScreenPosTop", -1);
  BindInt(app, "AppScreenPosLeft", -1);
  BindInt(app, "AppScreenWidth", width);
  BindInt(app, "AppScreenHeight", height);
  BindInt(app, "AppVideoType", 0);
  BindInt(app, "HideClockFrames", 1);

  // The path defaults from the folders of the environment. Without a
  // documents (or user-data) folder they are empty, and nothing is created
  // outside the user's folders.
  const AppFolders* folders = AppEnvironment::Get()->folders;
  Quelbrook::String documents = folders ? folders->Get(AppFolders::kDocuments) : Quelbrook::String();
  Quelbrook::String userData = folders ? folders->Get(AppFolders::kUserData) : Quelbrook::String();
  // An empty base has to give an empty path, as the suffix alone would name a folder at the root,
  // such as /My Projects.
  auto under = [](const Quelbrook::String& base, const WCHAR* suffix) {
    return base.IsEmpty() ? Quelbrook::String() : base + suffix;
  };
  const Quelbrook::String favorites = under(userData, u"/Favorites/");
  const Quelbrook::String projects = under(documents, u"/My Projects");
  const Quelbrook::String exports = under(documents, u"/My Exports");
  const Quelbrook::String clips = under(documents, u"/My Output/My Trimmed Clips");
  const Quelbrook::String titles = under(documents, u"/My Output/My Custom Titles");
  // The projects and favorites paths are recorded below but their folders are not created here.
  for (const Quelbrook::String* folder : {&exports, &clips, &titles}) {
    if (folder->IsEmpty()) continue;
    Quelbrook::String made = *folder;  // the default stays the computed path either way
    EnsureFolderExists(made);
  }
  BindString(app, "MyFavorites", favorites);
  BindString(app, "ProjectPath", projects);
  BindString(app, "ExportPath", exports);
  BindString(app, "ReferenceFilePath", clips);
  BindString(app, "MyCustomTitlesPath", titles);
}

void CQBAppProps::ApplyShowWizardDefaults() {
  IQBPropertySet* wizard = m_groups[kShowWizard];
  if (!wizard) return;
  // Label i and text i belong to the same index. The limit of 5 must match the range checks in the
  // CGLabel and CGText methods.
  for (uint32_t i = 0; i < 5; ++i) {
    m_cgLabel[i] = std::make_unique<Property<std::u16string>>(Atom("CGLabel"), std::u16string(), wizard, i);
    m_cgText[i] = std::make_unique<Property<std::u16string>>(Atom("CGText"), std::u16string(), wizard, i);
  }
  for (const char* key : {"ShowTemplate", "LowerThird", "OpenSlate", "CloseSlate", "Transition", "BkgdVideo",
                          "BkgdAudio", "IntroAudio"}) {
    BindString(wizard, key, u"");
  }
  // The mode is read at this moment, so it has to be set before Load to have an effect, and a
  // stored ShowKey still takes precedence.
  BindInt(wizard, "ShowKey", IsQuickSetupMode() ? 0 : 1);
}

void CQBAppProps::ApplyTimelineDefaults() {
  IQBPropertySet* timeline = m_groups[kTimeline];
  if (!timeline) return;
  BindInt(timeline, "Snap", 1);
  BindInt(timeline, "Ripple", 0);
  BindInt(timeline, "ReverseColors", 0);
  // Bind takes an address and a byte length, so these must be real float objects; a double would
  // have the wrong size and bit pattern for kFloat32.
  const float snap = 0.5f, separation = 4.0f, still = 0.0333f;
  Bind(timeline, "SnapDistance", 0, kFloat32, &snap, sizeof snap);
  Bind(timeline, "ActionSeparation", 0, kFloat32, &separation, sizeof separation);
  Bind(timeline, "DefaultStillLength", 0, kFloat32, &still, sizeof still);
}

namespace {

// An exclusive lock of "<file>.lock" for a scope (not held when the lock
// file cannot be made: the save goes on unguarded).
class SettingsFileLock {
 public:
  explicit SettingsFileLock(const WCHAR* path) {
    // The lock is on a file of its own, so it does not depend on how a save rewrites or replaces
    // the settings file. O_CLOEXEC closes the descriptor in programs started from this one, which
    // could otherwise keep the lock held.
    m_fd = ::open((NativePath(path) + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) return;
    // flock waits until the other holder is done, and a signal can end that wait early with EINTR,
    // so it is tried again.
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~SettingsFileLock() {
    // Closing the descriptor gives up the lock. The lock file itself stays on disk for the next
    // save.
    if (m_fd >= 0) ::close(m_fd);
  }
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

 private:
  int m_fd = -1;
};

}  // namespace

HRESULT CQBAppProps::SaveToFile(const WCHAR* path) const {
  // The three sets come from Load, so a save before the first load fails here.
  if (!m_root || !m_file || !m_before) return E_FAIL;
  if (!path) return E_INVALIDARG;
  // Another path gets the full tree, with no lock or merge. The snapshots stay as they are, so the
  // next save to the loaded path still finds all of this run's changes.
  if (m_path != path) return SaveSettingsFile(path, m_root);
  // Held until the method returns, so that reading, merging and writing form one step for other
  // processes that take the same lock.
  SettingsFileLock lock(path);
  // The file as it is now (empty when it is gone or cannot be read), with
  // this run's changes written over it.
  IQBPropertySet* current = NewSet();
  if (!current) return E_OUTOFMEMORY;
  if (FAILED(LoadSettingsFile(path, current))) {
    current->Release();
    if (!(current = NewSet())) return E_OUTOFMEMORY;
  }
  // m_before and m_root together show what this run changed, m_file shows what the file held at
  // the last load or save, and current receives the result.
  HRESULT hr = MergePropertySetChanges(m_file, m_before, m_root, current);
  if (SUCCEEDED(hr)) hr = SaveSettingsFile(path, current);
  // Both snapshots stay untouched on failure, so the unsaved changes still show as changes at the
  // next attempt.
  if (FAILED(hr)) {
    current->Release();
    return hr;
  }
  // What was written and what this run holds are what the next save compares against.
  IQBPropertySet* before = CopyOf(m_root);
  // The snapshots are replaced as a pair, and m_file takes over the reference to current. When the
  // copy fails both old ones stay, and the next save compares against the earlier state; the file
  // is written by then, so the result is still success.
  if (before) {
    SafeRelease(m_file);
    m_file = current;
    SafeRelease(m_before);
    m_before = before;
  } else {
    current->Release();
  }
  return hr;
}

IQBPropertySet* CQBAppProps::GetRootSet() const {
  // The caller receives a reference of its own and must release it. The same holds for
  // GetGroupSet.
  if (m_root) m_root->AddRef();
  return m_root;
}

IQBPropertySet* CQBAppProps::GetGroupSet(Group group) const {
  // Gives null before the first load, although the constructor has already made the group sets,
  // because they are not part of a tree yet.
  if (group < 0 || group >= kGroupCount || !m_root) return nullptr;
  IQBPropertySet* set = m_groups[group];
  if (set) set->AddRef();
  return set;
}

void CQBAppProps::GetVloggerSet(IQBPropertySet** holder) const {
  if (!holder) return;
  IQBPropertySet* set = GetGroupSet(kVlogger);
  // The holder's old set is released, so the caller must pass in null or a set it owns, not an
  // uninitialised pointer.
  SafeRelease(*holder);
  *holder = set;
}

Quelbrook::String CQBAppProps::GetVersion() const {
  return m_version ? Quelbrook::String(static_cast<const std::u16string&>(*m_version).c_str()) : Quelbrook::String();
}
void CQBAppProps::SetVersion(const WCHAR* version) {
  if (m_version) *m_version = std::u16string(version ? version : u"");
}

int32_t CQBAppProps::GetShellViewType(int index) const {
  // An index outside 0 to 8 gives 0, and so does a call before Load, when the members are still
  // null. The setter ignores the same cases.
  return index >= 0 && index < 9 && m_shellViewType[index] ? static_cast<int32_t>(*m_shellViewType[index]) : 0;
}

void CQBAppProps::SetShellViewType(int index, int32_t value) {
  if (index >= 0 && index < 9 && m_shellViewType[index]) *m_shellViewType[index] = value;
}

namespace {

// The members are null until Load has bound them, which reads as empty text.
Quelbrook::String TextOf(const std::unique_ptr<Property<std::u16string>>& member) {
  return member ? Quelbrook::String(static_cast<const std::u16string&>(*member).c_str()) : Quelbrook::String();
}

}  // namespace

Quelbrook::String CQBAppProps::GetCGLabel(int index) const {
  return index >= 0 && index < 5 ? TextOf(m_cgLabel[index]) : Quelbrook::String();
}
void CQBAppProps::SetCGLabel(int index, const WCHAR* text) {
  // Null text is stored as empty text; a wrong index or a call before Load changes nothing.
  if (index >= 0 && index < 5 && m_cgLabel[index]) *m_cgLabel[index] = std::u16string(text ? text : u"");
}
Quelbrook::String CQBAppProps::GetCGText(int index) const {
  return index >= 0 && index < 5 ? TextOf(m_cgText[index]) : Quelbrook::String();
}
void CQBAppProps::SetCGText(int index, const WCHAR* text) {
  if (index >= 0 && index < 5 && m_cgText[index]) *m_cgText[index] = std::u16string(text ? text : u"");
}

// The set handed out is borrowed, without a reference of its own, so callers must not release it.
// A key without a group refers to the root set.
bool CQBAppProps::ResolveKey(const char* key, IQBPropertySet** set, QBAtom* atom, uint32_t* index) const {
  std::string group, name;
  if (!m_root || !ParseKey(key, &group, &name, index)) return false;
  *set = m_root;
  if (!group.empty()) {
    *set = nullptr;
    for (int g = 0; g < kGroupCount; ++g) {
      // Group names match in any case, so "timeline.Snap" and "Timeline.Snap" reach the same set.
      // An unknown group leaves the set null and the key is refused.
      if (WcsICmp(Utf8ToUtf16(group).c_str(), Utf8ToUtf16(kGroupNames[g]).c_str()) == 0) *set = m_groups[g];
    }
  }
  *atom = Atom(name.c_str());
  return *set != nullptr;
}

HRESULT CQBAppProps::GetText(const char* key, std::string* out) const {
  IQBPropertySet* set = nullptr;
  QBAtom atom = 0;
  uint32_t index = 0;
  if (!out || !ResolveKey(key, &set, &atom, &index)) return E_INVALIDARG;
  int32_t type = 0;
  uint32_t length = 0;
  HRESULT hr = set->GetProp(&type, index, atom, nullptr, &length);
  if (FAILED(hr)) return hr;
  if (type == kChildSet) {
    *out = "{set}";
    return S_OK;
  }
  if (type == kData) {
    // Data may be a protected secret: only its size is shown.
    out->assign(1, '<');
    *out += std::to_string(length);
    *out += " bytes of data>";
    return S_OK;
  }
  // Strings are stored without a terminator, so the two spare zero bytes end the text for Format.
  std::vector<uint8_t> value(length + 2, 0);
  hr = set->GetProp(&type, index, atom, value.data(), &length);
  if (FAILED(hr)) return hr;
  const QBType* descriptor = QBType::Find(type);
  if (!descriptor) return E_FAIL;
  int32_t textLength = 0;
  // The first call has no buffer and yields the length; the second fills a buffer of that length
  // plus one unit.
  hr = descriptor->Format(nullptr, &textLength, value.data(), static_cast<int32_t>(length));
  if (FAILED(hr)) return hr;
  std::vector<WCHAR> text(static_cast<size_t>(textLength) + 1, 0);
  hr = descriptor->Format(text.data(), &textLength, value.data(), static_cast<int32_t>(length));
  if (FAILED(hr)) return hr;
  *out = Utf16ToUtf8(std::u16string_view(text.data(), static_cast<size_t>(textLength)));
  return S_OK;
}

HRESULT CQBAppProps::SetText(const char* key, const char* value) {
  IQBPropertySet* set = nullptr;
  QBAtom atom = 0;
  uint32_t index = 0;
  if (!value || !ResolveKey(key, &set, &atom, &index)) return E_INVALIDARG;
  const std::u16string text = Utf8ToUtf16(value);
  int32_t type = 0;
  uint32_t length = 0;
  // An existing entry keeps its type, so "5" written to a float setting stays a float. The type is
  // worked out from the text just for a key that is not there yet.
  if (FAILED(set->GetProp(&type, index, atom, nullptr, &length))) {
    // A new key: a whole decimal number is an int32, anything else a string.
    bool number = !text.empty();
    // One leading sign is allowed: "-12" becomes an int32, while "-" alone has no digits and
    // becomes a string. Reading text[0] is valid for empty text too, where it gives the
    // terminator.
    size_t i = (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
    if (i == text.size()) number = false;
    for (; number && i < text.size(); ++i) number = text[i] >= u'0' && text[i] <= u'9';
    type = number ? kInt32 : kString;
  }
  if (type == kChildSet || type == kData) return E_INVALIDARG;
  if (type == kString) return set->SetProp(kString, index, atom, text.c_str(), static_cast<uint32_t>(text.size() * 2));
  // The atoms from QBATOM_INT8 to QBATOM_FLOAT64 are treated as one unbroken range with the
  // floating types at its end, so a new numeric type has to fit into that order.
  if (type >= QBATOM_INT8 && type <= QBATOM_FLOAT64) {
    // A number must be all number: "abc" or "1x" is refused, not read as 0.
    const WCHAR* end = nullptr;
    if (type >= QBATOM_FLOAT32) {
      valuetext::ToDouble(text.c_str(), &end);
    } else {
      valuetext::ToInt64(text.c_str(), &end);
    }
    while (end && *end && valuetext::IsBlank(*end)) ++end;
    // The parse must have moved past the start and reached the end of the text, blanks aside: "12
    // " passes, "1x" stops at the x and is refused.
    if (!end || end == text.c_str() || *end) return E_INVALIDARG;
  }
  const QBType* descriptor = QBType::Find(type);
  if (!descriptor) return E_FAIL;
  int32_t size = 0;
  // The first call measures and the second writes the bytes. A size of 0 would leave nothing to
  // store, so it is refused even when Parse succeeds.
  HRESULT hr = descriptor->Parse(text.c_str(), nullptr, &size, nullptr);
  if (FAILED(hr) || size <= 0) return FAILED(hr) ? hr : E_INVALIDARG;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  hr = descriptor->Parse(text.c_str(), bytes.data(), &size, nullptr);
  if (FAILED(hr)) return hr;
  return set->SetProp(type, index, atom, bytes.data(), static_cast<uint32_t>(size));
}

// ---- wrapper ----

void SetMainViewPointer(void* view) { g_mainView.store(view); }
void* GetMainViewPointer() { return g_mainView.load(); }

// The settings are handed out once a main view pointer is set; before that m_appProps is null.
// AppEnvironment still owns the object, and LoadAppSettings deletes and rebuilds it, so a wrapper
// must not be kept across that call.
CQBAppPropsWrapper::CQBAppPropsWrapper()
    : m_appProps(GetMainViewPointer() ? AppEnvironment::Get()->settings : nullptr) {}

// ---- protected strings ----

ProtectedStringProperty::ProtectedStringProperty(IQBPropertySet* owner, const char* keyName)
    : m_owner(owner), m_atom(AtomFromName(keyName)) {
  // Holding a reference keeps the set alive for as long as this object exists.
  if (m_owner) m_owner->AddRef();
}

ProtectedStringProperty::~ProtectedStringProperty() {
  if (m_owner) m_owner->Release();
}

bool ProtectedStringProperty::Set(const std::u16string& text) {
  if (!m_owner || m_atom <= 0) return false;
  // The text is laid out low byte first, so "A" becomes 41 00, and Get rebuilds the units in the
  // same order.
  std::vector<BYTE> plain(text.size() * 2);
  for (size_t i = 0; i < text.size(); ++i) {
    plain[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    plain[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  DATA_BLOB in{static_cast<DWORD>(plain.size()), plain.data()};
  DATA_BLOB out{0, nullptr};
  const BOOL sealed = CryptProtectData(&in, u"Password", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  // Wiped before the result is tested, so that the clear text is also removed from this buffer
  // when sealing fails.
  WipeBytes(plain.data(), plain.size());
  if (!sealed) return false;
  HRESULT hr = m_owner->SetProp(kData, 0, m_atom, out.pbData, out.cbData);
  CryptMemFree(out.pbData);
  if (FAILED(hr)) return false;
  // Nothing else of the key stays (an earlier plain value at other indexes).
  m_owner->RemoveProp(m_atom, 1, QBPS_DEFAULT_INDEX, true);
  return true;
}

bool ProtectedStringProperty::Set(const WCHAR* text) { return Set(std::u16string(text ? text : u"")); }

bool ProtectedStringProperty::Get(std::u16string& text) const {
  if (!m_owner || m_atom <= 0) return false;
  int32_t type = 0;
  uint32_t length = 0;
  // Just an entry of the data type is accepted, so a plain string stored under the same key is not
  // returned as if it had been protected.
  if (FAILED(m_owner->GetProp(&type, 0, m_atom, nullptr, &length)) || type != kData || length == 0) return false;
  std::vector<BYTE> blob(length);
  if (FAILED(m_owner->GetProp(&type, 0, m_atom, blob.data(), &length))) return false;
  DATA_BLOB in{length, blob.data()};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
  std::u16string result(out.cbData / 2, u'\0');
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] = static_cast<char16_t>(out.pbData[2 * i] | out.pbData[2 * i + 1] << 8);
  }
  CryptMemFree(out.pbData);
  // The caller's earlier text may be a secret too. It is cleared first, because the swap moves its
  // buffer into result, where it is freed.
  if (!text.empty()) WipeBytes(text.data(), text.size() * sizeof(char16_t));
  text.swap(result);
  if (!result.empty()) WipeBytes(result.data(), result.size() * sizeof(char16_t));
  return true;
}

bool ProtectedStringProperty::Get(WCHAR* buffer, size_t capacity) const {
  if (!buffer || capacity == 0) return false;
  // Ended first, so the caller finds an empty string when reading or decrypting fails.
  buffer[0] = 0;
  std::u16string text;
  if (!Get(text)) return false;
  WcsCpyN(buffer, text.c_str(), capacity);
  // The temporary copy holds the clear text, so it is wiped before its memory is freed.
  if (!text.empty()) WipeBytes(text.data(), text.size() * sizeof(char16_t));
  return true;
}
