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

// Reads "CG.ini" in the Util folder as Ini_ReadConfigText does: 1 when it
// was read, 0 (settings kept) when it could not be opened.
int Ini_ReadConfig();
// The file's text: "[EDITOR]" and "[VIDEO]" (case-insensitive prefixes)
// select their keys, lines before the first header and under any other
// header are ignored, lines over 199 characters are read in pieces; below
// INI_VERSION 2 the video format read is forgotten. SAFE_TITLE_PERCENT below
// 20 reads as 80, EDIT_MODE keeps only bit 0x8000; PAGE_WIDTH, PAGE_HEIGHT,
// VIDEO_FORMAT(_AUTODETECT) and HW_VIDEO_FORMAT reach the resolution manager.
void Ini_ReadConfigText(const char* text, size_t size);
// Lines of "KEY=value" taken in whatever their section (the tools' settings).
void Ini_ParseConfig(const char* text, size_t size);
// The value read (or set) for a key, else its default.
bool Ini_Given(const char* key);
std::string Ini_GetText(const char* key);
int Ini_GetInt(const char* key, int fallback);
double Ini_GetDouble(const char* key, double fallback);
void Ini_SetText(const char* key, const std::string& value);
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
