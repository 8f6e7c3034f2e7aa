/*
 * Creates three GDI fonts together when Instance is first called, taking the face names from
 * string resources so that the language pack decides the typeface.
 */
#include "studio/shell/controls/DialogFonts.h"

#include "platform/resources/Resources.h"

LOGFONTW CQBDlgFont::Description(UINT faceStringId, LONG height, LONG weight) {
  LOGFONTW font{};
  font.lfCharSet = ANSI_CHARSET;
  // A positive height asks GDI for the cell height, internal leading included, not the character
  // height.
  font.lfHeight = height;
  font.lfWeight = weight;
  LoadStringW(GetResourcePackModule(), faceStringId, font.lfFaceName, LF_FACESIZE);
  return font;
}

CQBDlgFont::CQBDlgFont() {
  const LOGFONTW large = Description(13909, 24, 700);
  const LOGFONTW medium = Description(13908, 16, 700);
  const LOGFONTW normal = Description(13907, 14, 400);
  m_hLargeFont = CreateFontIndirectW(&large);
  m_hMediumFont = CreateFontIndirectW(&medium);
  m_hNormalFont = CreateFontIndirectW(&normal);
}

CQBDlgFont& CQBDlgFont::Instance() {
  // Never deleted: dialogs hold the handles until the process ends.
  static CQBDlgFont* fonts = new CQBDlgFont();
  return *fonts;
}
