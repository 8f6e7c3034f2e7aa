#!/usr/bin/env python3
"""The title engine library through a C host that dlopens libZEBT.so, against
plvtool's title fill and title page (ImageMagick compare, pngcheck), with the
first start's folders, CG.ini and start-up marker in an empty home."""
import os
import subprocess
import sys
import tempfile

host, lib, plvtool = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, env, cwd, code=0):
    p = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=120)
    check(p.returncode == code, f"{' '.join(args[:3])}... exited {p.returncode}: {p.stderr.strip()}")
    return p.stdout


def ae(a, b):
    p = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True)
    return p.stderr.strip()


def tga_depth(path):
    with open(path, "rb") as f:
        return f.read(18)[16]


with tempfile.TemporaryDirectory() as tmp:
    home = os.path.join(tmp, "home")
    work = os.path.join(tmp, "work")
    os.makedirs(home)
    os.makedirs(work)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_QPA_PLATFORM="offscreen")
    titles = os.path.join(home, "Documents", "My Titles")

    # First start in an empty home.
    out = run([plvtool, "title", "engine"], env, work)
    check(f"phase 2 page 640 480 folder {titles} ini 1 marker 1" in out, "engine line: " + out)
    check("setting 0x401A 1" in out and "setting 0x4010 640" in out, "settings: " + out)
    check("closed marker 0 ini 1" in out, "closed line: " + out)
    for sub in ["Util", "Util/Current", "Util/Current/Tmp", "Projects", "Export", "Styles"]:
        check(os.path.isdir(os.path.join(titles, sub)), "missing folder " + sub)
    check(not os.path.exists(os.path.join(work, "My Documents")), "a My Documents folder in the current folder")
    ini = open(os.path.join(titles, "Util", "CG.ini"), "rb").read().decode()
    for line in ["INI_VERSION=2", "PAGE_WIDTH=640", "PAGE_HEIGHT=480", "SAFE_TITLE_ENABLE=1",
                 "SAFE_TITLE_PERCENT=80.000000", "AUTO_PREVIEW_ENABLE=1", "AUTO_PREVIEW_DELAY=5000",
                 "NOTCH_FILTER=1", "HW_FLICKER_FILTER=1", "GPI_IN=4"]:
        check("\r\n" + line + "\r\n" in ini, "CG.ini lacks " + line)
    check(ini.startswith("\r\n[EDITOR]\r\n"), "CG.ini begins " + repr(ini[:20]))

    # A Plovora folder in Documents holds the title folder.
    home2 = os.path.join(tmp, "home2")
    os.makedirs(os.path.join(home2, "Documents", "Plovora"))
    env2 = dict(env, HOME=home2, XDG_CONFIG_HOME=os.path.join(home2, ".config"))
    out = run([plvtool, "title", "engine"], env2, work)
    check(f"folder {home2}/Documents/Plovora/My Titles ini 1" in out, "Plovora title folder: " + out)

    def p(name):
        return os.path.join(tmp, name)

    run([plvtool, "title", "doc", "new", p("t.pg"), "640", "480", "--layer", "Title", "--size", "80", "--text",
         "Hello", "--layer", "Sub", "--size", "40", "--text", "Line one\\nLine two"], env, work)
    host_env = dict(env, ZEBT_MARKER=os.path.join(titles, "edit.rec"))
    out = run([host, lib, p("t.pg"), p("c.png"), p("c.tga"), p("saved.pg"), p("exported.png"), "Title=World",
               "Sub=A\\nB"], host_env, work)
    check("fields 2" in out, "C host fields: " + out)
    check('field 0 name "Title" text "Hello"' in out, "first field: " + out)
    check('field 1 name "Sub" text "Line one"' in out, "second field ends at its first paragraph: " + out)
    check("closed" in out, "C host did not close")

    out = run([plvtool, "title", "fill", p("t.pg"), "Title=World", "Sub=A\\nB", p("f.png")], env, work)
    check('replace "Title" index 0 result 0' in out and 'replace "Sub" index 1 result 0' in out, "fill: " + out)
    run([plvtool, "title", "doc", "new", p("r.pg"), "640", "480", "--layer", "Title", "--size", "80", "--text",
         "World", "--layer", "Sub", "--size", "40", "--text", "A\\nB"], env, work)
    run([plvtool, "title", "page", p("r.pg"), p("r.png")], env, work)
    check(ae(p("c.png"), p("f.png")) == "0", "C host and title fill differ: " + ae(p("c.png"), p("f.png")))
    check(ae(p("c.png"), p("r.png")) == "0", "C host and a page typed with the texts differ: " + ae(p("c.png"), p("r.png")))
    check(ae(p("c.png"), p("exported.png")) == "0", "the embedded export image is not the export")
    # The saved page's icon shows the replaced texts, as the typed page's does.
    run([plvtool, "title", "fill", p("t.pg"), "Title=World", "Sub=A\\nB", p("f2.png"), "--save", p("s2.pg")], env, work)
    out = run([plvtool, "title", "api", "picon", p("s2.pg"), p("icon_saved.png")], env, work)
    check(out.strip() == "result 0", "api picon: " + out)
    run([plvtool, "title", "doc", "picon", p("r.pg"), p("icon_typed.png")], env, work)
    check(ae(p("icon_saved.png"), p("icon_typed.png")) == "0",
          "saved icon differs: " + ae(p("icon_saved.png"), p("icon_typed.png")))
    out = run([plvtool, "title", "api", "export-image", p("saved.pg"), p("api_export.png")], env, work)
    check(out.strip() == "result 0" and ae(p("api_export.png"), p("c.png")) == "0", "api export-image: " + out)
    out = run([plvtool, "title", "api", "export-image", p("t.pg"), p("none.png")], env, work, code=1)
    check(out.strip() == "result 1", "a page without an export image: " + out)
    for png in ["c.png", "exported.png"]:
        check(subprocess.run(["pngcheck", "-q", p(png)], capture_output=True).returncode == 0, "pngcheck " + png)
    check(tga_depth(p("c.tga")) == 32, "a page with transparency exports as 32-bit TGA")

    # An opaque page exports as 24-bit TGA.
    run([plvtool, "title", "doc", "new", p("o.pg"), "640", "480", "--layer", "Back", "--box",
         "-20,1020,1400,1040,20,40,200"], env, work)
    run([plvtool, "title", "fill", p("o.pg"), p("o.png"), "--tga", p("o.tga")], env, work)
    check(tga_depth(p("o.tga")) == 24, f"an opaque page exports as {tga_depth(p('o.tga'))}-bit TGA")
    check(ae(p("o.png"), p("o.tga")) == "0", "opaque TGA and PNG differ")

    # Errors: an unknown name exits 1 after the rest; a missing template exits 1.
    out = run([plvtool, "title", "fill", p("t.pg"), "title=x", "Title=Z", p("u.png")], env, work, code=1)
    check('replace "title" index -1 result -1' in out and 'replace "Title" index 0 result 0' in out, "unknown: " + out)
    check(os.path.exists(p("u.png")), "the export after an unknown name")
    out = run([plvtool, "title", "fill", p("none.pg"), p("n.png")], env, work, code=1)
    check(out.strip() == "open -2", "missing template: " + out)

sys.exit(1 if failures else 0)
