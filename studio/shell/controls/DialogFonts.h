// CQBDlgFont: the three fonts dialogs use for headings and body text (large
// bold, medium bold, normal), made on first use with face names from the
// language pack and kept until the process ends.
#pragma once

#include "platform/gdi/Gdi.h"

class CQBDlgFont {
 public:
  static CQBDlgFont& Instance();
  HFONT m_hLargeFont = nullptr;
  HFONT m_hMediumFont = nullptr;
  HFONT m_hNormalFont = nullptr;

  // The description each font is made from (face string id, height, weight).
  static LOGFONTW Description(UINT faceStringId, LONG height, LONG weight);

 private:
  CQBDlgFont();
};
