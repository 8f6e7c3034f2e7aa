// The multimedia mixer calls over the sound card's mixer. Mixer devices are
// the simulated card's in-memory mixer when the process plays on the
// simulated card, otherwise one per ALSA sound card (alsa-lib's simple mixer:
// "Master" playback volume and switch as the speakers destination, capture
// elements as the recording destination's source lines, the capture source
// as its selector). A handle opened with CALLBACK_WINDOW gets
// MM_MIXM_CONTROL_CHANGE (wParam the handle, lParam the control id) posted to
// its window whenever a control changes, through this process or (ALSA)
// another program; a thread per ALSA handle only waits for events and posts.
//
// Lifecycle: mixerOpen .. mixerClose; the line and control queries and the
// details calls in between. Volumes are unsigned 0..65535, mutes and
// selector items booleans, one value for all channels or one per channel.
#pragma once

#include "platform/audio/WaveOut.h"
#include "platform/win32/Types.h"

struct MixerHandle;
using HMIXER = MixerHandle*;
using HMIXEROBJ = MixerHandle*;

constexpr UINT MM_MIXM_LINE_CHANGE = 0x3D0;
constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x3D1;

constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
constexpr DWORD MIXER_OBJECTF_HMIXER = 0x80000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;

constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
constexpr MMRESULT MIXERR_INVALVALUE = 1026;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x1005;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;

constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUX = 0x70010001;
constexpr DWORD MIXERCONTROL_CONTROLF_UNIFORM = 0x00000001;
constexpr DWORD MIXERCONTROL_CONTROLF_MULTIPLE = 0x00000002;

constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0;
constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 1;
constexpr DWORD MIXER_GETLINEINFOF_LINEID = 2;
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 1;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0;
constexpr DWORD MIXER_GETCONTROLDETAILSF_LISTTEXT = 1;
constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0;

// The wave mapper's preferred playback device (waveOutMessage on WAVE_MAPPER).
constexpr UINT DRVM_MAPPER_PREFERRED_GET = 0x2015;

struct MIXERCAPSW {
  WORD wMid, wPid;
  DWORD vDriverVersion;
  WCHAR szPname[32];
  DWORD fdwSupport;
  DWORD cDestinations;
};

struct MIXERLINEW {
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  DWORD_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;  // destinations: their source lines
  DWORD cControls;
  WCHAR szShortName[16];
  WCHAR szName[64];
};

struct MIXERCONTROLW {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;  // selector items
  WCHAR szShortName[16];
  WCHAR szName[64];
  DWORD dwMinimum, dwMaximum;
  DWORD cSteps;
};

struct MIXERLINECONTROLSW {
  DWORD cbStruct;
  DWORD dwLineID;
  DWORD dwControl;  // the control id (ONEBYID) or type (ONEBYTYPE)
  DWORD cControls;
  DWORD cbmxctrl;
  MIXERCONTROLW* pamxctrl;
};

struct MIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD cChannels;       // 1: one value for all channels
  DWORD cMultipleItems;  // selector items, 0 for other controls
  DWORD cbDetails;
  void* paDetails;
};

struct MIXERCONTROLDETAILS_UNSIGNED {
  DWORD dwValue;
};
struct MIXERCONTROLDETAILS_BOOLEAN {
  LONG fValue;
};
struct MIXERCONTROLDETAILS_LISTTEXTW {
  DWORD dwParam1;  // the item's source line id
  DWORD dwParam2;  // its component type
  WCHAR szName[64];
};
static_assert(sizeof(MIXERCONTROLDETAILS_LISTTEXTW) == 136);

UINT mixerGetNumDevs();
MMRESULT mixerOpen(HMIXER* mixer, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
// `object` is a device index (MIXER_OBJECTF_MIXER) or an open handle.
MMRESULT mixerGetDevCapsW(UINT_PTR device, MIXERCAPSW* caps, UINT size);
MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags);
MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* controls, DWORD flags);
MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags);

// DRVM_MAPPER_PREFERRED_GET: *param1 (DWORD) the mixer index of the card
// ALSA's "default" plays on (the simulated card: 0), 0xFFFFFFFF when none;
// *param2 (DWORD) 0.
MMRESULT waveOutMessage(HANDLE wave, UINT message, DWORD_PTR param1, DWORD_PTR param2);
