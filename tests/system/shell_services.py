#!/usr/bin/env python3
"""The shell's services through plvtool and the program, checked with real tools:
socat as an independent client of the hand-over socket, xwininfo under Xvfb,
/proc/cpuinfo for the crash report, ImageMagick and pngcheck for the pictures,
plvtool props dump for the settings a window wrote."""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

PLVTOOL = os.path.abspath(sys.argv[1])
BUILD = os.path.dirname(os.path.dirname(PLVTOOL))
PLOVORA = os.path.join(os.path.dirname(PLVTOOL), "plovora")
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def run(args, env, cwd=None, timeout=120, expect=0):
    done = subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout)
    if expect is not None and done.returncode != expect:
        print(done.stdout[-2000:], done.stderr[-2000:])
        raise SystemExit("%s: exit %d" % (" ".join(args[:4]), done.returncode))
    return done


def wait_for(path, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def socat(payload, sock, extra=()):
    return subprocess.run(["socat", *extra, "-", "UNIX-CONNECT:" + sock], input=payload, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=20)


def make_env(work):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env["QT_QPA_PLATFORM"] = "offscreen"
    env["HOME"] = os.path.join(work, "home")
    env["XDG_DATA_HOME"] = os.path.join(work, "home", "data")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "home", "config")
    env["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    env["PLOVORA_PACK_FILE"] = os.path.join(BUILD, "bin", "Plovora30en_US.pack")
    for d in ("home", "run"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    return env


def launcher_protocol(work, env):
    folder = os.path.join(env["XDG_RUNTIME_DIR"], "Tamrin")
    sock = os.path.join(folder, "Plovora.sock")
    first = subprocess.Popen([PLVTOOL, "launcher", "start", "--program", "Plovora.exe", "--hold", "4000"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(wait_for(sock), "the first instance listens on Plovora.sock")
    mode = lambda p: stat.S_IMODE(os.lstat(p).st_mode)
    check(mode(folder) == 0o700, "the runtime folder is 0700")
    check(mode(sock) == 0o600 and stat.S_ISSOCK(os.lstat(sock).st_mode), "the socket is 0600")
    check(os.path.exists(os.path.join(folder, "Plovora_MUTEX")), "the lock is Plovora_MUTEX (the name before the dot)")
    # Bad clients first: junk without an end, a silent connection, a half-written text.
    junk = bytes((i * 7 + 1) % 255 + 1 for i in range(10000))
    socat(junk, sock)
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.connect(sock)
    half = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    half.connect(sock)
    half.sendall(b"plovora half.tsh")
    half.close()
    # A valid hand-over from socat after them, and one from a second start.
    socat(b'plovora "/shows/by socat.tsh"\0', sock)
    second = run([PLVTOOL, "launcher", "start", "--program", "Plovora.exe", "--", "plovora", "/shows/second.tsh"], env)
    check(second.stdout.strip() == "started other 0xC6880001", "a second start: %r" % second.stdout.strip())
    longline = run([PLVTOOL, "launcher", "start", "--program", "Plovora.exe", "--", "plovora", "x" * 5000], env)
    check("0xC6880001" in longline.stdout, "a second start with a 5000-character line")
    silent.close()
    out, _ = first.communicate(timeout=30)
    lines = out.splitlines()
    handovers = [l for l in lines if l.startswith("handover ")]
    check(lines[0] == "started first" and lines[-1] == "released", "first instance: %r" % lines)
    check(handovers == ['handover "plovora \\"/shows/by socat.tsh\\""', 'handover "plovora /shows/second.tsh"',
                        'handover ""'],
          "junk, a silent and a half-written connection hand nothing over; the others arrive whole: %r" % handovers)
    shared = os.path.join(env["XDG_DATA_HOME"], "Tamrin", "Launcher", "Plovora", "sharedParms.txt")
    with open(shared, "rb") as f:
        data = f.read()
    check(data == b"\0", "sharedParms.txt of the too-long line is empty text and its zero byte: %r" % data[:20])
    check(not os.path.exists(sock), "the socket is removed at the end")
    # The lock is free again.
    again = run([PLVTOOL, "launcher", "start", "--program", "Plovora.exe"], env)
    check(again.stdout.split() == ["started", "first", "released"], "the lock is free after the release")
    # Start's refusals.
    for key in ("APPEXENAME", "VERSION", "WINDOWMSG", "WNDCLASSNAME", "AUTORESTART", "BETALOGGING"):
        r = run([PLVTOOL, "launcher", "start", "--missing", key], env)
        check(r.stdout.strip() == "refused 0xC6880002", "missing %s: %r" % (key, r.stdout.strip()))
    r = run([PLVTOOL, "launcher", "start", "--missing", "set"], env)
    check(r.stdout.strip() == "refused 0xC6880003", "no parameter set: %r" % r.stdout.strip())
    # Without XDG_RUNTIME_DIR: /tmp/plovora-<uid>, private.
    noxdg = dict(env)
    noxdg.pop("XDG_RUNTIME_DIR")
    name = "plvtest%d" % os.getpid()
    r = run([PLVTOOL, "launcher", "start", "--program", name], noxdg)
    tmp = "/tmp/plovora-%d" % os.getuid()
    check("started first" in r.stdout and mode(tmp) == 0o700 and os.path.exists(os.path.join(tmp, name + "_MUTEX")),
          "without XDG_RUNTIME_DIR the lock is in %s (0700)" % tmp)
    try:
        os.unlink(os.path.join(tmp, name + "_MUTEX"))
    except OSError:
        pass


def vendor_id():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("vendor_id"):
                return line.split(":", 1)[1].strip()
    return ""


def crashes(work, env):
    codes = {"segv": "C0000005", "bus": "C0000006", "ill": "C000001D", "fpe": "C0000094", "stack": "C00000FD",
             "trap": "80000003", "abort": "40000015"}
    log = None
    for kind, code in codes.items():
        r = run([PLVTOOL, "launcher", "crash", kind], env, expect=None)
        check(r.returncode == 255, "%s ends with status 255 (got %d)" % (kind, r.returncode))
        check("Exception: 0x%s" % code in r.stderr, "%s reports 0x%s on stderr" % (kind, code))
        check('message caption "plovora - Unexpected Termination"' in r.stdout, "%s shows the report's box" % kind)
        if log is None:
            found = [os.path.join(d, f) for d, _, fs in os.walk(env["XDG_DATA_HOME"]) for f in fs
                     if f == "StatusLog.txt"]
            log = found[0] if found else None
    check(log is not None, "the report reaches StatusLog.txt in the user data folder")
    text = open(log, encoding="utf-8").read() if log else ""
    check(all(("Exception: 0x" + c) in text for c in codes.values()), "every crash is in StatusLog.txt")
    check(text.count("plovora:: The following program has performed an illegal operation:") == len(codes),
          "each report line has the base name as its source")
    processors = set(re.findall(r"Processor: (.{12})", text))
    check(processors == {vendor_id().ljust(12)[:12]}, "Processor: matches /proc/cpuinfo: %r" % processors)
    regs = re.findall(r"\b(RAX|RBX|R15|RIP|EFlags|CS|FS|GS): 0x[0-9A-F]{16}\b", text)
    check(len(set(regs)) == 8, "64-bit registers as 0x%%016llX: %s" % sorted(set(regs)))
    # Automatic restart: the restart command runs in the folder the crashed instance started in.
    folder = os.path.join(work, "restart")
    os.makedirs(folder)
    r = run([PLVTOOL, "launcher", "crash", "segv", "--auto-restart", "1", "--answer", "1", "--answer", "6",
             "--restart-command", "touch M"], env, cwd=folder, expect=255)
    check("restart touch M" in r.stdout and 'message caption "Automatic Restart"' in r.stdout,
          "the restart is asked for and started: %r" % r.stdout[-300:])
    check(wait_for(os.path.join(folder, "M")), "touch M made M in the remembered folder")
    # The restarted process takes the lock the crashed one held (its output shares the pipe).
    r = run([PLVTOOL, "launcher", "crash", "segv", "--auto-restart", "1", "--answer", "1", "--answer", "6",
             "--restart-command", '"%s" launcher start --hold 0' % PLVTOOL], env, cwd=folder, expect=255)
    after = r.stdout.split("\nrestart ", 1)[-1]
    check("started first" in after and "released" in after, "the restarted process takes the lock: %r" % after[-200:])
    # No restart when the question is answered No.
    r = run([PLVTOOL, "launcher", "crash", "abort", "--auto-restart", "1", "--answer", "1", "--answer", "7",
             "--restart-command", "touch N"], env, cwd=folder, expect=255)
    time.sleep(0.3)
    check(not any(l.startswith("restart ") for l in r.stdout.splitlines()) and
          not os.path.exists(os.path.join(folder, "N")),
          "answering No starts nothing")
    left = [f for f in os.listdir(os.path.join(env["XDG_RUNTIME_DIR"], "Tamrin")) if "crash" in f]
    check(left == [], "crash files are removed by the reporter: %r" % left)


PART_TABLE = [("APPOPENWIZ", 4), ("APPOPENNOWIZ", 2), ("TABSELFILE", 4), ("TABSELDIRECT", 4), ("TABSELACTION", 1),
              ("TABSELVSCREEN", 6), ("TABSELSETUP", 1), ("TABSELAUDIOSETUP", 5), ("TABSELVIDEOSETUP", 4),
              ("CAPTUREDLG", 4), ("ACTSELZEB", 3), ("ACTSELSTILL", 1), ("ACTSELVIDBASIC", 6), ("ACTSELVIDTRIM", 5),
              ("ACTSELSYNC", 6), ("ACTSELAUDBASIC", 5), ("ACTSELAUDTRIM", 4), ("ACTSELVFX", 5)]


def expected_table():
    rows, first = [], []
    for group, count in PART_TABLE:
        # Audio and video setup follow the setup page's entry without clearing it.
        if group not in ("TABSELAUDIOSETUP", "TABSELVIDEOSETUP"):
            first.append(len(rows))
        for k in range(count):
            if group == "APPOPENNOWIZ":
                name = "APPOPENNOWIZHTML" if k == 0 else "APPOPENNOWIZ2HTML"
            else:
                name = "%s%dHTML" % (group, k + 1)
            rows.append(name)
    out = []
    for i, name in enumerate(rows):
        seconds = {1: 25, 21: 10, 65: 10, 14: 0}.get(i, 15)
        out.append('entry %d "COACHMESSAGES/%s" seconds %d keep %d clear %d' %
                   (i, name, seconds, 0 if i == 14 else 1, 1 if i in first else 0))
    return out, first


def coach(work, env):
    table = run([PLVTOOL, "coach", "table"], env).stdout.splitlines()
    expected, first = expected_table()
    check(first == [0, 4, 6, 10, 14, 15, 21, 31, 35, 38, 39, 45, 50, 56, 61, 65], "the groups' first entries")
    check(table == expected, "coach table is the message table (%d entries)" % len(table))
    pages = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "resources", "en_US",
                         "files", "COACHMESSAGES")
    names = {re.search(r'"COACHMESSAGES/(\w+)"', l).group(1) for l in table}
    have = set(os.listdir(pages)) if os.path.isdir(pages) else names
    check(names | {"BLANKPAGEHTML"} <= have, "every coach page and the blank page exist")

    def shows(steps, start=True):
        args = [PLVTOOL, "coach", "run"] + ([] if start else ["--no-start"]) + steps
        lines = run(args, env).stdout.splitlines()
        return [l for l in lines if l.startswith(("show ", "next-enabled", "queued"))]

    # Group 0-3 cycles by display time: 15, 25, 15, 15 seconds.
    got = shows(["queue:0", "queue:1", "queue:2", "queue:3", "advance:75000"])
    times = [(l.split()[1].split("/")[1], int(l.split()[-1])) for l in got if l.startswith("show ")]
    want = [("APPOPENWIZ1HTML", 100), ("APPOPENWIZ2HTML", 15100), ("APPOPENWIZ3HTML", 40100),
            ("APPOPENWIZ4HTML", 55100), ("APPOPENWIZ1HTML", 70100)]
    check(times == want, "a group cycles by its display times: %r" % times)
    check([l for l in got if l.startswith("next-enabled")] == ["next-enabled 1"] * 5 and got[-1] == "queued 4",
          "next is enabled while more than one page is queued")
    # Next shows the following page at once, then pages wait for next until a clearing group comes.
    got = shows(["queue:0", "queue:1", "queue:2", "queue:3", "advance:1000", "next", "advance:60000", "next",
                 "advance:200", "queue:6", "queue:7", "advance:15200"])
    times = [(l.split()[1].split("/")[1], int(l.split()[-1])) for l in got if l.startswith("show ")]
    check(times == [("APPOPENWIZ1HTML", 100), ("APPOPENWIZ2HTML", 1100), ("APPOPENWIZ3HTML", 61100),
                    ("TABSELFILE1HTML", 61300), ("TABSELFILE2HTML", 76300)],
          "next holds the pages; a clearing group replaces the queue and ends the hold: %r" % times)
    # Entry 14 is shown once and leaves; a single kept page comes back every display time, next stays off.
    got = shows(["queue:14", "advance:1000"])
    check([l for l in got if l.startswith("show")] == ["show COACHMESSAGES/TABSELACTION1HTML value 0 at 100"]
          and got[-1] == "queued 0", "entry 14 is shown once: %r" % got)
    got = shows(["queue:21", "advance:30000"])
    check([int(l.split()[-1]) for l in got if l.startswith("show")] == [100, 10100, 20100] and
          "next-enabled 1" not in got, "a single kept page repeats every 10 s with next disabled")
    # The blank page: time 0, not kept, clears the queue.
    got = shows(["queue:6", "queue:7", "advance:200", "blank", "advance:300"])
    check([l.split()[1] for l in got if l.startswith("show")] ==
          ["COACHMESSAGES/TABSELFILE1HTML", "COACHMESSAGES/BLANKPAGEHTML"] and got[-1] == "queued 0",
          "the blank page clears the queue and is not kept: %r" % got)
    got = shows(["page:Misc/X,0.25,1,1", "advance:1000"])
    # 250 ms: 150, 50, -50 in the passes after the show, so every 300 ms.
    check([int(l.split()[-1]) for l in got if l.startswith("show")] == [100, 400, 700, 1000],
          "int(seconds * 1000) in 100 ms steps: %r" % got)
    got = shows(["queue:0", "advance:1000"], start=False)
    check(got == ["queued 0"], "queue calls before Start are ignored")
    # The pane draws its pages; two pages differ.
    a, b = os.path.join(work, "coach6.png"), os.path.join(work, "coach10.png")
    ra = run([PLVTOOL, "ui", "shot", "coach", a, "queue:6", "advance:200"], env)
    run([PLVTOOL, "ui", "shot", "coach", b, "queue:10", "advance:200"], env)
    check("page COACHMESSAGES/TABSELFILE1HTML" in ra.stdout, "the pane loads the page handed to it")
    check(subprocess.run(["pngcheck", "-q", a]).returncode == 0, "pngcheck reads the coach pane")
    differs = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    pixels = float(differs.stderr.split()[0]) if differs.stderr else 0
    check(pixels > 500, "two coach pages give different pictures (%d pixels differ)" % pixels)
    colours = run(["convert", a, "-format", "%k", "info:"], env).stdout.strip()
    check(int(colours) > 20, "the page is drawn, not blank (%s colours)" % colours)


def htmlbox(work, env):
    shot = os.path.join(work, "box.png")
    r = run([PLVTOOL, "ui", "shot", "htmlbox", shot, "--resource", "Misc/DXERRHTML", "--button", "Quit",
             "--button", "Continue", "click:12632"], env)
    check("answer 12632 code 1" in r.stdout, "button 1 gives DoModal 12632 and code 1: %r" % r.stdout)
    r = run([PLVTOOL, "ui", "shot", "htmlbox", shot, "--resource", "Misc/DXERRHTML", "--button", "Quit", "close"], env)
    check("answer 0 code 0" in r.stdout, "closing the box answers 0, as the first button's code")
    r = run([PLVTOOL, "ui", "shot", "htmlbox", shot, "--resource", "Misc/DXERRHTML", "--button", "Quit",
             "click:12633", "click:12631"], env)
    check("no such button" in r.stdout and "answer 12631 code 0" in r.stdout,
          "with one text only 12631 is shown: %r" % r.stdout)
    blank = os.path.join(work, "blank.png")
    r = run([PLVTOOL, "ui", "shot", "htmlbox", blank, "--resource", "Misc/NOSUCHPAGE", "--button", "OK",
             "click:12631"], env)
    check("answer 12631 code 0" in r.stdout, "a missing resource leaves the buttons working")
    full = int(run(["convert", shot, "-format", "%k", "info:"], env).stdout)
    empty = int(run(["convert", blank, "-format", "%k", "info:"], env).stdout)
    check(full > empty + 10, "the body is drawn (%d colours) and a missing page is blank (%d)" % (full, empty))


def tips(work, env):
    settings = os.path.join(env["XDG_CONFIG_HOME"], "Tamrin")
    tips_file = os.path.join(work, "tips.xml")
    run([PLVTOOL, "props", "set", tips_file, "TIPOFTHEDAY[0]%S", "first", "TIPOFTHEDAY[1]%S", "second",
         "TIPOFTHEDAY[2]%S", "third", "CURRENTTIPNDX%i", "2"], env)
    shot = os.path.join(work, "tip.png")

    def tip_file(path, *steps):
        out = run([PLVTOOL, "ui", "shot", "tip", shot, "--tips", path] + list(steps), env).stdout
        return [l for l in out.splitlines() if l.startswith("tip ")]

    def tip(*steps):
        return tip_file(tips_file, *steps)

    def settings_file():
        found = [os.path.join(d, f) for d, _, fs in os.walk(env["HOME"]) for f in fs if f == "AppSettings3.xml"]
        return found[0] if found else None

    def stored():
        path = settings_file()
        dump = run([PLVTOOL, "props", "dump", path], env).stdout if path else ""
        m = re.search(r"CURRENTTIPNDX\[0\] INT32 (-?\d+)", dump)
        s = re.search(r"SHOWTIPOFTHEDAY\[0\] INT32 (-?\d+)", dump)
        return (int(m.group(1)) if m else None, int(s.group(1)) if s else None)

    def fresh():
        path = settings_file()
        if path:
            os.unlink(path)

    fresh()
    check(tip()[0] == 'tip 0 "first"', "the tips file's last index opens at tip 0")
    check(stored() == (0, 1), "Cancel stores the index and the check box: %r" % (stored(),))
    got = tip("click:12152", "click:12152")
    check(got == ['tip 1 "second"', 'tip 0 "first"', 'tip 2 "third"'],
          "the next opening moves on from the stored index; previous from tip 0 shows the last: %r" % got)
    check(stored()[0] == 2 and tip()[0] == 'tip 0 "first"', "the last tip wraps to 0 at the next opening")
    got = tip("click:12509", "click:12509", "click:12509")
    check(got == ['tip 1 "second"', 'tip 2 "third"', 'tip 0 "first"', 'tip 1 "second"'], "next wraps: %r" % got)
    run([PLVTOOL, "ui", "shot", "tip", shot, "--tips", tips_file, "click:12237", "click:1"], env)
    check(stored()[1] == 0, "OK stores the cleared check box")
    fresh()
    outside = os.path.join(work, "outside.xml")
    run([PLVTOOL, "props", "set", outside, "TIPOFTHEDAY[0]%S", "first", "TIPOFTHEDAY[1]%S", "second",
         "CURRENTTIPNDX%i", "7"], env)
    check(tip_file(outside)[0] == 'tip 0 "first"', "an index outside the tips starts at 0")
    fresh()
    noindex = os.path.join(work, "noindex.xml")
    run([PLVTOOL, "props", "set", noindex, "TIPOFTHEDAY[0]%S", "first"], env)
    check(tip_file(noindex)[0] == 'tip -1 ""', "without CURRENTTIPNDX anywhere the first opening shows no tip")
    missing = run([PLVTOOL, "ui", "shot", "tip", shot, "--tips", os.path.join(work, "none.xml"), "click:12509"],
                  env).stdout
    check('tip -1 ""' in missing and "tip 0" not in missing, "no tips: no tip, next does nothing")
    ro = os.path.join(work, "readonly.xml")
    shutil.copy(tips_file, ro)
    os.chmod(ro, 0o444)
    tip_ro = run([PLVTOOL, "ui", "shot", "tip", shot, "--tips", ro], env).stdout
    check(stat.S_IMODE(os.stat(ro).st_mode) == 0o444 and "tip " in tip_ro, "reading leaves the file's mode alone")
    shipped = os.path.join(BUILD, "bin", "TipsOfTheDay.xml")
    check(subprocess.run(["xmllint", "--noout", shipped]).returncode == 0, "xmllint reads TipsOfTheDay.xml")
    dump = run([PLVTOOL, "props", "dump", shipped], env).stdout
    count = len(re.findall(r"^TIPOFTHEDAY\[", dump, re.M))
    check("CURRENTTIPNDX[0] INT32 %d" % (count - 1) in dump, "the shipped file starts at tip 0 (%d tips)" % count)


def help_pages(work, env):
    r = run([PLVTOOL, "ui", "shot", "help", os.path.join(work, "help.png")], env)
    page = os.path.join(os.path.realpath(BUILD), "Help", "index.htm")
    check(r.stdout.strip() == "exec xdg-open " + page and os.path.exists(page), "help opens %r" % r.stdout.strip())
    check(os.path.exists(os.path.join(BUILD, "Help", "live_streaming_start.htm")), "live_streaming_start.htm is there")


def main_window(work, env):
    runtime = os.path.join(work, "mainrun")
    os.makedirs(runtime)
    out = os.path.join(work, "main.png")
    show = os.path.join(work, "handed.tsh")
    run([PLVTOOL, "studio", "make-show", show], env)
    # Answers: the wizard's note, then No to saving the blank show the hand-over replaces.
    main = subprocess.Popen([PLVTOOL, "ui", "shot", "main", out, "--runtime", runtime, "--answer", "1", "--answer", "7",
                             "wait:2500", "show", "coach"],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The harness is the program here: its lock and socket carry plvtool's name.
    sock = os.path.join(runtime, "Tamrin", "plvtool.sock")
    check(wait_for(sock, 30), "ui shot main listens for hand-overs")
    time.sleep(0.5)
    socat(('plovora "%s"\0' % show).encode(), sock)
    stdout, _ = main.communicate(timeout=120)
    # The file page names the show it opened.
    name = os.path.splitext(os.path.basename(show))[0]
    check('show "%s"' % name in stdout, "a valid hand-over opens the show: %r" %
          [l for l in stdout.splitlines() if l.startswith("show")])
    check("dialog 12102 -> 2" in stdout, "the start-up tip is cancelled and printed")


def xvfb(work, env):
    if not shutil.which("Xvfb") or not shutil.which("xwininfo"):
        return
    display = ":%d" % (200 + os.getpid() % 500)
    server = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        xenv = dict(env)
        xenv.pop("QT_QPA_PLATFORM", None)
        xenv["DISPLAY"] = display
        xenv["PLOVORA_CARD"] = "sim"
        xenv["XDG_RUNTIME_DIR"] = os.path.join(work, "xrun")
        os.makedirs(xenv["XDG_RUNTIME_DIR"])
        first = subprocess.Popen([PLOVORA], env=xenv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sock = os.path.join(xenv["XDG_RUNTIME_DIR"], "Tamrin", "plovora.sock")
        check(wait_for(sock, 60), "plovora under Xvfb listens")
        time.sleep(3)
        started = time.time()
        second = subprocess.run([PLOVORA, os.path.join(work, "handed.tsh")], env=xenv, timeout=60,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(second.returncode == 0 and time.time() - started < 10, "the second plovora exits 0 at once")
        time.sleep(1)
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=xenv, stdout=subprocess.PIPE, text=True).stdout
        # Main windows only (the title may name the show): the first start's message box carries the
        # product's title too.
        frames = [l for l in tree.splitlines() if re.search(r'"Plovora 3( - [^"]*)?":', l) and
                  int(re.search(r"\)\s+(\d+)x(\d+)", l).group(1)) >= 640]
        check(len(frames) == 1, "one plovora window after two starts: %r" % frames)
        first.terminate()
        try:
            first.wait(timeout=30)
        except subprocess.TimeoutExpired:
            first.kill()
    finally:
        server.terminate()
        server.wait()


def main():
    work = tempfile.mkdtemp(prefix="plv-shell-")
    env = make_env(work)
    try:
        launcher_protocol(work, env)
        crashes(work, env)
        coach(work, env)
        htmlbox(work, env)
        tips(work, env)
        help_pages(work, env)
        main_window(work, env)
        xvfb(work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d checks failed" % len(FAILURES))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
