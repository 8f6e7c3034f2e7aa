// Arabic contextual forms as the line shaper applies them: the joining type
// of each code, the presentation forms of U+0620-U+06FF (isolated, final,
// initial, medial), and the two-letter ligatures.
#pragma once

#include <cstddef>
#include <cstdint>

enum ArabicJoining : int32_t {
  kJoinRight = 0,  // joins the letter before only
  kJoinLeft = 1,   // never in the table
  kJoinDual = 2,
  kJoinCausing = 3,
  kJoinNone = 4,
  kJoinTransparent = 5,
};

enum ArabicForm : int32_t {
  kFormIsolated = 0,
  kFormFinal = 1,
  kFormInitial = 2,
  kFormMedial = 3,
  kFormOutside = 0x8000,     // a code outside the Arabic block
  kFormNonJoining = 0xFFFF,  // a non-joining code of the block
};

int32_t Arabic_JoiningType(uint16_t code);
// The code of a form of a block code (the code itself where it has none).
uint16_t Arabic_FormCode(uint16_t code, int32_t form);

struct ArabicLigature {
  uint16_t first;
  uint16_t second;
  int32_t form;
  uint16_t ligature;
};
extern const ArabicLigature kArabicLigatures[12];

// Shaped code and form index of each of `count` codes (logical order).
void Arabic_Forms(const uint16_t* codes, size_t count, uint16_t* shaped, int32_t* forms);
