// CTavAppProp (dialog 12043): the application's preferences. It edits keys
// of the Application and Timeline groups through two scratch sets, so the
// real groups change only on OK (and all at once then); Cancel drops the
// scratch sets. The performance button is the exception: it runs the
// performance dialog on the real Performance group at once.
//
// Lifecycle: construct (the scratch sets are made), SetPropertySets with the
// real groups (one reference each, the keys copied into the scratch sets),
// DoModal, destroy (everything released).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {

constexpr int kPreferencesDialogId = 12043;

class CTavAppProp {
 public:
  CTavAppProp();
  ~CTavAppProp();
  CTavAppProp(const CTavAppProp&) = delete;
  CTavAppProp& operator=(const CTavAppProp&) = delete;

  void SetPropertySets(IQBPropertySet* application, IQBPropertySet* timeline);
  INT_PTR DoModal(HWND parent);

  // The stored form of a chosen default effect: "\Effects\Wipe.tfx" for a
  // file under the Content folder (the form of the stored default, which
  // readers join to the folder), the absolute path for any other file.
  static std::u16string StoredEffectPath(const std::u16string& chosen, const std::u16string& content);
  // The shown form: the Content folder joined with a relative stored path.
  static std::u16string ShownEffectPath(const std::u16string& stored, const std::u16string& content);
  // The favourites folder with a trailing separator ("/" added unless it
  // ends in "/" or "\").
  static std::u16string FavoritesFolder(const std::u16string& typed);
  // An action separation typed as text: a finite number from 0.1 to 60 in
  // the C locale, at most 64 characters; nullopt otherwise.
  static std::optional<float> ParseSeparation(const std::u16string& text);
  static std::u16string FormatSeparation(float value);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void Refresh();
  void OnCommand(int id, int code);
  void EffectLostFocus();
  void FavoritesLostFocus();
  void SeparationLostFocus();
  void BrowseEffect();
  void BrowseFavorites();
  void OnOk();
  std::u16string ContentFolder() const;

  IQBPropertySet* application_ = nullptr;
  IQBPropertySet* timeline_ = nullptr;
  IQBPropertySet* scratchApp_ = nullptr;
  IQBPropertySet* scratchTimeline_ = nullptr;
  HWND dialog_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
};

}  // namespace authoring
