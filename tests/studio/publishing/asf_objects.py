#!/usr/bin/env python3
"""Reads the header objects of an ASF file from the format's object layout
and prints what the header holds, one item a line:
  preroll MS
  content TITLE|AUTHOR|COPYRIGHT
  marker TIME_100NS NAME
  script TIME_MS TYPE|COMMAND      (TIME_MS as stored, preroll included)
The command's text is printed with NUL shown as \\0."""
import struct
import sys
import uuid

HEADER = uuid.UUID('75B22630-668E-11CF-A6D9-00AA0062CE6C')
FILE_PROPERTIES = uuid.UUID('8CABDCA1-A947-11CF-8EE4-00C00C205365')
CONTENT = uuid.UUID('75B22633-668E-11CF-A6D9-00AA0062CE6C')
MARKER = uuid.UUID('F487CD01-A951-11CF-8EE6-00C00C205365')
SCRIPT = uuid.UUID('1EFB1A30-0B62-11D0-A39B-00A0C90348F6')


def text(b):
    return b.decode('utf-16-le').rstrip('\0').replace('\0', '\\0')


def main(path):
    data = open(path, 'rb').read()
    if uuid.UUID(bytes_le=data[:16]) != HEADER:
        sys.exit('not ASF')
    size, count = struct.unpack_from('<QI', data, 16)
    at = 30
    for _ in range(count):
        guid = uuid.UUID(bytes_le=data[at:at + 16])
        length, = struct.unpack_from('<Q', data, at + 16)
        body = data[at + 24:at + length]
        if guid == FILE_PROPERTIES:
            print('preroll', struct.unpack_from('<Q', body, 56)[0])
        elif guid == CONTENT:
            lens = struct.unpack_from('<5H', body, 0)
            p, fields = 10, []
            for n in lens:
                fields.append(text(body[p:p + n]))
                p += n
            print('content', '|'.join(fields[:3]))
        elif guid == MARKER:
            n, = struct.unpack_from('<I', body, 16)
            name_len, = struct.unpack_from('<H', body, 22)
            p = 24 + name_len
            for _ in range(n):
                _offset, time, _entry, _send, _flags, units = struct.unpack_from('<QQHIII', body, p)
                p += 30
                print('marker', time, text(body[p:p + 2 * units]))
                p += 2 * units
        elif guid == SCRIPT:
            commands, types = struct.unpack_from('<HH', body, 16)
            p, names = 20, []
            for _ in range(types):
                units, = struct.unpack_from('<H', body, p)
                names.append(text(body[p + 2:p + 2 + 2 * units]))
                p += 2 + 2 * units
            for _ in range(commands):
                ms, index, units = struct.unpack_from('<IHH', body, p)
                print('script', ms, names[index] + '|' + text(body[p + 8:p + 8 + 2 * units]))
                p += 8 + 2 * units
        at += length
    if at != size:
        sys.exit('header size %d, objects end at %d' % (size, at))


main(sys.argv[1])
