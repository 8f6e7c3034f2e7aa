// The OLE clipboard over the process's clipboard (and through its bridge the
// desktop's): OleSetClipboard copies every global-block format a data object
// offers onto it; OleGetClipboard hands out a data object that reads the
// clipboard's global blocks when asked. Main (GUI) thread.
#pragma once

#include "platform/ui/OleDataTransfer.h"

// Null empties the clipboard. CLIPBRD_E_CANT_OPEN while another thread has it open.
HRESULT OleSetClipboard(IDataObject* data);
// A new data object with one reference; E_POINTER for a null out.
HRESULT OleGetClipboard(IDataObject** out);
