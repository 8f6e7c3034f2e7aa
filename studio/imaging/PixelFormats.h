// Pixel-format codes of the program: Direct3D 9 format numbers below 256,
// four-character codes (first character in the low byte) above; and the
// functions that classify a code.
#pragma once

#include <cstdint>

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

namespace PixelFormat {
// Direct3D numbers; the byte order given is the order in memory.
constexpr uint32_t R8G8B8 = 20;        // B, G, R
constexpr uint32_t A8R8G8B8 = 21;      // B, G, R, A
constexpr uint32_t X8R8G8B8 = 22;      // B, G, R, x
constexpr uint32_t R5G6B5 = 23;
constexpr uint32_t X1R5G5B5 = 24;
constexpr uint32_t A1R5G5B5 = 25;
constexpr uint32_t A4R4G4B4 = 26;
constexpr uint32_t R3G3B2 = 27;
constexpr uint32_t A8 = 28;
constexpr uint32_t A8R3G3B2 = 29;
constexpr uint32_t X4R4G4B4 = 30;
constexpr uint32_t A2B10G10R10 = 31;
constexpr uint32_t A8B8G8R8 = 32;      // R, G, B, A
constexpr uint32_t X8B8G8R8 = 33;      // R, G, B, x
constexpr uint32_t G16R16 = 34;
constexpr uint32_t A2R10G10B10 = 35;
constexpr uint32_t A16B16G16R16 = 36;  // 16-bit R, G, B, A
constexpr uint32_t A8P8 = 40;
constexpr uint32_t P8 = 41;
constexpr uint32_t L8 = 50;
constexpr uint32_t A8L8 = 51;          // L, A
constexpr uint32_t A4L4 = 52;
constexpr uint32_t V8U8 = 60;
constexpr uint32_t L6V5U5 = 61;
constexpr uint32_t X8L8V8U8 = 62;
constexpr uint32_t Q8W8V8U8 = 63;
constexpr uint32_t V16U16 = 64;
constexpr uint32_t A2W10V10U10 = 67;
constexpr uint32_t D16_LOCKABLE = 70;
constexpr uint32_t D32 = 71;
constexpr uint32_t D15S1 = 73;
constexpr uint32_t D24S8 = 75;
constexpr uint32_t D24X8 = 77;
constexpr uint32_t D24X4S4 = 79;
constexpr uint32_t D16 = 80;
constexpr uint32_t L16 = 81;
constexpr uint32_t INDEX16 = 101;
constexpr uint32_t INDEX32 = 102;

// Four-character codes.
constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');  // Y0, U, Y1, V (BT.601)
constexpr uint32_t U709 = MakeFourCC('U', '7', '0', '9');  // as YUY2, BT.709
constexpr uint32_t PBPR = MakeFourCC('P', 'B', 'P', 'R');  // as YUY2
constexpr uint32_t YVYU = MakeFourCC('Y', 'V', 'Y', 'U');  // Y0, V, Y1, U
constexpr uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');  // U, Y0, V, Y1
constexpr uint32_t Y444 = MakeFourCC('Y', '4', '4', '4');  // Y, U, V
constexpr uint32_t Y709 = MakeFourCC('Y', '7', '0', '9');  // 3 bytes a pixel; known to the 2:1 halving only
constexpr uint32_t AYUV = MakeFourCC('A', 'Y', 'U', 'V');
constexpr uint32_t AY64 = MakeFourCC('A', 'Y', '6', '4');
constexpr uint32_t AL16 = MakeFourCC('A', 'L', '1', '6');  // 16-bit L, 16-bit A
constexpr uint32_t BGR8 = MakeFourCC('B', 'G', 'R', '8');  // R, G, B
constexpr uint32_t BGR2 = MakeFourCC('B', 'G', 'R', '2');  // 16-bit R, G, B
constexpr uint32_t CMYK = MakeFourCC('C', 'M', 'Y', 'K');  // C, M, Y, K; 0 = no ink
// "CYMK" is another spelling of the same four-ink format, not a format of its own.
constexpr uint32_t CYMK = CMYK;
constexpr uint32_t CMYB = MakeFourCC('C', 'M', 'Y', 'B');  // inks stored as 255 minus the ink
constexpr uint32_t NV12 = MakeFourCC('N', 'V', '1', '2');
constexpr uint32_t YV12 = MakeFourCC('Y', 'V', '1', '2');
constexpr uint32_t YV16 = MakeFourCC('Y', 'V', '1', '6');
constexpr uint32_t IMC1 = MakeFourCC('I', 'M', 'C', '1');
constexpr uint32_t IMC2 = MakeFourCC('I', 'M', 'C', '2');
constexpr uint32_t IMC3 = MakeFourCC('I', 'M', 'C', '3');
constexpr uint32_t IMC4 = MakeFourCC('I', 'M', 'C', '4');
// Planar Y, U, V; the last digit names the chroma sampling 4:2:0, 4:1:1, 4:2:2, 4:4:4.
constexpr uint32_t QB40 = MakeFourCC('Q', 'B', '4', '0');  // BT.601
constexpr uint32_t QB41 = MakeFourCC('Q', 'B', '4', '1');
constexpr uint32_t QB42 = MakeFourCC('Q', 'B', '4', '2');
constexpr uint32_t QB44 = MakeFourCC('Q', 'B', '4', '4');
constexpr uint32_t QB50 = MakeFourCC('Q', 'B', '5', '0');  // BT.709
constexpr uint32_t QB51 = MakeFourCC('Q', 'B', '5', '1');
constexpr uint32_t QB52 = MakeFourCC('Q', 'B', '5', '2');
constexpr uint32_t QB54 = MakeFourCC('Q', 'B', '5', '4');
}  // namespace PixelFormat

// Bytes per pixel of plane 0; 0 for planar codes and codes not known.
uint32_t ImageFormatBytesPerPixel(uint32_t format);
bool ImageFormatHasAlpha(uint32_t format);
// 3 for the planar Y, U, V codes, 2 for NV12, 1 otherwise.
uint32_t ImageFormatPlaneCount(uint32_t format);
// The smallest power of two not below n (0 gives 0, 1 gives 1).
uint32_t NextPowerOfTwo(uint32_t n);

// True for the packed 4:2:2 codes whose luma is in bytes 0 and 2 of a pair
// (YUY2, U709, PBPR, YVYU); UYVY has it in bytes 1 and 3.
bool IsPacked422LumaFirst(uint32_t format);
bool IsPacked422(uint32_t format);
