#!/usr/bin/env python3
"""The file browser through plvtool ui shot browser: listings against
os.scandir, copy and paste, drops, renames and deletes checked by md5 sums of
whole trees, the per-pane settings read back with plvtool props dump, drags
out, opens through the program starter, and a file made during a run that
appears within 1.5 s."""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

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


def tree(root):
    """relative path -> md5 of every file below root."""
    out = {}
    for base, _, files in os.walk(root):
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as h:
                out[os.path.relpath(p, root)] = hashlib.md5(h.read()).hexdigest()
    return out


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as h:
        h.write(data)


class Browser:
    def __init__(self, work):
        self.work = work
        self.env = make_env(work)
        self.shot = os.path.join(work, "browser.png")

    def run(self, *steps, answers=()):
        quiet = ["set:Application.SHOWTIPOFTHEDAY%i=0"]
        extra = []
        for a in answers:
            extra += ["--answer", str(a)]
        done = subprocess.run([PLVTOOL, "ui", "shot", "browser", self.shot] + extra + quiet + list(steps),
                              env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=180)
        if done.returncode != 0:
            print(done.stdout[-3000:], done.stderr[-3000:])
            raise SystemExit("ui shot browser: exit %d" % done.returncode)
        return done.stdout.splitlines()

    def settings_file(self):
        for d, _, fs in os.walk(self.env["HOME"]):
            if "AppSettings3.xml" in fs:
                return os.path.join(d, "AppSettings3.xml")
        return None

    def dump(self):
        return subprocess.run([PLVTOOL, "props", "dump", self.settings_file()], env=self.env,
                              stdout=subprocess.PIPE, text=True, check=True).stdout


def items(lines):
    return [l for l in lines if l.startswith("item ")]


def labels(lines):
    return [re.match(r'item \d+ "(.*)" image \d+ (folder|file)', l).group(2, 1) for l in items(lines)]


def oracle(folder):
    """Pane 6's listing (all files, content type 1) by os.scandir."""
    entries = []
    for e in os.scandir(os.fsencode(folder)):
        try:
            name = e.name.decode("utf-8")
        except UnicodeDecodeError:
            continue
        entries.append((name, e.is_dir()))
    folders = sorted((n for n, d in entries if d), key=str.casefold)
    files = sorted((n for n, d in entries if not d),
                   key=lambda n: (n[n.rfind(".") + 1:].casefold() if "." in n else "", n.casefold()))
    return [("folder", n) for n in folders] + [("file", n) for n in files]


def main():
    work = tempfile.mkdtemp(prefix="plv_browser_")
    try:
        b = Browser(work)
        data = os.path.join(work, "data")
        media = os.path.join(data, "media")
        for n in ["alpha.mp3", "beta.png", "gamma.txt"]:
            put(os.path.join(media, n), os.urandom(2000))
        os.makedirs(os.path.join(media, "Sub"))
        put(os.path.join(media, "Sub", "inner.wav"), os.urandom(900))
        put(os.path.join(media, b"bad\xff.avi".decode("utf-8", "surrogateescape")), b"x")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:d=1",
                        os.path.join(media, "clip.avi")], check=True)
        shows = os.path.join(data, "shows")
        put(os.path.join(shows, "X.tsh"), b"show X")
        put(os.path.join(shows, "X_files", "take1.avi"), os.urandom(4000))
        put(os.path.join(shows, "X_files", "Export_files", "page.html"), b"<html/>")
        target = os.path.join(data, "target")
        os.makedirs(target)

        # The start: pane 8 in front, ten tabs.
        out = b.run("browser")
        check(any(l.startswith("pane 8 folder ") for l in out), "pane 8 is in front at the start")

        # Listing against os.scandir (the name that is not UTF-8 left out).
        out = b.run("pane:6", "goto:" + media, "items")
        check(labels(out) == oracle(media), "pane 6 lists the folder as os.scandir does: %s" % labels(out))

        # Copy, then paste into another folder.
        out = b.run("pane:6", "goto:" + media, "pick:alpha.mp3,Sub", "menu:1", "goto:" + target, "menu:16")
        check(tree(target) == {k: v for k, v in tree(media).items() if k in ("alpha.mp3", "Sub/inner.wav")},
              "copy and paste bring the files and folders whole")
        check(any(l.startswith("fileop copy ") and l.endswith("result 0") for l in out), "the paste is one copy")

        # A drop copies into the shown folder.
        shutil.rmtree(target)
        os.makedirs(target)
        out = b.run("pane:6", "goto:" + target, "dropfiles:%s|%s" % (os.path.join(media, "beta.png"),
                                                                     os.path.join(media, "clip.avi")), "items")
        check(tree(target) == {k: v for k, v in tree(media).items() if k in ("beta.png", "clip.avi")},
              "dropped files are copied whole")
        check(("file", "beta.png") in labels(out), "the dropped file is listed after the drop")

        # Rename a show: its companion folder (with subfolders) goes along.
        before = tree(os.path.join(shows, "X_files"))
        out = b.run("pane:6", "goto:" + shows, "rename:X=Y", "items")
        check(os.path.exists(os.path.join(shows, "Y.tsh")) and not os.path.exists(os.path.join(shows, "X.tsh")),
              "the show is renamed")
        check(tree(os.path.join(shows, "Y_files")) == before and not os.path.exists(os.path.join(shows, "X_files")),
              "its whole companion folder moved")
        # Refused labels leave the tree alone.
        whole = tree(shows)
        b.run("pane:6", "goto:" + shows, "rename:Y=../Z", "rename:Y=..", "rename:Y=")
        check(tree(shows) == whole, "labels with separators, dots or nothing are refused")

        # Delete asks; yes deletes the show and its companion folder.
        out = b.run("pane:6", "goto:" + shows, "pick:Y", "menu:4", answers=(6,))
        check(not os.path.exists(os.path.join(shows, "Y.tsh")) and not os.path.exists(os.path.join(shows, "Y_files")),
              "delete takes the show and its companion folder")

        # Drag out offers copy only; open goes through the program starter.
        out = b.run("pane:6", "goto:" + media, "dragout:clip.avi", "pick:clip.avi", "menu:1024", "open:clip.avi")
        check("drag effects 1 files %s" % os.path.join(media, "clip.avi") in out, "a drag out offers copy only")
        check("exec xdg-open %s" % os.path.join(media, "clip.avi") in out, "open starts xdg-open with the path")
        check("openfile %s" % os.path.join(media, "clip.avi") in out, "a double click opens the file in the studio")

        # Settings: the view type, the home, the previous folder.
        b.run("set:Application.RestorePreviousPaths%i=1", "pane:6", "goto:" + media, "view:1", "menu:256",
              "pane:8", "goto:" + shows, "menu:512")
        dump = b.dump()
        check(re.search(r"QBTAV3_SHELLVIEWTYPE\[6\] INT32 1\b", dump) is not None, "the view type is stored (type 16)")
        check(re.search(r'USERHOMESHELLPATH\[6\] WCSTRING "%s"' % re.escape(media), dump, re.I) is not None or
              re.search(r'UserHomeShellPath\[6\] WCSTRING "%s' % re.escape(media), dump) is not None,
              "the home of pane 6 is stored")
        check(re.search(r'PreviousShellPath\[6\] WCSTRING "%s' % re.escape(media), dump, re.I) is not None,
              "the previous folder of pane 6 is stored")
        check(re.search(r'projectPath\[0\] WCSTRING ".*/My Projects/"', dump, re.I) is not None,
              "returning pane 8 home writes the root with a trailing slash as projectPath")
        out = b.run("pane:6", "browser")
        check(any(l.startswith('pane 6 folder "%s"' % media) and l.endswith("view 1") for l in out),
              "with RestorePreviousPaths on, pane 6 starts in its previous folder and view")

        b.run("pane:6", "goto:" + shows)  # its previous folder now
        out = b.run("set:Application.RestorePreviousPaths%i=0", "pane:6", "browser")
        check(any(l.startswith('pane 6 folder "%s"' % media) for l in out),
              "with RestorePreviousPaths off, pane 6 starts at its home: %s" % [l for l in out if l.startswith("pane")])
        out = b.run("set:Application.projectPath%S=" + shows, "browser", "goto:" + media, "home", "browser")
        homes = [l for l in out if l.startswith("pane 8 ")]
        check(len(homes) == 2 and all(('home "%s"' % shows) in l for l in homes) and
              homes[1].startswith('pane 8 folder "%s"' % shows), "pane 8's home follows projectPath: %s" % homes)

        # The address box: its roots, and completion of a typed folder.
        tree_root = os.path.join(data, "typed")
        for n in ("Apple", "Apricot", "Banana"):
            os.makedirs(os.path.join(tree_root, n))
        out = b.run("roots", "pane:6", "complete:%s/Ba" % tree_root, "answer-menu:32768",
                    "complete:%s/Ap" % tree_root, "complete:%s/Zz" % tree_root)
        check(any(re.match(r'root 1 indent 1 "My Favorites"', l) for l in out), "the favourites follow the first root")
        addresses = [l for l in out if l.startswith("address ")]
        check(addresses[:2] == ['address "%s/Banana"' % tree_root, 'address "%s/Apricot"' % tree_root],
              "one candidate completes at once, several are offered in a menu: %s" % addresses)
        check(len(addresses) == 3 and addresses[2] == 'address "%s/Zz"' % tree_root, "no candidate leaves the text")
        out = b.run("pane:6", "goto:%s/Banana" % tree_root, "browser", "goto:/nonexistent/plv", "browser")
        check(sum(1 for l in out if l.startswith('pane 6 folder "%s/Banana"' % tree_root)) == 2,
              "a typed folder is shown; one that does not exist is ignored")

        # A file made while a run waits is listed within 1.5 s.
        watched = os.path.join(data, "watched")
        os.makedirs(watched)
        proc = subprocess.Popen([PLVTOOL, "ui", "shot", "browser", b.shot, "set:Application.SHOWTIPOFTHEDAY%i=0",
                                 "pane:6", "goto:" + watched, "browser", "wait:1500", "items"], env=b.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = []
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("pane 6 folder"):
                put(os.path.join(watched, "late.txt"), b"late")
        proc.wait(timeout=120)
        check(('file', 'late.txt') in labels(lines), "a file made during the run is listed within 1.5 s")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failed" % len(FAILURES))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
