/*
 * Carries the coder's overflow into bytes already written, codes tree symbols and pads the
 * stream's end. PutTree has Search find a symbol's steps and plays them through Put. Bit costs
 * come from a table built once at start-up.
 */
#include "platform/media/vp6/BoolEncoder.h"

#include <array>
#include <cmath>

namespace plv::vp6 {

void BoolEncoder::Carry() {
  size_t p = pos_;
  while (p > 0) {
    --p;
    if (p >= room_) continue;  // a byte that was never stored
    // A carry runs through 0xFF bytes: 12 FF FF becomes 13 00 00.
    if (out_[p] == 0xFF) {
      out_[p] = 0;
    } else {
      ++out_[p];
      break;
    }
  }
}

void BoolEncoder::PutTree(const TreeNode* tree, const uint8_t* probs, int symbol) {
  const TreePath path = FindTreePath(tree, symbol);
  for (int i = 0; i < path.length; ++i) Put(path.bit[i], probs[path.prob[i]]);
}

void BoolEncoder::Flush() {
  for (int i = 0; i < 32; ++i) Put(0, 128);
  // Two more bytes: a reader fetches ahead of the bits it uses.
  Emit(0);
  Emit(0);
}

namespace {

bool Search(const TreeNode* tree, int node, int symbol, TreePath& path) {
  // A value of 0 or less is a leaf holding the negated symbol; otherwise the 0 branch is the next
  // node and the 1 branch lies val further on.
  if (tree[node].val <= 0) return -tree[node].val == symbol;
  if (path.length >= 16) return false;
  const int depth = path.length;
  path.prob[depth] = tree[node].prob;
  path.length = depth + 1;
  path.bit[depth] = 0;
  if (Search(tree, node + 1, symbol, path)) return true;
  path.length = depth + 1;
  path.bit[depth] = 1;
  if (Search(tree, node + tree[node].val, symbol, path)) return true;
  path.length = depth;
  return false;
}

std::array<std::array<int, 256>, 2> MakeCosts() {
  std::array<std::array<int, 256>, 2> t{};
  for (int p = 0; p < 256; ++p) {
    // Probability 64 costs 512 for a 0 and 106 for a 1; the clamp keeps 0 out of the logarithm.
    const double p0 = std::max(p, 1) / 256.0;
    t[0][p] = int(std::lround(-std::log2(p0) * 256.0));
    t[1][p] = int(std::lround(-std::log2(1.0 - std::min(p, 255) / 256.0) * 256.0));
  }
  return t;
}

const std::array<std::array<int, 256>, 2> kCosts = MakeCosts();

}  // namespace

TreePath FindTreePath(const TreeNode* tree, int symbol) {
  TreePath path;
  if (!Search(tree, 0, symbol, path)) path.length = 0;
  return path;
}

int BitCost(int bit, int prob) { return kCosts[bit & 1][prob & 255]; }

}  // namespace plv::vp6
