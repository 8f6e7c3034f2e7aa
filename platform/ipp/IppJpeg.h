// The imaging kit's JPEG block primitives (ITU-T T.81 baseline): quantisation
// tables, Huffman specifications and coder states, the forward DCT with
// quantisation, block entropy coding and decoding, and inverse quantisation
// with the inverse DCT and level shift. The block arithmetic runs through the
// imaging kit's dispatch table, chosen once by processor level
// (SelectIppCpuVariant, IppDispatch.h); before any choice the plain versions serve. Every function returns ippStsNoErr (0)
// or a negative status. Blocks are 64 coefficients in natural (row) order;
// raw quantisation tables are in zig-zag order, as DQT stores them.
#pragma once

#include <cstdint>

#include "platform/ipp/IppDispatch.h"

using Ipp8u = uint8_t;
using Ipp16s = int16_t;
using Ipp16u = uint16_t;
using Ipp32s = int32_t;
using IppStatus = int32_t;

constexpr IppStatus ippStsNoErr = 0;
constexpr IppStatus ippStsBadArgErr = -5;
constexpr IppStatus ippStsSizeErr = -6;
constexpr IppStatus ippStsNullPtrErr = -8;
constexpr IppStatus ippStsMemAllocErr = -9;
constexpr IppStatus ippStsJPEGHuffTableErr = -64;   // the counts and values are no valid table
constexpr IppStatus ippStsJPEGOutOfBufErr = -65;    // the destination is full
constexpr IppStatus ippStsJPEGBadCodeErr = -66;     // coded data that no table or block allows

struct IppiEncodeHuffmanSpec;
struct IppiDecodeHuffmanSpec;
struct IppiEncodeHuffmanState;
struct IppiDecodeHuffmanState;

// Scales a zig-zag table in place for quality 1..100: s = 200 - 2q (q >= 50)
// or 5000 / q; each entry (s x entry + 50) / 100, limited to 1..255.
IppStatus ippiQuantFwdRawTableInit_JPEG_8u(Ipp8u* rawTable, int quality);
// The natural-order table forms of forward and inverse quantisation.
IppStatus ippiQuantFwdTableInit_JPEG_8u16u(const Ipp8u* rawTable, Ipp16u* fwdTable);
IppStatus ippiQuantInvTableInit_JPEG_8u16u(const Ipp8u* rawTable, Ipp16u* invTable);

// Specifications from the 16 code-length counts and the code values (DHT's
// BITS and HUFFVAL); freed with the matching Free.
IppStatus ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(const Ipp8u* bits, const Ipp8u* values,
                                                 IppiEncodeHuffmanSpec** spec);
IppStatus ippiEncodeHuffmanSpecFree_JPEG_8u(IppiEncodeHuffmanSpec* spec);
IppStatus ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(const Ipp8u* bits, const Ipp8u* values,
                                                 IppiDecodeHuffmanSpec** spec);
IppStatus ippiDecodeHuffmanSpecFree_JPEG_8u(IppiDecodeHuffmanSpec* spec);

// Coder states: the bit buffer between blocks of one segment.
IppStatus ippiEncodeHuffmanStateInitAlloc_JPEG_8u(IppiEncodeHuffmanState** state);
IppStatus ippiEncodeHuffmanStateInit_JPEG_8u(IppiEncodeHuffmanState* state);
IppStatus ippiEncodeHuffmanStateFree_JPEG_8u(IppiEncodeHuffmanState* state);
IppStatus ippiDecodeHuffmanStateInitAlloc_JPEG_8u(IppiDecodeHuffmanState** state);
IppStatus ippiDecodeHuffmanStateInit_JPEG_8u(IppiDecodeHuffmanState* state);
IppStatus ippiDecodeHuffmanStateFree_JPEG_8u(IppiDecodeHuffmanState* state);

// Forward 8 x 8 DCT in place (T.81 A.3.3 scaling: the DC term is 8 x the mean
// of the level-shifted samples), rounded to 16 bits.
IppStatus ippiDCT8x8Fwd_16s_C1I(Ipp16s* block);
// Quantises in place with a forward table: coefficient / Q rounded to nearest
// through a 15-bit reciprocal (a quotient within 1/32 of a half may round
// the other way), AC terms limited to +-1023 so that every value has a code.
IppStatus ippiQuantFwd8x8_JPEG_16s_C1I(Ipp16s* block, const Ipp16u* fwdTable);
// ippiDCT8x8Fwd_16s_C1I then ippiQuantFwd8x8_JPEG_16s_C1I in one pass.
IppStatus ippiDCTQuantFwd8x8_JPEG_16s_C1I(Ipp16s* block, const Ipp16u* fwdTable);

// Appends one block's baseline code (DC difference to *lastDC, then the
// zig-zag AC run/size codes; 0x00 stuffed after every 0xFF) at *position of
// dst[0, capacity). With `flush` set only the pending bits are written,
// padded with 1 bits. A full destination is ippStsJPEGOutOfBufErr.
IppStatus ippiEncodeHuffman8x8_JPEG_16s1u_C1(const Ipp16s* block, Ipp8u* dst, int capacity, int* position,
                                             Ipp16s* lastDC, const IppiEncodeHuffmanSpec* dcSpec,
                                             const IppiEncodeHuffmanSpec* acSpec, IppiEncodeHuffmanState* state,
                                             int flush);
// Reads one block's coefficients from src[*position, size). A marker stops the
// reading (*marker receives its second byte); reading past the data or a code
// that no table holds is ippStsJPEGBadCodeErr.
IppStatus ippiDecodeHuffman8x8_JPEG_1u16s_C1(const Ipp8u* src, int size, int* position, Ipp16s* block,
                                             Ipp16s* lastDC, int* marker, const IppiDecodeHuffmanSpec* dcSpec,
                                             const IppiDecodeHuffmanSpec* acSpec, IppiDecodeHuffmanState* state);

// Dequantises, inverse-transforms, adds 128 and clamps into 8 rows of 8 bytes.
IppStatus ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(const Ipp16s* block, Ipp8u* dst, int dstStep, const Ipp16u* invTable);

// The zig-zag order: natural index of the k-th coefficient.
extern const uint8_t kIppZigZagToNatural[64];
