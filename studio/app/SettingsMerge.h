// Merging one process's changes of a property set into another copy of it:
// how a settings save keeps what other processes wrote to the same file
// since this process read it.
#pragma once

#include "studio/properties/PropertySet.h"

// Applies to `into` (the file as it is now) what this process changed:
// `file` is the file as this process last read or wrote it, `before` the
// settings as they were then (with what the process added, such as
// defaults) and `after` the settings now. Entry by entry (atom and index):
// one that differs between before and after is written or, when after no
// longer has it, removed; one unchanged here that neither `file` nor `into`
// holds is added (a default no file had yet); every other entry of `into`
// stays, so what other processes wrote is kept. Child sets present before
// and after are merged the same way, depth first.
HRESULT MergePropertySetChanges(IQBPropertySet* file, IQBPropertySet* before, IQBPropertySet* after,
                                IQBPropertySet* into);
