// CCuePointsPane: the cue points page (template 10001). It edits its own
// copy of the working copy's cue points, kept in ascending time order: a
// list of cue points (name, time, type; the name edited in place, the type
// through a combo laid over the selected row) and a list of the selected
// cue point's parameters (name, value, both edited in place). It follows
// the seek slider: a slider time equal to a cue point's selects its row, a
// selected row moves the slider and its cue marker there, and a released
// cue marker moves the selected cue point (never onto another one's time).
//
// Lifecycle: made by the parameters pane when there is a source and the
// cue points are not switched off, and registered as a slider listener;
// the first loading exchange copies the cue points, later loads only
// refresh the selection; a saving exchange refuses two equal times and
// otherwise gives the list to the working copy.
#pragma once

#include <string>
#include <vector>

#include "flvlib/ui/EditListCtrl.h"
#include "flvlib/ui/OptionsPane.h"
#include "flvlib/ui/TrimSlider.h"

namespace FLVCore {

class CCuePointsPane : public COptionsPane, public TrimSliderControlListener {
 public:
  static constexpr UINT IDD = 10001;
  enum : UINT {
    kTitle = 10051, kColumnName = 10053, kColumnTime = 10054, kColumnType = 10057, kColumnParameter = 10055,
    kColumnValue = 10056, kTypeEvent = 10058, kTypeNavigation = 10059, kNewName = 10064, kNewParameter = 10065,
    kNewValue = 10066, kRemoveCueQuestion = 10085, kRemoveParameterQuestion = 10086, kQuestionCaption = 10087,
    kCaptionFormat = 10088, kNoCueCaption = 10089,
  };
  enum : int {
    kCueList = 11050, kAdd = 11051, kRemove = 11052, kTypeCombo = 11058, kCaption = 11060, kParameterList = 11061,
    kAddParameter = 11062, kRemoveParameter = 11063,
  };
  CCuePointsPane(EncodingSettings* settings, Encoder& encoder, CWnd* parent, CFullParametersPane* owner)
      : COptionsPane(settings, encoder, IDD, kTitle, parent, owner) {}
  ~CCuePointsPane() override;

  void LoadSettings() override {}
  void TimeChanged(bool final) override;
  void CuePointTimeChanged(bool final) override;

  const std::vector<CuePoint>& CuePoints() const { return cues; }
  FLVCore_CEditListCtrl& CueList() { return cueList; }
  FLVCore_CEditListCtrl& ParameterList() { return parameterList; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void FillCueList();
  void FillParameterList(int index);
  void CueSelectionChanged();
  void ParameterSelectionChanged();
  void OnAdd();
  void OnRemove();
  void OnTypeChanged();
  void OnAddParameter();
  void OnRemoveParameter();
  bool CueEdited(const NMLVDISPINFOW& info);
  bool ParameterEdited(const NMLVDISPINFOW& info);
  std::u16string TypeText(uint32_t type) const;
  // The slider this page listens to; null until registered.
  TrimSliderControl* Slider() const;
  bool HasCueAt(uint64_t time) const;

  std::vector<CuePoint> cues;
  bool syncing = false;
  bool setUp = false;
  int shown = -1;
  std::u16string captionFormat;
  FLVCore_CEditListCtrl cueList;
  CButton add, remove;
  CComboBox typeCombo;
  CStatic caption;
  FLVCore_CEditListCtrl parameterList;
  CButton addParameter, removeParameter;
};

}  // namespace FLVCore
