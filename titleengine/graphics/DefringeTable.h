// The key-defringe table: 256 x 256 bytes, row k and column j, built at late
// initialisation from the key-defringe setting of "CG.ini" and freed at
// close. Its block (131,072 cleared bytes of the tracked allocator, 65,536
// used) is taken on the first build and kept until the free.
#pragma once

#include <cstdint>

constexpr int32_t kDefringeBlockBytes = 131072;

// With the setting on, entry [k][j] = floor(a x 255): a = 1 for j = 0, 0 for
// k = 0, else (c / b) x b + (1 - b) x c limited to 0 .. 1 with b = j / 255
// and c = k / 255 in single precision; with it off, entry [k][j] = k.
// 0 when the block cannot be had.
int Tables_BuildDefringeTable();
void Tables_FreeDefringeTable();
// The table (entry [k][j] at k x 256 + j), null while not built.
const uint8_t* Tables_DefringeTable();
