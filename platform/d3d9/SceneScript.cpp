/*
 * Runs a small line-based drawing language through the D3D9 device and returns the finished
 * picture as pixels. RunSceneScript makes one Runner, whose Run splits the text into words and
 * passes each non-empty line to Command. The device is made by the first command other than
 * "target", because the target's size and format are fixed at that point. Steps report failure as
 * a message string, empty for success, and the first failure ends the script with its line number.
 * Pixel work and texture memory are counted before they are accepted. At the end Read copies the
 * back buffer to system memory and decodes it.
 */
#include "platform/d3d9/SceneScript.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <new>
#include <sstream>

#include "platform/d3d9/CapsProfile.h"
#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/D3dxTexture.h"
#include "platform/d3d9/Direct3D9Impl.h"
#include "platform/d3d9/PixelFormat.h"

namespace d3d9 {
namespace {

// Bounds the sides of the target and of generated textures. The error messages spell out 4096
// themselves, so they must change together with this value.
constexpr uint32_t kMaxSide = 4096;
// Counts lines that still hold a word once the comment is cut off; blank and comment-only lines
// are free.
constexpr size_t kMaxCommands = 100000;
// Counts names, not creations: a script at the limit may still replace a texture it already has.
constexpr size_t kMaxTextures = 64;
// What the textures of one script may take together.
constexpr uint64_t kMaxTextureBytes = uint64_t{256} << 20;
// Pixels a script may clear, fill or draw in all (sixteen full 4096 x 4096
// targets), so that any script ends in seconds.
constexpr uint64_t kMaxWork = uint64_t{1} << 28;

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One table serves render, stage and sampler states, so a word is not checked against the state it
// is used for. A key can have only one value here: "add" gives D3DBLENDOP_ADD, which is 1, while
// the stage operation of that name is 7 and has to come from StageOpNames.
const std::map<std::string, uint32_t>& Names() {
  static const std::map<std::string, uint32_t> names = {
      {"on", 1}, {"off", 0}, {"true", 1}, {"false", 0},
      // blend factors and operations
      {"zero", D3DBLEND_ZERO}, {"one", D3DBLEND_ONE}, {"srccolor", D3DBLEND_SRCCOLOR},
      {"invsrccolor", D3DBLEND_INVSRCCOLOR}, {"srcalpha", D3DBLEND_SRCALPHA}, {"invsrcalpha", D3DBLEND_INVSRCALPHA},
      {"destalpha", D3DBLEND_DESTALPHA}, {"invdestalpha", D3DBLEND_INVDESTALPHA}, {"destcolor", D3DBLEND_DESTCOLOR},
      {"invdestcolor", D3DBLEND_INVDESTCOLOR}, {"srcalphasat", D3DBLEND_SRCALPHASAT},
      {"bothsrcalpha", D3DBLEND_BOTHSRCALPHA}, {"bothinvsrcalpha", D3DBLEND_BOTHINVSRCALPHA},
      {"blendfactor", D3DBLEND_BLENDFACTOR}, {"invblendfactor", D3DBLEND_INVBLENDFACTOR},
      {"add", D3DBLENDOP_ADD}, {"subtract", D3DBLENDOP_SUBTRACT}, {"revsubtract", D3DBLENDOP_REVSUBTRACT},
      {"min", D3DBLENDOP_MIN}, {"max", D3DBLENDOP_MAX},
      // comparisons
      {"never", D3DCMP_NEVER}, {"less", D3DCMP_LESS}, {"equal", D3DCMP_EQUAL}, {"lessequal", D3DCMP_LESSEQUAL},
      {"greater", D3DCMP_GREATER}, {"notequal", D3DCMP_NOTEQUAL}, {"greaterequal", D3DCMP_GREATEREQUAL},
      {"always", D3DCMP_ALWAYS},
      // culling and shading
      {"cw", D3DCULL_CW}, {"ccw", D3DCULL_CCW}, {"flat", D3DSHADE_FLAT}, {"gouraud", D3DSHADE_GOURAUD},
      // stage operations
      {"disable", D3DTOP_DISABLE}, {"selectarg1", D3DTOP_SELECTARG1}, {"selectarg2", D3DTOP_SELECTARG2},
      {"modulate", D3DTOP_MODULATE}, {"modulate2x", D3DTOP_MODULATE2X}, {"modulate4x", D3DTOP_MODULATE4X},
      {"addsigned", D3DTOP_ADDSIGNED}, {"addsigned2x", D3DTOP_ADDSIGNED2X}, {"addsmooth", D3DTOP_ADDSMOOTH},
      {"blenddiffusealpha", D3DTOP_BLENDDIFFUSEALPHA}, {"blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA},
      {"blendfactoralpha", D3DTOP_BLENDFACTORALPHA}, {"blendcurrentalpha", D3DTOP_BLENDCURRENTALPHA},
      {"multiplyadd", D3DTOP_MULTIPLYADD}, {"lerp", D3DTOP_LERP}, {"dotproduct3", D3DTOP_DOTPRODUCT3},
      // arguments
      {"diffuse", D3DTA_DIFFUSE}, {"current", D3DTA_CURRENT}, {"texture", D3DTA_TEXTURE},
      {"tfactor", D3DTA_TFACTOR}, {"specular", D3DTA_SPECULAR}, {"temp", D3DTA_TEMP},
      // addressing and filters
      {"wrap", D3DTADDRESS_WRAP}, {"mirror", D3DTADDRESS_MIRROR}, {"clamp", D3DTADDRESS_CLAMP},
      {"border", D3DTADDRESS_BORDER}, {"mirroronce", D3DTADDRESS_MIRRORONCE}, {"none", D3DTEXF_NONE},
      {"point", D3DTEXF_POINT}, {"linear", D3DTEXF_LINEAR},
  };
  return names;
}

// Values that differ by table: "subtract" is a blend operation and a stage
// operation; "add" too.
const std::map<std::string, uint32_t>& StageOpNames() {
  static const std::map<std::string, uint32_t> names = {{"add", D3DTOP_ADD}, {"subtract", D3DTOP_SUBTRACT}};
  return names;
}

// Accepts decimal or 0x-prefixed hex, with no sign, and the whole word must be consumed. Parsing
// into 64 bits lets values just past the range be seen and refused: 4294967296 parses but fails
// the comparison. On failure the output keeps its old value, which Value relies on when it goes on
// to look the word up as a name.
bool ParseNumber(const std::string& w, uint32_t* out) {
  const char* b = w.data();
  const char* e = b + w.size();
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    b += 2;
    base = 16;
  }
  uint64_t v = 0;
  auto r = std::from_chars(b, e, v, base);
  if (r.ec != std::errc() || r.ptr != e || v > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The whole word must be a number. from_chars also accepts "inf" and "nan", hence the finite
// check; the 1e7 limit keeps coordinates in a range that later arithmetic handles without
// overflow.
bool ParseFloat(const std::string& w, float* out) {
  float v = 0;
  auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v) || std::fabs(v) > 1e7f) return false;
  *out = v;
  return true;
}

// The file a picture path of a script names: relative to the script's folder
// and inside it, with either separator. Empty for an absolute path, a drive,
// a path that climbs out of the folder, or one that a link leads out of.
std::string PictureInFolder(const std::string& folder, const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  // The colon test refuses drive forms such as "C:pic.png", which have no leading slash yet do not
  // start from the script's folder.
  if (p.empty() || p[0] == '/' || (p.size() >= 2 && p[1] == ':')) return {};
  std::vector<std::string> parts;
  size_t start = 0;
  // Resolves the path by its text alone: "a//b/../c.png" leaves the parts "a" and "c.png". The
  // last part ends at the string's end, which puts start one past the size and stops the loop.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Tested at each step, not on the final result, so "a/../../dir/x.png" is refused even if it
      // would lead back into the folder.
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  namespace fs = std::filesystem;
  // An empty folder means the current directory.
  fs::path base = folder.empty() ? fs::path(".") : fs::path(folder);
  fs::path file = base;
  for (const std::string& part : parts) file /= part;
  // Links inside the folder may not lead out of it either.
  std::error_code ec;
  // weakly_canonical resolves links in the part of the path that exists and normalises the rest,
  // so a missing picture is not an error here and shows up later, when it is loaded.
  fs::path realBase = fs::weakly_canonical(base, ec);
  if (ec) return {};
  // A trailing separator leaves an empty last component, which would match no component of the
  // file's path and so refuse every picture.
  if (!realBase.has_filename()) realBase = realBase.parent_path();  // "dir/"
  const fs::path realFile = fs::weakly_canonical(file, ec);
  if (ec) return {};
  // Compares whole components, not characters, so a folder "/a/scenes" does not take
  // "/a/scenes2/x.png" for its own.
  auto b = realBase.begin(), f = realFile.begin();
  for (; b != realBase.end(); ++b, ++f)
    if (f == realFile.end() || *b != *f) return {};
  // The file's path ran out together with the folder's: it names the folder itself, not something
  // in it.
  if (f == realFile.end()) return {};
  return file.string();
}

// The layout must match the FVF set in Ensure: four floats of transformed position, a 32-bit
// diffuse colour, then one pair of texture coordinates. Changing the fields or their order means
// changing the FVF too.
struct Vertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};

// Holds the state of one script and is meant for a single Run: the work count, scene flag, device
// and textures are not reset in between. It owns one reference to each texture in the map, to the
// device and to the Direct3D object.
class Runner {
 public:
  Runner(const std::string& base, bool allowFiles) : base_(base), allowFiles_(allowFiles) {}
  // Runs after failed scripts as well, so an early return in a command need not clean up what the
  // Runner already holds. The pointers may still be null, for instance when a bad "target" line
  // ended the script before Ensure.
  ~Runner() {
    for (auto& t : textures_) t.second->Release();
    if (dev_) dev_->Release();
    if (d3d_) d3d_->Release();
  }

  SceneResult Run(const std::string& text) {
    SceneResult r;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    size_t commands = 0;
    while (std::getline(in, line)) {
      ++number;
      size_t hash = line.find('#');
      // A '#' starts a comment anywhere, even inside a word. As there is no quoting either, names
      // and picture paths can contain neither '#' nor spaces.
      if (hash != std::string::npos) line.resize(hash);
      std::istringstream ws(line);
      std::vector<std::string> words;
      std::string w;
      while (ws >> w) words.push_back(w);
      if (words.empty()) continue;
      if (++commands > kMaxCommands) return Fail(r, number, "too many commands");
      std::string err = Command(words);
      if (!err.empty()) return Fail(r, number, err);
    }
    // A script that is empty or has only a "target" line has made no device yet; this gives it
    // one, so that it yields a plain black picture.
    std::string err = Ensure();
    if (!err.empty()) return Fail(r, number, err);
    // The scene opened by the first draw is closed here, before the target is read back.
    if (inScene_) dev_->EndScene();
    return Read(r);
  }

 private:
  SceneResult& Fail(SceneResult& r, int line, const std::string& message) {
    r.ok = false;
    r.error = "line " + std::to_string(line) + ": " + message;
    return r;
  }

  // Does its work once and returns at once afterwards. It takes the size and format as they stand,
  // so they must not change later. Lighting is off and culling disabled, so vertex colours are
  // used directly and triangles of either winding show. The clear makes the target opaque black
  // and is not charged to the script.
  std::string Ensure() {
    if (dev_) return {};
    d3d_ = new (std::nothrow) Direct3D9Impl(D3dCapsProfile());  // the default card, whatever the process set
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(width_, height_, format_);
    if (!d3d_ || d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev_) != D3D_OK)
      return "cannot make the device";
    dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    return {};
  }

  // Counts pixels against the script's bound; an error once it is spent.
  std::string Spend(uint64_t pixels) {
    // Subtracting from the limit avoids overflow: work_ never exceeds kMaxWork, so the difference
    // cannot wrap, whereas work_ + pixels could for a huge request.
    if (pixels > kMaxWork - work_) return "too much drawing: more than " + std::to_string(kMaxWork) + " pixels in all";
    work_ += pixels;
    return {};
  }

  // The target pixels within the box around the points (x, y) pairs.
  uint64_t Covered(const float* xy, size_t points) const {
    // Charges the bounding box, so a triangle costs up to about twice its real area. The box is
    // rounded outwards and clipped to the target: on 640 x 480, corners (-10, 5) and (20.5, 10)
    // become 0..21 by 5..10, which is 105 pixels. At least one point is required.
    double x0 = xy[0], x1 = xy[0], y0 = xy[1], y1 = xy[1];
    for (size_t i = 1; i < points; ++i) {
      x0 = std::min<double>(x0, xy[2 * i]);
      x1 = std::max<double>(x1, xy[2 * i]);
      y0 = std::min<double>(y0, xy[2 * i + 1]);
      y1 = std::max<double>(y1, xy[2 * i + 1]);
    }
    x0 = std::max(0.0, std::floor(x0));
    y0 = std::max(0.0, std::floor(y0));
    x1 = std::min<double>(width_, std::ceil(x1));
    y1 = std::min<double>(height_, std::ceil(y1));
    // A box wholly outside the target costs nothing. The test must come before the casts, since
    // converting a negative double to an unsigned type is undefined.
    if (x1 <= x0 || y1 <= y0) return 0;
    return static_cast<uint64_t>(x1 - x0) * static_cast<uint64_t>(y1 - y0);
  }

  // Tries a number first, then, for stage operations, the table of clashing names, then the shared
  // one. With stageOp set, "add" gives 7; without it, 1.
  std::string Value(const std::string& word, uint32_t* out, bool stageOp = false) {
    if (ParseNumber(word, out)) return {};
    std::string l = Lower(word);
    if (stageOp) {
      auto it = StageOpNames().find(l);
      if (it != StageOpNames().end()) {
        *out = it->second;
        return {};
      }
    }
    auto it = Names().find(l);
    if (it == Names().end()) return "unknown value \"" + word + "\"";
    *out = it->second;
    return {};
  }

  std::string Stage(const std::string& word, uint32_t* stage) {
    if (!ParseNumber(word, stage) || *stage >= 8) return "stage must be 0..7";
    return {};
  }

  // Needs at least one word, which Run ensures. Command and state names ignore case; texture names
  // do not.
  std::string Command(const std::vector<std::string>& w) {
    const std::string cmd = Lower(w[0]);
    auto args = [&](size_t n) { return w.size() == n + 1; };
    if (cmd == "target") {
      // Once the device exists its back buffer has a fixed size, so a later change would put
      // width_ and height_ out of step with it. Until then "target" may be repeated and the last
      // one counts.
      if (dev_) return "target must come first";
      if (!(args(2) || args(3))) return "target W H [FORMAT]";
      if (!ParseNumber(w[1], &width_) || !ParseNumber(w[2], &height_) || width_ == 0 || height_ == 0 ||
          width_ > kMaxSide || height_ > kMaxSide)
        return "target size must be 1..4096";
      if (w.size() == 4) {
        std::string f = Lower(w[3]);
        if (f == "x8r8g8b8") format_ = D3DFMT_X8R8G8B8;
        else if (f == "a8r8g8b8") format_ = D3DFMT_A8R8G8B8;
        else if (f == "r5g6b5") format_ = D3DFMT_R5G6B5;
        else return "format must be X8R8G8B8, A8R8G8B8 or R5G6B5";
      }
      return {};
    }
    // From here on the device exists. Even an unknown command creates it, and thereby ends the
    // time in which "target" is allowed.
    std::string err = Ensure();
    if (!err.empty()) return err;
    if (cmd == "clear") {
      uint32_t c;
      if (!args(1) || !ParseNumber(w[1], &c)) return "clear COLOR";
      // Charged at the full target size before the clear is issued, so a script over its limit
      // stops without doing the work.
      if (!(err = Spend(uint64_t{width_} * height_)).empty()) return err;
      dev_->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0);
      return {};
    }
    if (cmd == "texture") return Texture(w);
    if (cmd == "bind") {
      uint32_t s;
      if (!args(2)) return "bind STAGE NAME";
      if (!(err = Stage(w[1], &s)).empty()) return err;
      // Tested before the lookup and without regard to case, so a texture named "none" can be made
      // but not bound.
      if (Lower(w[2]) == "none") {
        dev_->SetTexture(s, nullptr);
        return {};
      }
      auto it = textures_.find(w[2]);
      if (it == textures_.end()) return "no texture \"" + w[2] + "\"";
      // Binds the texture object, not its name. If the script later replaces the texture under
      // that name, the stage keeps the old one until it is bound again.
      dev_->SetTexture(s, it->second);
      return {};
    }
    if (cmd == "state") {
      if (!args(2)) return "state NAME VALUE";
      static const std::map<std::string, D3DRENDERSTATETYPE> states = {
          {"alphablend", D3DRS_ALPHABLENDENABLE}, {"srcblend", D3DRS_SRCBLEND}, {"destblend", D3DRS_DESTBLEND},
          {"blendop", D3DRS_BLENDOP}, {"alphatest", D3DRS_ALPHATESTENABLE}, {"alpharef", D3DRS_ALPHAREF},
          {"alphafunc", D3DRS_ALPHAFUNC}, {"tfactor", D3DRS_TEXTUREFACTOR}, {"cull", D3DRS_CULLMODE},
          {"shade", D3DRS_SHADEMODE}};
      auto it = states.find(Lower(w[1]));
      if (it == states.end()) return "unknown state \"" + w[1] + "\"";
      uint32_t v;
      if (!(err = Value(w[2], &v)).empty()) return err;
      if (it->second == D3DRS_CULLMODE && v == 0) v = D3DCULL_NONE;  // "none" is a filter's 0
      dev_->SetRenderState(it->second, v);
      return {};
    }
    if (cmd == "stage") {
      if (!args(3)) return "stage STAGE NAME VALUE";
      static const std::map<std::string, D3DTEXTURESTAGESTATETYPE> states = {
          {"colorop", D3DTSS_COLOROP},     {"colorarg0", D3DTSS_COLORARG0}, {"colorarg1", D3DTSS_COLORARG1},
          {"colorarg2", D3DTSS_COLORARG2}, {"alphaop", D3DTSS_ALPHAOP},     {"alphaarg0", D3DTSS_ALPHAARG0},
          {"alphaarg1", D3DTSS_ALPHAARG1}, {"alphaarg2", D3DTSS_ALPHAARG2}, {"resultarg", D3DTSS_RESULTARG}};
      uint32_t s, v;
      if (!(err = Stage(w[1], &s)).empty()) return err;
      auto it = states.find(Lower(w[2]));
      if (it == states.end()) return "unknown stage state \"" + w[2] + "\"";
      // Only the two operation states use the stage meaning of "add" and "subtract"; arguments go
      // straight to the shared table.
      bool op = it->second == D3DTSS_COLOROP || it->second == D3DTSS_ALPHAOP;
      if (!(err = Value(w[3], &v, op)).empty()) return err;
      dev_->SetTextureStageState(s, it->second, v);
      return {};
    }
    if (cmd == "sampler") {
      if (!args(3)) return "sampler STAGE NAME VALUE";
      static const std::map<std::string, D3DSAMPLERSTATETYPE> states = {
          {"addressu", D3DSAMP_ADDRESSU},   {"addressv", D3DSAMP_ADDRESSV},   {"minfilter", D3DSAMP_MINFILTER},
          {"magfilter", D3DSAMP_MAGFILTER}, {"mipfilter", D3DSAMP_MIPFILTER}, {"border", D3DSAMP_BORDERCOLOR}};
      uint32_t s, v;
      if (!(err = Stage(w[1], &s)).empty()) return err;
      auto it = states.find(Lower(w[2]));
      if (it == states.end()) return "unknown sampler state \"" + w[2] + "\"";
      if (!(err = Value(w[3], &v)).empty()) return err;
      if (dev_->SetSamplerState(s, it->second, v) != D3D_OK) return "sampler state refused";
      return {};
    }
    if (cmd == "quad") return Quad(w);
    if (cmd == "tri") return Tri(w);
    return "unknown command \"" + w[0] + "\"";
  }

  // Builds the new texture completely before touching the map, so a failure leaves an existing
  // texture of that name in place. Until it is stored, t belongs to this method alone and each
  // error path must release it.
  std::string Texture(const std::vector<std::string>& w) {
    if (w.size() < 3) return "texture NAME KIND ...";
    if (textures_.size() >= kMaxTextures && !textures_.count(w[1])) return "too many textures";
    std::string kind = Lower(w[2]);
    IDirect3DTexture9* t = nullptr;
    if (kind == "file") {
      if (w.size() != 4) return "texture NAME file PATH";
      if (!allowFiles_) return "files are not read here";
      const std::string path = PictureInFolder(base_, w[3]);
      if (path.empty()) return "picture \"" + w[3] + "\" is not inside the script's folder";
      // The NONPOW2 defaults keep the picture's own size rather than rounding it up to powers of
      // two. One level of A8R8G8B8 makes the cost exactly 4 bytes a pixel, which the budget sums
      // below assume.
      HRESULT hr = D3DXCreateTextureFromFileExA(dev_, path.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE,
                                                0, nullptr, nullptr, &t);
      if (FAILED(hr)) return "cannot read picture \"" + w[3] + "\"";
      D3DSURFACE_DESC desc{};
      // A picture's size is known only after loading, so both limits are checked afterwards and
      // the texture is released if either refuses it.
      t->GetLevelDesc(0, &desc);
      if (!FitsTextureBudget(w[1], uint64_t{desc.Width} * desc.Height * 4)) {
        t->Release();
        return TextureBudgetError();
      }
      if (std::string err = Spend(uint64_t{desc.Width} * desc.Height); !err.empty()) {
        t->Release();
        return err;
      }
    } else {
      uint32_t tw, th;
      if (w.size() < 5 || !ParseNumber(w[3], &tw) || !ParseNumber(w[4], &th) || tw == 0 || th == 0 || tw > kMaxSide ||
          th > kMaxSide)
        return "texture size must be 1..4096";
      // Here the size is known beforehand, so both limits are checked before the pixel array is
      // allocated.
      if (!FitsTextureBudget(w[1], uint64_t{tw} * th * 4)) return TextureBudgetError();
      if (std::string err = Spend(uint64_t{tw} * th); !err.empty()) return err;
      std::vector<uint32_t> px(static_cast<size_t>(tw) * th);
      if (kind == "solid") {
        uint32_t c;
        if (w.size() != 6 || !ParseNumber(w[5], &c)) return "texture NAME solid W H COLOR";
        std::fill(px.begin(), px.end(), c);
      } else if (kind == "checker") {
        uint32_t cell, a, b;
        if (w.size() != 8 || !ParseNumber(w[5], &cell) || cell == 0 || !ParseNumber(w[6], &a) || !ParseNumber(w[7], &b))
          return "texture NAME checker W H CELL COLOR1 COLOR2";
        // The parity of the cell's column plus row picks the colour. With CELL 8, pixel (8, 0) has
        // sum 1 and takes COLOR2, while (8, 8) has sum 2 and takes COLOR1.
        for (uint32_t y = 0; y < th; ++y)
          for (uint32_t x = 0; x < tw; ++x) px[static_cast<size_t>(y) * tw + x] = ((x / cell + y / cell) & 1) ? b : a;
      } else if (kind == "gradient") {
        uint32_t a, b;
        if (w.size() != 7 || !ParseNumber(w[5], &a) || !ParseNumber(w[6], &b))
          return "texture NAME gradient W H COLOR1 COLOR2";
        for (uint32_t x = 0; x < tw; ++x) {
          // The weight f runs from 0 in the first column to 255 in the last; a one-pixel width
          // takes COLOR1 and avoids dividing by zero. Each of the four channels, alpha included,
          // is blended apart, and adding 127 rounds to nearest. With width 5 and x = 2, f is 127,
          // so a channel going from 0 to 255 becomes (255 * 127 + 127) / 255 = 127.
          uint32_t f = tw > 1 ? x * 255 / (tw - 1) : 0, c = 0;
          for (int k = 0; k < 32; k += 8)
            c |= ((((a >> k) & 0xFF) * (255 - f) + ((b >> k) & 0xFF) * f + 127) / 255) << k;
          for (uint32_t y = 0; y < th; ++y) px[static_cast<size_t>(y) * tw + x] = c;
        }
      } else {
        return "texture kind must be file, solid, checker or gradient";
      }
      if (dev_->CreateTexture(tw, th, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK)
        return "cannot make the texture";
      D3DLOCKED_RECT lr;
      t->LockRect(0, &lr, nullptr, 0);
      // Copied row by row because the pitch is in bytes and may be larger than tw * 4.
      for (uint32_t y = 0; y < th; ++y)
        std::copy(px.begin() + static_cast<ptrdiff_t>(y) * tw, px.begin() + static_cast<ptrdiff_t>(y + 1) * tw,
                  reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch));
      t->UnlockRect(0);
    }
    auto it = textures_.find(w[1]);
    // Drops only the script's reference; if the old texture is still bound, the device's own count
    // keeps it whole.
    if (it != textures_.end()) it->second->Release();
    textures_[w[1]] = t;
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    // A new name starts at 0 bytes. The difference may wrap when a smaller texture replaces a
    // larger one, but unsigned addition still gives the right total: 32 x 32 in place of 64 x 64
    // lowers it by 12288.
    uint64_t& bytes = textureBytes_[w[1]];
    totalTextureBytes_ += uint64_t{desc.Width} * desc.Height * 4 - bytes;
    bytes = uint64_t{desc.Width} * desc.Height * 4;
    return {};
  }

  // Whether a texture of `bytes` under `name` (replacing one of that name)
  // keeps the script's textures within their budget.
  bool FitsTextureBudget(const std::string& name, uint64_t bytes) const {
    auto it = textureBytes_.find(name);
    const uint64_t replaced = it == textureBytes_.end() ? 0 : it->second;
    // The replaced size is already part of the total, so the subtraction cannot go below zero.
    return totalTextureBytes_ - replaced + bytes <= kMaxTextureBytes;
  }
  static std::string TextureBudgetError() { return "the textures would take more than 256 MB together"; }

  // Opens the scene at the first draw and leaves it open for later ones; Run closes it.
  void Begin() {
    if (!inScene_) dev_->BeginScene();
    inScene_ = true;
  }

  // Draws an axis-aligned rectangle from two corners, with optional texture coordinates and
  // colour. Without them it shows the whole texture once, tinted white.
  std::string Quad(const std::vector<std::string>& w) {
    if (!(w.size() == 5 || w.size() == 9 || w.size() == 10)) return "quad X0 Y0 X1 Y1 [U0 V0 U1 V1 [COLOR]]";
    float v[8] = {0, 0, 0, 0, 0, 0, 1, 1};
    // Word i fills v[i - 1]. The cap at 9 keeps a tenth word, the colour, out of the float
    // parsing.
    for (size_t i = 1; i < std::min<size_t>(w.size(), 9); ++i)
      if (!ParseFloat(w[i], &v[i - 1])) return "bad number \"" + w[i] + "\"";
    uint32_t c = 0xFFFFFFFF;
    if (w.size() == 10 && !ParseNumber(w[9], &c)) return "bad colour \"" + w[9] + "\"";
    // Direct3D 9 puts pixel centres at whole coordinates, so moving the corners by half a pixel
    // lines texels up with pixels: "quad 0 0 64 64" with a 64 x 64 texture shows each texel in
    // exactly one pixel. The corners run top left, top right, bottom left, bottom right, as the
    // two-triangle strip needs.
    Vertex q[4] = {{v[0] - 0.5f, v[1] - 0.5f, 0, 1, c, v[4], v[5]},
                   {v[2] - 0.5f, v[1] - 0.5f, 0, 1, c, v[6], v[5]},
                   {v[0] - 0.5f, v[3] - 0.5f, 0, 1, c, v[4], v[7]},
                   {v[2] - 0.5f, v[3] - 0.5f, 0, 1, c, v[6], v[7]}};
    // Only the first two pairs in v are positions; the remaining four numbers are texture
    // coordinates.
    if (std::string err = Spend(Covered(v, 2)); !err.empty()) return err;
    Begin();
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(Vertex));
    return {};
  }

  std::string Tri(const std::vector<std::string>& w) {
    if (w.size() != 10) return "tri X0 Y0 X1 Y1 X2 Y2 COLOR0 COLOR1 COLOR2";
    float p[6];
    uint32_t c[3];
    for (int i = 0; i < 6; ++i)
      if (!ParseFloat(w[static_cast<size_t>(i) + 1], &p[i])) return "bad number \"" + w[static_cast<size_t>(i) + 1] + "\"";
    for (int i = 0; i < 3; ++i)
      if (!ParseNumber(w[static_cast<size_t>(i) + 7], &c[i])) return "bad colour";
    Vertex t[3];
    // Positions are passed as given, without the half-pixel shift Quad applies. All three corners
    // share texture coordinate (0, 0), so a bound texture does not vary across the triangle.
    for (int i = 0; i < 3; ++i) t[i] = {p[2 * i], p[2 * i + 1], 0, 1, c[i], 0, 0};
    if (std::string err = Spend(Covered(p, 3)); !err.empty()) return err;
    Begin();
    dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, t, sizeof(Vertex));
    return {};
  }

  // Fills the result from the back buffer. Must follow EndScene and needs the device, both of
  // which Run takes care of.
  SceneResult Read(SceneResult& r) {
    IDirect3DSurface9 *bb = nullptr, *sys = nullptr;
    dev_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // GetRenderTargetData copies only into a system-memory surface of the same size and format as
    // the target, so all three must match what Ensure used.
    dev_->CreateOffscreenPlainSurface(width_, height_, format_, D3DPOOL_SYSTEMMEM, &sys, nullptr);
    r.ok = bb && sys && dev_->GetRenderTargetData(bb, sys) == D3D_OK;
    if (r.ok) {
      D3DLOCKED_RECT lr;
      sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
      r.width = width_;
      r.height = height_;
      r.pixels.resize(static_cast<size_t>(width_) * height_);
      // Each row is found through the surface's pitch but written tightly packed, so pixel (x, y)
      // ends up at y * width + x.
      for (uint32_t y = 0; y < height_; ++y)
        DecodeRow(format_, static_cast<uint8_t*>(lr.pBits) + static_cast<size_t>(y) * lr.Pitch,
                  r.pixels.data() + static_cast<size_t>(y) * width_, width_, nullptr);
      sys->UnlockRect();
    } else {
      r.error = "cannot read the picture back";
    }
    // Reached on success and failure alike; either pointer may be null if its call failed.
    if (sys) sys->Release();
    if (bb) bb->Release();
    return r;
  }

  std::string base_;
  bool allowFiles_;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* dev_ = nullptr;
  // The size used when a script has no "target" line.
  uint32_t width_ = 640, height_ = 480;
  D3DFORMAT format_ = D3DFMT_X8R8G8B8;
  bool inScene_ = false;
  uint64_t work_ = 0;
  std::map<std::string, IDirect3DTexture9*> textures_;
  // Bytes charged for each name in textures_. Both maps and the total must be updated together,
  // since the total is the sum of these entries.
  std::map<std::string, uint64_t> textureBytes_;
  uint64_t totalTextureBytes_ = 0;
};

}  // namespace

// Exceptions derived from std::exception, such as a failed allocation, become an error result
// without a line number instead of reaching the caller. The Runner is destroyed while the
// exception unwinds, so its references are released before the handler builds the result.
SceneResult RunSceneScript(const std::string& text, const std::string& baseDir, bool allowFiles) {
  try {
    Runner runner(baseDir, allowFiles);
    return runner.Run(text);
  } catch (const std::exception&) {
    SceneResult r;
    r.error = "out of memory";
    return r;
  }
}

}  // namespace d3d9
