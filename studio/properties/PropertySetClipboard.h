// Property sets on the clipboard, in their XML form (UTF-16) under the
// registered clipboard format "QBPropertySet" (format 0).
#pragma once

#include "studio/properties/PropertySet.h"

// The number of the "QBPropertySet" format, registered on first use.
UINT GetPropertySetClipboardFormat();

// Writes the set's XML form, "\r\n" and a terminator into a block and puts it
// on the clipboard under the format; on failure the clipboard is left as it
// was. E_FAIL when the clipboard cannot be opened.
HRESULT CopyPropertySetToClipboard(IQBPropertySet* set, UINT format);
bool IsPropertySetOnClipboard(UINT format);
// Reads the XML form from the clipboard's block (which stays the clipboard's).
HRESULT PastePropertySetFromClipboard(IQBPropertySet* set, UINT format);
