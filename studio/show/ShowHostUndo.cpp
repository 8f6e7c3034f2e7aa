// The host's default undo manager: the program's.
#include "studio/core/Undo.h"
#include "studio/show/ShowHost.h"

UndoRedoable* IQBShowHost::UndoManager() { return TAVISHUTILS::UndoRedoMgr::Get(); }
