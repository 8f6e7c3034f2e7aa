// A "cmap" table's bytes through the title fonts' own reader: conversion and
// lookups of codes across the whole range.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "titleengine/document/CmapReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t> words;
  if (!Cmap_ConvertTable(data, size, &words)) return 0;
  uint16_t first = 0;
  uint32_t sum = 0;
  for (uint32_t code = 0; code <= 0xFFFF; code += 61)
    sum += Cmap_LookupConverted(words.data(), words.size(), static_cast<uint16_t>(code), &first);
  sum += Cmap_LookupConverted(words.data(), words.size(), 0xFFFF, &first);
  return static_cast<int>(sum & 0);
}
