"""The browser pane's listing rules over os.scandir: prints "folder NAME"
and "file LABEL" lines in the pane's order for FOLDER, CONTENT_TYPE and an
optional extension filter (".avi;.png;")."""
import os
import sys

SUFFIXES = ["_TV", "_NTSC", "_PAL"]


def label(name):
    had = False
    for s in SUFFIXES:
        i = name.find(s)
        if i >= 0:
            name = name[:i] + name[i + len(s):]
            had = True
            break
    low = name.lower()
    if low.endswith((".lnk", ".tfx", ".tsh")) or (low.endswith(".bmp") and low.startswith("camera")):
        name = name[:-4]
    return name, had


def ext(name):
    i = name.rfind(".")
    return name[i + 1:].casefold() if i >= 0 else ""


def main():
    folder, content_type = sys.argv[1], int(sys.argv[2])
    wanted = [f for f in (sys.argv[3] if len(sys.argv) > 3 else "").split(";") if f]
    entries = []
    for e in os.scandir(os.fsencode(folder)):
        try:
            name = e.name.decode("utf-8")
        except UnicodeDecodeError:
            continue
        entries.append((name, e.is_dir()))
    folders = sorted((n for n, d in entries if d), key=str.casefold)
    files = [n for n, d in entries if not d and (not wanted or "." + ext(n) in wanted)]
    files.sort(key=lambda n: (ext(n), n.casefold()))
    names = set(files)

    def has_variant(n):
        i = n.rfind(".")
        base, x = (n[:i], n[i:]) if i >= 0 else (n, "")
        return any(base + s + x in names for s in SUFFIXES)

    for n in folders:
        print("folder", n)
    for n in files:
        text, had = label(n)
        if (content_type == 0 and had) or (content_type != 0 and not had and has_variant(n)):
            continue
        print("file", text)


main()
