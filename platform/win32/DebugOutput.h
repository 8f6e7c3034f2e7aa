// The debugger output: messages go to the file named by PLOVORA_DEBUG_LOG
// (appended, one write per message) or, without that variable, nowhere.
#pragma once

#include "platform/win32/Types.h"

void OutputDebugStringA(const char* text);
// The wide channel: the same sink, the text as UTF-8.
void OutputDebugStringW(const WCHAR* text);
