// The engine's debug log: a C stream that late initialisation opens in the
// Util folder and close shuts; null while not open. Trace and diagnostic
// lines are appended with Windows printf semantics; write errors are ignored.
#pragma once

#include <cstdio>

// The open log stream, or null.
FILE* Engine_DebugLog();
// Installs a stream (null: none) and returns the previous one; the caller
// keeps ownership. Late initialisation and the tools use it.
FILE* Engine_SetDebugLog(FILE* stream);
// Appends one formatted line (nothing when no log is open).
void Engine_Log(const char* format, ...);
