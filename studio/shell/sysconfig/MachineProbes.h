// The machine probes of the system configuration: DxDiag's system
// information and device lists, memory, the processor clock from the
// registry, the software versions, and two Direct3D checks per display
// adapter; with the formatting and classification helpers they share.
//
// Lifecycle: one MachineProbes per Gather, on the caller's thread. Each
// probe works on its own; a failure leaves its facts at their initial values.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <vector>

#include "platform/sysinfo/DxDiag.h"
#include "platform/sysinfo/Drives.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

struct IDirect3D9;

namespace sysconfig {

// "%.1f %s" in B, KB, MB or GB (no larger unit).
std::u16string FormatMemorySize(uint64_t bytes);
// "%d MHz" below 1000, else "%.2g GHz".
std::u16string FormatCpuSpeed(int32_t mhz);
// Vendor, device, subsystem and revision after "ven_", "dev_", "subsys_" and
// "rev_" (searched lower-case); true only when all four are read.
bool ParseHardwareId(const std::u16string& text, uint32_t* vendor, uint32_t* device, uint32_t* subsys,
                     uint32_t* revision);
// The Windows version tag (0, 2-10) of a platform id, version and service text.
int32_t ClassifyWindowsVersion(uint32_t platform, uint32_t major, uint32_t minor, char16_t serviceFirst);
// The display name of a Windows version ("Micorosft Windows 2000", ...).
std::u16string GetOsDisplayName(int32_t platform, int32_t major, int32_t minor, int32_t letter);

// The integer fields of a Direct3D 9 device capability record that the
// requirements script's capability conditions name, from Caps to
// PixelShaderVersion in the record's order.
inline constexpr const char* kCapabilityNames[] = {
    "caps", "caps2", "caps3", "presentationintervals", "cursorcaps", "devcaps", "primitivemisccaps", "rastercaps",
    "zcmpcaps", "srcblendcaps", "destblendcaps", "alphacmpcaps", "shadecaps", "texturecaps", "texturefiltercaps",
    "cubetexturefiltercaps", "volumetexturefiltercaps", "textureaddresscaps", "volumetextureaddresscaps",
    "linecaps", "maxtexturewidth", "maxvolumeextent", "maxtexturerepeat", "maxtextureaspectratio",
    "maxanisotropy", "stencilcaps", "fvfcaps", "textureopcaps", "maxtextureblendstages",
    "maxsimultaneoustextures", "vertexprocessingcaps", "maxactivelights", "maxuserclipplanes",
    "maxvertexblendmatrices", "maxvertexblendmatrixindex", "maxprimitivecount", "maxvertexindex", "maxstreams",
    "maxstreamstride", "vertexshaderversion", "maxvertexshaderconst", "pixelshaderversion",};
inline constexpr size_t kCapabilityCount = sizeof(kCapabilityNames) / sizeof(kCapabilityNames[0]);
using CapabilityRecord = std::array<uint32_t, kCapabilityCount>;

// Answers that replace the probes' own (the developer harness's fact files).
struct ProbeAnswers {
  std::optional<uint64_t> memoryBytes;  // physical memory
  std::optional<uint32_t> processorMHz;  // the registry's "~MHz"
  struct Adapter {
    bool has32 = false;
    uint32_t pixelShaderVersion = 0;
  };
  std::map<uint32_t, Adapter> adapters;
  std::optional<std::vector<plv::sysinfo::DriveFacts>> drives;  // with their space and models
};
void SetProbeAnswers(const ProbeAnswers& answers);
const ProbeAnswers& GetProbeAnswers();

// The Direct3D checks of a display adapter.
class D3DAdapterProbe {
 public:
  D3DAdapterProbe();
  ~D3DAdapterProbe();
  D3DAdapterProbe(const D3DAdapterProbe&) = delete;
  D3DAdapterProbe& operator=(const D3DAdapterProbe&) = delete;

  bool Has32BitColor(uint32_t adapter) const;
  bool GetPixelShaderVersion(uint32_t adapter, int32_t* major, int32_t* minor) const;
  // The hardware-device capabilities; false when the adapter has none.
  bool GetCapabilities(uint32_t adapter, CapabilityRecord* record) const;

 private:
  IDirect3D9* d3d_ = nullptr;
};

class MachineProbes {
 public:
  MachineProbes(SystemInfoDiagnostics& view, const D3DAdapterProbe& d3d) : view_(view), d3d_(d3d) {}
  ~MachineProbes();
  MachineProbes(const MachineProbes&) = delete;
  MachineProbes& operator=(const MachineProbes&) = delete;

  HRESULT OpenDxDiag();
  HRESULT ReadDxDiagSystemInfo();
  HRESULT ReadDisplayDevices();
  HRESULT ReadSoundDevices();
  HRESULT ReadSoundCaptureDevices();
  HRESULT ReadSoftwareVersions();
  // "System.Drives": one entry per drive of this machine (the mount point as
  // its letter, bytes for the space, FormatMemorySize for their texts).
  HRESULT ReadDrives();

 private:
  SystemInfoDiagnostics& view_;
  const D3DAdapterProbe& d3d_;
  IDxDiagProvider* provider_ = nullptr;
  IDxDiagContainer* root_ = nullptr;
};

}  // namespace sysconfig
