// plvtool publish: the publishing settings, the render test, the encoding
// profiles and the compressors.
//   publish settings [--show FILE]        the merged set (LoadSettings) as props dump prints it
//   publish needs-render CURRENT PREVIOUS needs-render 0|1 rule N
//   publish profile [--set KEY VALUE]... [--custom avi|flv|wm]   (Windows Media adds
//                  "encoding VIDEO AUDIO mode M script S"; --custom wm loads the custom
//                  profile and saves it back)
//   publish codecs video|audio
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/dshow/Compressors.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MediaType.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/MediaPublisher.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

// Sets the language module once per process: a module already set is kept, and if the library
// cannot be loaded the command goes on without it. The handle is not freed here, since the module
// stays in use as the resource source.
void UseLanguagePack() {
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
}

// Gives a new set whose reference the caller must release, or null when none could be made;
// callers have to test for null.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  return set;
}

// The show's properties, if a file is given, go into the set first; LoadSettings then works on
// that same set, and the dump shows the outcome. Without --show it starts from an empty set.
int PublishSettings(const Args& args) {
  std::string show;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--show" && i + 1 < args.size()) show = args[++i];
    else return Fail("usage: plvtool publish settings [--show FILE]");
  }
  UseLanguagePack();
  IQBPropertySet* current = NewSet();
  if (!current) return Fail("out of memory");
  if (!show.empty()) {
    const HRESULT hr = LoadPropertySetFileA(show.c_str(), current, QBPS_LOAD_CHILDREN);
    if (hr) {
      current->Release();
      return Fail("cannot read " + show + ": " + Hex(hr));
    }
  }
  // Reference-counted, so it is given up with Release and not with delete.
  CQBMediaPublisher* publisher = new CQBMediaPublisher;
  const HRESULT hr = publisher->LoadSettings(current);
  // The dump appears only for a result of exactly 0, but the result line below is printed either
  // way. Other success codes, such as S_FALSE, also give exit status 1.
  if (hr == 0) DumpSet(current, 0);
  publisher->Release();
  current->Release();
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

int PublishNeedsRender(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool publish needs-render CURRENT PREVIOUS");
  // Both sets are made before either is checked; a null one is turned into E_OUTOFMEMORY in the
  // loop.
  IQBPropertySet* sets[2] = {NewSet(), NewSet()};
  for (int i = 0; i < 2; ++i) {
    const HRESULT hr = sets[i] ? LoadPropertySetFileA(args[static_cast<size_t>(i)].c_str(), sets[i], QBPS_LOAD_CHILDREN)
                               : E_OUTOFMEMORY;
    if (hr) {
      // Releases both sets whichever file failed, as the other one may already exist or be loaded.
      for (IQBPropertySet* s : sets)
        if (s) s->Release();
      return Fail("cannot read " + args[static_cast<size_t>(i)] + ": " + Hex(hr));
    }
  }
  int32_t rule = 0;
  // The order counts: the first argument is the current set, the second the previous one. The exit
  // status is 0 for either answer, so scripts must read the printed line.
  const bool needs = NeedsRender(sets[0], sets[1], &rule);
  std::printf("needs-render %d rule %d\n", needs ? 1 : 0, rule);
  for (IQBPropertySet* s : sets) s->Release();
  return 0;
}

// Collects the --set values into one settings set, lets the profile manager initialise from it,
// then takes one of three paths: load and save the custom Windows Media profile, dump the custom
// AVI or FLV set, or report the selected profile by reading the settings back after Init.
int PublishProfile(const Args& args) {
  UseLanguagePack();
  IQBPropertySet* settings = NewSet();
  if (!settings) return Fail("out of memory");
  std::string custom;
  for (size_t i = 0; i < args.size(); ++i) {
    // Needs two words after the option. With three arguments and i at 0, 0 + 2 < 3 holds; adding 2
    // here and 1 in the loop header moves i to 3, past the value.
    if (args[i] == "--set" && i + 2 < args.size()) {
      std::string error;
      if (StoreItem(settings, args[i + 1], args[i + 2], &error)) {
        settings->Release();
        return Fail(error);
      }
      i += 2;
    } else if (args[i] == "--custom" && i + 1 < args.size() &&
               (args[i + 1] == "avi" || args[i + 1] == "flv" || args[i + 1] == "wm")) {
      custom = args[++i];
    } else {
      settings->Release();
      return Fail("usage: plvtool publish profile [--set KEY VALUE]... [--custom avi|flv|wm]");
    }
  }
  HRESULT hr = 0;
  // The wrapper may be null and the result of LoadSdk is not checked, so neither stops the
  // command; Init receives the pointer as it is.
  IQBRealWrapper* wrapper = CreateRealWrapper();
  if (wrapper) wrapper->LoadSdk(ProgramFolder() + u"/RealDLLs");
  {
    // Kept in its own block so that the manager is destroyed before the wrapper and the settings
    // it was given are released.
    CProfileManager profiles;
    // Without --custom this is the code the result line prints; the custom paths replace it with
    // their own.
    hr = profiles.Init(settings, nullptr, wrapper);
    if (custom == "wm") {
      std::shared_ptr<WMProfile> profile;
      hr = profiles.LoadWMCustomProfile(&profile);
      // Saves only what was loaded. The stream count depends on the profile alone, so it is
      // printed even when saving fails.
      if (SUCCEEDED(hr)) hr = profiles.SaveWMCustomProfile();
      if (profile) std::printf("streams %u\n", profile->GetStreamCount());
    } else if (!custom.empty()) {
      IQBPropertySet* set = nullptr;
      hr = custom == "avi" ? profiles.LoadAviCustomProfile(&set) : profiles.LoadFlvCustomProfile(&set);
      if (set) {
        DumpSet(set, 0);
        set->Release();
      }
    } else {
      int32_t type = 1, what = 0;
      pgetf(settings, "PublishType%i", &type);
      pgetf(settings, "WhatIndex%i", &what);
      // Publish type 4 selects AVI whatever WhatIndex says. Otherwise 2 gives kAvi, 3 and above
      // give kFlv (so 5 does too), and lower values are cast straight to the enum.
      if (type == 4) what = 2;
      const CProfileManager::Format format = what == 2 ? CProfileManager::kAvi : what == 3 || what > 3
                                                                                    ? CProfileManager::kFlv
                                                                                    : static_cast<CProfileManager::Format>(what);
      const int32_t index = profiles.SelectedIndex(format);
      // The index may lie outside the list, for instance when negative; no file line is printed
      // then.
      if (index >= 0 && index < static_cast<int32_t>(profiles.FileNames(format).size()))
        std::printf("file %s\n", Utf16ToUtf8(profiles.FileNames(format)[static_cast<size_t>(index)]).c_str());
      for (const char* key : {"VidCodecDisplayName%S", "AudCodecDisplayName%S"}) {
        std::u16string text;
        // The key holds both name and type code; printing stops at the '%', so
        // "VidCodecDisplayName%S" shows its first 19 characters. A key that cannot be read gives
        // no line.
        if (SUCCEEDED(pgetf(settings, key, &text)))
          std::printf("%.*s %s\n", static_cast<int>(std::strchr(key, '%') - key), key, Utf16ToUtf8(text).c_str());
      }
      for (const char* key : {"BitRate%ui", "FrameRate%i", "Width%i", "Height%i", "AudioBitrate%ui", "AudioSamples%ui",
                              "Channels%ui"}) {
        int64_t value = 0;
        uint32_t u = 0;
        int32_t s = 0;
        // The type code decides which variable pgetf may write to: "%ui" needs the unsigned one,
        // "%i" the signed one. Both widen to 64 bits, so an unsigned 3000000000 prints as such and
        // not as a negative number.
        const bool isUnsigned = std::strstr(key, "%ui") != nullptr;
        if (isUnsigned ? SUCCEEDED(pgetf(settings, key, &u)) : SUCCEEDED(pgetf(settings, key, &s))) {
          value = isUnsigned ? u : s;
          std::printf("%.*s %lld\n", static_cast<int>(std::strchr(key, '%') - key), key, static_cast<long long>(value));
        }
      }
      int32_t dvType = 0;
      if (SUCCEEDED(pgetf(settings, "DVType%i", &dvType))) std::printf("dvtype %d\n", dvType);
      if (format == CProfileManager::kRealMedia && profiles.RealRecord()) {
        int32_t video = 0, audio = 0;
        pgetf(settings, "EncodingType%i", &video);
        pgetf(settings, "AudEncodingType%i", &audio);
        std::printf("encoding %d %d\n", video, audio);
        uint32_t q = 0;
        if (SUCCEEDED(pgetf(settings, "VBRQuality%ui", &q))) std::printf("VBRQuality %u\n", q);
      }
      if (format == CProfileManager::kWindowsMedia && profiles.WMProfileLoaded()) {
        int32_t video = 0, audio = 0, script = 0;
        pgetf(settings, "EncodingType%i", &video);
        pgetf(settings, "AudEncodingType%i", &audio);
        pgetf(settings, "EncodeScript%i", &script);
        // The mode comes from the profile manager; the other three numbers come from the settings
        // and stay 0 when not set.
        std::printf("encoding %d %d mode %d script %d\n", video, audio, profiles.GetEncodingMode(), script);
        for (const char* key : {"VBRQuality%ui", "AudVBRQuality%ui"}) {
          uint32_t q = 0;
          if (SUCCEEDED(pgetf(settings, key, &q)))
            std::printf("%.*s %u\n", static_cast<int>(std::strchr(key, '%') - key), key, q);
        }
      }
    }
  }
  if (wrapper) wrapper->Release();
  settings->Release();
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

int PublishCodecs(const Args& args) {
  if (args.size() != 1 || (args[0] != "video" && args[0] != "audio"))
    return Fail("usage: plvtool publish codecs video|audio");
  const bool audio = args[0] == "audio";
  for (const CompressorEntry& entry : EnumCompressors(audio ? CLSID_AudioCompressorCategory
                                                            : CLSID_VideoCompressorCategory)) {
    std::printf("%s\t%s\n", Utf16ToUtf8(entry.displayName).c_str(), Utf16ToUtf8(entry.friendlyName).c_str());
    // Video compressors are listed by name only; audio ones go on to their output formats.
    if (!audio) continue;
    dshow::ComPtr<IBaseFilter> filter;
    // The name line is already out, so a compressor that cannot be bound, or has no configurable
    // output pin, is still listed, just without caps lines.
    if (FAILED(BindCompressor(entry.displayName, filter.Out()))) continue;
    dshow::ComPtr<IPin> out;
    Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out());
    dshow::ComPtr<IAMStreamConfig> config;
    if (!out || FAILED(QueryAs(out.Get(), config.Out()))) continue;
    INT count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    for (INT i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      if (config->GetStreamCaps(i, &mt, nullptr) != S_OK || !mt) continue;
      // Only types that carry a wave format are printed. wf comes from mt, so it is used before mt
      // is freed.
      if (const WAVEFORMATEX* wf = WaveFormatOf(mt))
        std::printf("caps %u %u %u %u %u\n", wf->wFormatTag, wf->nSamplesPerSec, wf->nChannels, wf->wBitsPerSample,
                    wf->nAvgBytesPerSec);
      // GetStreamCaps hands over an allocated media type, so it is freed on each pass, printed or
      // not.
      DeleteMediaType(mt);
    }
  }
  return 0;
}

}  // namespace

// Handlers receive only the words after the two-word command name, so args[0] is already the first
// operand or option.
PLV_COMMAND("publish settings", "[--show FILE]", PublishSettings);
PLV_COMMAND("publish needs-render", "CURRENT PREVIOUS", PublishNeedsRender);
PLV_COMMAND("publish profile", "[--set KEY VALUE]... [--custom avi|flv|wm]", PublishProfile);
PLV_COMMAND("publish codecs", "video|audio", PublishCodecs);

}  // namespace plvtool
