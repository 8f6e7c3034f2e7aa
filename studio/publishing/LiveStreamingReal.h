// CQBLiveStreamingReal: the RealMedia live streamer, chosen by a .rpjf
// profile. It hands the engine's pushed samples to a real-time job of the
// RealMedia encoder wrapper; the job file names the audiences and the
// destinations (file destinations are written here; server destinations
// have no server to reach, so the job does not start).
//
// Lifecycle: made by its factory (state 5) -> Initialize (loads the
// runtime) -> SetSink -> ApplyProfile (makes the job) -> Prepare (4) ->
// Start (2) -> Stop (4; the job ends, its file complete) -> Disconnect (0).
// Everything runs on the caller's thread but the pushes (the draw thread).
#pragma once

#include "platform/win32/ResultCodes.h"

struct IQBLiveStreaming;

// {AC591414-F109-4E9F-AD3C-16D9C2627CE2}, registered for the RealMedia kind.
HRESULT RegisterLiveStreamingReal();
// A new RealMedia streamer with one reference.
IQBLiveStreaming* NewLiveStreamingReal();
