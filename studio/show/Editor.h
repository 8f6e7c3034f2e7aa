// The show editor: turns a dropped file, a content type or a copied set into
// an action with a content and a default effect, puts contents into an
// action's effect, replaces an action's effect carrying its sources over,
// enforces which content goes on which track and into which effect, snaps
// dragged times to neighbouring actions, moves actions and keeps the view's
// transport buttons in step.
//
// Lifecycle: one editor per controller, over the controller's editor host;
// main thread only. Contents handed to AssignContent are taken over (a
// camera input stays the input control's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/show/Content.h"
#include "studio/show/EditorHost.h"
#include "studio/show/ShowHost.h"

class CQBAction;
class CQBContent;
class CQBContentSyncMedia;
class CQBEffect;
class IQBShowHost;
class QBEffectSet;

// Message and caption ids of the editor.
namespace editormsg {
constexpr UINT kCaption = 11042;
constexpr UINT kFlags = 0x40010;
constexpr UINT kCopyFailedFlags = 0x42010;
constexpr UINT kEffectNotAvailable = 11048;
constexpr UINT kNotForAudioEffect = 11049;
constexpr UINT kAlphaNotKeyed = 11050;
constexpr UINT kNoAlphaNotKeyed = 11051;
constexpr UINT kNotAnOverlay = 11052;
constexpr UINT kNeedsOverlay = 11053;
constexpr UINT kKeyedOverOverlay = 11054;
constexpr UINT kCannotOverlay = 11055;
constexpr UINT kControlNoContent = 11071;
constexpr UINT kCopyFailed = 11107;
constexpr UINT kWrongTrack = 11126;
}  // namespace editormsg

// Paths stored in edits hold at most this many characters with the terminator.
constexpr size_t kEditPathChars = 260;
// 0xC66D0009 / 0xC66D000A: no track takes the content type / the drop position does not fit.
constexpr HRESULT QBSHOW_E_NO_TRACK_FOR_TYPE = static_cast<HRESULT>(0xC66D0009);
constexpr HRESULT QBSHOW_E_DROP_DOES_NOT_FIT = static_cast<HRESULT>(0xC66D000A);

// The default effect files, relative to the program's folder.
namespace defaulteffects {
inline constexpr char16_t kCut[] = u"\\Effects\\Cut.tfx";
inline constexpr char16_t kDissolve[] = u"\\Effects\\Dissolve.tfx";
inline constexpr char16_t kBackgroundAudio[] = u"\\Effects\\Bkgd Audio.tfx";
inline constexpr char16_t kWebLinks[] = u"\\Effects\\Advanced\\Web Links.tfx";
inline constexpr char16_t kVScreenBackground[] = u"\\Effects\\V-Screen Bkgd.tfx";
}  // namespace defaulteffects

class CQBEditor {
 public:
  explicit CQBEditor(IQBEditorHost* controller) : controller_(controller) {}
  virtual ~CQBEditor() = default;
  CQBEditor(const CQBEditor&) = delete;
  CQBEditor& operator=(const CQBEditor&) = delete;

  IQBEditorHost* Controller() const { return controller_; }

  // Actions.
  HRESULT CreateActionFromFile(const std::u16string& path, float position, int32_t track,
                               std::unique_ptr<CQBAction>* out);
  HRESULT CreateActionFromSet(IQBPropertySet* set, float position, std::unique_ptr<CQBAction>* out);
  HRESULT ApplyFile(CQBAction* action, const std::u16string& path, int32_t sourceIndex, int32_t track, int32_t flags);

  // Contents. `out` (optional) receives the content put in (not owned).
  HRESULT CreateContent(int32_t contentType, const std::u16string& path, CQBAction* action, int32_t sourceIndex,
                        int32_t track, CQBContent** out, bool allowUnavailable, intptr_t extra,
                        CQBContent* existing);
  // Takes the content over in every case (a camera input is only lent).
  HRESULT AssignContent(CQBAction* action, int32_t sourceIndex, int32_t track, CQBContent* content);
  CQBContent* GetInputContent(const std::u16string& path, CQBAction* action, bool allowUnavailable);
  // Take the item / sound over; null clears. E_FAIL without effect or entry (the item is deleted).
  HRESULT SetSyncMediaOf(CQBAction* action, CQBContentSyncMedia* item);
  HRESULT SetSoundEffectOf(CQBAction* action, CQBContent* content);
  void FillTimeMarkerName(CQBContentSyncMedia* item, QBEffectSet* entry);
  void AddCameraPlaceholder(CQBAction* action, CQBEffect* effect);

  // Effects.
  CQBEffect* CreateDefaultEffect(int32_t contentType, CQBAction* action);
  HRESULT ChangeEffect(int32_t fileType, const std::u16string& path, CQBAction* action);

  // Placement rules: each shows its message and answers E_FAIL when it refuses.
  HRESULT CheckTrackPlacement(int32_t contentType, int32_t track, CQBContent* content);
  HRESULT CheckKeyedPlacement(int32_t contentType, CQBEffect* effect, CQBContent* content);
  HRESULT CheckEffectChange(CQBEffect* newEffect, CQBEffect* oldEffect);
  HRESULT CheckOverlayRule(CQBContent* content, CQBEffect* effect, int32_t contentType);
  HRESULT GetTrackForContentType(int32_t contentType, const std::u16string& path, int32_t dropKind, int32_t* track,
                                 int32_t* tab);

  // Timeline.
  int64_t SnapToActions(int64_t time, int32_t track, int32_t dropKind, int32_t* mode, CQBAction** target,
                        CQBAction* moving);
  void ResetSnap() { nudged_ = INT64_MIN; }
  HRESULT MoveAction(CQBAction* action, float position);
  // The show's times from `index` (the action's own when given), unless in a bulk edit.
  void RecalculateFrom(CQBAction* action, int32_t index);
  void RefreshCommandState();
  void LeaveShowMode();
  void EnterShowMode();

  // The content a stored entry's path names (no action; no live inputs but
  // the show host's active camera); null when none can be made.
  static CQBContent* BuildContentFromFile(IQBShowHost* host, const std::u16string& path);

 private:
  IQBShowHost* ShowHost() const;
  std::u16string ProgramPath(const std::u16string& stored) const;
  int32_t Message(UINT id);
  HRESULT NewContent(int32_t type, const std::u16string& path, CQBAction* action, bool allowUnavailable,
                     CQBContent** out);
  // Copies the old effect's sources for the new one (ChangeEffect step 4).
  struct Carried;
  void CopySources(CQBEffect* oldEffect, CQBEffect* newEffect, Carried* carried);

  IQBEditorHost* controller_;
  int64_t nudged_ = INT64_MIN;
};

// Deletes a content the editor could not place; camera inputs and input
// placeholders are the input control's and stay.
void DiscardContent(CQBContent* content);
// The file type of a path by its extension.
int32_t FileTypeOfPath(const std::u16string& path);
// Whether a content has alpha and is not a full-screen title.
bool HasOverlayAlpha(CQBContent* content);
// Whether an effect may become an overlay.
bool CanBeOverlay(const CQBEffect* effect);
