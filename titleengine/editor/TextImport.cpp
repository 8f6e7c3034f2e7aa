#include "titleengine/editor/TextImport.h"

#include "titleengine/editor/CGEditor.h"

void CGTextImport::InsertWideText(CGEditor* editor, const uint16_t* text) {
  if (!editor || !text) return;
  for (; *text; ++text) {
    if (*text == u'\n') editor->InsertParagraphBreak();
    else if (*text == u'\r') continue;
    else editor->InsertCharAtCursor(*text == u'\t' ? u' ' : *text);
  }
}
