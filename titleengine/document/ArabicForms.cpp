/*
 * Picks the contextual shape of each Arabic code from its neighbours. Arabic_JoiningType
 * classifies a code by range tables; Arabic_Forms applies it to the code and to the nearest
 * non-transparent code on either side, chooses a form, and has Arabic_FormCode turn code and form
 * into a presentation code. Text is in logical order, so the lower index is the letter before.
 * Each input code gives exactly one output code: the ligature table is data for callers and is not
 * applied here. The tables are constant, so the functions keep no state.
 */
#include "titleengine/document/ArabicForms.h"

namespace {

// Both ends are included; a single code is written as a range with equal ends.
struct Range {
  uint16_t first, last;
};

// These letters connect to the one before but not to the one after, so they have a final form and
// no initial or medial one. The list shares no code with kDual, so the order in which the two are
// tested does not matter.
constexpr Range kRight[] = {{0x0622, 0x0625}, {0x0627, 0x0627}, {0x0629, 0x0629}, {0x062F, 0x0632},
                            {0x0648, 0x0649}, {0x0672, 0x0673}, {0x0675, 0x0677}, {0x0688, 0x0699},
                            {0x06C0, 0x06C0}, {0x06C2, 0x06CB}, {0x06CD, 0x06CD}, {0x06CF, 0x06CF},
                            {0x06D2, 0x06D3}};
constexpr Range kDual[] = {{0x0626, 0x0626}, {0x0628, 0x0628}, {0x062A, 0x062E}, {0x0633, 0x063A},
                           {0x0641, 0x0647}, {0x064A, 0x064A}, {0x0678, 0x0687}, {0x069A, 0x06BF},
                           {0x06C1, 0x06C1}, {0x06CC, 0x06CC}, {0x06CE, 0x06CE}, {0x06D0, 0x06D1},
                           {0x06FA, 0x06FC}};
// Marks that sit on a letter without breaking its connection to the next one.
constexpr Range kTransparent[] = {{0x064B, 0x0652}, {0x0670, 0x0670}, {0x06D7, 0x06E4},
                                  {0x06E7, 0x06E8}, {0x06EA, 0x06ED}};
// Codes that are their own form in all four.
constexpr Range kSelf[] = {{0x0621, 0x0621}, {0x0640, 0x0640}, {0x064B, 0x0652}, {0x0660, 0x0669},
                           {0x066B, 0x066C}, {0x06D5, 0x06D5}, {0x06F0, 0x06F9}};

template <size_t N>
bool In(const Range (&ranges)[N], uint16_t code) {
  for (const Range& r : ranges)
    if (code >= r.first && code <= r.last) return true;
  return false;
}

// forms is indexed by ArabicForm: isolated, final, initial, medial.
struct FormRow {
  uint16_t code;
  uint16_t forms[4];
};

// Marks a form the letter does not have; Arabic_FormCode then returns the plain code. U+FFFF is
// not a character, so it cannot clash with a real form.
constexpr uint16_t X = 0xFFFF;
// Presentation forms B for U+0622-063A and U+0641-064A, forms A for the rest.
constexpr FormRow kForms[] = {
    {0x0622, {0xFE81, 0xFE82, X, X}},           {0x0623, {0xFE83, 0xFE84, X, X}},
    {0x0624, {0xFE85, 0xFE86, X, X}},           {0x0625, {0xFE87, 0xFE88, X, X}},
    {0x0626, {0xFE89, 0xFE8A, 0xFE8B, 0xFE8C}}, {0x0627, {0xFE8D, 0xFE8E, X, X}},
    {0x0628, {0xFE8F, 0xFE90, 0xFE91, 0xFE92}}, {0x0629, {0xFE93, 0xFE94, X, X}},
    {0x062A, {0xFE95, 0xFE96, 0xFE97, 0xFE98}}, {0x062B, {0xFE99, 0xFE9A, 0xFE9B, 0xFE9C}},
    {0x062C, {0xFE9D, 0xFE9E, 0xFE9F, 0xFEA0}}, {0x062D, {0xFEA1, 0xFEA2, 0xFEA3, 0xFEA4}},
    {0x062E, {0xFEA5, 0xFEA6, 0xFEA7, 0xFEA8}}, {0x062F, {0xFEA9, 0xFEAA, X, X}},
    {0x0630, {0xFEAB, 0xFEAC, X, X}},           {0x0631, {0xFEAD, 0xFEAE, X, X}},
    {0x0632, {0xFEAF, 0xFEB0, X, X}},           {0x0633, {0xFEB1, 0xFEB2, 0xFEB3, 0xFEB4}},
    {0x0634, {0xFEB5, 0xFEB6, 0xFEB7, 0xFEB8}}, {0x0635, {0xFEB9, 0xFEBA, 0xFEBB, 0xFEBC}},
    {0x0636, {0xFEBD, 0xFEBE, 0xFEBF, 0xFEC0}}, {0x0637, {0xFEC1, 0xFEC2, 0xFEC3, 0xFEC4}},
    {0x0638, {0xFEC5, 0xFEC6, 0xFEC7, 0xFEC8}}, {0x0639, {0xFEC9, 0xFECA, 0xFECB, 0xFECC}},
    {0x063A, {0xFECD, 0xFECE, 0xFECF, 0xFED0}}, {0x0641, {0xFED1, 0xFED2, 0xFED3, 0xFED4}},
    {0x0642, {0xFED5, 0xFED6, 0xFED7, 0xFED8}}, {0x0643, {0xFED9, 0xFEDA, 0xFEDB, 0xFEDC}},
    {0x0644, {0xFEDD, 0xFEDE, 0xFEDF, 0xFEE0}}, {0x0645, {0xFEE1, 0xFEE2, 0xFEE3, 0xFEE4}},
    {0x0646, {0xFEE5, 0xFEE6, 0xFEE7, 0xFEE8}}, {0x0647, {0xFEE9, 0xFEEA, 0xFEEB, 0xFEEC}},
    {0x0648, {0xFEED, 0xFEEE, X, X}},           {0x0649, {0xFEEF, 0xFEF0, X, X}},
    {0x064A, {0xFEF1, 0xFEF2, 0xFEF3, 0xFEF4}}, {0x067E, {0xFB56, 0xFB57, 0xFB58, 0xFB59}},
    {0x0686, {0xFB7A, 0xFB7B, 0xFB7C, 0xFB7D}}, {0x0698, {0xFB8A, 0xFB8B, X, X}},
    {0x06A9, {0xFB8E, 0xFB8F, 0xFB90, 0xFB91}}, {0x06AF, {0xFB92, 0xFB93, 0xFB94, 0xFB95}},
    {0x06CC, {0xFBFC, 0xFBFD, 0xFEF3, 0xFEF4}}, {0x06D0, {0xFBE4, 0xFBE5, 0xFBE6, 0xFBE7}},
};

// The type of the letter a walk meets: transparent codes are skipped.
int32_t Neighbour(const uint16_t* codes, size_t count, size_t i, int step) {
  for (size_t k = i;;) {
    // The bound is tested before each step, so the unsigned index never drops below zero. Running
    // off either end counts as a non-joining neighbour.
    if (step < 0 ? k == 0 : k + 1 >= count) return kJoinNone;
    k = step < 0 ? k - 1 : k + 1;
    const int32_t t = Arabic_JoiningType(codes[k]);
    if (t != kJoinTransparent) return t;
  }
}

}  // namespace

// Lam-alef pairs appear once for form 0 and once for form 1: lam with U+0627 gives U+FEFB or
// U+FEFC.
const ArabicLigature kArabicLigatures[12] = {
    {0x0647, 0x064A, 4, 0x06C0}, {0x0651, 0x064E, 0, 0xFC60}, {0x0651, 0x064F, 0, 0xFC61},
    {0x0651, 0x0650, 0, 0xFC62}, {0x0644, 0x0622, 0, 0xFEF5}, {0x0644, 0x0622, 1, 0xFEF6},
    {0x0644, 0x0623, 0, 0xFEF7}, {0x0644, 0x0623, 1, 0xFEF8}, {0x0644, 0x0625, 0, 0xFEF9},
    {0x0644, 0x0625, 1, 0xFEFA}, {0x0644, 0x0627, 0, 0xFEFB}, {0x0644, 0x0627, 1, 0xFEFC},
};

int32_t Arabic_JoiningType(uint16_t code) {
  if (code >= 0x0620 && code <= 0x06FF) {
    if (In(kRight, code)) return kJoinRight;
    if (In(kDual, code)) return kJoinDual;
    if (code == 0x0640) return kJoinCausing;
    if (In(kTransparent, code)) return kJoinTransparent;
    // Reached by codes of the block in none of the tables, such as hamza U+0621.
    return kJoinNone;
  }
  // Only the isolated lam-alef codes join. Their final counterparts, one code higher, count as
  // non-joining.
  if (code == 0xFEF5 || code == 0xFEF7 || code == 0xFEF9 || code == 0xFEFB) return kJoinRight;
  // A zero-width non-joiner keeps its neighbours apart.
  return kJoinNone;
}

uint16_t Arabic_FormCode(uint16_t code, int32_t form) {
  // Also turns away kFormOutside and kFormNonJoining, which would index far beyond the four forms.
  if (form < 0 || form > 3 || In(kSelf, code)) return code;
  for (const FormRow& row : kForms)
    if (row.code == code) return row.forms[form] == X ? code : row.forms[form];
  // A letter can join and still have no row, as U+0679 does; it keeps its plain code in every
  // position.
  return code;
}

// Both outputs need room for count entries. shaped must not be the same array as codes, since the
// next letter looks back at the original code and a presentation form there would count as
// non-joining. Three behs, U+0628, become U+FE91, U+FE92 and U+FE90: initial, medial, final.
void Arabic_Forms(const uint16_t* codes, size_t count, uint16_t* shaped, int32_t* forms) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t code = codes[i];
    const bool inBlock = code >= 0x0620 && code <= 0x06FF;
    // The whole span U+FEF5 to U+FEFB goes on, including the final forms in it, which come out
    // unchanged below as kFormOutside.
    if (!inBlock && (code < 0xFEF5 || code > 0xFEFB)) {
      shaped[i] = code;
      forms[i] = kFormOutside;
      continue;
    }
    const int32_t t = Arabic_JoiningType(code);
    const int32_t p = Neighbour(codes, count, i, -1), n = Neighbour(codes, count, i, 1);
    // True when the letter before reaches towards this one. Alef is kJoinRight, so a beh after it
    // starts afresh with its initial or isolated form.
    const bool joinsForward = p == kJoinLeft || p == kJoinDual || p == kJoinCausing;
    // True when the next letter connects backwards, which alef does: beh then alef gives U+FE91
    // and U+FE8E.
    const bool accepts = n == kJoinRight || n == kJoinDual || n == kJoinCausing;
    // Stays isolated for marks and for the joining-causing U+0640, which both influence or pass on
    // joining without changing shape.
    int32_t form = kFormIsolated;
    if (t == kJoinTransparent) form = kFormIsolated;
    else if (t == kJoinRight && joinsForward) form = kFormFinal;
    else if (t == kJoinLeft && accepts) form = kFormInitial;
    else if (t == kJoinDual) form = joinsForward ? (accepts ? kFormMedial : kFormFinal) : (accepts ? kFormInitial : kFormIsolated);
    if (!inBlock) {
      // A typed lam-alef joined to the letter before takes its final form.
      if (form == kFormFinal && (code == 0xFEF5 || code == 0xFEF7 || code == 0xFEF9 || code == 0xFEFB)) {
        // Each final lam-alef directly follows its isolated code, so U+FEFB after a beh becomes
        // U+FEFC.
        shaped[i] = static_cast<uint16_t>(code + 1);
        forms[i] = kFormFinal;
      } else {
        shaped[i] = code;
        forms[i] = kFormOutside;
      }
      continue;
    }
    if (t == kJoinNone) {
      shaped[i] = Arabic_FormCode(code, kFormIsolated);
      // Reported apart from kFormIsolated, so a caller can tell a code that never joins from a
      // letter that merely stands alone.
      forms[i] = kFormNonJoining;
      continue;
    }
    shaped[i] = Arabic_FormCode(code, form);
    forms[i] = form;
  }
}
