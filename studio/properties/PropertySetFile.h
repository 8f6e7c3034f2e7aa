// Property-set files by name (any name File::Open takes, "res:" too): the XML
// form for names ending in ".xml" (any case), the binary form otherwise.
// Saves go to a temporary file in the same folder that replaces the old file
// only once it is complete and flushed.
#pragma once

#include "studio/properties/PropertySet.h"

// Reads the first 16 bytes; when the set's CheckSignature accepts them, loads
// the rest with `flags` | QBPS_LOAD_SIGNATURE_READ. A file shorter than the
// signature, or with another signature, gives QBPS_E_SIGNATURE and loads
// nothing. A file that cannot be opened gives E_FAIL.
HRESULT LoadPropertySetBinary(const WCHAR* path, IQBPropertySet* set, uint32_t flags);
HRESULT SavePropertySetBinary(const WCHAR* path, IQBPropertySet* set);

// The XML form over a stream (UTF-16LE with a byte-order mark), through the
// cast and XML objects of the class registry (PropertySetCastXML.cpp): Read
// loads the set from the stream's position (a document that fails leaves
// the set unchanged); Write writes the declaration and the set.
HRESULT ReadPropertySetXml(IStream* stream, IQBPropertySet* set);
HRESULT WritePropertySetXml(IStream* stream, IQBPropertySet* set);

// The XML form by name: a file that cannot be opened gives E_FAIL.
HRESULT LoadPropertySetXml(const WCHAR* path, IQBPropertySet* set);
HRESULT SavePropertySetXml(const WCHAR* path, IQBPropertySet* set);

// By extension. The load flags apply to the binary form only.
HRESULT LoadPropertySetFile(const WCHAR* path, IQBPropertySet* set, uint32_t flags);
HRESULT SavePropertySetFile(const WCHAR* path, IQBPropertySet* set);
// The same with a narrow (UTF-8) path.
HRESULT LoadPropertySetFileA(const char* path, IQBPropertySet* set, uint32_t flags);
HRESULT SavePropertySetFileA(const char* path, IQBPropertySet* set);

// True when the name ends in ".xml" (without regard to case).
bool IsXmlPropertySetName(const WCHAR* path);
