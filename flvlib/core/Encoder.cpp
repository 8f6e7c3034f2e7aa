// The encoder facade: source, destination, settings, parameter forms and
// the queries that read the settings.
#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/ResourceScope.h"
#include "flvlib/core/SettingsContainer.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/flv/Base64.h"
#include "platform/media/DataReference.h"

namespace FLVCore {

namespace {

constexpr signed char kLogInformation = 5;
constexpr signed char kLogError = 4;
// Marks a frame rate that is to be taken from tarvoFrameRate instead of from the setting itself.
constexpr uint32_t kTarvoFrameRate = 0xFFFFFFFF;
constexpr uint32_t kMinimumOutputSize = 32;
constexpr uint32_t kVideoCodecVp6 = 1;
constexpr uint32_t kVp6CodecString = 10074;
constexpr uint32_t kOtherCodecString = 10075;
constexpr uint32_t kAudioCodecString = 10076;

// The code is printed in decimal, so 0xDEAD0010 appears as 3735879696.
std::string FormLine(const char* operation, uint32_t form, uint32_t code) {
  return std::string("Error from Encoder::") + operation + "(" + std::to_string(form) + ") : " + std::to_string(code);
}

// The cropped size of one dimension scaled by the settings, at least 32.
uint32_t OutputSize(uint32_t sourceSize, uint32_t cropA, uint32_t cropB, uint32_t size, bool percent) {
  // Summed in 64 bits so that two large crop values cannot wrap round to a small one.
  const uint64_t crop = uint64_t(cropA) + cropB;
  // Cropping away the whole picture gives 0, which the last line raises to 32.
  const uint32_t c = crop >= sourceSize ? 0 : uint32_t(sourceSize - crop);
  uint32_t v = size;
  // A size of 0 keeps the cropped size; otherwise it is a percentage of that size or a plain pixel
  // count. A width of 640 cropped by 20 on each side is 600, and 50 percent of it gives 300.
  if (size == 0)
    v = c;
  else if (percent)
    v = uint32_t(double(size) * 0.01 * double(c));
  return v < kMinimumOutputSize ? kMinimumOutputSize : v;
}

// The encoders running on this thread: a progress window pumps the host's
// messages inside Encode, so a host handler may call Encode again.
thread_local std::vector<const Encoder*> tRunning;

// Puts the encoder on this thread's running list for the length of a scope and takes it off on
// every way out, exceptions included. It must be destroyed on the thread that made it, because the
// list is per thread. Encode refuses an encoder already listed, so an encoder appears at most once
// and the erase finds the right entry.
class RunningMark {
 public:
  explicit RunningMark(const Encoder* e) : encoder_(e) { tRunning.push_back(e); }
  ~RunningMark() { tRunning.erase(std::find(tRunning.begin(), tRunning.end(), encoder_)); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  const Encoder* encoder_;
};

}  // namespace

// The writer is created here and starts from the default encoding fields. The progress object may
// be null; Encode then uses a local one and log lines are dropped.
Encoder::Encoder(Progress* p, uint32_t f)
    : source(nullptr),
      streamCount(0),
      destination(nullptr),
      progress(p),
      flags(f),
      tarvoFrameRate(0),
      modeFlags(0),
      writer(new FLVEncoder),
      movie(nullptr) {
  writer->settings().CopyEncodingFields(s_DefaultSettings);
}

// Only the writer is owned. Source, destination and progress belong to the host and must outlive
// their use here.
Encoder::~Encoder() { delete writer; }

// Checks the state, hands the settings to progress and source, then lets the writer do the work.
// Source and destination must have been set before. The settings live in the writer, so whatever
// SetParameters stored last is what gets encoded.
uint32_t Encoder::Encode() {
  // A second encoding on the same writer while this one runs is refused.
  if (std::find(tRunning.begin(), tRunning.end(), this) != tRunning.end()) return kErrWrongState;
  if (!source) return kErrNothingUsable;
  if (!destination) return kErrOutputCreate;
  RunningMark mark(this);
  // Stands in when the host gave no progress object, so the code below and the writer have one to
  // call.
  Progress fallback;
  Progress* p = progress ? progress : &fallback;
  writer->SetProgress(p, flags);
  writer->SetTarvoFrameRate(tarvoFrameRate);
  const EncodingSettings& s = writer->settings();
  {
    // The map holds raw pointers into this string and into the destination's name. The string dies
    // at the end of the block, so the path must be read or copied during SetData.
    std::u16string sourceName;
    source->GetSourceName(sourceName);
    std::map<std::string, void*> data;
    data["sourcepath"] = sourceName.data();
    data["destpath"] = destination->GetName().data();
    // The numbers are stored as the pointer values themselves: a bitrate of 400 becomes the
    // pointer value 400. The receiver must cast it back and never dereference it.
    data["videobitrate"] = reinterpret_cast<void*>(uintptr_t(s.videoBitrate));
    data["audiobitrate"] = reinterpret_cast<void*>(uintptr_t(s.audioBitrate));
    data["mono"] = reinterpret_cast<void*>(uintptr_t(s.mono ? 1 : 0));
    data["videocodec"] = reinterpret_cast<void*>(uintptr_t(s.videoCodec));
    p->SetData(data);
  }
  // The range and the enabled streams are set before the source is connected and prepared, so that
  // Prepare can already rely on them.
  source->SetInOut(s.inPoint, s.outPoint);
  source->EnableVideo(s.encodeVideo != 0);
  source->EnableAudio(s.encodeAudio != 0);
  source->ConnectToEncoder(writer);
  uint32_t r = source->Prepare();
  if (r == 0) r = writer->Run(this, source, destination);
  // Runs even if Prepare failed, so a source must accept Done after an unsuccessful Prepare.
  source->Done();
  // A result of -128, seen here as 0xFFFFFF80, is turned into kErrCancelled; other results pass
  // unchanged.
  return r == uint32_t(-128) ? kErrCancelled : r;
}

// A plain member copy would leave two encoders holding the same writer, and both destructors would
// delete it. Copying and assignment therefore throw.
Encoder::Encoder(const Encoder&) { throw std::logic_error("FLVCore::Encoder cannot be copied"); }
Encoder& Encoder::operator=(const Encoder&) { throw std::logic_error("FLVCore::Encoder cannot be copied"); }

// Without a progress object there is nowhere to log, so the text is dropped. Log takes a stream,
// hence the wrapping.
void Encoder::LogLine(const std::string& text, signed char level) {
  if (!progress) return;
  std::stringstream message;
  message << text;
  progress->Log(message, level);
}

// The source is borrowed, not copied. Null detaches the current one and counts as success, after
// which Encode returns kErrNothingUsable. The movie is asked for only once the source is known to
// have streams.
uint32_t Encoder::SetSource(Source* s) {
  LogLine("Setting Source", kLogInformation);
  source = s;
  if (!s) return 0;
  streamCount = s->GetNumStreams();
  if (streamCount == 0) {
    LogLine("Error: Source doesn't have any streams", kLogError);
    return kErrNothingUsable;
  }
  movie = s->GetMovie();
  return 0;
}

uint32_t Encoder::SetSource(Source& s) { return SetSource(&s); }

// Borrowed like the source. Null is accepted here and is turned down later by Encode with
// kErrOutputCreate.
uint32_t Encoder::SetDestination(Destination* d) {
  destination = d;
  return 0;
}

uint32_t Encoder::SetDestination(Destination& d) { return SetDestination(&d); }
Source* Encoder::GetSource() { return source; }
uint32_t Encoder::Initialize() { return 0; }

// Form 0.
uint32_t Encoder::GetParameters(EncodingSettings** out, uint32_t f) {
  // The caller receives its own copy and returns it through FreeParameters. If memory runs out the
  // pointer is null while the result is still 0, so the pointer has to be tested. Without
  // kWithSourceFields only the encoding fields are copied and the others keep the values of a
  // fresh object.
  auto* copy = new (std::nothrow) EncodingSettings;
  if (copy) {
    if (f & kWithSourceFields)
      *copy = writer->settings();
    else
      copy->CopyEncodingFields(writer->settings());
  }
  *out = copy;
  return 0;
}

// With kWithSourceFields the whole settings object is replaced; without it the fields outside the
// encoding set keep their present values. The pointer is dereferenced unchecked here; the overload
// by form number tests it first.
uint32_t Encoder::SetParameters(const EncodingSettings* s, uint32_t f) {
  if (f & kWithSourceFields)
    writer->settings() = *s;
  else
    writer->settings().CopyEncodingFields(*s);
  return 0;
}

// Clears the caller's pointer after the delete, so a second call does nothing. The outer pointer
// itself must not be null.
uint32_t Encoder::FreeParameters(EncodingSettings** s) {
  delete *s;
  *s = nullptr;
  return 0;
}

// Form 1.
uint32_t Encoder::GetParameters(char*** out, uint32_t) {
  // Serialises the settings together with the current source into a new handle, which the caller
  // gives back through the matching FreeParameters.
  const std::vector<uint8_t> bytes = WriteSettingsContainer(writer->settings(), source);
  *out = plv::media::NewHandleFromBytes(bytes.data(), bytes.size());
  return 0;
}

// A handle points to a pointer to the bytes, so one dereference reaches the data and the length
// comes from the handle itself. A null handle changes nothing and succeeds. The rest is left to
// the blob overload.
uint32_t Encoder::SetParameters(char** const container, uint32_t f) {
  if (!container) return 0;
  return SetParameters(reinterpret_cast<const unsigned char*>(*container),
                       uint32_t(plv::media::GetHandleSize(container)), f);
}

uint32_t Encoder::FreeParameters(char*** container) {
  plv::media::DisposeHandle(*container);
  *container = nullptr;
  return 0;
}

// Form 2.
uint32_t Encoder::GetParameters(unsigned char** out, uint32_t* size, uint32_t) {
  // Holds the same bytes as form 1, in an array made with new[]. It must be released by the
  // matching FreeParameters, which uses delete[]. If the allocation fails the pointer is null and
  // the size 0, with a result of 0.
  const std::vector<uint8_t> bytes = WriteSettingsContainer(writer->settings(), source);
  *out = new (std::nothrow) unsigned char[bytes.size()];
  *size = *out ? uint32_t(bytes.size()) : 0;
  if (*out) std::memcpy(*out, bytes.data(), bytes.size());
  return 0;
}

// Reads straight into the writer's settings. The handle and text forms end up here too. A
// malformed container is reported through the log, while the result stays 0.
uint32_t Encoder::SetParameters(const unsigned char* data, uint32_t size, uint32_t) {
  if (ReadSettingsContainer(data, size, writer->settings(), source) == ContainerRead::kMalformed)
    LogLine("Error: the parameter set is not a well-formed atom container", kLogError);
  return 0;
}

uint32_t Encoder::FreeParameters(unsigned char** data) {
  delete[] *data;
  *data = nullptr;
  return 0;
}

// Text.
uint32_t Encoder::GetParameters(std::string& text, uint32_t f) {
  // The text is the Base64 form of the form 2 blob. The blob is only an intermediate and is freed
  // before returning; if it could not be allocated, the text is empty.
  unsigned char* blob = nullptr;
  uint32_t size = 0;
  const uint32_t result = GetParameters(&blob, &size, f);
  text = blob ? plv::flv::Base64Encode(blob, size) : std::string();
  FreeParameters(&blob);
  return result;
}

uint32_t Encoder::SetParameters(const std::string& text, uint32_t f) {
  const std::vector<uint8_t> blob = plv::flv::Base64Decode(text);
  return SetParameters(blob.data(), uint32_t(blob.size()), f);
}

// By form number.
uint32_t Encoder::GetParameters(uint8_t form, void** out, uint32_t* size, uint32_t f) {
  LogLine("Retrieving Entire Parameter Set", kLogInformation);
  // This code stands unless a case replaces it, which covers a null out pointer, an unknown form
  // and a blob request without a place for its size.
  uint32_t result = kErrParameterForm;
  if (out) {
    switch (form) {
      case kFormSettings:
        result = GetParameters(reinterpret_cast<EncodingSettings**>(out), f);
        // Forms 0 and 1 need no separate length, so the caller's size is set to 0 rather than left
        // undefined.
        if (size) *size = 0;
        break;
      case kFormAtomContainer:
        result = GetParameters(reinterpret_cast<char***>(out), f);
        if (size) *size = 0;
        break;
      case kFormBlob:
        if (size) result = GetParameters(reinterpret_cast<unsigned char**>(out), size, f);
        break;
      default: break;
    }
  }
  if (result != 0) LogLine(FormLine("GetEntireParameterSet", form, result), kLogError);
  return result;
}

// Like the getter, starts from kErrParameterForm so that null data and unknown forms fail. The
// size matters only for the blob; the other two forms ignore it.
uint32_t Encoder::SetParameters(uint8_t form, const void* data, uint32_t size, uint32_t f) {
  LogLine("Setting Entire Parameter Set", kLogInformation);
  uint32_t result = kErrParameterForm;
  if (data) {
    switch (form) {
      case kFormSettings: result = SetParameters(static_cast<const EncodingSettings*>(data), f); break;
      // Here data is the handle itself, whereas the getter's out is the address of a handle
      // variable. The const_cast is there because the handle overload takes a plain char**.
      case kFormAtomContainer: result = SetParameters(static_cast<char**>(const_cast<void*>(data)), f); break;
      case kFormBlob: result = SetParameters(static_cast<const unsigned char*>(data), size, f); break;
      default: break;
    }
  }
  if (result != 0) LogLine(FormLine("SetEntireParameterSet", form, result), kLogError);
  return result;
}

// The form must be the one the data was obtained with, since each form is released differently:
// delete, handle disposal or delete[].
uint32_t Encoder::FreeParameters(uint8_t form, void** data) {
  if (!data) return kErrParameterForm;
  switch (form) {
    case kFormSettings: return FreeParameters(reinterpret_cast<EncodingSettings**>(data));
    case kFormAtomContainer: return FreeParameters(reinterpret_cast<char***>(data));
    case kFormBlob: return FreeParameters(reinterpret_cast<unsigned char**>(data));
    default: return kErrParameterForm;
  }
}

// The first preset whose encoding fields all equal the current ones gives the name, so the order
// of the presets matters if two are alike. Without a match the text is the custom name, with a
// codec prefix if video is encoded.
void Encoder::DescribeEncodingSettings(std::u16string& text) {
  const EncodingSettings& s = writer->settings();
  for (const Preset& p : s_Presets) {
    if (p.settings.EncodingFieldsEqual(s)) {
      text = p.name;
      return;
    }
  }
  text = u"Custom Quality";
  if (s.encodeVideo) text = (s.videoCodec != 0 ? u"Glintra 8 - " : u"Glintra 7 - ") + text;
}

// An unknown name clears the text and still returns 0, so callers recognise it by the empty
// string.
uint32_t Encoder::GetParameterAsString(const char* name, std::string& text) {
  if (std::strcmp(name, kParam_VideoCodec) == 0)
    text = HostStringUtf8(writer->settings().videoCodec == kVideoCodecVp6 ? kVp6CodecString : kOtherCodecString);
  else if (std::strcmp(name, kParam_AudioCodec) == 0)
    text = HostStringUtf8(kAudioCodecString);
  else
    text.clear();
  return 0;
}

// Works out what an encoding with the present settings would produce, without running one. Values
// that depend on the source return kErrNothingUsable when none is set, and an unknown name returns
// kErrUnknownProperty; in both cases *value is left untouched.
uint32_t Encoder::GetOutputProperty(const char* name, uint32_t* value) {
  const EncodingSettings& s = writer->settings();
  // Gives the rate in 16.16 fixed point. The source is read only when the setting is 0, so callers
  // must check rateNeedsSource against a null source first.
  const auto frameRate = [&]() -> uint32_t {
    if (s.frameRate == kTarvoFrameRate) return tarvoFrameRate << 16;
    if (s.frameRate != 0) return s.frameRate;
    return uint32_t(source->GetFPS() * 65536.0);
  };
  const bool rateNeedsSource = s.frameRate == 0;
  if (std::strcmp(name, kOutputProperty_Height) == 0) {
    if (!source) return kErrNothingUsable;
    *value = OutputSize(source->GetHeight(), s.cropBottom, s.cropTop, s.height, s.sizeInPercent);
  } else if (std::strcmp(name, kOutputProperty_Width) == 0) {
    if (!source) return kErrNothingUsable;
    *value = OutputSize(source->GetWidth(), s.cropRight, s.cropLeft, s.width, s.sizeInPercent);
  } else if (std::strcmp(name, kOutputProperty_Duration) == 0) {
    if (s.inPoint != 0 || s.outPoint != 0) {
      *value = uint32_t(s.outPoint - s.inPoint);
    } else {
      if (!source) return kErrNothingUsable;
      *value = uint32_t(source->GetDuration());
    }
  } else if (std::strcmp(name, kOutputProperty_FrameRate) == 0) {
    if (rateNeedsSource && !source) return kErrNothingUsable;
    *value = frameRate();
  } else if (std::strcmp(name, kOutputProperty_KeyFrameInterval) == 0) {
    // The interval is also given in 16.16 fixed point: 50 frames are returned as 3276800.
    if (s.keyFrameInterval != 0) {
      *value = s.keyFrameInterval << 16;
    } else {
      // With no interval set, the answer is two seconds of frames. Shifting by 17 is the shift by
      // 16 and the doubling in one step: 25 gives 3276800, the same as 1638400 times 2.
      if (rateNeedsSource && !source) return kErrNothingUsable;
      *value = s.frameRate == kTarvoFrameRate ? tarvoFrameRate << 17 : frameRate() * 2;
    }
  } else {
    return kErrUnknownProperty;
  }
  return 0;
}

// A whole number of frames per second, not fixed point; its users shift it. Encode hands it to the
// writer at the start, so a change made during a run applies to the next one.
void Encoder::SetTarvoFrameRate(uint32_t rate) { tarvoFrameRate = rate; }
uint32_t Encoder::GetTarvoFrameRate() { return tarvoFrameRate; }
uint32_t Encoder::GetEncodeModeFlags() { return modeFlags; }

}  // namespace FLVCore
