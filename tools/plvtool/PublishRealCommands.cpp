// plvtool publish real: a RealMedia job file loaded into the RealMedia
// encoder wrapper and described.
//   publish real JOB.rpjf [--file-output PATH] [--save OUT.rpjf]
// --file-output names the file of the job's first destination (a new
// RealMedia file output when the job has none). Prints
//   summary ENCTYPE AVG MAX AUDIO CHANNELS QUALITY FPS LATENCY KEYINT "VIDEO" "AUDIO" FLAVOR
//   audience I "NAME" AVG MAX "VCODEC" "VLONG" WxH ENCTYPE QUALITY FPS LATENCY KEYINT "ACODEC" "ALONG" ABITRATE FLAVOR CHANNELS BITS RATE
//   destination I TYPE "NAME" "STREAM" "ADDRESS" PORT
//   result 0x%08X
#include <cstdio>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/publishing/RealWrapper.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/ProgramFolder.h"

namespace plvtool {
namespace {

std::string U(const char16_t* text) { return Utf16ToUtf8(text); }

int PublishReal(const Args& args) {
  const char* usage = "usage: plvtool publish real JOB.rpjf [--file-output PATH] [--save OUT.rpjf]";
  if (args.empty()) return Fail(usage);
  std::string fileOutput, save;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--file-output" && i + 1 < args.size()) fileOutput = args[++i];
    else if (args[i] == "--save" && i + 1 < args.size()) save = args[++i];
    else return Fail(usage);
  }
  IQBRealWrapper* wrapper = CreateRealWrapper();
  if (!wrapper) return Fail("out of memory");
  HRESULT hr = wrapper->LoadSdk(ProgramFolder() + u"/RealDLLs");
  if (SUCCEEDED(hr)) hr = wrapper->CreateJob(Utf8ToUtf16(args[0]), false);
  if (SUCCEEDED(hr) && !fileOutput.empty() && FAILED(wrapper->SetOutputFilename(Utf8ToUtf16(fileOutput))))
    hr = wrapper->SetFileOutput(Utf8ToUtf16(fileOutput));
  if (SUCCEEDED(hr)) {
    int32_t type = 0;
    uint32_t avg = 0, max = 0, audio = 0, channels = 0, quality = 0, flavor = 0;
    double fps = 0, latency = 0, key = 0;
    std::u16string video, audioName;
    const HRESULT summary =
        wrapper->GetSummary(&type, &avg, &max, &audio, &channels, &quality, &fps, &latency, &key, &video, &audioName, &flavor);
    if (FAILED(summary)) hr = summary;
    std::printf("summary %d %u %u %u %u %u %g %g %g \"%s\" \"%s\" %u\n", type, avg, max, audio, channels, quality, fps,
                latency, key, Utf16ToUtf8(video).c_str(), Utf16ToUtf8(audioName).c_str(), flavor);
    for (uint32_t i = 0; SUCCEEDED(hr); ++i) {
      QBRMEncodingInfo r;
      const HRESULT got = wrapper->GetAudienceInfo(&r, i);
      if (got != S_OK) {
        if (FAILED(got)) hr = got;
        break;
      }
      std::printf("audience %u \"%s\" %u %u \"%s\" \"%s\" %dx%d %d %d %g %g %g \"%s\" \"%s\" %u %u %u %u %u\n", i,
                  U(r.audienceName).c_str(), r.audienceAvgBitrate, r.audienceMaxBitrate, U(r.videoCodecName).c_str(),
                  U(r.videoCodecLongName).c_str(), r.outputWidth, r.outputHeight, r.encodingType, r.quality,
                  r.maxFrameRate, r.maxStartupLatency, r.maxKeyFrameInterval, U(r.audioCodecName).c_str(),
                  U(r.audioCodecLongName).c_str(), r.audioBitrate, r.codecFlavor, r.channels, r.bitsPerSample,
                  r.sampleRate);
    }
    for (uint32_t i = 0; SUCCEEDED(hr); ++i) {
      QBRMEncodingInfo r;
      const HRESULT got = wrapper->GetDestinationInfo(&r, i);
      if (got != S_OK) {
        if (FAILED(got)) hr = got;
        break;
      }
      std::printf("destination %u %u \"%s\" \"%s\" \"%s\" %u\n", i, r.destinationType, U(r.destinationName).c_str(),
                  U(r.streamName).c_str(), U(r.serverAddress).c_str(), r.serverPort);
    }
  }
  if (SUCCEEDED(hr) && !save.empty()) hr = wrapper->SaveJob(Utf8ToUtf16(save));
  wrapper->Release();
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace

PLV_COMMAND("publish real", "JOB.rpjf [--file-output PATH] [--save OUT.rpjf]", PublishReal);

}  // namespace plvtool
