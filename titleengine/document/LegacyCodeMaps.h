// The legacy Persian font layout: the font code of each Unicode character in
// the raw layout and in its Windows-1252 variant (the bytes 0x80-0x9F exposed
// as their Windows-1252 characters), as rows {Unicode code, font code}
// sorted by Unicode code.
#pragma once

#include <cstdint>
#include <span>

struct LegacyRow {
  uint16_t unicode;
  uint16_t fontCode;
};

std::span<const LegacyRow> LegacyRawRows();
std::span<const LegacyRow> LegacyWindows1252Rows();
