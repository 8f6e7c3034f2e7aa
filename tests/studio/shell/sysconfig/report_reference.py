#!/usr/bin/env python3
"""Builds the requirements report or the diagnostics text from the lines of
`plvtool sysconfig gather` (PATH = VALUE), following the reports' format
tables, and writes it to stdout as UTF-8 bytes.

usage: report_reference.py report|diagnostics GATHER.txt
"""
import re
import sys

LINE = re.compile(r'^(\S+) = (.*)$')
INDEX = re.compile(r'^([A-Z0-9_]+)(?:\[(\d+)\])?$')


def unquote(text):
    if not text.startswith('"'):
        return int(text)
    out, i = [], 1
    while i < len(text) - 1:
        c = text[i]
        if c == '\\':
            i += 1
            out.append({'n': '\n', 'r': '\r', 't': '\t', '"': '"', '\\': '\\'}[text[i]])
        else:
            out.append(c)
        i += 1
    return ''.join(out)


def load(path):
    """A tree of dicts; indexed entries become lists."""
    root = {}
    for line in open(path, encoding='utf-8').read().split('\n'):
        m = LINE.match(line)
        if not m:
            continue
        parts = m.group(1).split('.')
        node = root
        for n, part in enumerate(parts):
            name, index = INDEX.match(part).groups()
            index = int(index or 0)
            slots = node.setdefault(name, [])
            while len(slots) <= index:
                slots.append({} if n < len(parts) - 1 else None)
            if n == len(parts) - 1:
                slots[index] = unquote(m.group(2))
            else:
                node = slots[index]
    return root


def get(node, path, default=''):
    for part in path.upper().split('.'):
        if not isinstance(node, dict) or part not in node or node[part][0] is None:
            return default
        node = node[part][0]
    return node


def entries(node, path):
    *parents, last = path.upper().split('.')
    for part in parents:
        if part not in node:
            return []
        node = node[part][0]
    return node.get(last, [])


DRIVE_FACTS = [('Drive       ', 'DriveLetter'), ('Model       ', 'Model'), ('File System ', 'FileSystem'),
               ('Free Space  ', 'FreeSpaceStr'), ('Total Size  ', 'MaxSpaceStr')]


def os_name(platform, major, minor, letter):
    if (major, minor) == (3, 51):
        return 'Micorosft Windows NT 3.51'
    if (major, minor) == (4, 0):
        return 'Microsoft Windows 95' if platform == 1 else 'Micorosft Windows NT 4.0'
    if (major, minor) == (4, 10):
        return 'Microsoft Windows 98SE' if letter in (ord('a'), ord('A')) else 'Microsoft Windows 98'
    return {(4, 90): 'Microsoft Windows 98Me', (5, 0): 'Micorosft Windows 2000', (5, 1): 'Micorosft Windows XP',
            (5, 2): 'Micorosft Windows 2003'}.get((major, minor), 'Unknown operating system')


def diagnostics(s):
    out = ['\r\n', 'SysConfig Diagnostics\r\n', '\r\n']
    facts = [('Operating System', 'OS.Name'), ('DirectX Version', 'DX.VersionStr'),
             ('Internet Explorer Version', 'SW.IEVersionMinorStr'),
             ('Windows Media Player Version', 'SW.WMPVersionMinorStr'),
             ('Windows Media Format Version', 'SW.WMFVersionMinorStr'), ('CPU', 'System.CPUStr'),
             ('Measured CPU Speed', 'System.CPUSpeedStr'), ('System Memory', 'System.RAMStr'),
             ('System Manufacturer', 'System.Manufacturer'), ('System Model', 'System.Model'),
             ('Used Page File', 'System.UsedPageFileStr'), ('Available Page File', 'System.AvailPageFileStr')]
    for label, fact in facts:
        out.append('%-29s: %s\r\n' % (label, get(s, fact)))
    out += ['\r\n', 'Disk Info\r\n']
    for d in entries(s, 'System.Drives'):
        for label, fact in DRIVE_FACTS:
            out.append('\t%s: %s\r\n' % (label, get(d, fact)))
        out.append('\r\n')
    out += ['\r\n', 'Display Info\r\n']
    for d in entries(s, 'DX.DisplayDevices'):
        for label, fact in [('Display Adapter', 'Description'), ('Display Mode', 'Mode'),
                            ('Display Adapter Memory', 'RAMMBStr'), ('Display Driver Name', 'DriverName'),
                            ('Display Driver Version', 'DriverVersion'), ('Display Driver Date', 'DriverDate'),
                            ('Display Pixel Shader Version', 'PixelShaderVersionStr')]:
            out.append('\t%-31s: %s\r\n' % (label, get(d, fact)))
        out.append('\t%-31s: %s\r\n' % ('Display 32 Bit Color Available',
                                        'Yes' if get(d, 'Is32BitColorAvailable', 0) else 'No'))
        out.append('\r\n')
    for title, label, width, path in [('Audio Input Info', 'Audio Input', 29, 'DX.SoundCaptureDevices'),
                                      ('Audio Output Info', 'Audio Output', 30, 'DX.SoundDevices')]:
        out += ['\r\n', title + '\r\n']
        for d in entries(s, path):
            out.append('\t%-*s: %s\r\n' % (width, label + ' Adapter', get(d, 'Description')))
            out.append('\t%-*s: %s\r\n' % (width, label + '  Driver Name', get(d, 'DriverName')))
            out.append('\t%-*s: %s\r\n' % (width, label + '  Driver Version', get(d, 'DriverVersion')))
            out.append('\t%-*s: %s\r\n' % (width, label + '  Driver Date', get(d, 'DriverDate')))
            out.append('\r\n')
    return ''.join(out)


def report(s):
    sep = '=' * 77 + '\n'
    out = ['\n']
    if get(s, 'SyntaxError', 0):
        out += ['\nScript Errors\n', sep]
        out += ['%s\n' % e for e in entries(s, 'SyntaxErrorLog')]
    r = lambda name: get(s, 'Requirements.' + name, 0)
    out += ['\nRequirements from Script\n', sep]
    out.append('OS (Mininum NT)       : %s\n' % os_name(2, r('WinNTVersionMajor'), r('WinNTVersionMinor'), 0))
    out.append('OS (Mininum 9X)       : %s\n' % os_name(1, r('Win9XVersionMajor'), r('Win9XVersionMinor'),
                                                         r('Win9XVersionCSD')))
    letter = chr(r('DXVersionLetter')) if r('DXVersionLetter') else ''
    out.append('DirectX Version       : %d.%d%s\n' % (r('DXVersionMajor'), r('DXVersionMinor'), letter))
    out.append('Free Disk Space       : %d MB\n' % r('FreeDiskSpaceMB'))
    out.append('CPU Speed             : %d MHz\n' % r('CpuSpeedMHz'))
    out.append('System RAM            : %d MB\n' % r('SystemRAMMB'))
    out.append('Display RAM           : %d MB\n' % r('DisplayRAMMB'))
    out.append('Horizontal Resolution : %d\n' % r('HorizontalResolution'))
    out.append('Vertical Resolution   : %d\n' % r('VerticalResolution'))
    out += ['\nSummary\n', sep]
    for label, name in [('Capable', 'Capable'), ('Safe Mode', 'SafeMode'), ('Quarantined', 'Quarantined'),
                        ('HW Supported', 'HWSupported')]:
        out.append('%-13s: %s\n' % (label, 'YES' if get(s, name, 0) else 'NO'))
    summary = entries(s, 'RequirementsSummaryLog')
    details = entries(s, 'RequirementsDetailsLog')
    if summary:
        out += ['\nRequirements Deficiencies\n', sep]
        for i, line in enumerate(summary):
            out.append('%s\n' % line)
            if i < len(details) and details[i]:
                out.append('%s\n' % details[i])
            out.append('\n')
    out += ['\nSystem Info\n', sep]
    for label, fact in [('CPU                 ', 'System.CPUStr'), ('Measured CPU Speed  ', 'System.CPUSpeedStr'),
                        ('System Memory\t    ', 'System.RAMStr'), ('System Manufacturer ', 'System.Manufacturer'),
                        ('System Model        ', 'System.Model'), ('Used Page File      ', 'System.UsedPageFileStr'),
                        ('Available Page File ', 'System.AvailPageFileStr')]:
        out.append('%s: %s\n' % (label, get(s, fact)))
    out += ['\nDisk Info\n', sep]
    for d in entries(s, 'System.Drives'):
        for label, fact in DRIVE_FACTS:
            out.append('%s: %s\n' % (label, get(d, fact)))
        out.append('\n')
    return ''.join(out)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    s = load(path)
    text = diagnostics(s) if mode == 'diagnostics' else report(s)
    sys.stdout.buffer.write(text.encode('utf-8'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
