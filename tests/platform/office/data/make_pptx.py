#!/usr/bin/env python3
"""Writes a minimal ECMA-376 presentation package.

usage: make_pptx.py OUT.pptx SLIDE...
SLIDE: TRANSITION[/SPEED][@SOUND]:TEXT[|TEXT...]
  TRANSITION: none (no transition element), fade, cut, dissolve, newsflash,
  wheel4 (wheel with four spokes), push-l ..., broken (not XML), bomb (a
  slide inflating a thousandfold), outside (its relationship leaves the package);
  SPEED: slow, med, fast; SOUND: the sound's name; each TEXT a text shape.
"""
import sys
import zipfile
from xml.sax.saxutils import escape, quoteattr

P = 'http://schemas.openxmlformats.org/presentationml/2006/main'
A = 'http://schemas.openxmlformats.org/drawingml/2006/main'
R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
PKG = 'http://schemas.openxmlformats.org/package/2006/relationships'


def transition(kind, speed, sound):
    if kind == 'none':
        return ''
    child = {'fade': '<p:fade/>', 'cut': '<p:cut/>', 'dissolve': '<p:dissolve/>', 'newsflash': '<p:newsflash/>',
             'wheel4': '<p:wheel spokes="4"/>'}.get(kind)
    if child is None and kind.startswith('push-'):
        child = '<p:push dir="%s"/>' % kind[5:]
    snd = ''
    if sound:
        snd = '<p:sndAc><p:stSnd><p:snd r:embed="rId9" name=%s/></p:stSnd></p:sndAc>' % quoteattr(sound)
    spd = ' spd="%s"' % speed if speed else ''
    return '<p:transition%s>%s%s</p:transition>' % (spd, child or '', snd)


def slide_xml(kind, speed, sound, texts):
    shapes = ''
    for i, t in enumerate(texts):
        paras = ''.join('<a:p><a:r><a:t>%s</a:t></a:r></a:p>' % escape(p) for p in t.split('\\n'))
        shapes += ('<p:sp><p:nvSpPr><p:cNvPr id="%d" name="Text %d"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>'
                   '<p:txBody><a:bodyPr/>%s</p:txBody></p:sp>' % (i + 2, i + 1, paras))
    # A picture shape has no text frame.
    shapes += '<p:pic><p:nvPicPr><p:cNvPr id="99" name="Picture"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr></p:pic>'
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<p:sld xmlns:a="%s" xmlns:r="%s" xmlns:p="%s"><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/>'
            '<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>%s</p:spTree></p:cSld>%s</p:sld>'
            % (A, R, P, shapes, transition(kind, speed, sound)))


def main():
    out, specs = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                 'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.'
                 'relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>'
                 '<Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-'
                 'officedocument.presentationml.presentation.main+xml"/>')
        for i in range(len(specs)):
            types += ('<Override PartName="/ppt/slides/slide%d.xml" ContentType="application/vnd.openxmlformats-'
                      'officedocument.presentationml.slide+xml"/>' % (i + 1))
        z.writestr('[Content_Types].xml', types + '</Types>')
        z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="ppt/presentation.xml"/></Relationships>' % PKG)
        ids = ''
        rels = ''
        # Slides listed in reverse part order: the list's order counts.
        for n, spec in enumerate(specs):
            i = len(specs) - n
            ids += '<p:sldId id="%d" r:id="rId%d"/>' % (256 + n, 100 + i)
            head, _, text = spec.rpartition(':')
            head, _, sound = head.partition('@')
            kind, _, speed = head.partition('/')
            target = 'slides/slide%d.xml' % i if kind != 'outside' else '../../../../slides/slide%d.xml' % i
            rels += ('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                     'relationships/slide" Target="%s"/>' % (100 + i, target))
            if kind == 'broken':
                body = '<p:sld'
            elif kind == 'bomb':
                body = slide_xml('fade', speed, sound, [text]).replace('<p:cSld>', '<p:cSld>' + ' ' * (20 << 20))
            else:
                body = slide_xml(kind, speed, sound, [t for t in text.split('|') if t])
            z.writestr('ppt/slides/slide%d.xml' % i, body)
        z.writestr('ppt/presentation.xml', '<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:a="%s" '
                   'xmlns:r="%s" xmlns:p="%s"><p:sldIdLst>%s</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/>'
                   '</p:presentation>' % (A, R, P, ids))
        z.writestr('ppt/_rels/presentation.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships '
                   'xmlns="%s">%s</Relationships>' % (PKG, rels))


if __name__ == '__main__':
    main()
