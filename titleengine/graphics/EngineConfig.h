// The engine's "CG.ini" as the graphics core reads it: the key-defringe
// setting. 0 after early initialisation; a line beginning, in any case, with
// "VIDEO_KEY_DEFRINGE=" sets it to the decimal number after the '='.
#pragma once

#include <cstddef>

// Reads "CG.ini" in the Util folder; a missing file keeps the setting.
void Ini_ReadConfig();
// Reads the configuration text itself (the same rules).
void Ini_ParseConfig(const char* text, size_t size);
int Ini_KeyDefringe();
void Ini_SetKeyDefringe(int value);
