/*
 * Passes a table of property names to AtomFromName, from the first entry to the last, once per
 * process. Code that later asks for the atom of a listed name then meets one that is already
 * interned. The pass has to come before other code interns names of its own, or the fixed order is
 * lost.
 */
#include "studio/show/ShowNames.h"

#include <mutex>

#include "studio/properties/Atom.h"

void RegisterShowPropertyNames() {
  static std::once_flag once;
  // Threads that call at the same time wait here until the pass is finished; after that a call
  // returns without touching the table. An exception leaves the flag unset, and the next call
  // starts again from the first name.
  std::call_once(once, [] {
    // The order is part of the result, so inserting, removing or sorting entries can change the
    // atoms of later ones. "Version" and "VERSION" are separate entries.
    static const char* const kNames[] = {
        // show
        "Show", "Version", "Entries", "Path", "Filename", "TPScript", "StartTime", "Length", "RecordedLength",
        "ScrollSpeed", "FontHeight", "FontName", "FontFlags", "FontUseCustom", "SaveCount", "State",
        "RerecordState", "PublishableState", "ReferenceCount", "Minutes", "Seconds", "ContentType", "UserIcon",
        "KeyerVersion", "ShowWizard", "ShowKey", "Publisher", "ShowName", "renderSurface", "SyncMedia",
        "RecordingHasGaps", "FrameCount", "TPSCRIPTOFFSET", "RSSGen", "Keywords", "Action", "PauseRecord",
        "ShowBkgd", "CQBContentCam", "CQBContentMic", "BkgdVideo", "ICONDATA",
        // action
        "CollapseTray", "Effect", "EndTime", "Flags", "ActOffset", "ActType", "Track", "ActFrame",
        // effect
        "FXId", "LockedSources", "ZOrder", "PauseOnComplete", "IncomingLayer", "OutgoingLayer", "Pause", "EaseIn",
        "EaseOut", "ContentStartTime", "ContentEndTime", "RenderState_opaque", "RenderState_shadow",
        "RenderState_light", "RenderState_reflection", "WipePercent", "WipeColor", "WipeSoftness", "InvertWipe",
        "WipeMirror", "WipeTransform", "Count", "AudioControl", "PausePoint", "PausePointDuration", "SmartTrigger",
        "LightenShadows", "GUID", "VERSION", "parameters", "EffectSet",
        // effect-set entry
        "FXLayer", "VidNdx", "ID", "KeyedNdx", "CloneNdx", "UserPath", "WipeParticleSource", "WipeSource",
        "3DObjectSource", "EnvironSource", "SplinePath", "Content", "SoundFX", "Geometry",
        // content
        "FriendlyName", "MstrKeyEnable", "IsKeyBkgd", "MuteOutput", "MuteVideo", "UseResCopyInt", "HasAlphaInt",
        "IsRunning", "IsPaused", "Rotation", "StretchToFit", "LockAspect", "OriginalWidth", "OriginalHeight",
        "FullscreenAnimatedTitle", "EnableCropping", "FillColor", "Edges", "Volume", "Framerate", "CurrentPosition",
        "FreezeTime", "LengthVirtual", "InPoint", "OutPoint", "File_Type", "AudioSpline", "CKS", "CKS2", "BCCS",
        "mediaServerSetting", "UseResCopy", "HasAlpha", "CGText",
        // sync media
        "Time", "TimeMarkerInt", "Command", "ContentString", "FrameString", "TimeMarkerName", "TimeMarker",
        // media description
        "Plovora", "ContentPath",
        // volume envelope
        "MediaTime", "MediaLength", "ReloadKeypoints", "SplinePoint",
        // publisher
        "Invalidate",
    };
    for (const char* name : kNames) AtomFromName(name);
  });
}
