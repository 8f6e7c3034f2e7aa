// The records a graphic device keeps in its property set ("device",
// "setting", "capabilities", "renderSurface", "light", "camera"), byte for
// byte as they are stored.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
// Changing this record rebuilds the Direct3D device. A nonzero softwareVertexProcessing skips the
// hardware attempt.
struct QBAVS1_DeviceRecord {
  uint32_t adapter;
  uint8_t softwareVertexProcessing;
  uint8_t reserved[3];
  uint32_t deviceType;
};
static_assert(sizeof(QBAVS1_DeviceRecord) == 12);

// Changing this record forces a reset. Nonzero fullScreen overrides copySwap.
struct QBAVS1_DeviceSetting {
  uint8_t fullScreen;
  uint8_t reserved1;
  uint8_t reserved2[2];
  int32_t frameRate;
  uint8_t copySwap;
  uint8_t reserved3;
  uint8_t changeMarker;
  uint8_t reserved4;
};
static_assert(sizeof(QBAVS1_DeviceSetting) == 12);

// Filled by the device after each creation. The 23 reserved bytes after dynamicTextures put
// `mirror` at offset 52.
struct QBAVS1_Capabilities {
  uint8_t palettes;
  uint8_t multiplyAdd;
  uint8_t reserved1[2];
  uint32_t maxTextureWidth;
  uint32_t maxTextureHeight;
  uint8_t addSigned;
  uint8_t reserved2[3];
  uint32_t maxTextureBlendStages;
  uint8_t nonPow2Conditional;
  uint8_t reserved3[3];
  uint32_t maxTextureAspectRatio;
  uint8_t dynamicTextures;
  uint8_t reserved4[23];
  uint32_t mirror;
};
static_assert(sizeof(QBAVS1_Capabilities) == 56);

// Size of the back buffer in pixels. Format 0 asks for the desktop's; the device writes back the
// format and refresh rate it settled on.
struct QBAVS1_RenderSurface {
  uint32_t width;
  uint32_t height;
  uint32_t format;
  uint32_t refreshRate;
};
static_assert(sizeof(QBAVS1_RenderSurface) == 16);

struct QBAVS1_Light {
  float position[3];
  float color[4];
};
static_assert(sizeof(QBAVS1_Light) == 28);

// fieldOfView is the vertical angle in radians, aspect is width over height.
struct QBAVS1_Camera {
  float eye[3];
  float lookAt[3];
  float fieldOfView;
  float aspect;
};
static_assert(sizeof(QBAVS1_Camera) == 32);
#pragma pack(pop)
