// Values read from and written to property-set files by name: the file type
// of a stored set and the two paths of an animated-title program.
#pragma once

#include "platform/com/Guid.h"
#include "studio/core/String.h"
#include "studio/properties/PropertySet.h"

// Loads the file (flags 20) into a new set and reads its "FILE_TYPE" GUID.
// With `set`, a loaded set is handed out with its reference. Negative when
// the file cannot be loaded or has no such value.
HRESULT ReadFileTypeGuid(const WCHAR* path, GUID* fileType, IQBPropertySet** set);

// "PGX_TITLE_PATH" and "PGX_VIDEO_PATH" of a program file into the outputs
// that are not null (emptied first). A relative value gets a leading
// separator and, with a base folder, the base folder in front; an absolute
// value is kept. E_INVALIDARG without a file name.
HRESULT ReadPgxPaths(const WCHAR* programFile, Quelbrook::String* titlePath, Quelbrook::String* videoPath,
                     const WCHAR* baseFolder);
// Stores the paths that are not null into the program file (saved in the
// binary form, replacing the file only once complete).
HRESULT WritePgxPaths(const WCHAR* programFile, const WCHAR* titlePath, const WCHAR* videoPath);
