// The show model's load-time step: interns every property name of shows,
// actions, effects, entries and contents in one fixed order, so their atoms
// are the same in every run.
#pragma once

// Idempotent.
void RegisterShowPropertyNames();
