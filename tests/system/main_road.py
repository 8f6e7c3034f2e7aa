#!/usr/bin/python3
"""The main road: a show made, performed, recorded, reviewed and published.

Fixtures are made here with ffmpeg, ImageMagick and plvtool's title documents;
every output is checked with ffprobe and ffmpeg: streams, frame counts at the
show's rate, each action's onset frame, the clip's frames against ffmpeg's
decoding of the clip (PSNR), the title page laid over the picture before it
(PSNR against the page as `title page` exports it) and the sound against the
clip's tone and the WAV's (onset and level).
Run by ctest with the build's plvtool; no display is needed.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

PLVTOOL = os.path.abspath(sys.argv[1])
FPS = 30
SECONDS = 13
SPEED = 10
# Action anchors (script offsets) and the frames they fire on at speed 10.
PIC1, CLIP, WAV, PIC2, TITLE = 100, 250, 320, 400, 440
EXPECTED_FRAMES = {0: 73, 1: 208, 2: 271, 3: 343, 4: 379}
CLIP_FRAME = EXPECTED_FRAMES[1]
WAV_FRAME = EXPECTED_FRAMES[2]
TITLE_FRAME = EXPECTED_FRAMES[4]
ACTIONS = len(EXPECTED_FRAMES)
RATE = 48000

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)


def run(args, cwd, env=None):
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    if done.returncode != 0:
        print(done.stdout[-3000:], done.stderr[-3000:], sep="\n")
        raise SystemExit("%s exited %d" % (" ".join(args[:3]), done.returncode))
    return done.stdout


def make_fixtures(d):
    run(["convert", "-size", "720x480", "xc:#2060c0", "-fill", "white", "-draw", "circle 360,240 360,100",
         "pic1.png"], d)
    run(["convert", "-size", "720x480", "gradient:red-yellow", "pic2.png"], d)
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "mpeg4", "-q:v", "2", "-c:a", "pcm_s16le",
         "clip.avi"], d)
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "2",
         "tone.wav"], d)
    # A title page of one field in a colour no picture of the show has.
    run([PLVTOOL, "title", "doc", "new", "title.pg", "640", "480", "--layer", "Headline", "--size", "150", "--colour",
         "255,230,0", "--text", "ROAD"], d)
    run([PLVTOOL, "title", "page", "title.pg", "title-page.png"], d)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path], stdout=subprocess.PIPE,
                         text=True, check=True).stdout
    return json.loads(out)["streams"]


def frames_rgb(path, w, h, first, count):
    """Frames first..first+count-1 of a file as uint8 arrays."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf",
                          "select=between(n\\,%d\\,%d),scale=%d:%d" % (first, first + count - 1, w, h),
                          "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)


def clip_frames(clip, w, h, times):
    out = []
    for t in times:
        raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", "%.4f" % t, "-i", clip, "-frames:v", "1", "-vf",
                              "scale=%d:%d:flags=area" % (w, h), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             stdout=subprocess.PIPE, check=True).stdout
        out.append(np.frombuffer(raw, np.uint8).reshape(h, w, 3))
    return out


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def sound(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vn", "-ac", "1", "-ar", str(RATE), "-f", "s16le",
                          "-"], stdout=subprocess.PIPE, check=True).stdout
    return np.frombuffer(raw, np.int16).astype(np.float64)


def tone_onset(signal, freq, around):
    """The sample where a tone of freq starts, found by correlating the
    signal's windowed stretch with the tone's quadrature pair near `around`."""
    lo = max(0, around - RATE // 2)
    seg = signal[lo:lo + RATE]
    t = np.arange(RATE // 100) / RATE  # 10 ms windows
    c, s = np.cos(2 * np.pi * freq * t), np.sin(2 * np.pi * freq * t)
    hop = RATE // 1000
    best = None
    energy = []
    for i in range(0, len(seg) - len(t), hop):
        w = seg[i:i + len(t)]
        energy.append(np.hypot(w @ c, w @ s))
    energy = np.array(energy)
    if energy.max() <= 0:
        return None, 0.0
    half = energy.max() / 2
    idx = int(np.argmax(energy >= half))
    best = lo + idx * hop + len(t) // 2
    return best, energy.max()


def rms_at(signal, start, seconds):
    seg = signal[start:start + int(seconds * RATE)]
    return float(np.sqrt(np.mean(seg ** 2))) if len(seg) else 0.0


def check_program(name, path, w, h, frames_expected, clip, wav_rms, clip_rms, onset_frames=1, slack=0, min_psnr=30.0):
    streams = probe(path)
    video = [s for s in streams if s["codec_type"] == "video"]
    audio = [s for s in streams if s["codec_type"] == "audio"]
    check(len(video) == 1 and len(audio) == 1, "%s: one video and one audio stream" % name)
    if not video or not audio:
        return
    v = video[0]
    check(int(v["width"]) == w and int(v["height"]) == h, "%s: %dx%d pictures" % (name, w, h))
    num, den = (int(x) for x in v["r_frame_rate"].split("/"))
    check(abs(num / den - FPS) < 0.01, "%s: %d frames a second (%s)" % (name, FPS, v["r_frame_rate"]))
    n = int(v.get("nb_frames", 0))
    # A performance runs its seconds plus the stop sequence; a publication
    # writes exactly the frames it reports.
    tolerance = 0 if name == "publish" else FPS // 2
    check(abs(n - frames_expected) <= tolerance, "%s: %d frames, about %d" % (name, n, frames_expected))
    check(int(audio[0]["sample_rate"]) == RATE, "%s: sound at %d Hz" % (name, RATE))

    # The clip's frames follow the clip: each at least 30 dB against ffmpeg's
    # frame of the clip for that show time, and they move.
    # `slack` frames either way allow for a loaded machine's late frames; the
    # preview-sized program file of a performance (320 x 240, the engine's
    # own scaling) is held to a lower PSNR than the published picture.
    offsets = [15, 42, 72, 102]
    got = [frames_rgb(path, w, h, CLIP_FRAME + k, 1)[0] for k in offsets]
    for k, a in zip(offsets, got):
        refs = clip_frames(clip, w, h, [(k + d) / FPS for d in range(-slack, slack + 1)])
        p = max(psnr(a, b) for b in refs)
        check(p >= min_psnr, "%s: clip frame %.2f s in at %.1f dB" % (name, k / FPS, p))
    check(not np.array_equal(got[1], got[2]), "%s: the clip moves" % name)
    if name == "publish":
        # Stepped, every frame within the clip's 4 s (its first is frame
        # CLIP_FRAME - 1 from 0) shows its own picture: none repeats the one before.
        run_of = frames_rgb(path, w, h, CLIP_FRAME - 1, 4 * FPS)
        repeated = [CLIP_FRAME - 1 + i for i in range(1, len(run_of)) if np.array_equal(run_of[i], run_of[i - 1])]
        check(len(run_of) == 4 * FPS and not repeated, "publish: clip frames repeated at %s" % repeated[:10])

    # The sound: the clip's 440 Hz from its action's frame, the WAV's 1 kHz
    # from its own, each within one frame and at its level.
    s = sound(path)
    frame = RATE // FPS
    for label, freq, at, level in (("clip tone", 440, CLIP_FRAME, clip_rms), ("WAV", 1000, WAV_FRAME, wav_rms)):
        onset, _ = tone_onset(s, freq, at * frame)
        if onset is None:
            check(False, "%s: no %s" % (name, label))
            continue
        check(abs(onset - at * frame) <= (onset_frames + slack) * frame,
              "%s: %s starts at %.3f s, its action at %.3f s" % (name, label, onset / RATE, at / FPS))
        got_rms = rms_at(s, onset + frame, 0.5)
        ratio_db = 20 * np.log10(max(got_rms, 1e-9) / level)
        check(abs(ratio_db) <= 1.5, "%s: %s at %.1f dB of its level" % (name, label, ratio_db))
    check(rms_at(s, 0, 2.0) < 50, "%s: silence before the first sound" % name)


def check_title(name, path, w, h, page, min_psnr):
    """The title page (RGBA, as exported) laid over the picture before its
    action, scaled to the frame: the frames after the action against that."""
    before = frames_rgb(path, w, h, TITLE_FRAME - 6, 1)[0].astype(np.float64)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", page, "-vf", "scale=%d:%d" % (w, h), "-f", "rawvideo",
                          "-pix_fmt", "rgba", "-"], stdout=subprocess.PIPE, check=True).stdout
    rgba = np.frombuffer(raw, np.uint8).reshape(h, w, 4).astype(np.float64)
    alpha = rgba[..., 3:] / 255.0
    expected = rgba[..., :3] * alpha + before * (1 - alpha)
    check(psnr(before, expected) < 25, "%s: the title page covers enough of the frame to be seen" % name)
    for k in (2, 8):
        got = frames_rgb(path, w, h, TITLE_FRAME + k, 1)[0]
        p = psnr(got, expected)
        check(p >= min_psnr, "%s: the title page %d frames after its action at %.1f dB" % (name, k, p))


def run_status(args, cwd, env):
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    return done.returncode, done.stdout + done.stderr


def check_bad_inputs(work, env):
    """Damaged and missing media: clear errors, no crash, what is there plays."""
    bad = os.path.join(work, "bad")
    os.makedirs(bad)
    for name in ("pic1.png", "pic2.png", "clip.avi"):
        shutil.copy(os.path.join(work, name), bad)
    clip = os.path.join(bad, "clip.avi")
    data = open(clip, "rb").read()
    open(os.path.join(bad, "cut.avi"), "wb").write(data[:len(data) * 2 // 5])
    run(["ffmpeg", "-v", "error", "-y", "-i", clip, "-an", "-c:v", "copy", "mute.avi"], bad)
    open(os.path.join(bad, "noise.wav"), "wb").write(b"RIFF\x10\x00\x00\x00WAVEjunk" + bytes(64))

    code, text = run_status([PLVTOOL, "studio", "make-show", "w.tsh", "noise.wav@10"], bad, env)
    check(code == 1 and "cannot read noise.wav" in text, "an unreadable WAV is refused: %d %r" % (code, text[-200:]))
    # Dropped into a show in the editor, it is refused with the message and never placed.
    run([PLVTOOL, "studio", "make-show", "w.tsh", "pic1.png@%d" % PIC1], bad, env)
    code, text = run_status([PLVTOOL, "studio", "edit", "w.tsh", "drop noise.wav@%d" % WAV, "save"], bad, env)
    check("cannot be read as a sound or video file" in text, "the editor names the unreadable WAV: %r" % text[-300:])
    listing = run([PLVTOOL, "studio", "edit", "w.tsh", "list"], bad, env)
    placed = [l for l in listing.splitlines() if l.startswith("action ")]
    check(len(placed) == 1, "the unreadable WAV is not placed: %s" % placed)

    # A truncated clip plays what it has and holds its last frame; a clip
    # without sound plays silent.
    for name in ("cut", "mute"):
        show = name + ".tsh"
        run([PLVTOOL, "studio", "make-show", show, "--speed", str(SPEED), "pic1.png@%d" % PIC1,
             "%s.avi@%d" % (name, CLIP), "pic2.png@%d" % PIC2], bad, env)
        out = os.path.join(bad, name + "-pub.avi")
        run([PLVTOOL, "studio", "publish", show, out, "--size", "320x240", "--fps", str(FPS)], bad, env)
        held = frames_rgb(out, 320, 240, CLIP_FRAME + 90, 40)
        # Each frame of what the clip has is a picture of its own.
        moving = frames_rgb(out, 320, 240, CLIP_FRAME, 30)
        repeated = [i for i in range(1, len(moving)) if np.array_equal(moving[i], moving[i - 1])]
        check(len(moving) == 30 and not repeated, "%s: the clip moves, frame by frame (repeats at %s)" % (name, repeated))
        if name == "cut":
            check(all(np.array_equal(held[0], f) for f in held), "cut: the truncated clip holds its last frame")
        else:
            check(rms_at(sound(out), CLIP_FRAME * RATE // FPS, 2.0) < 50, "mute: the clip without sound is silent")

    # A clip gone after the show was made: the missing-media check names it
    # and nothing is performed or published.
    run([PLVTOOL, "studio", "make-show", "gone.tsh", "--speed", str(SPEED), "pic1.png@%d" % PIC1,
         "clip.avi@%d" % CLIP], bad, env)
    os.remove(clip)
    code, text = run_status([PLVTOOL, "perform", "gone.tsh", "--mode", "rehearse", "--virtual-clock", "--seconds", "2"],
                            bad, env)
    check(code == 1 and "clip.avi is missing" in text, "perform names the missing clip: %d %r" % (code, text[-300:]))
    code, text = run_status([PLVTOOL, "studio", "publish", "gone.tsh", "gone.avi"], bad, env)
    check(code == 1 and "clip.avi is missing" in text, "publish names the missing clip: %d %r" % (code, text[-300:]))
def video_packets(path):
    """(pts, size) of each video packet, in file order."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts,size", "-of",
                          "csv=p=0", path], stdout=subprocess.PIPE, text=True, check=True).stdout
    return [tuple(int(x) for x in l.split(",")[:2]) for l in out.split()]


def check_whole(name, path):
    """Every frame of the file is there: packets 0, 1, 2, ... none empty."""
    packets = video_packets(path)
    gaps = [(a[0], b[0]) for a, b in zip(packets, packets[1:]) if b[0] != a[0] + 1]
    empty = [pts for pts, size in packets if size == 0]
    check(packets and packets[0][0] == 0 and not gaps and not empty,
          "%s: frames from 0 without gaps or empty ones (first %s, gaps %s, empty %s)" %
          (name, packets[0][0] if packets else None, gaps[:5], empty[:5]))


def frame_md5s(path):
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return [l.split(",")[0] + l.split(",")[-1] for l in out.splitlines() if l and not l.startswith("#")]


class CpuHog:
    """Busy processes on every processor while the block runs."""

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(os.cpu_count() or 4)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def perform_log(path):
    lines = {}
    for line in open(path):
        w = line.split()
        if w and w[0] == "action":
            lines[int(w[1])] = int(w[w.index("frame") + 1])
    return lines


def main():
    work = tempfile.mkdtemp(prefix="plv-road-")
    env = dict(os.environ)
    # Headless by itself: no display and no platform chosen.
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(k, None)
    env["HOME"] = os.path.join(work, "home")
    os.makedirs(env["HOME"])
    try:
        # The studio itself needs a screen: without one it says so at once.
        plovora = os.path.join(os.path.dirname(PLVTOOL), "plovora")
        done = subprocess.run([plovora], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=30)
        check(done.returncode == 1 and "no display" in done.stderr,
              "plovora without a display: exit %d, %r" % (done.returncode, done.stderr[-200:]))
        make_fixtures(work)
        show = os.path.join(work, "road.tsh")
        run([PLVTOOL, "studio", "make-show", show, "--speed", str(SPEED), "pic1.png@%d" % PIC1,
             "tone.wav@%d" % WAV, "pic2.png@%d" % PIC2, "title.pg@%d" % TITLE], work, env)
        run([PLVTOOL, "studio", "edit", show, "drop clip.avi@%d" % CLIP, "save"], work, env)
        listing = run([PLVTOOL, "studio", "edit", show, "list"], work, env)
        types = [l.split()[6] for l in listing.splitlines() if l.startswith("action ")]
        check(len(types) == ACTIONS, "the show holds %d actions: %s" % (ACTIONS, types))

        clip = os.path.join(work, "clip.avi")
        title_page = os.path.join(work, "title-page.png")
        ref = sound(clip)
        clip_rms = rms_at(ref, RATE // 2, 0.5)
        wav = sound(os.path.join(work, "tone.wav"))
        wav_rms = rms_at(wav, RATE // 2, 0.5)

        for mode in ("rehearse", "record", "review"):
            out = os.path.join(work, mode)
            log = os.path.join(work, mode + ".log")
            run([PLVTOOL, "perform", show, "--mode", mode, "--virtual-clock", "--fps", str(FPS), "--seconds",
                 str(SECONDS), "--out", out, "--log", log], work, env)
            fired = perform_log(log)
            for index, frame in EXPECTED_FRAMES.items():
                got = fired.get(index)
                check(got is not None and abs(got - frame) <= 1,
                      "%s: action %d fires on frame %s, due %d" % (mode, index, got, frame))
            check(sorted(os.listdir(out)) == ["program.avi"], "%s: only program.avi in %s" % (mode, os.listdir(out)))
            check_whole(mode, os.path.join(out, "program.avi"))
            if mode != "review":
                check_program(mode, os.path.join(out, "program.avi"), 320, 240, SECONDS * FPS, clip, wav_rms,
                              clip_rms, slack=0, min_psnr=27.0)
                check_title(mode, os.path.join(out, "program.avi"), 320, 240, title_page, 27.0)
            if mode == "record":
                # Takes come from the studio's assigned inputs (a camera a
                # camera action uses, a microphone): this show has neither, so
                # the saved show lists none, and keeps its actions.
                takes = run([PLVTOOL, "show", "takes", show], work, env)
                check([l for l in takes.splitlines() if l.startswith("take ")] == [],
                      "record: the saved show lists no takes: %r" % takes)
                listing = run([PLVTOOL, "studio", "edit", show, "list"], work, env)
                check(len([l for l in listing.splitlines() if l.startswith("action ")]) == ACTIONS,
                      "record: the saved show keeps its %d actions" % ACTIONS)

        # The virtual clock repeats exactly: the rehearsal once more with every
        # processor busy gives the same frames and sound, md5 for md5.
        again = os.path.join(work, "rehearse-loaded")
        with CpuHog():
            run([PLVTOOL, "perform", show, "--mode", "rehearse", "--virtual-clock", "--fps", str(FPS), "--seconds",
                 str(SECONDS), "--out", again], work, env)
        check_whole("rehearse under load", os.path.join(again, "program.avi"))
        first = frame_md5s(os.path.join(work, "rehearse", "program.avi"))
        second = frame_md5s(os.path.join(again, "program.avi"))
        differ = [i for i, (a, b) in enumerate(zip(first, second)) if a != b]
        check(len(first) == len(second) and not differ,
              "rehearse under load: the same %d frames and sound blocks as before (%d, differing at %s)" %
              (len(first), len(second), differ[:5]))

        published = os.path.join(work, "published")
        os.makedirs(published)
        target = os.path.join(published, "road.avi")
        out = run([PLVTOOL, "studio", "publish", show, target, "--size", "720x480", "--fps", str(FPS)], work, env)
        frames = int([l.split()[1] for l in out.splitlines() if l.startswith("frames ")][-1])
        check(sorted(os.listdir(published)) == ["road.avi"], "publish: only road.avi in %s" % os.listdir(published))
        check_program("publish", target, 720, 480, frames, clip, wav_rms, clip_rms)
        check_title("publish", target, 720, 480, title_page, 35.0)
        check_bad_inputs(work, env)
        # The published show runs to its last action's anchor.
        check(frames >= EXPECTED_FRAMES[ACTIONS - 1] - 1, "publish: %d frames reach the last action" % frames)
    finally:
        if failures:
            print("kept for a look:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
