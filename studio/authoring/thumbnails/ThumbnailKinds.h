// Thumbnail kinds: the numbers 0-25 that name a default icon, the key of
// each kind's picture in the memory store, and the kind a file's extension
// filter (".ext;") gives.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

inline constexpr int32_t kThumbnailKindCount = 26;

// The memory-store key of a kind; a kind outside 0..25 is kind 0.
const char16_t* ThumbnailKindKey(int32_t kind);
// The kind of a file's default icon from its lower-cased ".ext;" filter and
// attributes (an empty filter: folder 1, else 0).
int32_t ThumbnailKindOfFilter(const std::u16string& filter, DWORD attributes);
// True when `filter` occurs in a list of ".ext;" entries.
bool FilterInList(const std::u16string& filter, const char16_t* list);
