// Encoder: one VP6 stream (the kit's instance). Each frame is coded in two
// steps: the macroblock loop decides modes and vectors, quantises,
// reconstructs exactly as a decoder will and records every coded decision
// as a token; then the probabilities that pay for themselves are sent as
// updates and the header and tokens are arithmetic coded. Only the tools
// modelled here are signalled: bilinear prediction, prediction edge
// filtering off, no golden-frame use, the default scan, one partition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/vp6/Vp6Kit.h"
#include "platform/media/vp6/Vp6RateControl.h"

namespace plv::vp6 {

struct EncoderConfig {
  int32_t width = 0;   // coded size, multiples of 16
  int32_t height = 0;
  int32_t kbps = 0;
  int32_t fps = 0;
  int32_t maxKeyDistance = 120;
  int32_t minKeyDistance = 4;
  int32_t worstQ = 63;
};

// The adaptive probabilities a decoder keeps between frames.
struct Model {
  uint8_t dccv[2][11];
  uint8_t dcct[2][3][5];
  uint8_t ract[2][3][6][11];  // [plane type][code type][group][node]
  uint8_t runv[2][14];
  uint8_t mbType[3][10][10];
  uint8_t vecDct[2], vecSig[2], vecPdv[2][7], vecFdv[2][8];
};

// A padded picture plane; the padding repeats the edge samples.
struct Plane {
  int32_t width = 0, height = 0, stride = 0, border = 0;
  std::vector<uint8_t> buffer;
  uint8_t* origin = nullptr;
  void Init(int32_t w, int32_t h, int32_t pad);
  uint8_t* Row(int32_t y) { return origin + ptrdiff_t(y) * stride; }
  const uint8_t* Row(int32_t y) const { return origin + ptrdiff_t(y) * stride; }
  void ExtendEdges();
};

struct MotionVector {
  int16_t x = 0, y = 0;  // quarter luma samples
  bool operator==(const MotionVector& o) const { return x == o.x && y == o.y; }
  bool zero() const { return !x && !y; }
};

class Encoder {
 public:
  explicit Encoder(const EncoderConfig& config);
  void ForceKey() { forceKey_ = true; }
  int32_t Encode(const PlaneSet& planes, uint8_t* out, size_t room, int32_t quantiser, FrameResult* result);
  PlaneView Reconstruction(int plane) const;
  const EncoderConfig& config() const { return config_; }

 private:
  struct RefDc {
    int8_t ref = -1;
    int16_t dc = 0;
    uint8_t nonZero = 0;
  };
  struct MbInfo {
    uint8_t type = 1;
    MotionVector mv;
  };

  // Codes the frame with quantiser q; false when it does not fit `room`.
  bool CodeFrame(const PlaneSet& src, bool key, int32_t q, uint8_t* out, size_t room, size_t* bytes);
  void CodeMacroblock(const PlaneSet& src, int row, int col, bool key);
  void CodeBlock(int b, const int16_t residual[64], bool intra, bool skip, uint8_t* dst, int dstStride, int plane);
  void EmitBlockTokens(const int16_t scan[64], int last, int pt, int dcContext);
  void FindCandidates(int row, int col, MotionVector cand[2], int* candPos, int* ctx) const;
  // `*sad` holds the SAD at the zero vector on entry and the best one's on
  // return.
  MotionVector Search(const uint8_t* src, int srcStride, int x0, int y0, MotionVector start[3], uint32_t* sad);
  void EmitMbType(int type, int ctx);
  void EmitVectorDelta(MotionVector d);
  int VectorCost(MotionVector d) const;
  int MbTypeCost(int type, int ctx) const;
  void ChooseProbabilities(bool key);
  void WriteHeaderAndTokens(class BoolEncoder& bc, bool key);
  void ResetKeyModels();

  inline void Emit(int slot, int bit) {
    tokens_.push_back(uint16_t((slot << 1) | bit));
    counts_[slot][bit]++;
  }
  inline void EmitFixed(int prob, int bit) { tokens_.push_back(uint16_t(((512 + prob) << 1) | bit)); }

  EncoderConfig config_;
  RateControl rate_;
  int mbw_ = 0, mbh_ = 0;
  Plane ref_[3], cur_[3];
  Model model_{};   // as the decoder has it after the last frame
  Model work_{};    // the frame being coded
  std::vector<MbInfo> mbs_;
  std::vector<RefDc> aboveY_, aboveU_, aboveV_;
  RefDc left_[4];
  int16_t prevDc_[3][3] = {};
  int prevType_ = 0;
  int dqDc_ = 0, dqAc_ = 0;
  int lambda_ = 0;
  int curCol_ = 0;
  int skipBound_ = 0;
  uint32_t stillSad_ = 256;
  std::vector<uint16_t> tokens_;
  uint32_t counts_[476][2] = {};
  // Updates chosen for the frame: (slot, value) in coding order.
  std::vector<std::pair<uint16_t, uint8_t>> updates_;
  int mvCost_[2][511] = {};
  bool forceKey_ = false;
  bool started_ = false;
  int64_t frames_ = 0;
  int32_t sinceKey_ = 0;
};

}  // namespace plv::vp6
