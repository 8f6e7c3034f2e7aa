// One stream of a compound file read whole, for the title engine's importers.
#pragma once

// Reads stream `stream` of compound file `file` (UTF-8 names) into a new
// block: 1 with *data and *size set, or 0 with *data null, *size 0 and
// nothing allocated (null arguments, an unreadable or damaged file, a
// missing or empty stream, a stream of 2 GiB or more). A block *data holds
// on entry is freed first; the caller frees the result with
// Storage_FreeStream.
int Storage_ReadStream(const char* file, const char* stream, unsigned char** data, int* size);
void Storage_FreeStream(unsigned char* data);
