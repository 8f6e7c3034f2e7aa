// The publishing settings: the defaults of the current settings, the stored
// settings file "PubSettings.qbp" in the user data folder, the merge of the
// two, the properties that are never stored, and the test whether a
// publication needs a new render.
#pragma once

#include <string>

#include "platform/win32/Types.h"

struct IQBPropertySet;

// Paths of 260 characters or more are refused, never cut.
inline constexpr size_t kPubMaxPath = 260;

// The user data folder and the documents folder of the application (the
// environment's folders; the user's own folders without them).
std::u16string PubUserDataFolder();
// The program's binary folder: the application environment's, else the
// running program's folder.
std::u16string PubBinFolder();
std::u16string PubDocumentsFolder();
// "<user data folder>/PubSettings.qbp".
std::u16string PubSettingsPath();

// Writes the defaults into `set`.
HRESULT SetDefaultSettings(IQBPropertySet* set);
// Loads the stored set from `path` (binary form); a missing or damaged file
// leaves `set` as it was and reports the failure.
HRESULT ReadSettingsFile(const std::u16string& path, IQBPropertySet* set);
HRESULT WriteSettingsFile(const std::u16string& path, IQBPropertySet* set);
// Removes "Invalidate" from `source`, then copies it into `target`: with
// `clearFirst` the target is emptied first, without it only what the target
// lacks is added.
HRESULT CopySettings(IQBPropertySet* target, IQBPropertySet* source, bool clearFirst);
// Removes the properties that are never stored.
void RemoveNeverStored(IQBPropertySet* set);
// A plain "Password" string left by an older file becomes the protected
// value (when none exists yet) and the plain one is removed.
void ProtectPlainPassword(IQBPropertySet* set);

// A flag stored as a boolean atom or as an integer; `fallback` when absent.
bool ReadPubFlag(IQBPropertySet* set, const char* name, bool fallback);

// Whether the current settings need a new render against the settings
// before the wizard; *rule gets the number of the rule that decided (1..11).
bool NeedsRender(IQBPropertySet* current, IQBPropertySet* previous, int32_t* rule);
