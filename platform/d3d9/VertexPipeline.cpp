/*
 * Turns the vertices of one draw into set-up screen triangles appended to a batch. DrawPrimitives
 * checks the vertex range, then a Processor transforms and lights vertices, an Assembler rejects,
 * clips and projects triangles, and a Setup snaps them to 1/256 pixel and writes edge equations
 * and attribute planes. Processed vertices are cached by slot, the vertex number minus the lowest
 * one used, so that triangles can share them. Large draws are set up in blocks on the raster
 * threads and joined in primitive order, which gives the batch the same content as one thread
 * would.
 */
#include "platform/d3d9/VertexPipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "platform/d3d9/D3dStates.h"
#include "platform/d3d9/ThreadPool.h"

namespace d3d9 {
namespace {

struct V4 {
  float x, y, z, w;
};

// A vertex after transform and lighting: clip-space position (or, for
// pretransformed input, screen position and 1/w), colours in 0..255 and the
// coordinates of each stage.
struct ClipVertex {
  float x, y, z, w;
  float diffuse[4];
  float specular[3];
  float tex[kMaxStages][2];
};

// Components the element does not supply keep the values set here: a FLOAT2 position (3, 4) read
// with defaultW 1 becomes (3, 4, 0, 1). An unlisted type yields the defaults alone.
void ReadFloats(const VertexAccessor& a, uint32_t index, float out[4], float defaultW) {
  out[0] = out[1] = out[2] = 0;
  out[3] = defaultW;
  const uint8_t* p = a.base + static_cast<size_t>(index) * a.stride;
  switch (a.type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
      // The float types are numbered in sequence, so FLOAT3 copies 12 bytes and leaves out[3] at
      // the default. Copying bytes also allows elements that are not aligned.
      std::memcpy(out, p, 4u * (a.type - D3DDECLTYPE_FLOAT1 + 1));
      break;
    case D3DDECLTYPE_D3DCOLOR: {
      uint32_t c;
      std::memcpy(&c, p, 4);
      // The packed colour is 0xAARRGGBB and comes out as r, g, b, a: 0xFF800000 gives about
      // (0.502, 0, 0, 1).
      out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
      out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
      out[2] = static_cast<float>(c & 0xFF) / 255.0f;
      out[3] = static_cast<float>(c >> 24) / 255.0f;
      break;
    }
    case D3DDECLTYPE_UBYTE4:
      for (int i = 0; i < 4; ++i) out[i] = p[i];
      break;
    case D3DDECLTYPE_UBYTE4N:
      for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f;
      break;
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4: {
      int n = a.type == D3DDECLTYPE_SHORT2 ? 2 : 4;
      for (int i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, p + 2 * i, 2);
        // Shorts are taken at their plain integer value, not scaled to -1..1.
        out[i] = s;
      }
      break;
    }
    default:
      break;
  }
}

// Colour of an element as 0..1 floats in r, g, b, a order; white without it.
void ReadColor(const VertexAccessor& a, uint32_t index, float out[4], bool present) {
  if (!present) {
    out[0] = out[1] = out[2] = out[3] = 1.0f;
    return;
  }
  ReadFloats(a, index, out, 1.0f);
}

// Treats the vector as a row on the left of the matrix, so translation sits in the fourth row.
// Passing w = 0 leaves the translation out, as directions need.
V4 Transform(const D3DMATRIX& m, float x, float y, float z, float w) {
  return {x * m._11 + y * m._21 + z * m._31 + w * m._41, x * m._12 + y * m._22 + z * m._32 + w * m._42,
          x * m._13 + y * m._23 + z * m._33 + w * m._43, x * m._14 + y * m._24 + z * m._34 + w * m._44};
}

// With row vectors the product applies a first and b second, so the order of the arguments
// matters.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  return r;
}

// Inverse transpose of the upper 3 x 3 part, for normals.
void NormalMatrix(const D3DMATRIX& m, float n[3][3]) {
  // The inverse transpose keeps normals perpendicular to their surface under uneven scaling.
  // Scaling x by 2 gives det 2 and n[0][0] = 1 / 2, while n[1][1] stays 1.
  float a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  float det = a * A + b * B + c * C;
  // A nearly singular matrix has no usable inverse, so its own 3 x 3 part is used instead. A
  // uniform scale of 1e-7 lands here, with a determinant of 1e-21.
  if (std::fabs(det) < 1e-20f) {
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) n[r][k] = m.m[r][k];
    return;
  }
  float inv = 1.0f / det;
  // Rows of the inverse transpose are the cofactor rows divided by det.
  n[0][0] = A * inv;
  n[0][1] = B * inv;
  n[0][2] = C * inv;
  n[1][0] = -(b * i - c * h) * inv;
  n[1][1] = (a * i - c * g) * inv;
  n[1][2] = -(a * h - b * g) * inv;
  n[2][0] = (b * f - c * e) * inv;
  n[2][1] = -(a * f - c * d) * inv;
  n[2][2] = (a * e - b * d) * inv;
}

inline float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void Normalize3(float* v) {
  // A zero vector is left as it is, which avoids dividing by zero.
  float l = std::sqrt(Dot3(v, v));
  if (l > 0) {
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
  }
}

inline void ColorOf(const D3DCOLORVALUE& c, float out[4]) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

// Computes the final values of single vertices. Everything shared is worked out in the constructor
// and Process writes only to its output, so one instance can serve several threads at once. It
// holds references to the state and the input, which must outlive it.
class Processor {
 public:
  Processor(const VertexState& vs, const VertexInput& in) : vs_(vs), in_(in) {
    // Lighting and generated texture coordinates work in camera space, so world times view is kept
    // beside the full product.
    worldView_ = Multiply(vs.world, vs.view);
    wvp_ = Multiply(worldView_, vs.projection);
    NormalMatrix(worldView_, normalMatrix_);
    for (uint32_t i = 0; i < vs.lightCount; ++i) {
      const D3DLIGHT9& l = vs.lights[i];
      V4 p = Transform(vs.view, l.Position.x, l.Position.y, l.Position.z, 1);
      // Light positions take w = 1 and directions w = 0, so moving the camera shifts a light's
      // position but not its direction.
      V4 d = Transform(vs.view, l.Direction.x, l.Direction.y, l.Direction.z, 0);
      lightPos_[i][0] = p.x;
      lightPos_[i][1] = p.y;
      lightPos_[i][2] = p.z;
      lightDir_[i][0] = d.x;
      lightDir_[i][1] = d.y;
      lightDir_[i][2] = d.z;
      // Unit length is needed because the spot test compares a dot product with this vector
      // against cosines.
      Normalize3(lightDir_[i]);
    }
  }

  // Fills one ClipVertex from the input streams. Texture coordinates come last because generated
  // ones need the camera-space position and normal found on the way. Coordinates of stages from
  // stageCount upwards are left unset.
  void Process(uint32_t index, ClipVertex& out) const {
    float pos[4];
    ReadFloats(in_.position, index, pos, 1.0f);
    float diffuse[4], specular[4];
    ReadColor(in_.diffuse, index, diffuse, in_.diffuse.base != nullptr);
    if (in_.specular.base) {
      ReadColor(in_.specular, index, specular, true);
    } else {
      // A vertex without a specular colour adds nothing, whereas a missing diffuse colour reads as
      // white.
      specular[0] = specular[1] = specular[2] = specular[3] = 0;
    }
    // These stand in for pretransformed vertices, and the normal also for vertices that carry
    // none.
    float camPos[3] = {0, 0, 0}, camNormal[3] = {0, 0, 1};
    if (in_.pretransformed) {
      out.x = pos[0];
      out.y = pos[1];
      out.z = pos[2];
      out.w = pos[3];
    } else {
      // The position's own fourth component is ignored here; w is taken as 1.
      V4 c = Transform(wvp_, pos[0], pos[1], pos[2], 1);
      out.x = c.x;
      out.y = c.y;
      out.z = c.z;
      out.w = c.w;
      V4 cp = Transform(worldView_, pos[0], pos[1], pos[2], 1);
      camPos[0] = cp.x;
      camPos[1] = cp.y;
      camPos[2] = cp.z;
      if (in_.normal.base) {
        float nrm[4];
        ReadFloats(in_.normal, index, nrm, 0);
        for (int k = 0; k < 3; ++k)
          camNormal[k] = nrm[0] * normalMatrix_[0][k] + nrm[1] * normalMatrix_[1][k] + nrm[2] * normalMatrix_[2][k];
        // Without this step a scaled world matrix changes the length of the normals and with it
        // the brightness of the lighting.
        if (vs_.normalizeNormals) Normalize3(camNormal);
      }
      // Light reads both colours as possible material sources and then overwrites them with the
      // lit result, so they must be loaded before this call.
      if (vs_.lighting) Light(camPos, camNormal, diffuse, specular);
    }
    out.diffuse[0] = diffuse[0] * 255.0f;
    out.diffuse[1] = diffuse[1] * 255.0f;
    out.diffuse[2] = diffuse[2] * 255.0f;
    out.diffuse[3] = diffuse[3] * 255.0f;
    out.specular[0] = specular[0] * 255.0f;
    out.specular[1] = specular[1] * 255.0f;
    out.specular[2] = specular[2] * 255.0f;
    for (uint32_t s = 0; s < vs_.stageCount; ++s) {
      if (!vs_.stageTextured[s]) {
        // Clipping interpolates the coordinates of all stages below stageCount, so unused ones
        // need a defined value.
        out.tex[s][0] = out.tex[s][1] = 0;
        continue;
      }
      TexCoord(s, index, camPos, camNormal, out.tex[s]);
    }
  }

 private:
  // Takes the stage's coordinates from a vertex set or generates them from the camera-space
  // position and normal, then applies the stage's texture matrix if one is enabled.
  void TexCoord(uint32_t s, uint32_t index, const float* camPos, const float* camNormal, float out[2]) const {
    uint32_t tci = vs_.texCoordIndex[s];
    // The upper half of the value selects the generator. The low bits name a vertex set and matter
    // only when coordinates are passed through.
    uint32_t gen = tci & 0xFFFF0000u;
    float v[4] = {0, 0, 0, 0};
    if (gen == D3DTSS_TCI_PASSTHRU) {
      uint32_t set = tci & 7;
      const VertexAccessor& a = in_.tex[set];
      if (a.base) {
        ReadFloats(a, index, v, 0);
        // Missing components: the first is 1, the rest 0.
        int count = a.type <= D3DDECLTYPE_FLOAT4 ? static_cast<int>(a.type - D3DDECLTYPE_FLOAT1 + 1) : 4;
        // A FLOAT2 pair (0.25, 0.5) becomes (0.25, 0.5, 1, 0), so the third row of a texture
        // matrix acts as the translation for two-component coordinates.
        if (count < 4) {
          v[count] = 1.0f;
          for (int k = count + 1; k < 4; ++k) v[k] = 0;
        }
      }
    } else {
      // A normalised copy is used, since the normal handed in has unit length only if
      // normalizeNormals was set or the source and matrix happened to give it.
      float n[3] = {camNormal[0], camNormal[1], camNormal[2]};
      Normalize3(n);
      if (gen == D3DTSS_TCI_CAMERASPACENORMAL) {
        v[0] = n[0];
        v[1] = n[1];
        v[2] = n[2];
      } else if (gen == D3DTSS_TCI_CAMERASPACEPOSITION) {
        v[0] = camPos[0];
        v[1] = camPos[1];
        v[2] = camPos[2];
      } else {
        // This is the direction from the vertex towards the viewer. Without a local viewer it is
        // the same for all vertices, as if the viewer were infinitely far away; the camera looks
        // along +z.
        float e[3] = {0, 0, -1};
        if (vs_.localViewer) {
          e[0] = -camPos[0];
          e[1] = -camPos[1];
          e[2] = -camPos[2];
          Normalize3(e);
        }
        // Mirrors the viewer direction about the normal: r = 2 (e . n) n - e. With e = (0, 0, -1)
        // and n = (0, 1, 0) the dot product is 0 and r is (0, 0, 1).
        float d = 2 * Dot3(e, n);
        float r[3] = {d * n[0] - e[0], d * n[1] - e[1], d * n[2] - e[2]};
        if (gen == D3DTSS_TCI_SPHEREMAP) {
          float m = 2 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
          v[0] = m > 0 ? r[0] / m + 0.5f : 0.5f;
          v[1] = m > 0 ? -r[1] / m + 0.5f : 0.5f;
          v[2] = 1;
        } else {
          v[0] = r[0];
          v[1] = r[1];
          v[2] = r[2];
        }
      }
      // Generated coordinates are full points, so here the fourth row of the texture matrix
      // translates, not the third.
      v[3] = 1;
    }
    uint32_t flags = vs_.transformFlags[s];
    // The low byte is the number of components the transform yields, and the projected flag lies
    // above it. A count of 0 means the matrix is not applied.
    uint32_t count = flags & 0xFF;
    if (count != D3DTTFF_DISABLE) {
      V4 t = Transform(vs_.texture[s], v[0], v[1], v[2], v[3]);
      float r[4] = {t.x, t.y, t.z, t.w};
      // Divides by the last counted component: with a count of 3, (2, 4, 8) becomes (0.25, 0.5).
      // The division happens per vertex, and a zero divisor leaves the values undivided.
      if ((flags & D3DTTFF_PROJECTED) && count >= 2 && r[count - 1] != 0) {
        r[0] /= r[count - 1];
        r[1] /= r[count - 1];
      }
      out[0] = r[0];
      out[1] = count >= 2 ? r[1] : 0;
    } else {
      out[0] = v[0];
      out[1] = v[1];
    }
  }

  // Sums the lights in camera space for position p and normal n. On entry diffuse and specular
  // hold the vertex colours, on return the lit ones.
  void Light(const float* p, const float* n, float diffuse[4], float specular[4]) const {
    const D3DMATERIAL9& m = vs_.material;
    float cd[4], ca[4], cs[4], ce[4];
    // A vertex colour is used only if colorVertex is on, the source selects it and the vertex
    // really has it; otherwise the material supplies the colour. The copies must be taken before
    // the arrays are overwritten at the end.
    auto source = [&](uint32_t src, const D3DCOLORVALUE& mat, float out[4]) {
      if (vs_.colorVertex && src == D3DMCS_COLOR1 && in_.diffuse.base) {
        std::memcpy(out, diffuse, 16);
      } else if (vs_.colorVertex && src == D3DMCS_COLOR2 && in_.specular.base) {
        std::memcpy(out, specular, 16);
      } else {
        ColorOf(mat, out);
      }
    };
    source(vs_.diffuseSource, m.Diffuse, cd);
    source(vs_.ambientSource, m.Ambient, ca);
    source(vs_.specularSource, m.Specular, cs);
    source(vs_.emissiveSource, m.Emissive, ce);
    float amb[3] = {static_cast<float>((vs_.ambient >> 16) & 0xFF) / 255.0f,
                    static_cast<float>((vs_.ambient >> 8) & 0xFF) / 255.0f,
                    static_cast<float>(vs_.ambient & 0xFF) / 255.0f};
    float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
    for (uint32_t i = 0; i < vs_.lightCount; ++i) {
      const D3DLIGHT9& l = vs_.lights[i];
      float ldir[3], att = 1.0f;
      if (l.Type == D3DLIGHT_DIRECTIONAL) {
        // The stored direction is the way the light travels, while the dot products below need the
        // direction towards the light.
        ldir[0] = -lightDir_[i][0];
        ldir[1] = -lightDir_[i][1];
        ldir[2] = -lightDir_[i][2];
      } else {
        ldir[0] = lightPos_[i][0] - p[0];
        ldir[1] = lightPos_[i][1] - p[1];
        ldir[2] = lightPos_[i][2] - p[2];
        float d = std::sqrt(Dot3(ldir, ldir));
        // Beyond its range a light adds nothing at all, not even its ambient part.
        if (d > l.Range) continue;
        float den = l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d;
        // Attenuation factors (1, 0.5, 0) at distance 2 give 1 / (1 + 1) = 0.5. If the sum is not
        // positive the light is left at full strength.
        att = den > 0 ? 1.0f / den : 1.0f;
        if (d > 0) {
          ldir[0] /= d;
          ldir[1] /= d;
          ldir[2] /= d;
        }
        if (l.Type == D3DLIGHT_SPOT) {
          // rho is the cosine of the angle between the spot's axis and the ray from the light to
          // the vertex, so a larger value means closer to the axis.
          float rho = -Dot3(ldir, lightDir_[i]);
          float ct = std::cos(l.Theta * 0.5f), cp = std::cos(l.Phi * 0.5f);
          float spot = 1.0f;
          // Dark outside the outer cone, full inside the inner one, and a power curve between
          // them: with cp = 0.5, ct = 1, rho = 0.75 and a falloff of 1 the factor is 0.25 / 0.5 =
          // 0.5. Testing ct > cp prevents a division by zero when the cones coincide.
          if (rho <= cp) {
            spot = 0;
          } else if (rho <= ct && ct > cp) {
            spot = std::pow((rho - cp) / (ct - cp), l.Falloff);
          }
          att *= spot;
        }
      }
      // The ambient part ignores the angle to the surface but is still weakened by distance and by
      // the spot cone.
      amb[0] += l.Ambient.r * att;
      amb[1] += l.Ambient.g * att;
      amb[2] += l.Ambient.b * att;
      float nl = Dot3(n, ldir);
      // A surface turned away from the light gets neither diffuse light nor a highlight.
      if (nl > 0) {
        dif[0] += l.Diffuse.r * nl * att;
        dif[1] += l.Diffuse.g * nl * att;
        dif[2] += l.Diffuse.b * nl * att;
        if (vs_.specularEnable) {
          float h[3];
          if (vs_.localViewer) {
            float e[3] = {-p[0], -p[1], -p[2]};
            Normalize3(e);
            h[0] = e[0] + ldir[0];
            h[1] = e[1] + ldir[1];
            h[2] = e[2] + ldir[2];
          } else {
            // The half vector is the light direction plus the fixed viewer direction (0, 0, -1),
            // hence the -1 on z alone.
            h[0] = ldir[0];
            h[1] = ldir[1];
            h[2] = ldir[2] - 1.0f;
          }
          Normalize3(h);
          float nh = Dot3(n, h);
          // A material power of 0 gives no highlight; without the test, the power function would
          // return 1 for it at every angle.
          if (nh > 0 && m.Power > 0) {
            float f = std::pow(nh, m.Power) * att;
            spe[0] += l.Specular.r * f;
            spe[1] += l.Specular.g * f;
            spe[2] += l.Specular.b * f;
          }
        }
      }
    }
    for (int k = 0; k < 3; ++k) {
      // Clamping comes after all lights are summed, so the order of the lights does not decide
      // where a channel saturates.
      float c = ce[k] + ca[k] * amb[k] + cd[k] * dif[k];
      diffuse[k] = std::clamp(c, 0.0f, 1.0f);
      specular[k] = vs_.specularEnable ? std::clamp(cs[k] * spe[k], 0.0f, 1.0f) : 0.0f;
    }
    // Lights do not affect alpha; it comes straight from the diffuse source.
    diffuse[3] = std::clamp(cd[3], 0.0f, 1.0f);
    specular[3] = 0;
  }

  const VertexState& vs_;
  const VertexInput& in_;
  D3DMATRIX worldView_, wvp_;
  float normalMatrix_[3][3];
  // Room for eight lights, so lightCount must not exceed 8.
  float lightPos_[8][3], lightDir_[8][3];
};

// A projected vertex. attrs points at the ClipVertex it came from and does not own it, so that
// vertex must stay in place until Triangle3 has returned.
struct ScreenVertex {
  float x, y, z, rhw;
  const ClipVertex* attrs;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  // Integer division rounds towards zero, so negative values with a remainder need one less: -1 /
  // 256 is 0, but the floor is -1.
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// floor(d) of a finite d well inside the 64-bit range, without a call.
inline int64_t Floor(double d) {
  // The cast also rounds towards zero: -1.5 becomes -1, which is greater than the input, so -2 is
  // returned.
  const int64_t i = static_cast<int64_t>(d);
  return static_cast<double>(i) > d ? i - 1 : i;
}

// Where set-up triangles go: the batch's lists, or those of a block of
// primitives set up on its own and joined to the batch in order afterwards
// (items null: the join adds them).
struct TriangleSink {
  RasterList<Triangle>* triangles;
  RasterList<Plane>* planes;
  RasterList<BatchItem>* items;
  uint64_t* pixelEstimate;
};

// Turns one projected triangle into a Triangle record and its planes, written through the sink.
// The states and the lists behind the sink are borrowed.
class Setup {
 public:
  Setup(const PixelState& ps, uint32_t state, const VertexState& vs, const TriangleSink& sink)
      : sink_(sink), state_(state), vs_(vs), ps_(ps) {}

  void Triangle3(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const ClipVertex* provoking) {
    const ScreenVertex* v[3] = {&a, &b, &c};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
      // Positions far beyond any target (only pretransformed vertices get
      // here unclipped) would overflow the edge arithmetic: such triangles
      // are not drawn.
      if (!(std::fabs(v[i]->x) < 4194304.0f) || !(std::fabs(v[i]->y) < 4194304.0f)) return;
      // Rounds to the nearest 1/256 pixel, so x = 10.5 becomes 2688. From here on coverage is
      // exact integer arithmetic, and triangles that share a vertex agree on its position.
      X[i] = Floor(static_cast<double>(v[i]->x) * 256.0 + 0.5);
      Y[i] = Floor(static_cast<double>(v[i]->y) * 256.0 + 0.5);
    }
    // Twice the signed area in units of 1/65536 square pixel. Corners (0, 0), (10, 0), (0, 10)
    // give 2560 * 2560 = 6553600, which is 100 square pixels for an area of 50.
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (area == 0) return;
    // area > 0: clockwise on screen.
    if (vs_.cull == D3DCULL_CCW && area < 0) return;
    if (vs_.cull == D3DCULL_CW && area > 0) return;
    // Puts the corners in clockwise order so that the edge functions are positive inside. This
    // must follow culling, which needs the original winding. The provoking vertex is passed
    // separately and so is not affected.
    if (area < 0) {
      std::swap(v[1], v[2]);
      std::swap(X[1], X[2]);
      std::swap(Y[1], Y[2]);
      area = -area;
    }
    Triangle t{};
    int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // Samples lie at whole coordinates: a left end at 0.5 (128) starts at pixel 1, and a right end
    // at 10.5 (2688) stops at pixel 10. The clip rectangle excludes its right and bottom ends,
    // hence the -1 below.
    int64_t x0 = std::max<int64_t>(CeilDiv(minX, 256), vs_.clipX0);
    int64_t x1 = std::min<int64_t>(FloorDiv(maxX, 256), vs_.clipX1 - 1);
    int64_t y0 = std::max<int64_t>(CeilDiv(minY, 256), vs_.clipY0);
    int64_t y1 = std::min<int64_t>(FloorDiv(maxY, 256), vs_.clipY1 - 1);
    // A triangle that falls between samples or outside the clip rectangle leaves before anything
    // is added to the lists.
    if (x0 > x1 || y0 > y1) return;
    t.minX = static_cast<int32_t>(x0);
    t.maxX = static_cast<int32_t>(x1);
    t.minY = static_cast<int32_t>(y0);
    t.maxY = static_cast<int32_t>(y1);
    for (int e = 0; e < 3; ++e) {
      int a0 = e, b0 = (e + 1) % 3;
      int64_t dx = X[b0] - X[a0], dy = Y[b0] - Y[a0];
      // In clockwise order with y pointing down, left edges run upwards and top edges run to the
      // right.
      bool topLeft = dy < 0 || (dy == 0 && dx > 0);
      // At pixel (x, y) the edge value is ea * x + eb * y + ec. The factor 256 turns a whole pixel
      // into fixed-point units.
      t.ea[e] = -dy * 256;
      t.eb[e] = dx * 256;
      // A sample exactly on an edge gives 0 for a top or left edge and -1 for the others. Two
      // triangles sharing the edge therefore do not both claim that pixel.
      t.ec[e] = dy * X[a0] - dx * Y[a0] - (topLeft ? 0 : 1);
    }
    // Attribute planes from the snapped positions.
    double fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
      fx[i] = static_cast<double>(X[i]) / 256.0;
      fy[i] = static_cast<double>(Y[i]) / 256.0;
    }
    // Brings the area to square pixels to match the edge vectors below, which are in pixels.
    double det = static_cast<double>(area) / 65536.0;
    double e1x = fx[1] - fx[0], e1y = fy[1] - fy[0], e2x = fx[2] - fx[0], e2y = fy[2] - fy[0];
    t.refX = static_cast<float>(fx[0]);
    t.refY = static_cast<float>(fy[0]);
    t.state = state_;
    // Stored as an index and not a pointer, because the plane list can move when it grows.
    t.planes = static_cast<uint32_t>(sink_.planes->size());
    // Equal 1/w at all three corners means that attributes vary linearly on screen, so no
    // perspective division is needed.
    t.perspective = !(v[0]->rhw == v[1]->rhw && v[1]->rhw == v[2]->rhw);
    static constexpr Plane kZeroPlanes[kPlaneCount] = {};
    // Each triangle gets a full set of zeroed planes, so the ones not filled in below read as 0.
    // The pointer P must be taken after this insertion, which may reallocate the list.
    sink_.planes->insert(sink_.planes->end(), std::begin(kZeroPlanes), std::end(kZeroPlanes));
    Plane* P = &(*sink_.planes)[t.planes];
    auto plane = [&](Plane& p, double a0, double a1, double a2) {
      double d1 = a1 - a0, d2 = a2 - a0;
      p.a = static_cast<float>(a0);
      // Solves for the change per pixel in x and y. With edges (10, 0) and (0, 10), det is 100; a
      // value that rises by 20 along the first and 0 along the second gives dx = 2 and dy = 0.
      p.dx = static_cast<float>((d1 * e2y - d2 * e1y) / det);
      p.dy = static_cast<float>((d2 * e1x - d1 * e2x) / det);
    };
    double q[3];
    // In a perspective triangle attributes are multiplied by 1/w, since only the products are
    // linear on screen; dividing by the interpolated 1/w recovers them. Otherwise the factor is 1.
    for (int i = 0; i < 3; ++i) q[i] = t.perspective ? v[i]->rhw : 1.0;
    // Depth was already divided by w, so it is linear on screen and takes no factor.
    plane(P[kPlaneZ], v[0]->z, v[1]->z, v[2]->z);
    if (t.perspective) plane(P[kPlaneRhw], q[0], q[1], q[2]);
    const ClipVertex* at[3] = {v[0]->attrs, v[1]->attrs, v[2]->attrs};
    t.constDiffuse = vs_.flatShade;
    if (!vs_.flatShade) {
      // Three equal corner colours are treated like flat shading; one differing channel, alpha
      // included, rules it out.
      t.constDiffuse = true;
      for (int k = 0; k < 4; ++k)
        if (at[0]->diffuse[k] != at[1]->diffuse[k] || at[1]->diffuse[k] != at[2]->diffuse[k]) t.constDiffuse = false;
    }
    if (t.constDiffuse) {
      const ClipVertex* src = vs_.flatShade ? provoking : at[0];
      // A constant colour is stored as it is, without the 1/w factor, even in a perspective
      // triangle. Whoever reads these planes must look at constDiffuse before dividing.
      for (int k = 0; k < 4; ++k) P[kPlaneDiffuse + k] = Plane{src->diffuse[k], 0, 0};
    } else {
      for (int k = 0; k < 4; ++k)
        plane(P[kPlaneDiffuse + k], at[0]->diffuse[k] * q[0], at[1]->diffuse[k] * q[1], at[2]->diffuse[k] * q[2]);
    }
    if (ps_.usesSpecular) {
      for (int k = 0; k < 3; ++k) {
        // Specular has no constant form. Flat shading uses the provoking colour at all three
        // corners and still applies the 1/w factors, so the same division recovers it.
        const ClipVertex* s0 = vs_.flatShade ? provoking : at[0];
        const ClipVertex* s1 = vs_.flatShade ? provoking : at[1];
        const ClipVertex* s2 = vs_.flatShade ? provoking : at[2];
        plane(P[kPlaneSpecular + k], s0->specular[k] * q[0], s1->specular[k] * q[1], s2->specular[k] * q[2]);
      }
    }
    for (uint32_t s = 0; s < ps_.stageCount; ++s) {
      if (!ps_.stages[s].usesTexture) continue;
      for (int k = 0; k < 2; ++k)
        plane(P[kPlaneTex + 2 * s + k], at[0]->tex[s][k] * q[0], at[1]->tex[s][k] * q[1], at[2]->tex[s][k] * q[2]);
    }
    *sink_.pixelEstimate += static_cast<uint64_t>(area / 131072) + static_cast<uint64_t>(y1 - y0 + 1);
    // The size before the push is the index the new triangle gets, so the item has to be added
    // first.
    if (sink_.items) sink_.items->push_back({false, static_cast<uint32_t>(sink_.triangles->size())});
    sink_.triangles->push_back(t);
  }

 private:
  TriangleSink sink_;
  uint32_t state_;
  const VertexState& vs_;
  const PixelState& ps_;
};

// Interpolates in clip space, before the division by w, where attributes are linear. Only
// coordinates of stages below `stages` are set in the result.
ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t, uint32_t stages) {
  ClipVertex r;
  auto l = [t](float x, float y) { return x + (y - x) * t; };
  r.x = l(a.x, b.x);
  r.y = l(a.y, b.y);
  r.z = l(a.z, b.z);
  r.w = l(a.w, b.w);
  for (int k = 0; k < 4; ++k) r.diffuse[k] = l(a.diffuse[k], b.diffuse[k]);
  for (int k = 0; k < 3; ++k) r.specular[k] = l(a.specular[k], b.specular[k]);
  for (uint32_t s = 0; s < stages; ++s) {
    r.tex[s][0] = l(a.tex[s][0], b.tex[s][0]);
    r.tex[s][1] = l(a.tex[s][1], b.tex[s][1]);
  }
  return r;
}

// Takes triangles from vertices to Setup: rejects those wholly outside a plane, passes on those
// inside all planes, and clips the rest. Triangle uses scratch buffers, so each thread needs its
// own instance for it; Prepare changes nothing in the object and can be shared.
class Assembler {
 public:
  Assembler(const PixelState& ps, uint32_t state, const VertexState& vs, const TriangleSink& sink)
      : setup_(ps, state, vs, sink), vs_(vs) {
    const D3DVIEWPORT9& vp = vs.viewport;
    // The guard band reaches 8192 pixels from the viewport's centre on each side: a width of 640
    // gives 25.6, and 25.6 * 320 = 8192. Triangles that only leave the viewport skip clipping, as
    // Setup limits their pixels to the clip rectangle. The lower bound of 1 avoids a division by
    // zero.
    guardX_ = 16384.0f / std::max<float>(1.0f, static_cast<float>(vp.Width));
    guardY_ = 16384.0f / std::max<float>(1.0f, static_cast<float>(vp.Height));
  }

  // What a vertex of a draw gives every triangle it is a corner of: its
  // outcode and screen position, taken when first needed.
  struct Corner {
    uint8_t code = kNoCode;
    bool projected = false;
    // Valid only while projected is true. It points at the vertex it was made from, so the vertex
    // cache must not be resized in between.
    ScreenVertex screen{};
  };
  // Outcodes use six bits and reach 0x3F at most, so this value cannot be mistaken for one.
  static constexpr uint8_t kNoCode = 0xFF;

  // A vertex's Corner filled in ahead.
  void Prepare(const ClipVertex& v, Corner* c) const {
    c->code = static_cast<uint8_t>(Outcode(v));
    c->projected = false;
    // Only a vertex inside all planes is projected, because only then is w known to be positive.
    if (!c->code) c->screen = Project(v), c->projected = true;
  }

  // corners: null, or the Corner of each vertex.
  void Triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, bool pretransformed,
                Corner* const* corners = nullptr) {
    if (pretransformed) {
      // For these vertices w already holds 1/w, so they go to Setup without projection or
      // clipping.
      ScreenVertex s[3] = {{a.x, a.y, a.z, a.w, &a}, {b.x, b.y, b.z, b.w, &b}, {c.x, c.y, c.z, c.w, &c}};
      setup_.Triangle3(s[0], s[1], s[2], &a);
      return;
    }
    const ClipVertex* v[3] = {&a, &b, &c};
    // One bit per plane: `outside` collects planes that at least one corner is beyond, `all` keeps
    // those that all three are beyond.
    uint32_t outside = 0, all = 0x3F;
    for (int i = 0; i < 3; ++i) {
      uint32_t code;
      if (!corners) {
        code = Outcode(*v[i]);
      } else {
        if (corners[i]->code == kNoCode) corners[i]->code = static_cast<uint8_t>(Outcode(*v[i]));
        code = corners[i]->code;
      }
      outside |= code;
      all &= code;
    }
    if (all) return;  // wholly outside one plane
    if (!outside) {
      ScreenVertex s[3];
      for (int i = 0; i < 3; ++i) {
        if (!corners) {
          s[i] = Project(*v[i]);
          continue;
        }
        // Corners whose code is not 0 do not reach this point, so the division by w is sound. The
        // result is kept for the next triangle that uses the vertex.
        if (!corners[i]->projected) corners[i]->screen = Project(*v[i]), corners[i]->projected = true;
        s[i] = corners[i]->screen;
      }
      setup_.Triangle3(s[0], s[1], s[2], &a);
      return;
    }
    // Clip against every plane the triangle crosses.
    std::vector<ClipVertex>& poly = polyA_;
    std::vector<ClipVertex>& next = polyB_;
    // The corners are copied because clipping builds new vertices. Both buffers are members, so
    // they keep their capacity from one triangle to the next.
    poly.assign({a, b, c});
    for (int plane = 0; plane < 6 && !poly.empty(); ++plane) {
      // Clipping only cuts pieces off, so a plane that no original corner is beyond cannot be
      // crossed later.
      if (!(outside & (1u << plane))) continue;
      next.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        const ClipVertex& p = poly[i];
        const ClipVertex& q = poly[(i + 1) % poly.size()];
        float dp = Distance(p, plane), dq = Distance(q, plane);
        if (dp >= 0) next.push_back(p);
        // Adds the crossing point when the edge changes sides: distances 1 and -3 give t = 1 / 4.
        // Opposite signs also ensure that the divisor is not zero.
        if ((dp >= 0) != (dq >= 0)) next.push_back(Lerp(p, q, dp / (dp - dq), vs_.stageCount));
      }
      poly.swap(next);
    }
    if (poly.size() < 3) return;
    projected_.clear();
    // Projection waits until clipping is finished, since the projected vertices point into poly
    // and further swaps would change what they point at.
    for (const ClipVertex& p : poly) projected_.push_back(Project(p));
    // The convex remainder is split into a fan: five corners give (0, 1, 2), (0, 2, 3) and (0, 3,
    // 4). The original first corner stays the provoking vertex, so clipping does not alter flat
    // shading.
    for (size_t i = 1; i + 1 < projected_.size(); ++i)
      setup_.Triangle3(projected_[0], projected_[i], projected_[i + 1], &a);
  }

 private:
  uint32_t Outcode(const ClipVertex& p) const {
    uint32_t code = 0;
    for (int plane = 0; plane < 6; ++plane)
      if (Distance(p, plane) < 0) code |= 1u << plane;
    return code;
  }

  // Signed distance to a clip plane: near (z >= 0, w > 0), far (z <= w),
  // and the guard band around the viewport.
  float Distance(const ClipVertex& p, int plane) const {
    switch (plane) {
      case 0:
        // Taking the smaller value puts a vertex outside if either condition fails, and keeps w
        // away from zero for the division in Project.
        return std::min(p.z, p.w - 1e-6f);
      case 1:
        return p.w - p.z;
      case 2:
        return guardX_ * p.w - p.x;
      case 3:
        return guardX_ * p.w + p.x;
      case 4:
        return guardY_ * p.w - p.y;
      default:
        return guardY_ * p.w + p.y;
    }
  }

  // Needs w > 0. Clip-space y points up and screen y down, hence the minus sign. In a 640 wide
  // viewport at X = 0, x / w = 0 maps to 320 and 1 maps to 640. Depth is spread over MinZ..MaxZ.
  ScreenVertex Project(const ClipVertex& p) const {
    const D3DVIEWPORT9& vp = vs_.viewport;
    float rhw = 1.0f / p.w;
    ScreenVertex s;
    s.x = static_cast<float>(vp.X) + (1.0f + p.x * rhw) * static_cast<float>(vp.Width) * 0.5f;
    s.y = static_cast<float>(vp.Y) + (1.0f - p.y * rhw) * static_cast<float>(vp.Height) * 0.5f;
    s.z = vp.MinZ + p.z * rhw * (vp.MaxZ - vp.MinZ);
    s.rhw = rhw;
    s.attrs = &p;
    return s;
  }

  Setup setup_;
  const VertexState& vs_;
  float guardX_, guardY_;
  std::vector<ClipVertex> polyA_, polyB_;
  std::vector<ScreenVertex> projected_;
};

}  // namespace

// Returns false for a primitive type it does not handle or a vertex outside the input, in both
// cases before the batch is changed. An empty draw succeeds.
bool DrawPrimitives(Batch& batch, uint32_t state, const VertexState& vs, const VertexInput& input,
                    D3DPRIMITIVETYPE type, uint32_t primitiveCount, const void* indices, bool indices32,
                    int32_t indexBias) {
  uint32_t indexCount;
  switch (type) {
    case D3DPT_TRIANGLELIST:
      indexCount = primitiveCount * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      // A strip or fan needs two vertices more than it has triangles, but none at all when it has
      // no triangles.
      indexCount = primitiveCount ? primitiveCount + 2 : 0;
      break;
    default:
      return false;
  }
  if (indexCount == 0) return true;
  auto indexAt = [&](uint32_t i) -> int64_t {
    // Without an index list the vertices are consecutive from indexBias. The sum is made in 64
    // bits, so a negative bias gives a negative number and does not wrap round.
    if (!indices) return static_cast<int64_t>(i) + indexBias;
    uint32_t v = indices32 ? static_cast<const uint32_t*>(indices)[i] : static_cast<const uint16_t*>(indices)[i];
    return static_cast<int64_t>(v) + indexBias;
  };
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  // Finds the range of vertices used before any is read. Indices 100 to 103 with a bias of -2 give
  // lo = 98, hi = 101 and four slots, slot 0 being vertex 98.
  for (uint32_t i = 0; i < indexCount; ++i) {
    int64_t v = indexAt(i);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  if (lo < 0 || hi >= static_cast<int64_t>(input.vertexCount)) return false;
  Processor proc(vs, input);
  const size_t slots = static_cast<size_t>(hi - lo + 1);
  const PixelState& ps = batch.states[state];
  // Used only for Prepare, which does not touch the sink, so the empty one is enough.
  const Assembler corner(ps, state, vs, TriangleSink{});
  // The processed vertices of a draw's slots, what each gives its triangles
  // (vertices shared by several triangles are tested and projected once),
  // and which are filled in: in storage each thread keeps for its next draws
  // up to 65,536 slots (every slot is written before it is read).
  struct Vertices {
    std::vector<ClipVertex> cache;
    std::vector<Assembler::Corner> corners;
    std::vector<uint8_t> done;
    std::vector<uint64_t> stamp;  // the draw that filled the slot in last
    // Only grows the storage, so smaller draws after a large one allocate nothing. Growing moves
    // the elements, so it must happen before pointers to them are taken.
    void Fit(size_t n, bool corner) {
      if (cache.size() < n) cache.resize(n);
      if (corner && corners.size() < n) corners.resize(n);
    }
  };
  const bool keep = slots <= (1u << 16);
  thread_local Vertices t_vertices;
  Vertices own;
  // A reference to the calling thread's storage. Lambdas that run on workers reach that same
  // storage through it, whereas naming t_vertices inside them means the worker's own.
  Vertices& mine = keep ? t_vertices : own;
  // Many primitives: set up in blocks on the raster threads, each block into
  // lists of its own, joined in order: the batch holds what one thread gives.
  // About four blocks a thread, so the threads end close together.
  constexpr uint32_t kMinSetup = 512, kMinSetupBlock = 64;
  const bool blockSetup = batch.threads > 1 && primitiveCount >= kMinSetup;
  // 4096 primitives on 8 threads give (4096 + 31) / 32 = 128 per block. For 600 the quotient is
  // 19, so the minimum of 64 applies and there are 10 blocks.
  const uint32_t setupBlock = std::max(kMinSetupBlock, (primitiveCount + 4 * batch.threads - 1) / (4 * batch.threads));
  // A block set-up processes, tests and projects the vertices its
  // primitives use in the storage of the thread that runs it (a vertex
  // shared by blocks on two threads is processed on both, to the same
  // result). Else, many vertices: those the primitives use are processed up
  // front in blocks on the raster threads, each on its own, so the order does
  // not matter. Else each is processed, and its corner filled in, when a
  // triangle first needs it.
  const bool stamped = blockSetup && keep;
  constexpr uint32_t kVertexBlock = 256;
  bool processed = false;
  if (!stamped) {
    mine.Fit(slots, !input.pretransformed);
    mine.done.assign(slots, 0);
  }
  // Block set-up without stamps has to come through here, because its blocks share `mine` and do
  // not process vertices themselves.
  if (!stamped && batch.threads > 1 && (slots >= 4 * kVertexBlock || blockSetup)) {
    // In this pass `done` marks the slots the primitives use, so gaps in the index range are not
    // processed.
    for (uint32_t i = 0; i < indexCount; ++i) mine.done[static_cast<size_t>(indexAt(i) - lo)] = 1;
    const uint32_t blocks = static_cast<uint32_t>((slots + kVertexBlock - 1) / kVertexBlock);
    ParallelFor(blocks, batch.threads, [&](uint32_t b) {
      const size_t end = std::min(slots, static_cast<size_t>(b + 1) * kVertexBlock);
      for (size_t k = static_cast<size_t>(b) * kVertexBlock; k < end; ++k) {
        if (!mine.done[k]) continue;
        proc.Process(static_cast<uint32_t>(lo + static_cast<int64_t>(k)), mine.cache[k]);
        if (!input.pretransformed) corner.Prepare(mine.cache[k], &mine.corners[k]);
      }
    });
    processed = true;
  } else if (!stamped && !input.pretransformed) {
    // The storage may hold corners of an earlier draw, so all are marked as unknown; Triangle
    // fills them in on first use.
    for (size_t k = 0; k < slots; ++k) mine.corners[k].code = Assembler::kNoCode, mine.corners[k].projected = false;
  }
  // The index-list positions of primitive p's corners.
  auto positions = [&](uint32_t p, uint32_t i[3]) {
    if (type == D3DPT_TRIANGLELIST) {
      i[0] = 3 * p, i[1] = i[0] + 1, i[2] = i[0] + 2;
    } else if (type == D3DPT_TRIANGLESTRIP) {
      i[0] = p, i[1] = p + 1, i[2] = p + 2;
      // Every second triangle of a strip runs the other way round. Swapping two corners gives
      // primitive 1 the order (2, 1, 3), so all of them face the same way for culling.
      if (p & 1) std::swap(i[0], i[1]);
    } else {
      // The centre comes last: (1, 2, 0) is a rotation of (0, 1, 2), so the winding is kept and
      // the first outer vertex is the provoking one.
      i[0] = p + 1, i[1] = p + 2, i[2] = 0;
    }
  };
  // Primitives [begin, end) through an assembler, their vertices from `v`;
  // ready(k) fills slot k in first where needed.
  auto assemble = [&](Assembler& as, uint32_t begin, uint32_t end, Vertices& v, auto&& ready) {
    for (uint32_t p = begin; p < end; ++p) {
      uint32_t i[3];
      positions(p, i);
      size_t k[3];
      for (int c = 0; c < 3; ++c) {
        k[c] = static_cast<size_t>(indexAt(i[c]) - lo);
        // All three slots must be ready before the triangle is built, as it reads them without a
        // check of its own.
        ready(k[c]);
      }
      if (input.pretransformed) {
        as.Triangle(v.cache[k[0]], v.cache[k[1]], v.cache[k[2]], true);
        continue;
      }
      Assembler::Corner* const at[3] = {&v.corners[k[0]], &v.corners[k[1]], &v.corners[k[2]]};
      as.Triangle(v.cache[k[0]], v.cache[k[1]], v.cache[k[2]], false, at);
    }
  };
  auto lazy = [&](size_t k) {
    if (processed || mine.done[k]) return;
    proc.Process(static_cast<uint32_t>(lo + static_cast<int64_t>(k)), mine.cache[k]);
    mine.done[k] = 1;
  };
  // Without blocks the triangles go straight into the batch's lists and no join is needed.
  if (!blockSetup) {
    Assembler as(ps, state, vs, TriangleSink{&batch.triangles, &batch.planes, &batch.items, &batch.pixelEstimate});
    assemble(as, 0, primitiveCount, mine, lazy);
    return true;
  }
  static std::atomic<uint64_t> draws{0};
  // A number no other draw in the process has, so slots left by earlier draws count as empty
  // without being cleared. It starts at 1 because 0 marks a slot that was never filled.
  const uint64_t stamp = draws.fetch_add(1, std::memory_order_relaxed) + 1;
  struct alignas(64) BlockTriangles {  // a cache line apart: each thread writes its own
    RasterList<Triangle> triangles;
    RasterList<Plane> planes;
    uint64_t pixelEstimate = 0;
    size_t triangleAt = 0, planeAt = 0;  // where the join puts them in the batch
  };
  const uint32_t blocks = (primitiveCount + setupBlock - 1) / setupBlock;
  // Kept by the calling thread from draw to draw, so the lists keep their room.
  // (The lambdas below take this thread's lists through `out`.)
  thread_local std::vector<BlockTriangles> kept;
  std::vector<BlockTriangles>& out = kept;
  // The vector is not shrunk, so it may hold more entries than this draw has blocks; the loops
  // below stop at `blocks`.
  if (out.size() < blocks) out.resize(blocks);
  for (uint32_t b = 0; b < blocks; ++b) {
    out[b].triangles.clear();
    out[b].planes.clear();
    out[b].pixelEstimate = 0;
  }
  std::atomic<bool> failed{false};
  ParallelFor(blocks, batch.threads, [&](uint32_t b) {
    try {
      BlockTriangles& o = out[b];
      // Items stay null because a triangle's final index is known only once the blocks before it
      // have been counted.
      Assembler as(ps, state, vs, TriangleSink{&o.triangles, &o.planes, nullptr, &o.pixelEstimate});
      const uint32_t begin = b * setupBlock, end = std::min(primitiveCount, (b + 1) * setupBlock);
      if (!stamped) {
        // The vertices were all processed up front, so nothing is left to do when one is needed.
        assemble(as, begin, end, mine, [](size_t) {});
        return;
      }
      Vertices& v = t_vertices;
      v.Fit(slots, !input.pretransformed);
      // New entries start at 0, which matches no draw.
      if (v.stamp.size() < slots) v.stamp.resize(slots, 0);
      assemble(as, begin, end, v, [&](size_t k) {
        if (v.stamp[k] == stamp) return;
        proc.Process(static_cast<uint32_t>(lo + static_cast<int64_t>(k)), v.cache[k]);
        if (!input.pretransformed) corner.Prepare(v.cache[k], &v.corners[k]);
        v.stamp[k] = stamp;
      });
    } catch (const std::bad_alloc&) {
      // The exception is caught inside the worker's function and raised again on the calling
      // thread after the loop. The batch's lists have not been changed at that point.
      failed = true;
    }
  });
  if (failed) throw std::bad_alloc();
  // The join: each block's triangles after those of the blocks before it,
  // their planes moved by as many; the lists grow once and every block
  // copies its own part on the raster threads.
  const size_t triangles0 = batch.triangles.size(), planes0 = batch.planes.size(), items0 = batch.items.size();
  size_t triangleCount = 0, planeCount = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    BlockTriangles& o = out[b];
    // Running totals give each block its place: blocks of 3, 0 and 5 triangles start at 0, 3 and
    // 3, with 8 in all.
    o.triangleAt = triangleCount;
    o.planeAt = planeCount;
    triangleCount += o.triangles.size();
    planeCount += o.planes.size();
    batch.pixelEstimate += o.pixelEstimate;
  }
  // All growth happens before the parallel copy, since resizing there would move the memory other
  // threads write to. Each block then fills a range of its own.
  batch.triangles.resize(triangles0 + triangleCount);
  batch.planes.resize(planes0 + planeCount);
  batch.items.resize(items0 + triangleCount);
  ParallelFor(blocks, batch.threads, [&](uint32_t b) {
    const BlockTriangles& o = out[b];
    const uint32_t planeShift = static_cast<uint32_t>(planes0 + o.planeAt);
    if (!o.planes.empty()) std::memcpy(&batch.planes[planes0 + o.planeAt], o.planes.data(), o.planes.size() * sizeof(Plane));
    Triangle* to = batch.triangles.data() + triangles0 + o.triangleAt;
    BatchItem* item = batch.items.data() + items0 + o.triangleAt;
    for (size_t j = 0; j < o.triangles.size(); ++j) {
      to[j] = o.triangles[j];
      // The block counted its planes from 0. If its planes land at 40 in the batch, a triangle
      // with index 20 now refers to 60.
      to[j].planes += planeShift;
      item[j] = BatchItem{false, static_cast<uint32_t>(triangles0 + o.triangleAt + j)};
    }
  });
  return true;
}

}  // namespace d3d9
