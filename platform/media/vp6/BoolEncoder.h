// BoolEncoder: the stream's binary arithmetic coder. Each bit is coded with
// the probability (1..255, in 256ths) that it is 0. Bytes go into a caller's
// buffer of fixed room; when the room runs out the coder keeps counting but
// stops writing and reports overflow, so the caller can code the frame
// again more coarsely. Flush() ends the stream; one coder per partition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media/vp6/Vp6Tables.h"

namespace plv::vp6 {

class BoolEncoder {
 public:
  BoolEncoder(uint8_t* out, size_t room) : out_(out), room_(room) {}

  inline void Put(int bit, int prob) { Step(range_, low_, count_, bit, prob); }
  // Codes each entry (index << 1 | bit) of `codes` with the probability
  // probs[index], the coder's state held in registers throughout.
  void PutCodes(const uint16_t* codes, size_t count, const uint8_t* probs) {
    uint32_t range = range_, low = low_;
    int bits = count_;
    for (size_t i = 0; i < count; ++i) Step(range, low, bits, codes[i] & 1, probs[codes[i] >> 1]);
    range_ = range;
    low_ = low;
    count_ = bits;
  }
  // Equiprobable bits, most significant first.
  void PutBits(uint32_t value, int bits) {
    while (bits--) Put((value >> bits) & 1, 128);
  }
  // The 7-bit form of a probability update: the value's top seven bits.
  void PutProbability(int prob) { PutBits(uint32_t(prob >> 1), 7); }
  // Walks a coding tree to `symbol` with the probabilities `probs`.
  void PutTree(const TreeNode* tree, const uint8_t* probs, int symbol);

  // Pads the stream so that a reader never runs out before its last bit.
  void Flush();
  size_t size() const { return pos_; }
  bool overflowed() const { return overflow_; }

 private:
  inline void Step(uint32_t& range, uint32_t& low, int& count, int bit, int prob) {
    const uint32_t split = 1 + (((range - 1) * uint32_t(prob)) >> 8);
    if (bit) {
      low += split;
      range -= split;
    } else {
      range = split;
    }
    int shift = __builtin_clz(range) - 24;
    range <<= shift;
    count += shift;
    if (count >= 0) {
      const int offset = shift - count;
      if ((low << (offset - 1)) & 0x80000000u) Carry();
      Emit(uint8_t(low >> (24 - offset)));
      low <<= offset;
      shift = count;
      low &= 0xFFFFFF;
      count -= 8;
    }
    low <<= shift;
  }
  void Carry();
  inline void Emit(uint8_t byte) {
    if (pos_ < room_) {
      out_[pos_] = byte;
    } else {
      overflow_ = true;
    }
    ++pos_;
  }

  uint8_t* out_;
  size_t room_;
  size_t pos_ = 0;
  uint32_t range_ = 255;
  uint32_t low_ = 0;
  int count_ = -24;
  bool overflow_ = false;
};

// The path of `symbol` in a tree: up to 16 (probability index, bit) steps.
struct TreePath {
  int length = 0;
  int8_t prob[16] = {};
  int8_t bit[16] = {};
};
TreePath FindTreePath(const TreeNode* tree, int symbol);

// Cost of coding `bit` with probability `prob`, in 1/256 bits.
int BitCost(int bit, int prob);

}  // namespace plv::vp6
