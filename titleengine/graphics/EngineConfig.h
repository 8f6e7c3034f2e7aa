// The engine's "CG.ini" as the graphics core reads and writes it. Reading
// keeps the value of every key the file format knows (a line beginning, in
// any case, with "KEY="); "VIDEO_KEY_DEFRINGE=" sets the key-defringe setting
// (0 after early initialisation) and "SW_FLICKER_FILTER=" the software
// flicker filter, each the decimal number after the '='. Writing replaces the
// file whole: the [EDITOR] and [VIDEO] keys in the format's order, the
// graphics core's own values live, the others as last read (or their
// defaults), lines ending in CR LF.
#pragma once

#include <cstddef>
#include <string>

// Reads "CG.ini" in the Util folder; a missing file keeps the settings.
void Ini_ReadConfig();
// Reads the configuration text itself (the same rules).
void Ini_ParseConfig(const char* text, size_t size);
// Writes "CG.ini" in the Util folder through a temporary file renamed over
// it; nothing is written when that cannot be done.
void Ini_WriteConfig();
// The text Ini_WriteConfig writes.
std::string Ini_FormatConfig();
// Forgets the values read (the defaults apply again).
void Ini_ClearConfig();
// Whether EDIT_MODE (as read, else its default 0) has bit 0x8000: documents
// are then written as plain text.
bool Ini_EditMode();
int Ini_KeyDefringe();
void Ini_SetKeyDefringe(int value);
