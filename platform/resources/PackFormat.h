// The resource pack format shared by the reader and the builder.
//
// A pack is a ZIP archive whose entries are named "<TYPE>/<NAME>". Each part
// is either a name or a number written "#<n>" (1..65535); "#6/#1" is the first
// string-table block. Names compare case-insensitively, so every part has a
// canonical form: numbers as "#<n>" in plain decimal, names upper-cased.
// String tables are blocks of 16 strings, each a 16-bit length followed by
// that many UTF-16LE units; string id i lives in block (i / 16) + 1 at index
// i % 16.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Types.h"

namespace plv::resources {

inline constexpr size_t kMaxEntryBytes = size_t{64} << 20;
inline constexpr size_t kMaxPackBytes = size_t{256} << 20;
inline constexpr size_t kMaxEntries = 65536;
inline constexpr size_t kMaxPartLength = 256;
inline constexpr WORD kStringTableType = 6;
inline constexpr UINT kStringsPerBlock = 16;

// A type or name part of a resource: a number (1..65535) or a canonical name.
struct ResourcePart {
  WORD id = 0;               // non-zero for a numbered part
  std::u16string canonical;  // "#<id>" or the upper-cased name
};

// Parses one part as stored in an entry name (UTF-8). False for an empty or
// over-long part, a malformed number, invalid UTF-8 or a control character.
bool ParseStoredPart(std::string_view text, ResourcePart* out);

// A part as a caller passes it: an integer resource (MAKEINTRESOURCEW) or a
// wide name, where a name "#<n>" stands for the number n. False for null, an
// empty name or a malformed number.
bool ParseCallerPart(LPCWSTR text, ResourcePart* out);

// Splits "<TYPE>/<NAME>" at its first '/'. False when either side is empty.
bool SplitEntryName(std::string_view entry, std::string_view* type, std::string_view* name);

// Block number and index of a string id.
constexpr WORD StringBlockOf(UINT id) { return static_cast<WORD>(((id & 0xFFFFu) >> 4) + 1); }
constexpr UINT StringIndexOf(UINT id) { return id & 0xFu; }

// True when all 16 strings of the block lie within its bytes.
bool IsValidStringBlock(const uint8_t* data, size_t size);
// Finds string `index` of a block: byte offset of its first unit and its
// length in units. False when the block does not hold it.
bool LocateStringInBlock(const uint8_t* data, size_t size, UINT index, size_t* offset, size_t* length);
// The block bytes of 16 strings (each at most 65535 units).
std::vector<uint8_t> EncodeStringBlock(const std::array<std::u16string, kStringsPerBlock>& strings);

// Strict UTF-8 to UTF-16 (false on malformed input) and UTF-16 to UTF-8
// (unpaired surrogates become U+FFFD).
bool PackUtf8ToUtf16(std::string_view text, std::u16string* out);
std::string PackUtf16ToUtf8(std::u16string_view text);

}  // namespace plv::resources
