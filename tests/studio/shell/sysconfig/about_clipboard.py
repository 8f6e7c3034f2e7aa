#!/usr/bin/env python3
"""The About box's copy read back by xclip under Xvfb, as text and as UTF-8.

usage: about_clipboard.py PLVTOOL FACTS|- OUT_DIR
Prints the clipboard's UTF8_STRING and STRING targets as hex lines
"utf8 HEX" and "string HEX", and xdpyinfo's "dimensions" and "depth of root
window" lines for the same screen; exit 0 when both targets could be read.
FACTS "-" runs over this machine's facts.
"""
import os
import subprocess
import sys
import time


def main():
    tool, facts, out = sys.argv[1:4]
    display = ':%d' % (80 + os.getpid() % 100)
    xvfb = subprocess.Popen(['Xvfb', display, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display)
        env.pop('QT_QPA_PLATFORM', None)
        options = [] if facts == '-' else ['--facts', facts]
        shot = subprocess.Popen([tool, 'ui', 'shot', 'about', os.path.join(out, 'about.png')] + options +
                                ['click:13771', 'wait:6000', 'ok'], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        results = {}
        deadline = time.time() + 20
        while time.time() < deadline and len(results) < 2:
            time.sleep(0.5)
            for target, name in (('UTF8_STRING', 'utf8'), ('STRING', 'string')):
                if name in results:
                    continue
                got = subprocess.run(['xclip', '-o', '-selection', 'clipboard', '-t', target], env=env,
                                     capture_output=True, timeout=10)
                if got.returncode == 0 and got.stdout.startswith(b'Version: '):
                    results[name] = got.stdout
        info = subprocess.run(['xdpyinfo'], env=env, capture_output=True, text=True, timeout=10).stdout
        for line in info.splitlines():
            line = line.strip()
            if line.startswith('dimensions:') or line.startswith('depth of root window:'):
                print(line)
        shot.wait(timeout=60)
        for name in ('utf8', 'string'):
            print('%s %s' % (name, results.get(name, b'').hex()))
        sys.stdout.flush()
        return 0 if len(results) == 2 else 1
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == '__main__':
    sys.exit(main())
