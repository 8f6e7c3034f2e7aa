// Small helpers the director's files share: its standard-output trace lines
// and the questions it asks of an effect's sources.
#pragma once

#include <cstdint>
#include <cstdio>

class CQBEffect;

// printf-formatted (Windows semantics), to standard output, flushed.
void DirectorTrace(const char* format, ...);
// Where the trace lines go instead of standard output (null: standard output
// again); a benchmark sends them nowhere. The caller keeps the stream open.
void SetDirectorTraceStream(FILE* stream);
// Some source of the effect is a live input (a camera, or a placeholder for one).
bool EffectUsesInput(const CQBEffect* effect);
// Some source on the effect's incoming layer is a video file.
bool EffectHasVideoSource(const CQBEffect* effect);
