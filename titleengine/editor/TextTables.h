// The engine's user-interface text tables (".ctl" files in <engine>/Util):
// keys and texts read from a text file of alternating key and text lines.
// Loaded at early initialisation, freed at close; caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CGTextTable {
  std::vector<int32_t> keys;
  std::vector<std::string> texts;
};

// The table in a file's bytes: lines of up to 255 characters (longer ones
// come in pieces); a line beginning with a line break is skipped; the rest
// alternate between a key (a leading decimal number) and its text, which
// runs from after the line's first character to before its last '"'.
void Ctl_ParseTable(const uint8_t* bytes, size_t size, CGTextTable* table);
// The text of the first entry with the key, else "Unlisted".
const char* Ctl_LookupText(const CGTextTable* table, int32_t key);
// The three tables of <engine folder>/Util (empty when unreadable).
void Ctl_LoadTextTables(const std::string& engineFolder);
void Ctl_FreeTextTables();
CGTextTable* Ctl_Table(int index);
