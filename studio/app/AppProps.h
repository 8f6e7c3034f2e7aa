// The application settings: one root property set with a version, ten
// groups (child sets) and nine view-type entries, kept in the per-user file
// "AppSettings3.xml". Components bind their settings to a group set and see
// changes at once. A save writes only what this run changed over the file's
// current state, under an exclusive lock of "<file>.lock" held from reading
// the file to renaming the new one over it: keys no component of this run
// knows, and keys other processes saved meanwhile, are kept.
//
// Beside it, ProtectedStringProperty: a text kept in a property set only in
// the form sealed by the system's data protection (passwords).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "studio/core/String.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"

class CQBAppProps {
 public:
  enum Group : int32_t {
    kApplication,
    kController,
    kDevices,
    kPerformance,
    kBRZShow,
    kShow,
    kShowWizard,
    kVlogger,
    kTimeline,
    kKeyerWizard,
    kGroupCount
  };
  // The group's key in the root set ("Application" ... "KeyerWizard").
  static const char* GroupName(Group group);

  static constexpr const char* kFileName = "AppSettings3.xml";
  static constexpr const WCHAR* kDefaultVersion = u"0.00.0000.0";

  // Every group starts as a fresh empty set; nothing is bound.
  CQBAppProps();
  ~CQBAppProps();
  CQBAppProps(const CQBAppProps&) = delete;
  CQBAppProps& operator=(const CQBAppProps&) = delete;

  // Creates the root set, loads the file into it (a null path skips the
  // file), binds the version, the groups and the view types and writes every
  // missing default. Stored values are never overwritten. Returns the load's
  // result; the caller may ignore it: the settings are complete either way.
  // A damaged file (one the property-set reader refuses) is kept aside as
  // "<name>.bad" and a status-log line says so; a file that cannot be read
  // for another reason is left where it is.
  HRESULT Load(const WCHAR* path);
  // Writes the settings to the path (the XML form for ".xml", otherwise the
  // binary form) through a temporary file renamed over the old one. To the
  // file Load read, only the entries this run changed since it last read or
  // wrote the file are written, over the file's present state (see
  // MergePropertySetChanges); to any other path, the whole root set.
  HRESULT SaveToFile(const WCHAR* path) const;

  // The root or a group set with a reference for the caller; null when none.
  IQBPropertySet* GetRootSet() const;
  IQBPropertySet* GetGroupSet(Group group) const;
  IQBPropertySet* GetApplicationSet() const { return GetGroupSet(kApplication); }
  IQBPropertySet* GetControllerSet() const { return GetGroupSet(kController); }
  IQBPropertySet* GetDevicesSet() const { return GetGroupSet(kDevices); }
  IQBPropertySet* GetPerformanceSet() const { return GetGroupSet(kPerformance); }
  IQBPropertySet* GetTimelineSet() const { return GetGroupSet(kTimeline); }
  IQBPropertySet* GetKeyerWizardSet() const { return GetGroupSet(kKeyerWizard); }
  IQBPropertySet* GetShowWizardSet() const { return GetGroupSet(kShowWizard); }
  // Stores the Vlogger set (with a reference) into *holder, releasing what
  // the holder had.
  void GetVloggerSet(IQBPropertySet** holder) const;

  // The bound members (typed properties of the root and ShowWizard sets).
  Quelbrook::String GetVersion() const;
  void SetVersion(const WCHAR* version);
  int32_t GetShellViewType(int index) const;
  void SetShellViewType(int index, int32_t value);
  Quelbrook::String GetCGLabel(int index) const;
  void SetCGLabel(int index, const WCHAR* text);
  Quelbrook::String GetCGText(int index) const;
  void SetCGText(int index, const WCHAR* text);

  // The quick-setup mode of the command line: ShowKey defaults to 0.
  static void SetQuickSetupMode(bool on);
  static bool IsQuickSetupMode();

  // Settings as text, for tools: "Group.Key" (or "Key" in the root set) with
  // an optional "[index]". Get prints the value in the C locale (child sets
  // as "{set}", data as hex); Set parses the text into the entry's present
  // type (a new key takes a number as int32, else a string). Protected
  // values are never shown: a data entry prints only its size.
  HRESULT GetText(const char* key, std::string* out) const;
  HRESULT SetText(const char* key, const char* value);

 private:
  // The set, atom and index of a "Group.Key[index]" text key.
  bool ResolveKey(const char* key, IQBPropertySet** set, QBAtom* atom, uint32_t* index) const;
  void BindAll(bool keepStored);
  void ApplyApplicationDefaults();
  void ApplyShowWizardDefaults();
  void ApplyTimelineDefaults();

  void UnbindMembers();

  IQBPropertySet* m_root = nullptr;
  // The file Load read; copies of that file and of the settings as this run
  // last read or wrote it (what a save compares against).
  std::u16string m_path;
  mutable IQBPropertySet* m_file = nullptr;
  mutable IQBPropertySet* m_before = nullptr;
  IQBPropertySet* m_groups[kGroupCount] = {};
  std::unique_ptr<Property<std::u16string>> m_version;
  std::unique_ptr<Property<std::u16string>> m_cgLabel[5];
  std::unique_ptr<Property<std::u16string>> m_cgText[5];
  std::unique_ptr<Property<int32_t>> m_shellViewType[9];
};

// Base of the editors and dialogs that use the settings: the environment's
// settings once the main view exists, else null; no ownership.
class CQBAppPropsWrapper {
 public:
  CQBAppPropsWrapper();
  CQBAppProps* GetAppProps() const { return m_appProps; }

 protected:
  CQBAppProps* m_appProps;
};
// The process-wide main-view pointer the wrapper tests (set by the shell).
void SetMainViewPointer(void* view);
void* GetMainViewPointer();

// The settings file's reading and writing: the one place that knows the
// file's form (the property-set file helpers choose it by extension).
HRESULT LoadSettingsFile(const WCHAR* path, IQBPropertySet* root);
HRESULT SaveSettingsFile(const WCHAR* path, IQBPropertySet* root);

// The frame's minimum size for a screen DPI: 800 x 600 at 72, 1280 x 960 at
// 120, 1600 x 1200 at 144, 1024 x 768 at 96 and any other.
void MinimumFrameSize(int32_t dpi, int32_t* width, int32_t* height);

class ProtectedStringProperty {
 public:
  // Holds a reference to the owner set; the key is a narrow property name.
  ProtectedStringProperty(IQBPropertySet* owner, const char* keyName);
  ~ProtectedStringProperty();
  ProtectedStringProperty(const ProtectedStringProperty&) = delete;
  ProtectedStringProperty& operator=(const ProtectedStringProperty&) = delete;

  // Seals the text (description "Password", no prompt) and stores the blob
  // as the data entry 0 of the key, replacing any earlier value of the key.
  // False, with nothing written, when sealing fails.
  bool Set(const std::u16string& text);
  bool Set(const WCHAR* text);
  // Opens the stored blob. False, with `text` unchanged, when the entry is
  // absent, unreadable or cannot be opened (another user, a changed blob).
  bool Get(std::u16string& text) const;
  // Into a caller buffer of `capacity` units: at most capacity - 1 units
  // and a terminator; an empty string on failure.
  bool Get(WCHAR* buffer, size_t capacity = 256) const;

 private:
  IQBPropertySet* m_owner;
  QBAtom m_atom;
};
