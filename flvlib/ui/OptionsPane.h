// COptionsPane: the base of the option pages of the parameters pane. A page
// is a child dialog that edits the pane's working copy of the settings; its
// OK and Cancel go to the owning pane instead of closing the page.
#pragma once

#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/Afx.h"

namespace FLVCore {

class CFullParametersPane;

class COptionsPane : public CDialog {
 public:
  COptionsPane(EncodingSettings* settings, Encoder& encoder, UINT templateId, UINT titleId, CWnd* parent,
               CFullParametersPane* owner)
      : CDialog(templateId, parent), settings(settings), titleId(titleId), owner(owner), encoder(encoder) {}

  // The tab title (host string titleId, loaded once).
  virtual const std::u16string& GetTitle();
  virtual void LoadSettings() = 0;

 protected:
  void OnOK() override;
  void OnCancel() override;

  EncodingSettings* settings;
  UINT titleId;
  bool initialised = false;
  std::u16string title;
  CFullParametersPane* owner;
  Encoder& encoder;
};

// Whether the source has a stream of the kind (1 video, 0 audio).
bool SourceHasStream(Source* source, uint32_t kind);

}  // namespace FLVCore
