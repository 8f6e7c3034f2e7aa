// The engine's rare error boxes: system-modal, owned by the host window,
// titled "Vorsel CG", asked through the dialog service.
#pragma once

int Sys_MessageBox(const char* text);
// Formats the text with Windows printf semantics first.
int Sys_MessageBoxF(const char* format, ...);
