// Whole files as in-memory streams: a file read into a new stream, and a
// stream's bytes written out to a file (through a temporary file renamed
// over the old one).
#pragma once

#include "platform/com/Stream.h"

// A new stream (one reference) holding the file's bytes, at position 0. The
// file is read under the open rule (regular files only) and refused when it
// is larger than any picture or settings file the engine reads.
HRESULT OpenFileAsStream(const char* path, IStream** stream);
// An empty growable stream (one reference).
HRESULT CreateMemoryStream(IStream** stream);
// Writes the stream's whole content to the file.
HRESULT SaveStreamToFile(IStream* stream, const char* path);
