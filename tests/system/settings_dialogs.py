#!/usr/bin/env python3
"""The settings dialogs through plvtool ui shot: what each shows and what it
stores, read back with plvtool props dump, checked with xmllint and pngcheck,
and byte-compared after Cancel."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PLVTOOL = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(os.path.dirname(PLVTOOL))
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def make_env(work):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["HOME"] = os.path.join(work, "home")
    env["XDG_DATA_HOME"] = os.path.join(work, "home", "data")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "home", "config")
    env["PLOVORA_PACK_FILE"] = os.path.join(BUILD, "bin", "Plovora30en_US.pack")
    os.makedirs(env["HOME"], exist_ok=True)
    return env


class Studio:
    def __init__(self, work):
        self.work = work
        self.env = make_env(work)
        self.shot = os.path.join(work, "dialog.png")

    def settings_file(self):
        for d, _, fs in os.walk(self.env["HOME"]):
            if "AppSettings3.xml" in fs:
                return os.path.join(d, "AppSettings3.xml")
        return None

    def fresh(self):
        path = self.settings_file()
        if path:
            os.unlink(path)

    def shot_of(self, name, *steps):
        if os.path.exists(self.shot):
            os.unlink(self.shot)
        # The tip of the day stays away: it would store its next index in every run.
        quiet = ["set:Application.SHOWTIPOFTHEDAY%i=0"]
        done = subprocess.run([PLVTOOL, "ui", "shot", name, self.shot] + quiet + list(steps), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        if done.returncode != 0:
            print(done.stdout[-2000:], done.stderr[-2000:])
            raise SystemExit("ui shot %s: exit %d" % (name, done.returncode))
        return done.stdout.splitlines()

    def content(self):
        """The settings as a sorted dump: the store writes its entries in another order at every save."""
        dump = subprocess.run([PLVTOOL, "props", "dump", self.settings_file()], env=self.env,
                              stdout=subprocess.PIPE, text=True, check=True).stdout
        return sorted(dump.splitlines())

    def stored(self, group, key):
        dump = subprocess.run([PLVTOOL, "props", "dump", self.settings_file()], env=self.env,
                              stdout=subprocess.PIPE, text=True, check=True).stdout
        # The group's block: its entries are indented under it.
        block = re.search(r"^%s\[0\] PROPERTYSET\n((?:  .*\n)*)" % group.upper(), dump, re.M)
        if not block:
            return None
        m = re.search(r"^  %s\[0\] INT32 (-?\d+)$" % key.upper(), block.group(1), re.M)
        return int(m.group(1)) if m else None


def controls(lines):
    """{id: {field: value}} of the control probes."""
    out = {}
    for line in lines:
        m = re.match(r'control (\d+) class (\S+) visible (\d) enabled (\d) checked (\S+) pos (\S+) range (\S+ ?\S*) '
                     r'count (\S+) sel (\S+) text "(.*)"$', line)
        if m:
            out[int(m.group(1))] = {"visible": m.group(3), "enabled": m.group(4), "checked": m.group(5), "pos": m.group(6),
                                    "count": m.group(8),
                                    "sel": m.group(9), "text": m.group(10)}
    return out


def valid_files(studio, what):
    check(subprocess.run(["xmllint", "--noout", studio.settings_file()]).returncode == 0,
          "xmllint reads the settings after " + what)
    check(subprocess.run(["pngcheck", "-q", studio.shot], stdout=subprocess.DEVNULL).returncode == 0,
          "pngcheck reads the picture of " + what)


def performance(studio):
    studio.fresh()
    got = controls(studio.shot_of("performance", "controls", "cancel"))
    check(got[12340]["pos"] == "2" and got[12321]["checked"] == "1" and got[12457]["checked"] == "0" and
          got[12318]["text"] == "60" and got[12318]["enabled"] == "0",
          "no stored settings: preset 2 with smooth scrolling, keying always and 60 fps, presets locked")
    # A second start settles what the first writes of the devices.
    studio.shot_of("performance", "cancel")
    before = studio.content()
    studio.shot_of("performance", "slide:12340=3", "click:12321", "click:12456", "cancel")
    check(studio.content() == before, "Cancel leaves the stored settings as they were")
    valid_files(studio, "the performance dialog")
    # Table of cases: steps, the probes that must hold, the stored values after the run.
    cases = [
        ("a stored keying setting that contradicts the preset opens at the custom position",
         ["set:Performance.PerformanceSetngsIndex%i=2", "set:Performance.EnableKeyingAlways%i=0", "controls",
          "cancel"],
         lambda c: c[12340]["pos"] == "3" and c[12457]["checked"] == "1" and c[12321]["enabled"] == "1", {}),
        ("a rate not in the list shows 10 and OK writes no rate",
         ["set:Performance.RenderFramerate%i=24", "set:Performance.PerformanceSetngsIndex%i=3", "controls", "ok"],
         lambda c: c[12318]["sel"] == "0" and c[12318]["text"] == "10", {"RenderFramerate": 24}),
        ("picking a rate at the custom position writes it",
         ["set:Performance.PerformanceSetngsIndex%i=3", "select:12318=2", "ok"], lambda c: True,
         {"RenderFramerate": 20, "PerformanceSetngsIndex": 3}),
        ("live streaming locks the rate list at every position and OK leaves the rate",
         ["set:Application.EnableLiveStreaming%i=1", "set:Performance.RenderFramerate%i=30",
          "slide:12340=3", "control:12318", "slide:12340=0", "ok"],
         lambda c: c[12318]["enabled"] == "0", {"RenderFramerate": 30, "PerformanceSetngsIndex": 0}),
        ("preset 0 written on OK", ["set:Application.EnableLiveStreaming%i=0", "slide:12340=0", "ok"],
         lambda c: True, {"UISmoothScroll": 0, "FreezeBackgrounds": 1, "EnableKeyingAlways": 0,
                          "UseHalfResImages": 1, "RenderFramerate": 15, "PerformanceSetngsIndex": 0}),
        ("the custom row takes the boxes when the slider stays at 3",
         ["slide:12340=3", "click:12456", "slide:12340=3", "slide:12340=1", "slide:12340=3", "control:12456", "ok"],
         lambda c: c[12456]["checked"] == "1", {"EnableMipMap": 1, "PerformanceSetngsIndex": 3}),
    ]
    for what, steps, probe, stored in cases:
        lines = studio.shot_of("performance", *steps)
        ok = probe(controls(lines)) and "result %d" % (1 if "ok" in steps else 2) in lines
        for key, value in stored.items():
            ok = ok and studio.stored("Performance", key) == value
        check(ok, what + ": %r" % {k: studio.stored("Performance", k) for k in stored})
    lines = studio.shot_of("performance", "click:12325", "ok")
    messages = [l for l in lines if l.startswith("message caption=12326")]
    check(len(messages) == 1 and "restarted" in messages[0] and "flags=0x40040" in messages[0],
          "toggling software vertex processing shows the topmost restart message once: %r" % messages)
    lines = studio.shot_of("performance", "ok")
    check(not [l for l in lines if l.startswith("message caption=12326")], "no message when it is unchanged")


def advanced_video(studio):
    lines = studio.shot_of("advvideo", "slide:12499=-3", "control:12501", "slide:12499=0", "control:12501",
                           "click:12500", "control:12501", "click:13073", "click:12503", "click:13073",
                           "control:12503", "slide:12499=4", "ok")
    texts = [c["text"] for l in lines for c in controls([l]).values() if l.startswith("control 12501")]
    check(texts == ["-3", "+0", "0"], "the offset reads -3, +0 after a move and 0 after the reset: %r" % texts)
    pause = controls(lines)[12503]
    check(pause["enabled"] == "0" and pause["checked"] == "1", "clearing 13073 disables 12503 and keeps its check")
    check({"input AudioVideoSyncOffset 4", "input PauseVideoInput 1", "input PauseVideoOverride 0",
           "result 1"} <= set(lines), "OK stores the offset and both boxes as shown")
    lines = studio.shot_of("advvideo", "slide:12499=7", "click:13073", "cancel")
    check({"input AudioVideoSyncOffset -", "input PauseVideoOverride -", "result 2"} <= set(lines),
          "Cancel writes nothing to the input")
    before = studio.content()
    studio.shot_of("advvideo", "slide:12499=7", "cancel")
    check(studio.content() == before, "the stored settings are unchanged after Cancel")
    valid_files(studio, "the advanced video dialog")


def project_type(studio):
    cases = [
        ("ContentType 0 stored opens with 12575", ["set:Application.ContentType%i=0", "controls", "ok"],
         lambda c: c[12575]["checked"] == "1" and c[12574]["checked"] == "0", 0, 0),
        ("Cancel stores the choice shown", ["click:12574", "click:12240", "cancel"], lambda c: True, 1, 1),
        ("an absent ShowProjectType leaves the box as it is", ["controls", "close"],
         lambda c: c[12240]["checked"] == "1" and c[12574]["checked"] == "1", 1, 1),
    ]
    for what, steps, probe, content, ask in cases:
        lines = studio.shot_of("projtype", *steps)
        check(probe(controls(lines)) and studio.stored("Application", "ContentType") == content and
              studio.stored("Application", "ShowProjectType") == ask, what)
    valid_files(studio, "the project type dialog")


def settings(lines):
    """{GROUP.KEY: value text} of the setting probes."""
    return dict(l.split(" ", 2)[1:] for l in lines if l.startswith("setting "))


def preferences(studio):
    studio.fresh()
    lines = studio.shot_of("preferences", "controls", "cancel")
    got = controls(lines)
    content = got[12269]["text"][:-len("/Effects/Dissolve.tfx")]
    check(got[12269]["text"].endswith("/Effects/Dissolve.tfx") and got[13842]["text"] == "4.00" and
          got[13976]["count"] == "2" and got[13976]["sel"] == "0",
          "the default effect shown under Content, the separation as %02.2lf, two video types")
    studio.shot_of("preferences", "cancel")
    before = studio.content()
    studio.shot_of("preferences", "click:12302", "click:12298", "click:13969", "type:13842=12", "focus:12302",
                   "select:13976=1", "type:12272=/tmp/elsewhere", "focus:12302", "cancel")
    check(studio.content() == before, "Cancel after several edits leaves every stored setting as it was")
    probes = ["setting:Timeline.ActionSeparation", "setting:Application.MyFavorites",
              "setting:Application.DefaultEffect", "setting:Application.InitialNewShow",
              "setting:Application.InitialWizard", "setting:Application.EnableTooltips",
              "setting:Timeline.ReverseColors", "setting:Application.AppVideoType"]
    # Table of cases: steps, the probes of the controls, the stored settings after the run.
    cases = [
        ("0.05 restores the stored separation; 60 is accepted",
         ["type:13842=0.05", "focus:12302", "control:13842", "type:13842=60", "focus:12302", "ok"],
         lambda c: c[13842]["text"] == "4.00", {"Timeline.ActionSeparation": "60"}),
        ("0.1 itself is accepted", ["type:13842=0.1", "ok"], lambda c: True, {"Timeline.ActionSeparation": "0.1"}),
        ("NaN, infinity, a comma and text over 64 characters restore the stored value",
         ["set:Timeline.ActionSeparation%f=60", "type:13842=nan", "focus:12302", "control:13842", "type:13842=inf", "focus:12302", "control:13842",
          "type:13842=2,5", "focus:12302", "control:13842", "type:13842=" + "1" * 70, "ok"],
         lambda c: c[13842]["text"] == "60.00", {"Timeline.ActionSeparation": "60"}),
        ("a favourites folder typed without a trailing separator is stored with one",
         ["type:12272=/tmp/favs", "ok"], lambda c: True, {"Application.MyFavorites": '"/tmp/favs/"'}),
        ("a folder from the chooser gets the separator too",
         ["answer-folder:/tmp/chosen", "click:12162", "ok"], lambda c: True,
         {"Application.MyFavorites": '"/tmp/chosen/"'}),
        ("a default effect chosen under Content is stored relative to it",
         ["answer-file:" + content + "/Effects/Wipe.tfx", "click:12160", "control:12269", "ok"],
         lambda c: c[12269]["text"] == content + "/Effects/Wipe.tfx",
         {"Application.DefaultEffect": '"\\\\Effects\\\\Wipe.tfx"'}),
        ("a default effect outside Content is stored absolute",
         ["answer-file:/opt/effects/Iris.tfx", "click:12160", "ok"], lambda c: True,
         {"Application.DefaultEffect": '"/opt/effects/Iris.tfx"'}),
        ("all three start-up choices stored 0: the new show is checked and OK stores it",
         ["set:Application.InitialWizard%i=0", "set:Application.InitialNewShow%i=0",
          "set:Application.InitialLastProject%i=0", "controls", "ok"],
         lambda c: c[12300]["checked"] == "1", {"Application.InitialNewShow": "1", "Application.InitialWizard": "0"}),
        ("a radio writes 1, 0, 0; boxes, the video type and the colours are copied on OK",
         ["click:12249", "click:12302", "click:13969", "select:13976=1", "ok"], lambda c: True,
         {"Application.InitialWizard": "1", "Application.InitialNewShow": "0", "Application.EnableTooltips": "0",
          "Timeline.ReverseColors": "1", "Application.AppVideoType": "1"}),
    ]
    for what, steps, probe, stored in cases:
        lines = studio.shot_of("preferences", *(steps + probes))
        got = settings(lines)
        ok = probe(controls(lines)) and "result %d" % (1 if "ok" in steps else 2) in lines
        ok = ok and all(got.get(k) == v for k, v in stored.items())
        check(ok, what + ": %r" % {k: got.get(k) for k in stored})
    unchanged = [l for l in studio.shot_of("preferences", "ok") if l.startswith("teleprompter reverse")]
    changed = [l for l in studio.shot_of("preferences", "click:13969", "ok") if l.startswith("teleprompter reverse")]
    check(len(changed) == 1 and changed != unchanged, "a changed ReverseColors toggles the teleprompter's background")
    lines = studio.shot_of("preferences", "click:12160", "answer-cancel", "cancel")
    check([l for l in lines if l.startswith("chooser open")] ==
          ['chooser open title="" folder="%s/Effects" filters="Effects (*.tfx)|*.tfx|All files (*.*)|*.*|" flags=0x6'
           % content], "the effect chooser starts in Content/Effects with filter 12880")
    lines = studio.shot_of("preferences", "click:12162", "answer-cancel", "cancel")
    check(any(l.startswith('chooser folder title="Choose My Favorites Directory"') for l in lines),
          "the folder chooser's title")
    # The performance button writes the real Performance group at once, even when the preferences are cancelled.
    lines = studio.shot_of("preferences", "set:Performance.PerformanceSetngsIndex%i=2", "set:Performance.EnableVSync%i=1",
                           "set:Performance.EnableKeyingAlways%i=1",
                           "--dialog", "12068=1", "click:12502", "cancel", "setting:Performance.EnableVSync")
    check("dialog 12068 -> 1" in lines and "setting Performance.EnableVSync 0" in lines and "result 2" in lines,
          "12502 runs the performance dialog, whose OK writes at once though the preferences are cancelled")
    valid_files(studio, "the preferences dialog")


def live_output(studio):
    work = studio.work
    prx = os.path.join(work, "Studio.prx")
    with open(prx, "w") as f:
        f.write("<profile version=\"1\"/>")
    bare = os.path.join(work, "Bare")
    shutil.copy(prx, bare)
    readonly = os.path.join(work, "locked.qbp")
    with open(readonly, "w") as f:
        f.write("keep")
    os.chmod(readonly, 0o444)
    saved = os.path.join(work, "saved.qbp")
    with open(saved, "w") as f:
        f.write("old")
    target = ["set:LiveStreamingProps.ZelmarURL%S=rtmp://127.0.0.1/live", "set:LiveStreamingProps.StreamName%S=show"]
    probes = ["setting:Application.LiveStatus", "setting:Application.EnableLiveStreaming",
              "setting:Application.LiveStreamingOn", "setting:Application.LiveStreamingPropsPath"]
    calls = lambda lines: [l[len("streamer "):] for l in lines if l.startswith("streamer ")]
    # Table of cases: steps, a check of the control probes and the streamer's calls, the settings after the run.
    cases = [
        ("no profile: the help page, edit and save disabled, the RTMP kind hides 13043, mode 2 when absent",
         ["controls", "cancel"],
         lambda c, k: c[12636]["enabled"] == "0" and c[12637]["enabled"] == "0" and c[13043]["visible"] == "0" and
         c[13033]["checked"] == "1" and c[13992]["enabled"] == "0" and c[13992]["text"] == "Connect" and
         c[12639]["text"] == "Connection:  Not set up: enter a server address and a stream name", {"Application.LiveStreamingOn": "2"}),
        ("connect: the profile applied, EnableLiveStreaming 1 then 0 after Prepare, open refused while connected",
         target + ["click:13992", "control:13992", "control:12145", "control:12639", "cancel"],
         lambda c, k: k.index("ApplyProfile", 4) < k.index("Prepare") and c[13992]["text"] == "Disconnect" and c[12145]["enabled"] == "0" and
         c[12639]["text"] == "Connection:  Connected: ready to stream",
         {"Application.LiveStatus": "4", "Application.EnableLiveStreaming": "0"}),
        ("connect then disconnect", target + ["click:13992", "click:13992", "control:13992", "ok"],
         lambda c, k: k.count("Disconnect") == 1 and c[13992]["text"] == "Connect", {"Application.LiveStatus": "0"}),
        ("a .prx profile: the settings path gets .qbp and the .prx is imported; edit and save enabled",
         ["answer-file:" + prx, "click:12145", "control:12636", "control:12637", "cancel"],
         lambda c, k: "LoadProfile %s keep" % prx in k and c[12636]["enabled"] == "1" and c[12637]["enabled"] == "1",
         {"Application.LiveStreamingPropsPath": '"%s"' % os.path.join(work, "Studio.qbp")}),
        ("a name without an extension gets .qbp (the default extension) and is read as settings, not imported",
         ["answer-file:" + bare, "click:12145", "cancel"], lambda c, k: not [x for x in k if x.startswith("LoadProfile")],
         {"Application.LiveStreamingPropsPath": '"%s.qbp"' % bare}),
        ("a mode radio and Apply write the mode and prepare the enabled stream",
         target + ["click:13029", "click:13032", "click:13010", "ok"],
         lambda c, k: "Prepare" in k, {"Application.LiveStreamingOn": "1", "Application.EnableLiveStreaming": "1",
                                       "Application.LiveStatus": "4"}),
    ]
    for what, steps, probe, stored in cases:
        # Every case starts idle: the stored state is the last run's.
        lines = studio.shot_of("liveout", "set:Application.LiveStatus%i=0", *(steps + probes))
        got = settings(lines)
        ok = probe(controls(lines), calls(lines)) and "result %d" % (1 if "ok" in steps else 2) in lines
        ok = ok and all(got.get(k) == v for k, v in stored.items())
        check(ok, what + ": %r %r" % ({k: got.get(k) for k in stored}, calls(lines)[-6:]))
    idle = "set:Application.LiveStatus%i=0"
    lines = studio.shot_of("liveout", idle, "answer-file:" + prx, "click:12145", "answer-file:" + readonly, "answer:2",
                           "click:12637", "cancel")
    boxes = [l for l in lines if l.startswith("message caption=12666")]
    check(len(boxes) == 1 and "read-only" in boxes[0] and open(readonly).read() == "keep",
          "saving over a read-only file shows 12668 and saves nothing: %r" % boxes)
    lines = studio.shot_of("liveout", idle, "answer-file:" + prx, "click:12145", "answer-file:" + saved, "answer:6",
                           "click:12637", "cancel", "setting:Application.LiveStreamingPropsPath")
    check(any("already exists" in l for l in lines) and
          subprocess.run(["xmllint", "--noout", saved]).returncode == 0 and
          'setting Application.LiveStreamingPropsPath "%s"' % saved in lines,
          "Yes over an existing file saves the streamer's settings there (xmllint reads it)")
    lines = studio.shot_of("liveout", "click:9", "cancel")
    check(any(l.startswith("exec xdg-open") and l.endswith("/Help/live_streaming_start.htm") for l in lines),
          "Help opens the streaming topic")
    valid_files(studio, "the live output dialog")


def dv_capture(studio):
    work = studio.work
    clip = os.path.join(work, "deck.dv")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:d=2", "-f", "lavfi",
                    "-i", "sine=f=1000:sample_rate=48000:d=2", "-target", "pal-dv", clip], check=True)
    devices = os.path.join(work, "devices.txt")
    studio.env["PLV_VIRTUAL_DEVICES"] = devices

    def with_device(kind):
        with open(devices, "w") as f:
            f.write('dv "Deck" clip=%s vendor=080046 type=%s\n' % (clip, kind))

    with_device("vcr")
    clips = None
    # The transport buttons: each press and the codes it sends (fast forward and rewind by the tape's mode).
    lines = studio.shot_of("dvcapture", "click:12484", "click:12482", "click:12482", "click:12492", "click:12482",
                           "click:12483", "click:12485", "click:12486", "click:12488", "click:12481", "click:12480",
                           "controls", "ok")
    sent = [int(l.split()[1]) for l in lines if l.startswith("transport ")]
    check(sent == [4296, 5029, 4297, 4300, 5031, 4298, 4304, 4905, 4300, 4301],
          "play, fastest forward, (again: nothing), stop, wind, fastest back, pause, steps, winds: %r" % sent)
    got = controls(lines)
    check(got[12497]["visible"] == "1" and got[12484]["enabled"] == "1" and got[12495]["visible"] == "0" and
          got[12496]["visible"] == "0" and got[12479]["enabled"] == "0" and got[12476]["text"] == "Capture",
          "a deck: timecode and transport shown, 12495 and 12496 hidden, stop disabled, the name Capture")
    # Two captures on the virtual clock: the second takes the next name; ffprobe reads each.
    for expected in ("Capture.avi", "Capture1.avi"):
        lines = studio.shot_of("dvcapture", "--virtual-clock", "click:12478", "wait:600", "click:12479",
                               "control:12490", "control:12476", "ok")
        written = [l[len("capture "):] for l in lines if l.startswith("capture ")]
        status = controls(lines)[12490]["text"]
        m = re.match(r"Captured (\d+)\.(\d) seconds?", status)
        ok = len(written) == 1 and os.path.basename(written[0]) == expected and m is not None and \
            lines[lines.index("capture " + written[0]) + 1] == "transport 4377"
        if ok:
            clips = os.path.dirname(written[0])
            probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_name:format=duration",
                                    "-of", "default=nw=1", written[0]], stdout=subprocess.PIPE, text=True).stdout
            duration = float(re.search(r"duration=([\d.]+)", probe).group(1))
            shown = int(m.group(1)) + int(m.group(2)) / 10.0
            # The status shows tenths (cut) and is read just before the graph stops, while the run's
            # virtual clock runs on: some frames of 40 ms either side on a loaded machine.
            ok = "codec_name=dvvideo" in probe and "codec_name=pcm_s16le" in probe and \
                shown - 0.35 <= duration <= shown + 0.1 + 0.35
        check(ok, "a capture writes %s with DV video and PCM as long as the clock ran: %r %r %r" %
              (expected, written, status, locals().get("duration")))
    if clips:
        before = open(os.path.join(clips, "Capture.avi"), "rb").read()
        lines = studio.shot_of("dvcapture", "--virtual-clock", "type:12476=Capture", "click:12478", "wait:200",
                               "click:12479", "ok")
        written = [l[len("capture "):] for l in lines if l.startswith("capture ")]
        check(open(os.path.join(clips, "Capture.avi"), "rb").read() == before and
              written == [os.path.join(clips, "Capture2.avi")],
              "a typed name of an existing clip captures to a numbered name and leaves the clip whole: %r" % written)
        lines = studio.shot_of("dvcapture", "--virtual-clock", "type:12476=../Escaped", "click:12478", "wait:200",
                               "click:12479", "ok")
        written = [l[len("capture "):] for l in lines if l.startswith("capture ")]
        check(written and os.path.dirname(written[0]) == clips and
              not os.path.exists(os.path.join(os.path.dirname(clips), "Escaped.avi")),
              "a name with a separator is refused: the capture stays in its folder: %r" % written)
    with_device("camera")
    got = controls(studio.shot_of("dvcapture", "controls", "ok"))
    check(got[12497]["visible"] == "0" and got[12498]["visible"] == "0" and got[12484]["enabled"] == "0" and
          got[12482]["enabled"] == "0" and got[12478]["enabled"] == "1",
          "a camcorder: no timecode, the transport disabled, capture possible")
    del studio.env["PLV_VIRTUAL_DEVICES"]


def format_byte_size(count):
    """The size text of a byte count: the largest fitting unit, one decimal, a zero decimal dropped."""
    count = max(count, 0)
    for limit, unit in ((1 << 30, "GB"), (1 << 20, "MB"), (1024, "KB"), (1, "bytes")):
        if count >= limit or limit == 1:
            tenths = (count * 10 + limit // 2) // limit
            whole, digit = divmod(tenths, 10)
            return ("%d.%d" % (whole, digit) if digit else "%d" % whole) + " " + unit


def export(studio):
    work = studio.work
    picture = os.path.join(work, "pic1.png")
    sound = os.path.join(work, "noise.wav")
    subprocess.run(["convert", "-size", "96x64", "plasma:", picture], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2", sound], check=True)
    show = os.path.join(work, "exp.tsh")
    subprocess.run([PLVTOOL, "studio", "make-show", show, picture + "@3000", sound + "@2000"], env=studio.env,
                   check=True, stdout=subprocess.DEVNULL)
    target = os.path.join(work, "exports")
    os.makedirs(target)
    lines = studio.shot_of("export", "--show", show, "set:Application.ExportPath%S=" + target, "controls", "click:3",
                           "wait:2000", "controls", "ok")
    shown = [c for l in lines for c in controls([l]).items()]
    first = dict(shown[:len(shown) // 2])
    check(first[13987]["text"] == format_byte_size(os.path.getsize(picture)),
          "the pictures' size is FormatByteSize of the picture: %r" % first[13987]["text"])
    progress = [l for l in lines if l.startswith("progress ")]
    check(progress and progress[-1].startswith("progress 100 "), "the timer reports up to 100 %%: %r" % progress[-3:])
    last = dict(shown[len(shown) // 2:])
    check(first[1]["visible"] == "0" and last[1]["visible"] == "1" and last[2]["visible"] == "0" and
          last[13825]["text"] == "The show was exported.", "OK replaces Cancel when the export has ended")
    copied = os.path.join(target, "exp", "exp_files", "Export_files", "pic1.png")
    check(os.path.exists(os.path.join(target, "exp", "exp.tsh")) and os.path.exists(copied),
          "the tree is D/N/N.tsh and N_files/Export_files")
    md5 = lambda p: subprocess.run(["md5sum", p], stdout=subprocess.PIPE, text=True).stdout.split()[0]
    check(os.path.exists(copied) and md5(copied) == md5(picture), "the exported picture's md5 matches its source")
    # The default flags (14) check video, pictures and audio; the show file itself always counts as other.
    lines = studio.shot_of("export", "--show", show, "click:13820", "click:13818", "click:13821", "controls",
                           "cancel", "setting:Application.ExportFlags")
    got = controls(lines)
    check(all(got[i]["text"] == "0 bytes" for i in (13986, 13988, 13987, 13989, 13990)) and
          got[13991]["text"] == got[13993]["text"] and "setting Application.ExportFlags 14" in lines and
          "result 2" in lines, "all five boxes cleared: five zero sizes, the total is the rest, Cancel keeps the flags")
    valid_files(studio, "the export dialog")


def main():
    work = tempfile.mkdtemp(prefix="plv-settings-")
    try:
        studio = Studio(work)
        performance(studio)
        advanced_video(studio)
        project_type(studio)
        export(studio)
        preferences(studio)
        live_output(studio)
        dv_capture(studio)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failed" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
