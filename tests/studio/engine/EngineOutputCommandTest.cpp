// plvtool engine publish and engine push run as a user runs them; the AVI
// and WAV files are read back by ffprobe, ffmpeg and python.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;

namespace {

class EngineOutputCommandTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("ffprobe") || !enginetest::HaveTool("python3")) GTEST_SKIP() << "ffmpeg or python3 missing";
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  int Tool(const std::vector<std::string>& args, std::vector<std::string>* lines = nullptr) {
    std::vector<std::string> all = {tool_.string(), "engine"};
    all.insert(all.end(), args.begin(), args.end());
    int status = enginetest::Run(all, P("stdout.txt"));
    if (lines) {
      lines->clear();
      std::istringstream text(enginetest::ReadText(P("stdout.txt")));
      for (std::string l; std::getline(text, l);) lines->push_back(l);
    }
    return status;
  }
  std::string Probe(const std::string& file, const std::string& stream, const std::string& entries) {
    enginetest::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries, "-of",
                     "csv=p=0", file},
                    P("probe.txt"));
    std::string s = enginetest::ReadText(P("probe.txt"));
    while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
    return s;
  }
  // Runs a python snippet; its last line of output.
  std::string Python(const std::string& code) {
    std::ofstream(P("check.py")) << code;
    enginetest::Run({"python3", P("check.py")}, P("python.txt"));
    std::string s = enginetest::ReadText(P("python.txt"));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Every frame of `avi` decoded to RGB: the frame's colour in the body and
  // white in the top band; "ok" or the first mismatch.
  std::string CheckFrames(const std::string& avi, int frames, int tolerance) {
    std::string rgb = avi + ".rgb";
    if (enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", avi, "-f", "rawvideo", "-pix_fmt", "rgb24", rgb}) != 0)
      return "ffmpeg failed";
    return Python("d=open('" + rgb + "','rb').read()\nW,H=320,240\nfs=W*H*3\nn=" + std::to_string(frames) +
                  "\ntol=" + std::to_string(tolerance) +
                  "\nassert len(d)==n*fs, len(d)\n"
                  "bad=None\n"
                  "for k in range(n):\n"
                  "  f=d[k*fs:(k+1)*fs]\n"
                  "  want=(k%256,255-k%256,128)\n"
                  "  for (x,y,w) in [(0,0,(255,255,255)),(W-1,H//8-1,(255,255,255)),(5,H//8,want),(W-1,H-1,want),(W//2,H//2,want)]:\n"
                  "    p=f[(y*W+x)*3:(y*W+x)*3+3]\n"
                  "    if any(abs(p[i]-w[i])>tol for i in range(3)) and bad is None: bad='frame %d at %d,%d: %s'%(k,x,y,tuple(p))\n"
                  "print(bad or 'ok')\n");
  }
  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

// The three video types reach the AVI file with every frame's colour and the
// band on top; the sound is one 48 kHz stereo 16-bit stream whose length
// follows the 100 ms lag and the silent first call.
TEST_F(EngineOutputCommandTest, PublishWritesReadableAvi) {
  struct Case {
    const char* format;
    const char* pixels;
    int tolerance;  // RGB565 within its steps
  };
  for (const Case& c : {Case{"rgb24", "bgr24", 0}, Case{"rgb32", "bgra", 0}, Case{"rgb565", "rgb565le", 8}}) {
    SCOPED_TRACE(c.format);
    const std::string avi = P(std::string("out_") + c.format + ".avi");
    std::vector<std::string> lines;
    ASSERT_EQ(0, Tool({"publish", avi, "--frames", "90", "--format", c.format}, &lines));
    EXPECT_EQ("rawvideo,320,240," + std::string(c.pixels) + ",25/1,90",
              Probe(avi, "v", "codec_name,width,height,pix_fmt,r_frame_rate,nb_frames"));
    EXPECT_EQ("pcm_s16le,48000,2,16", Probe(avi, "a", "codec_name,sample_rate,channels,bits_per_sample"));
    // (89 x 0.04 - 0.1) x 48,000 frames.
    EXPECT_EQ("166080", Probe(avi, "a", "nb_frames"));
    EXPECT_EQ("ok", CheckFrames(avi, 90, c.tolerance));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("video 0 1", lines[0]);
    EXPECT_EQ("marker 0 1", lines[1]);
    EXPECT_EQ("marker 89 90", lines.back());
  }
}

TEST_F(EngineOutputCommandTest, PublishKeepsTheTone) {
  const std::string avi = P("tone.avi");
  ASSERT_EQ(0, Tool({"publish", avi, "--frames", "50", "--tone", "440", "--size", "64x48"}));
  const std::string raw = avi + ".pcm";
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", avi, "-map", "0:a", "-f", "s16le", raw}));
  // Zero crossings of the left channel over the sound after the lead-in.
  EXPECT_EQ("ok", Python("import struct\nd=open('" + raw +
                         "','rb').read()\ns=struct.unpack('<%dh'%(len(d)//2),d)[0::2]\n"
                         "s=s[2400:]\nz=sum(1 for i in range(1,len(s)) if (s[i-1]<0)!=(s[i]<0))\n"
                         "f=z/2/(len(s)/48000.0)\npeak=max(abs(v) for v in s)\n"
                         "print('ok' if abs(f-440)<3 and 15000<peak<17500 else 'f=%f peak=%d'%(f,peak))\n"));
}

TEST_F(EngineOutputCommandTest, PublishMarkerAndLead) {
  std::vector<std::string> lines;
  ASSERT_EQ(0, Tool({"publish", P("m.avi"), "--frames", "6", "--size", "64x48", "--marker", "2,10000000", "--lead",
                     "2000000"},
                    &lines));
  // A 1 s marker at 25 fps spans 25 frames; the 200 ms lead numbers the
  // first frame 5, the markers keep their own count.
  std::vector<std::string> video, marker;
  for (const std::string& l : lines) {
    if (l.rfind("video ", 0) == 0) video.push_back(l);
    if (l.rfind("marker ", 0) == 0) marker.push_back(l);
  }
  ASSERT_EQ(6u, video.size());
  EXPECT_EQ("video 5 6", video[0]);
  EXPECT_EQ("video 10 11", video[5]);
  ASSERT_EQ(6u, marker.size());
  EXPECT_EQ("marker 1 2", marker[1]);
  EXPECT_EQ("marker 2 27", marker[2]);
  EXPECT_EQ("marker 3 4", marker[3]);
}

TEST_F(EngineOutputCommandTest, PushConvertsTheSound) {
  struct Case {
    const char* format;
    const char* probe;
  };
  for (const Case& c : {Case{"22050,2,16", "pcm_s16le,22050,2"}, Case{"48000,1,16", "pcm_s16le,48000,1"},
                        Case{"8000,1,8", "pcm_u8,8000,1"}, Case{"11025,2,8", "pcm_u8,11025,2"}}) {
    SCOPED_TRACE(c.format);
    const std::string wav = P("push.wav");
    ASSERT_EQ(0, Tool({"push", wav, "--frames", "50", "--size", "32x24", "--tone", "500", "--audio-format", c.format}));
    EXPECT_EQ(c.probe, Probe(wav, "a", "codec_name,sample_rate,channels"));
    // A sine fitted to the decoded left channel by least squares at the tone's
    // frequency explains nearly all of it.
    const std::string raw = wav + ".f32";
    ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-f", "f32le", raw}));
    const std::string format = c.format;
    const std::string rate = format.substr(0, format.find(','));
    const std::string channels = format.substr(format.find(',') + 1, 1);
    EXPECT_EQ("ok", Python("import struct,math\nd=open('" + raw + "','rb').read()\nR=" + rate +
                           "\ns=struct.unpack('<%df'%(len(d)//4),d)[0::" + channels + "]\ns=s[R//4:]\n"
                           "w=2*math.pi*500/R\nc=[math.cos(w*i) for i in range(len(s))]\n"
                           "n=[math.sin(w*i) for i in range(len(s))]\n"
                           "cc=sum(x*x for x in c);nn=sum(x*x for x in n);cn=sum(a*b for a,b in zip(c,n))\n"
                           "sc=sum(a*b for a,b in zip(s,c));sn=sum(a*b for a,b in zip(s,n))\n"
                           "det=cc*nn-cn*cn;A=(sc*nn-sn*cn)/det;B=(sn*cc-sc*cn)/det\n"
                           "res=sum((x-A*a-B*b)**2 for x,a,b in zip(s,c,n));tot=sum(x*x for x in s)\n"
                           "amp=math.hypot(A,B)\n"
                           "print('ok' if tot>0 and res/tot<0.01 and 0.4<amp<0.56 else 'amp=%f res=%f'%(amp,res/max(tot,1e-9)))\n"));
  }
}

// Bottom-up buffers start with the picture's last line (the frame colour),
// top-down ones with the white band.
TEST_F(EngineOutputCommandTest, PushRowOrder) {
  for (bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp);
    const std::string dir = P(bottomUp ? "up" : "down");
    std::vector<std::string> args = {"push", P("x.wav"), "--frames", "3", "--size", "8x16", "--raw", dir};
    if (bottomUp) args.push_back("--bottom-up");
    ASSERT_EQ(0, Tool(args));
    std::string frame = enginetest::ReadText(fs::path(dir) / "frame00002.raw");
    ASSERT_EQ(static_cast<size_t>(24 * 16), frame.size());  // stride (3 x 8 + 3) & ~3
    const auto* b = reinterpret_cast<const uint8_t*>(frame.data());
    // B, G, R of the first pixel; the last line is the frame colour.
    if (bottomUp) {
      EXPECT_EQ(128, b[0]);
      EXPECT_EQ(253, b[1]);
      EXPECT_EQ(2, b[2]);
      EXPECT_EQ(255, b[24 * 15]);
    } else {
      EXPECT_EQ(255, b[0]);
      EXPECT_EQ(128, b[24 * 15]);
    }
  }
}

TEST_F(EngineOutputCommandTest, BadArgumentsExitWithTheCode) {
  std::vector<std::string> lines;
  EXPECT_EQ(1, Tool({"push", P("x.wav"), "--frames", "2", "--audio-format", "3999,2,16"}));
  EXPECT_NE(std::string::npos, enginetest::ReadText(P("stdout.txt.err")).find("0x80070057"));
  EXPECT_EQ(1, Tool({"push", P("x.wav"), "--frames", "2", "--audio-format", "22050,3,16"}));
  EXPECT_EQ(1, Tool({"push", P("x.wav"), "--frames", "2", "--audio-format", "22050,2,24"}));
  EXPECT_EQ(1, Tool({"publish", P("x.avi"), "--frames", "2", "--format", "yuy2"}));
  EXPECT_EQ(1, Tool({"publish", P("x.avi")}));
}

}  // namespace
