// The debugger output: messages go to the file named by PLOVORA_DEBUG_LOG
// (appended, one write per message) or, without that variable, nowhere.
#pragma once

void OutputDebugStringA(const char* text);
