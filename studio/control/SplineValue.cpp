/*
 * Turns the keys of a spline into values that can compute and write an interpolated result.
 * CreateSplineValue picks a class by the track's type and fills it with the key's bytes,
 * parameters, link and formula. For a numeric type, Kernel then loads A, B, C and D from the
 * neighbouring keys, with B its own, runs the formula and writes through the track. The
 * Environment is shared working storage that each such run overwrites, so the order of setting
 * keys, evaluating parameters and running the formula decides what each formula sees.
 */
#include "studio/control/SplineValue.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "studio/control/ExprEnvironment.h"
#include "studio/control/SplineAtoms.h"
#include "studio/control/SplineSetAccess.h"
#include "studio/control/SplineTrack.h"

// The compiled formula is owned here, while the linked parameter belongs to one of the parameter
// lists and is left alone.
QBSplineValue::~QBSplineValue() { ReleaseCompiledExpression(formula); }

const uint8_t* QBSplineValue::Input() const {
  // A linked parameter replaces the key's own bytes as long as it has enough of them; otherwise
  // the key's bytes serve. The choice is made anew at each call. Null means that neither is long
  // enough, and the readers below take that as 0.
  if (linked && linked->size >= need) return linked->bytes;
  return size_ >= need ? Bytes() : nullptr;
}

void QBSplineValue::SetBytes(const uint8_t* data, uint32_t size) {
  heap_.reset();
  // The size is zeroed before anything can fail, so a failed allocation leaves an empty value and
  // not a stale size. The source must not be this value's own heap block, which has just been
  // freed.
  size_ = 0;
  if (!data || !size) return;
  uint8_t* to = inline_;
  if (size > kInlineBytes) {
    heap_.reset(new (std::nothrow) uint8_t[size]);
    if (!heap_) return;
    to = heap_.get();
  }
  std::memcpy(to, data, size);
  size_ = size;
}

namespace {

// The float result rounded to the nearest integer (ties to even) and held
// within [lo, hi]; NaN gives 0.
template <typename T>
T RoundSaturated(float result) {
  double r = std::nearbyint(static_cast<double>(result));
  // NaN fails both range tests below and would reach the cast, where its conversion to an integer
  // is undefined.
  if (std::isnan(r)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (r <= lo) return std::numeric_limits<T>::lowest();
  // The test must be >= and not >: the largest int64 becomes 2^63 as a double, one too many for
  // the cast. For uint8 a result of 300 gives 255.
  if (r >= hi) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

template <typename T>
float Load(const uint8_t* p) {
  if (!p) return 0.0f;
  T v;
  std::memcpy(&v, p, sizeof(T));
  // Formulas work in float, so integers beyond 2^24 lose digits: 16777217 is read as 16777216,
  // even when the formula merely returns B.
  return static_cast<float>(v);
}

void SetNeighbours(Environment& env, float a, float b, float c, float d) {
  // These slots are written without a range check, so the environment must already hold the
  // spline's variables.
  env.values[kSplineA] = a;
  env.values[kSplineB] = b;
  env.values[kSplineC] = c;
  env.values[kSplineD] = d;
}

void SetItem(Environment& env, int32_t itemIndex, int32_t item) {
  // An index outside the environment, such as a negative one, means there is no item variable to
  // set.
  if (itemIndex >= 0 && itemIndex < env.count) env.values[itemIndex] = static_cast<float>(item);
}

// Scalar classes: Traits::Read turns a key's bytes into the float input,
// Traits::Write the formula's result into the stored bytes.
template <typename Traits>
class QBSplineScalar final : public QBSplineValue {
 public:
  QBSplineScalar() { need = Traits::kSize; }
  HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue& a, const QBSplineValue& c,
                 const QBSplineValue& d, int32_t) const override {
    SetNeighbours(env, Traits::Read(a.Input()), Traits::Read(Input()), Traits::Read(c.Input()),
                  Traits::Read(d.Input()));
    // Parameters come after the neighbours so that their own formulas can read this key's A, B, C
    // and D. A scalar has the single item 0.
    parameters.Evaluate(0, env);
    float result = RunCompiledExpression(formula, env);
    uint8_t out[Traits::kSize];
    Traits::Write(result, out);
    return track->Write(target, track->type, out, Traits::kSize);
  }
};

template <typename T>
struct IntegerTraits {
  static constexpr uint32_t kSize = sizeof(T);
  static float Read(const uint8_t* p) { return Load<T>(p); }
  static void Write(float r, uint8_t* out) {
    T v = RoundSaturated<T>(r);
    std::memcpy(out, &v, sizeof(T));
  }
};

struct Float32Traits {
  static constexpr uint32_t kSize = 4;
  static float Read(const uint8_t* p) { return Load<float>(p); }
  static void Write(float r, uint8_t* out) { std::memcpy(out, &r, 4); }
};

struct Float64Traits {
  static constexpr uint32_t kSize = 8;
  static float Read(const uint8_t* p) { return Load<double>(p); }
  static void Write(float r, uint8_t* out) {
    double v = r;
    std::memcpy(out, &v, 8);
  }
};

struct BooleanTraits {
  static constexpr uint32_t kSize = 4;
  static float Read(const uint8_t* p) {
    if (!p) return 0.0f;
    int32_t atom;
    std::memcpy(&atom, p, 4);
    // The stored value is an atom, not 0 or 1, and any atom other than QBATOM_FALSE counts as 1.
    return atom != QBATOM_FALSE ? 1.0f : 0.0f;
  }
  static void Write(float r, uint8_t* out) {
    // Going linearly from false to true, the result flips at time 0.5, where r is exactly 0.5 and
    // already true. NaN also gives true, since the comparison fails.
    int32_t v = r < 0.5f ? QBATOM_FALSE : QBATOM_TRUE;
    std::memcpy(out, &v, 4);
  }
};

using QBSplineInt32 = QBSplineScalar<IntegerTraits<int32_t>>;
using QBSplineFloat32 = QBSplineScalar<Float32Traits>;
using QBSplineInt8 = QBSplineScalar<IntegerTraits<int8_t>>;
using QBSplineUInt8 = QBSplineScalar<IntegerTraits<uint8_t>>;
using QBSplineInt16 = QBSplineScalar<IntegerTraits<int16_t>>;
using QBSplineUInt16 = QBSplineScalar<IntegerTraits<uint16_t>>;
using QBSplineUInt32 = QBSplineScalar<IntegerTraits<uint32_t>>;
using QBSplineInt64 = QBSplineScalar<IntegerTraits<int64_t>>;
using QBSplineFloat64 = QBSplineScalar<Float64Traits>;
using QBSplineBoolean = QBSplineScalar<BooleanTraits>;

float Component(const QBSplineValue& v, int32_t i) {
  const uint8_t* p = v.Input();
  // Input guarantees at least need bytes, so i must stay below need / 4.
  return p ? Load<float>(p + 4 * i) : 0.0f;
}

// Vectors: per component, plus the key's offsets DeltaX, DeltaY, DeltaZ.
template <int32_t N>
class QBSplineVector final : public QBSplineValue {
 public:
  QBSplineVector() { need = 4 * N; }
  HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue& a, const QBSplineValue& c,
                 const QBSplineValue& d, int32_t itemIndex) const override {
    const SplineAtoms& names = GetSplineAtoms();
    // Item 0 is evaluated ahead of the loop because the offsets are read from its variables, and
    // evaluating a later item overwrites them.
    parameters.Evaluate(0, env);
    const float offsets[4] = {parameters.ValueOf(names.deltaX, env, 0.0f),
                              parameters.ValueOf(names.deltaY, env, 0.0f),
                              parameters.ValueOf(names.deltaZ, env, 0.0f), 0.0f};
    float out[N];
    for (int32_t i = 0; i < N; ++i) {
      SetNeighbours(env, Component(a, i), Component(*this, i), Component(c, i), Component(d, i));
      if (i > 0) {
        SetItem(env, itemIndex, i);
        parameters.Evaluate(i, env);
      }
      // The offset is added to the formula's result and is not interpolated itself: a result of 5
      // with DeltaX 2 writes 7. The fourth component has no offset.
      out[i] = RunCompiledExpression(formula, env) + offsets[i];
    }
    return track->Write(target, track->type, out, sizeof(out));
  }
};

template <int32_t N>
class QBSplineMatrix final : public QBSplineValue {
 public:
  QBSplineMatrix() { need = 4 * N; }
  HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue& a, const QBSplineValue& c,
                 const QBSplineValue& d, int32_t itemIndex) const override {
    float out[N];
    // Elements are blended independently, so the result of two rotations need not be a rotation:
    // halfway between 1 and -1 a linear formula gives 0. The item variable and the neighbours are
    // set before the parameters, whose formulas may use them.
    for (int32_t e = 0; e < N; ++e) {
      SetNeighbours(env, Component(a, e), Component(*this, e), Component(c, e), Component(d, e));
      SetItem(env, itemIndex, e);
      parameters.Evaluate(e, env);
      out[e] = RunCompiledExpression(formula, env);
    }
    return track->Write(target, track->type, out, sizeof(out));
  }
};

float Channel(const QBSplineValue& v, int32_t c) {
  const uint8_t* p = v.Input();
  // Full intensity reads as 255/256 = 0.99609375, not 1.
  return p ? static_cast<float>(p[c]) * (1.0f / 256.0f) : 0.0f;
}

// Colours: per byte scaled by 1/256; results held within 0..255.
template <int32_t N>
class QBSplineColour final : public QBSplineValue {
 public:
  QBSplineColour() { need = N; }
  HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue& a, const QBSplineValue& c,
                 const QBSplineValue& d, int32_t itemIndex) const override {
    uint8_t out[N];
    for (int32_t ch = 0; ch < N; ++ch) {
      SetNeighbours(env, Channel(a, ch), Channel(*this, ch), Channel(c, ch), Channel(d, ch));
      SetItem(env, itemIndex, ch);
      parameters.Evaluate(ch, env);
      // Adding 0.5 before truncating rounds to the nearest byte, so an untouched 255 comes back as
      // trunc(255.5) = 255. A result of 1.0 gives 256 and is held at 255 below; NaN becomes 0
      // before the cast could see it.
      double scaled = std::trunc(static_cast<double>(RunCompiledExpression(formula, env)) * 256.0 + 0.5);
      out[ch] = std::isnan(scaled) || scaled <= 0 ? 0 : scaled >= 255 ? 255 : static_cast<uint8_t>(scaled);
    }
    return track->Write(target, track->type, out, N);
  }
};

using QBSplineVector2 = QBSplineVector<2>;
using QBSplineVector3 = QBSplineVector<3>;
using QBSplineVector4 = QBSplineVector<4>;
using QBSplineMatrix33 = QBSplineMatrix<9>;
using QBSplineMatrix44 = QBSplineMatrix<16>;
using QBSplineRGB24 = QBSplineColour<3>;
using QBSplineARGB32 = QBSplineColour<4>;

class QBSplineQuaternion final : public QBSplineValue {
 public:
  QBSplineQuaternion() { need = 16; }
  HRESULT Kernel(IQBPropertySet* target, Environment& env, const QBSplineValue&, const QBSplineValue& c,
                 const QBSplineValue&, int32_t) const override {
    // The formula runs once, on 0 and 1 in place of key components, and so yields the blend
    // fraction: the linear formula gives s = time. The outer keys take no part.
    SetNeighbours(env, 0.0f, 0.0f, 1.0f, 1.0f);
    parameters.Evaluate(0, env);
    float s = RunCompiledExpression(formula, env);
    // Read after Evaluate, which sets the variable; without such a parameter there is no extra
    // turning.
    float spin = parameters.ValueOf(GetSplineAtoms().spin, env, 0.0f);
    float q0[4], q1[4], out[4];
    for (int32_t i = 0; i < 4; ++i) {
      q0[i] = Component(*this, i);
      q1[i] = Component(c, i);
    }
    SplineSlerp(q0, q1, s, spin, out);
    return track->Write(target, track->type, out, sizeof(out));
  }
};

// Keys of every other type write their own bytes; a data key hands over the
// address of its bytes as a pointer.
class QBSplineOther final : public QBSplineValue {
 public:
  HRESULT Kernel(IQBPropertySet* target, Environment&, const QBSplineValue&, const QBSplineValue&,
                 const QBSplineValue&, int32_t) const override {
    // No formula is run, so the key's value holds until another key takes over. The bytes are the
    // key's own, and a linked parameter is not consulted. An empty key writes nothing and reports
    // success.
    if (!Size()) return 0;
    if (track->type == QBATOM_DATA) {
      // The address points into this value's own storage and is valid only until SetBytes runs
      // again or the value is destroyed.
      const uint8_t* address = Bytes();
      return track->Write(target, QBATOM_POINTER, &address, sizeof(address));
    }
    return track->Write(target, track->type, Bytes(), Size());
  }
};

std::unique_ptr<QBSplineValue> MakeValue(int32_t type) {
  QBSplineValue* v = nullptr;
  switch (type) {
    case QBATOM_INTEGER:
    case QBATOM_INT32: v = new (std::nothrow) QBSplineInt32; break;
    case QBATOM_FLOAT:
    case QBATOM_FLOAT32: v = new (std::nothrow) QBSplineFloat32; break;
    case QBATOM_INT8: v = new (std::nothrow) QBSplineInt8; break;
    case QBATOM_UINT8: v = new (std::nothrow) QBSplineUInt8; break;
    case QBATOM_INT16: v = new (std::nothrow) QBSplineInt16; break;
    case QBATOM_UINT16: v = new (std::nothrow) QBSplineUInt16; break;
    case QBATOM_UINT32: v = new (std::nothrow) QBSplineUInt32; break;
    case QBATOM_INT64: v = new (std::nothrow) QBSplineInt64; break;
    case QBATOM_FLOAT64: v = new (std::nothrow) QBSplineFloat64; break;
    case QBATOM_BOOLEAN: v = new (std::nothrow) QBSplineBoolean; break;
    case QBATOM_VECTOR2: v = new (std::nothrow) QBSplineVector2; break;
    case QBATOM_VECTOR3: v = new (std::nothrow) QBSplineVector3; break;
    case QBATOM_VECTOR4: v = new (std::nothrow) QBSplineVector4; break;
    case QBATOM_QUATERNION: v = new (std::nothrow) QBSplineQuaternion; break;
    case QBATOM_MATRIX33: v = new (std::nothrow) QBSplineMatrix33; break;
    case QBATOM_MATRIX44: v = new (std::nothrow) QBSplineMatrix44; break;
    case QBATOM_RGB24: v = new (std::nothrow) QBSplineRGB24; break;
    case QBATOM_ARGB32: v = new (std::nothrow) QBSplineARGB32; break;
    // Unknown types still get a value, so a null result means only that memory ran out.
    default: v = new (std::nothrow) QBSplineOther; break;
  }
  return std::unique_ptr<QBSplineValue>(v);
}

// The formula text of index 1 and the name of a linked parameter in front
// of it ("{Name} formula").
std::string FormulaText(IQBPropertySet* pointSet, QBAtom atom, std::string* linkName) {
  std::string text;
  SplineTextRead read = ReadSplineText(pointSet, atom, 1, &text);
  // An int32 entry in the formula's place selects holding the key, whatever number it contains.
  if (read == SplineTextRead::kInt32) return "B";
  if (read != SplineTextRead::kText) return "";
  if (text.empty() || text[0] != '{') return text;
  size_t close = text.find('}');
  // "{Tint} time*C" yields the link name "Tint" and the formula " time*C". The name ends at the
  // first space or brace after any leading spaces.
  size_t at = 1;
  while (at < text.size() && text[at] == ' ') ++at;
  size_t end = at;
  while (end < text.size() && text[end] != ' ' && text[end] != '}') ++end;
  *linkName = text.substr(at, end - at);
  // Without a closing brace the link name is still used, but the formula is empty and the caller
  // falls back to the linear one.
  return close == std::string::npos ? "" : text.substr(close + 1);
}

}  // namespace

void SplineSlerp(const float q0[4], const float q1[4], float s, float spin, float out[4]) {
  float k = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  bool negate = k < 0;
  // A quaternion and its negative are the same rotation, so a negative cosine is flipped to take
  // the shorter arc. The sign is put back on w1 at the end.
  if (negate) k = -k;
  float w0, w1;
  // For nearly equal keys sin(omega) approaches 0 and the division would blow up, so a straight
  // blend is used and spin has no effect. The test also catches a k rounded slightly above 1, for
  // which acos would give NaN.
  if (1.0f - k < 0.000001f) {
    w0 = 1.0f - s;
    w1 = s;
  } else {
    float omega = std::acos(k);
    // Each unit of spin adds pi to the arc, which is one full turn of the rotation. With spin 1
    // and s = 1, w0 is 0 and w1 is -1, so the result is -q1, the same rotation as q1.
    float phi = omega + spin * 3.14159265358979323846f;
    float sinOmega = std::sin(omega);
    w0 = std::sin(omega - phi * s) / sinOmega;
    w1 = std::sin(phi * s) / sinOmega;
  }
  if (negate) w1 = -w1;
  for (int32_t i = 0; i < 4; ++i) out[i] = w0 * q0[i] + w1 * q1[i];
}

std::unique_ptr<QBSplineValue> CreateSplineValue(QBSplineMasterProp& track, IQBPropertySet* pointSet,
                                                 const SplineValueSources& sources) {
  std::unique_ptr<QBSplineValue> value = MakeValue(track.type);
  if (!value) return nullptr;
  value->track = &track;
  // The key's parameters are built before its formula is compiled, because building them adds the
  // variables that the formula may name. The child set arrives with a reference, which is released
  // here.
  if (IQBPropertySet* keyParameters = ReadChildSet(pointSet, track.atom, 2)) {
    value->parameters.BuildFromSet(keyParameters, *sources.env);
    keyParameters->Release();
  }
  int32_t type = 0;
  uint32_t length = 0;
  // A key of another type or with too few bytes is not an error: the value stays empty, and a
  // numeric class then reads it as 0 unless a link supplies bytes.
  if (pointSet->GetProp(&type, 0, track.atom, nullptr, &length) == 0 && type == track.type &&
      type != QBATOM_PROPERTYSET && length >= value->need) {
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length ? length : 1]);
    if (bytes && pointSet->GetProp(&type, 0, track.atom, bytes.get(), &length) == 0) {
      value->SetBytes(bytes.get(), length);
    }
  }
  std::string linkName;
  std::string text = FormulaText(pointSet, track.atom, &linkName);
  if (!linkName.empty()) {
    QBAtom link = AtomFromName(linkName.c_str());
    if (link > 0) {
      // The spline's own parameters win over the editor's when both have the name. The pointer is
      // borrowed, so the list must neither be cleared nor destroyed while this value is in use.
      value->linked = sources.splineParameters ? sources.splineParameters->Find(link) : nullptr;
      if (!value->linked && sources.editorParameters) value->linked = sources.editorParameters->Find(link);
    }
  }
  if (!text.empty()) value->formula = CompileExpression(text.c_str(), *sources.env);
  // A missing, overlong or uncompilable formula ends up here and becomes the linear one.
  if (!value->formula) value->formula = CompileExpression(kSplineLinearFormula, *sources.env);
  return value;
}
