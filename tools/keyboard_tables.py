#!/usr/bin/env python3
# Prints the title editor's keyboard remapping rows (titleengine/editor/
# KeyboardRemap.cpp) from xkb-data: for every key of the US layout at its
# two levels, the character of the same key and level in the Arabic layout
# with Arabic-Indic digits (1025), the Persian layout (2049, identical pairs
# left out) and the Arabic layout (9217, identical pairs left out); the
# characters the editor fixes itself take precedence.
import re
syms, byvalue, values = {}, {}, {}
for line in open('/usr/include/X11/keysymdef.h', encoding='latin-1'):
    m = re.match(r'#define XK_(\w+)\s+0x([0-9a-fA-F]+)\s*/\*[ (]*U\+([0-9A-Fa-f]{4,6})', line)
    if m: syms[m.group(1)] = int(m.group(3), 16); byvalue[int(m.group(2), 16)] = int(m.group(3), 16)
    m = re.match(r'#define XK_(\w+)\s+0x([0-9a-fA-F]+)', line)
    if m: values[m.group(1)] = int(m.group(2), 16)
for name, v in values.items():
    if name not in syms and v in byvalue: syms[name] = byvalue[v]
def sym(s):
    s = s.strip()
    if s in ('NoSymbol', 'VoidSymbol', ''): return None
    if re.fullmatch(r'0x100[0-9a-fA-F]{4}', s): return int(s[5:], 16)
    if re.fullmatch(r'U0?[0-9A-Fa-f]{4}', s): return int(s[1:], 16)
    if len(s) == 1: return ord(s)
    return syms.get(s, -1)
def section(path, name):
    text = open(path).read()
    m = re.search(r'xkb_symbols "%s" \{(.*?)\n\};' % name, text, re.S)
    keys = {}
    for k, v in re.findall(r'key <(\w+)>\s*\{\s*\[([^\]]*)\]', m.group(1)):
        keys[k] = [sym(x) for x in v.split(',')]
    return keys
base = '/usr/share/X11/xkb/symbols/'
us = section(base + 'us', 'basic')
ara = section(base + 'ara', 'basic')
ara_digits = dict(ara); ara_digits.update(section(base + 'ara', 'digits'))
ir = section(base + 'ir', 'pes_part_basic')
order = ['TLDE'] + ['AE%02d' % i for i in range(1, 13)] + ['AD%02d' % i for i in range(1, 13)] + \
        ['AC%02d' % i for i in range(1, 12)] + ['BKSL'] + ['AB%02d' % i for i in range(1, 11)]
def table(layout, quoted, skip_same):
    rows = []
    for k in order:
        for level in (0, 1):
            key = us[k][level]
            ch = quoted.get(chr(key), layout.get(k, [None, None])[level] if k in layout and len(layout[k]) > level else None)
            if ch == -1: raise SystemExit('unknown keysym at %s %d' % (k, level))
            if ch is None: continue
            if skip_same and ch == key and chr(key) not in quoted: continue
            rows.append((key, ch))
    return rows
t1025 = table(ara_digits, {'q': 0x636, 'w': 0x635, 'e': 0x62B, 'Q': 0x64E}, False)
q2049 = {str(d): 0x6F0 + d for d in range(10)}; q2049.update({'~': 0x67E, '`': 0x67E, 'Q': 0xFEBD})
t2049 = table(ir, q2049, True)
t9217 = table(ara, {'$': 0x61B}, True)
def emit(rows):
    out = []
    line = '   '
    for k, c in rows:
        item = ' {0x%04X, 0x%04X},' % (k, c)
        if len(line) + len(item) > 116:
            out.append(line); line = '   '
        line += item
    out.append(line)
    return '\n'.join(out)
print('// 1025 (%d pairs)\n' % len(t1025) + emit(t1025) + '\n// 2049 (%d pairs)\n' % len(t2049) + emit(t2049) + '\n// 9217 (%d pairs)\n' % len(t9217) + emit(t9217))
