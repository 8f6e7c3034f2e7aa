// A content file (".qbp") resolved to the media it names: video, picture and
// audio contents give their "PATH%S" made absolute against the program's
// Content folder, and a video content its in-point.
#pragma once

#include <string>

#include "studio/properties/PropertySet.h"

// {F05EB0C2-BD57-4B1E-BF9D-5865E68D552A}, {F0609AD7-2F4D-441F-B29A-5B6092FB728C}, {3362B5A2-3CCA-414C-B84B-9A18CF4C19C7}
inline constexpr GUID kContentVideoType = {0xF05EB0C2, 0xBD57, 0x4B1E, {0xBF, 0x9D, 0x58, 0x65, 0xE6, 0x8D, 0x55, 0x2A}};
inline constexpr GUID kContentImageType = {0xF0609AD7, 0x2F4D, 0x441F, {0xB2, 0x9A, 0x5B, 0x60, 0x92, 0xFB, 0x72, 0x8C}};
inline constexpr GUID kContentAudioType = {0x3362B5A2, 0x3CCA, 0x414C, {0xB8, 0x4B, 0x9A, 0x18, 0xCF, 0x4C, 0x19, 0xC7}};

// From a loaded set of file type `type`: S_OK with the media path and the
// in-point (seconds, -1 for none), E_FAIL for another type or a set without
// a usable path.
HRESULT ResolveContentSet(IQBPropertySet* set, const GUID& type, const std::u16string& contentFolder,
                          std::u16string* mediaPath, double* inPoint);
// The same for a file.
HRESULT ResolveContentFile(const std::u16string& path, const std::u16string& contentFolder,
                           std::u16string* mediaPath, double* inPoint);
