// The load-time registrations of the program (atoms, value types, class
// factories), run in one fixed order so ids are the same in every run.
#pragma once

// Idempotent: the first call registers everything, later calls do nothing.
void RegisterAllStatics();
