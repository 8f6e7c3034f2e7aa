// What the software adapter offers: the capabilities, texture formats and
// display modes a Direct3D object reports and enforces. Tests and tools set
// a profile to stand for a weaker or a stronger graphics card.
#pragma once

#include <vector>

#include "platform/d3d9/D3dFormats.h"

struct D3dCapsProfile {
  // Like the cards the system was made for: powers of two, except textures
  // of one level, which may have any size (the conditional rule).
  bool pow2Only = true;
  bool nonPow2Conditional = true;
  uint32_t maxTextureWidth = 4096;
  uint32_t maxTextureHeight = 4096;
  uint32_t maxTextureAspectRatio = 0;  // 0 = no limit
  bool palettes = true;             // P8 textures and alpha palettes
  bool dynamicTextures = true;
  uint32_t mirror = 2;              // 0 none, 1 mirror (both axes), 2 mirror with independent U and V
  bool multiplyAdd = true;
  bool addSigned = true;
  bool hardwareTnL = true;
  bool pureDevice = false;
  uint32_t maxStreams = 16;
  uint32_t maxTextureBlendStages = 8;
  uint32_t adapterCount = 1;
  // Texture formats refused although the rasteriser could sample them.
  std::vector<D3DFORMAT> refusedTextureFormats;
  // Desktop mode of every adapter.
  uint32_t desktopWidth = 1920;
  uint32_t desktopHeight = 1080;
  uint32_t refreshRate = 60;
  D3DFORMAT desktopFormat = D3DFMT_X8R8G8B8;
  // Threads the rasteriser of a device made with this profile uses, the
  // caller included; 0 takes PLOVORA_RASTER_THREADS when set, else one per
  // processor. The pictures drawn are the same for every count.
  uint32_t rasterThreads = 0;
};

// The profile a Direct3D object takes when it is made. The defaults above
// stand for a capable card.
void SetD3dCapsProfile(const D3dCapsProfile& profile);
D3dCapsProfile GetD3dCapsProfile();
