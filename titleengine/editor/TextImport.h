// CGTextImport: text put into the current layer at the cursor.
#pragma once

#include <cstdint>

class CGEditor;

namespace CGTextImport {
// Every unit of the NUL-terminated text at the cursor: a line feed breaks the
// paragraph, a carriage return is dropped, a tab becomes a space.
void InsertWideText(CGEditor* editor, const uint16_t* text);
}  // namespace CGTextImport
