// Bidirectional reordering of one paragraph shown as one line, by the
// Unicode Bidirectional Algorithm over the engine's own character classes
// (only L, R, AL, EN, AN, ET, ON and WS occur; no explicit embeddings,
// isolates or bracket pairs; no mirroring). Rules P2-P3, W1-W7, N1-N2,
// I1-I2, L1 for the line's trailing whitespace and L2.
#pragma once

#include <cstddef>
#include <cstdint>

enum BidiClass : uint8_t { kBidiL, kBidiR, kBidiAL, kBidiEN, kBidiAN, kBidiET, kBidiON, kBidiWS };

// The engine's class of a code.
BidiClass Bidi_ClassOf(uint16_t code);

// Resolved levels of `count` classes; returns the paragraph level.
int Bidi_Levels(const uint8_t* classes, size_t count, uint8_t* levels);
// The visual order (visual position -> logical index) of resolved levels.
void Bidi_Order(const uint8_t* levels, size_t count, int32_t* order);
