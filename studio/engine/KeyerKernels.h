// The per-line routines of both keyer generations, one per processor
// variant. The keyer objects prepare the line's reference and call one of
// these; they hold no state of their own.
#pragma once

#include <cstdint>

#include "studio/engine/KeyerInterfaces.h"

// First generation: tables built from "CKS".
struct Keyer1Tables {
  float desaturation[512];
  float transparency[512];
  float paired[1024];  // desaturation[i] at 2i and 2i + 1
};

struct Keyer1Line {
  const uint8_t* src;
  uint8_t* dst;
  uint32_t count;
  const Keyer1Tables* tables;
  const QBAVS_CKS* settings;
  const float* reference;  // the line's grid row: columns x (mean luma, red, blue, green ratio)
  int32_t columns;
  int32_t blockWidth;  // > 0
  float blockWidthReciprocal;
};

void Keyer1LinePlain(const Keyer1Line& line);
void Keyer1LineSse(const Keyer1Line& line);
void Keyer1Line3DNow(const Keyer1Line& line);

// Second generation: curves built from "CKS2".
struct Keyer2Curves {
  float color[512];
  float alpha[512];
  float light[512];  // the first 256 are used
};

struct Keyer2Line {
  const uint8_t* src;
  uint8_t* dst;
  uint32_t count;
  const Keyer2Curves* curves;
  float spillStrength;
  float projectionCorrection;
  const uint8_t* upper;  // reference rows (4-byte B, G, R, A pixels) around the line
  const uint8_t* lower;
  uint32_t phase;  // line index mod 4: the lower row's weight in quarters
  uint32_t quarterWidth;
  float* scratch;  // quarterWidth x 4 floats, 16-byte aligned
};

void Keyer2LinePlain(const Keyer2Line& line);
void Keyer2LineSse(const Keyer2Line& line);
void Keyer2LineSse2(const Keyer2Line& line);

// The reciprocal of the 3DNow! approximation instruction: 14 bits of mantissa.
float Approx3DNowReciprocal(float x);

// What every keyer class made here also derives from, so that its class
// name can be told.
struct KeyerNamed {
  virtual const char* ClassName() const = 0;

 protected:
  ~KeyerNamed() = default;
};
