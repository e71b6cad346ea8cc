#!/usr/bin/python3
"""Checks the editor's artwork, brand drawings and font as the page and the resource table expect
them. Renders nothing; exits non-zero on the first report of any failure (all failures are listed).

    /usr/bin/python3 tools/art/check.py          (from the repository root, or anywhere)

Needs Debian 12's python3-pil (with WebP support), python3-numpy and python3-fonttools (with
python3-brotli for WOFF2).
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ASSETS = os.path.join(ROOT, 'ui', 'assets')
FONTS = os.path.join(ROOT, 'ui', 'fonts')

# file: (width, height, cutout width, cutout height or None when the file is the cutout itself)
IMAGES = {
    'button.webp': (165, 168, None),
    'chassis.webp': (1536, 1024, None),
    'drawer.webp': (1519, 556, None),
    'knob-albedo.webp': (400, 400, None),
    'plaque-lg.webp': (173, 65, None),
    'plaque-sm.webp': (150, 60, None),
    'plaque-wide.webp': (168, 62, None),
    'plate.webp': (640, 152, None),
    'rail.webp': (1485, 113, None),
    'slide-frame.webp': (440, 165, (1156, 434)),
    'slide-thumb.webp': (160, 132, (432, 356)),
    'snout-off.webp': (420, 306, (1002, 730)),
    'snout-on.webp': (420, 305, (1004, 730)),
    'style-0.webp': (354, 360, (552, 562)),
    'style-1.webp': (297, 360, (552, 670)),
    'style-2.webp': (270, 360, (538, 718)),
    'style-3.webp': (293, 360, (546, 670)),
    'style-4.webp': (360, 356, (552, 546)),
    'toggle-base.webp': (212, 296, (587, 820)),
    'toggle-lever-down.webp': (212, 296, (587, 820)),
    'toggle-lever-up.webp': (212, 296, (587, 820)),
    'well.webp': (160, 161, None),
}
LIGHT = ('knob-light.png', 400, 400, 23, 255)
SVGS = {'brand-mark.svg': (2048, 1913), 'brand-wordmark.svg': (1042.6, 154)}
TITLE = 'Marrowick Audio'
CREAM = '#f8e6bf'

failures = []


def fail(msg):
    failures.append(msg)


def webp_info(path):
    """Format facts straight from the RIFF container: (is WebP, has alpha)."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'RIFF' or data[8:12] != b'WEBP':
        return False, False
    chunk = data[12:16]
    if chunk == b'VP8X':
        return True, bool(data[20] & 0x10)
    if chunk == b'VP8L':
        return True, bool((data[24] >> 4) & 1)  # alpha_is_used bit of the lossless header
    return True, False


def check_images():
    for name, (w, h, cut) in IMAGES.items():
        path = os.path.join(ASSETS, name)
        if not os.path.isfile(path):
            fail('%s: missing' % name)
            continue
        is_webp, has_alpha = webp_info(path)
        if not is_webp:
            fail('%s: not a WebP file' % name)
            continue
        if not has_alpha:
            fail('%s: no alpha plane' % name)
        im = Image.open(path)
        im.load()
        if im.size != (w, h):
            fail('%s: %dx%d, expected %dx%d' % (name, im.size[0], im.size[1], w, h))
        if im.mode != 'RGBA':
            fail('%s: decodes as %s, expected RGBA' % (name, im.mode))
            continue
        a = np.asarray(im)[..., 3]
        if a.max() < 255 or a.min() > 0:
            fail('%s: alpha plane is not used (min %d, max %d)' % (name, a.min(), a.max()))
        if cut:
            cw, ch = cut
            fw, fh = im.size
            # a uniformly scaled copy: both sides are the cutout's times one scale, to the pixel
            if not any(abs(cw * s - fw) <= 1.0 and abs(ch * s - fh) <= 1.0 for s in (fw / cw, fh / ch)):
                fail('%s: %dx%d is not a uniformly scaled copy of the %dx%d cutout'
                     % (name, fw, fh, cw, ch))


def check_light():
    name, w, h, lo, hi = LIGHT
    path = os.path.join(ASSETS, name)
    if not os.path.isfile(path):
        fail('%s: missing' % name)
        return
    with open(path, 'rb') as f:
        head = f.read(33)
    if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
        fail('%s: not a PNG file' % name)
        return
    width, height = int.from_bytes(head[16:20], 'big'), int.from_bytes(head[20:24], 'big')
    depth, colour = head[24], head[25]
    if (width, height) != (w, h):
        fail('%s: %dx%d, expected %dx%d' % (name, width, height, w, h))
    if depth != 8 or colour != 0:
        fail('%s: bit depth %d, colour type %d; expected 8-bit grey without alpha' % (name, depth, colour))
    im = Image.open(path)
    if 'transparency' in im.info:
        fail('%s: carries a transparency entry' % name)
    g = np.asarray(im.convert('L'))
    if g.min() < lo or g.max() > hi:
        fail('%s: bytes run %d..%d, expected within %d..%d' % (name, g.min(), g.max(), lo, hi))
    half = h // 2
    ul, ur = g[:half, :half].mean(), g[:half, half:].mean()
    ll, lr = g[half:, :half].mean(), g[half:, half:].mean()
    if not (ul > max(ur, ll, lr)):
        fail('%s: the light does not come from the upper left (quarters %.0f %.0f %.0f %.0f)'
             % (name, ul, ur, ll, lr))


def check_svgs():
    ns = '{http://www.w3.org/2000/svg}'
    for name, (vw, vh) in SVGS.items():
        path = os.path.join(ASSETS, name)
        if not os.path.isfile(path):
            fail('%s: missing' % name)
            continue
        try:
            root = ET.parse(path).getroot()
        except ET.ParseError as e:
            fail('%s: not well-formed XML (%s)' % (name, e))
            continue
        if root.tag != ns + 'svg':
            fail('%s: root is not an SVG element' % name)
            continue
        box = [float(v) for v in re.split(r'[\s,]+', root.get('viewBox', '').strip()) if v]
        if box != [0.0, 0.0, vw, vh]:
            fail('%s: view box %s, expected 0 0 %s %s' % (name, root.get('viewBox'), vw, vh))
        title = root.find(ns + 'title')
        if title is None or (title.text or '').strip() != TITLE:
            fail('%s: title %r, expected %r' % (name, None if title is None else title.text, TITLE))
        paths = root.findall('.//' + ns + 'path')
        shapes = [e for e in root.iter() if e.tag.split('}')[-1] in
                  ('path', 'rect', 'circle', 'ellipse', 'polygon', 'polyline', 'line', 'image', 'text', 'use')]
        if len(paths) != 1 or len(shapes) != 1:
            fail('%s: expected one filled path, found %d shapes' % (name, len(shapes)))
            continue
        p = paths[0]
        if (p.get('fill') or '').lower() != CREAM:
            fail('%s: fill %r, expected %s' % (name, p.get('fill'), CREAM))
        if p.get('stroke') not in (None, 'none'):
            fail('%s: the drawing is stroked' % name)
        if len(p.get('d') or '') < 50:
            fail('%s: the path is empty' % name)


def check_font():
    path = os.path.join(FONTS, 'fredoka.woff2')
    if not os.path.isfile(path):
        fail('fredoka.woff2: missing')
        return
    if not os.path.isfile(os.path.join(FONTS, 'OFL.txt')):
        fail('fonts/OFL.txt: the font licence is missing')
    elif 'SIL OPEN FONT LICENSE' not in open(os.path.join(FONTS, 'OFL.txt'), encoding='utf-8').read().upper():
        fail('fonts/OFL.txt: not the SIL Open Font License')
    with open(path, 'rb') as f:
        if f.read(4) != b'wOF2':
            fail('fredoka.woff2: not a WOFF2 file')
            return
    try:
        from fontTools.ttLib import TTFont
        font = TTFont(path)
    except Exception as e:  # a missing brotli module lands here too
        fail('fredoka.woff2: cannot be read (%s)' % e)
        return
    name = font['name']
    family = name.getDebugName(16) or name.getDebugName(1) or ''
    if family.split(' ')[0] != 'Fredoka':
        fail('fredoka.woff2: family %r, expected Fredoka' % family)
    if 'fvar' not in font:
        fail('fredoka.woff2: not a variable font')
    else:
        axes = [(a.axisTag, a.minValue, a.maxValue) for a in font['fvar'].axes]
        if len(axes) != 1 or axes[0][0] != 'wght':
            fail('fredoka.woff2: axes %s, expected the single weight axis' % axes)
        elif not (axes[0][1] <= 500 and axes[0][2] >= 700):
            fail('fredoka.woff2: weight axis %s..%s does not cover 500..700' % axes[0][1:])
    if 'glyf' not in font:
        fail('fredoka.woff2: not TrueType outlines')
    n = len(font.getGlyphOrder())
    if not 200 <= n <= 260:
        fail('fredoka.woff2: %d glyphs, expected about 230 (the latin subset)' % n)
    cmap = font.getBestCmap()
    missing = [c for c in 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-.%' if ord(c) not in cmap]
    if missing:
        fail('fredoka.woff2: no glyph for %s' % ''.join(missing))


def main():
    check_images()
    check_light()
    check_svgs()
    check_font()
    for f in failures:
        print('FAIL', f)
    if failures:
        print('%d artwork check(s) failed' % len(failures))
        return 1
    print('artwork: %d images, light map, 2 drawings and the font pass' % (len(IMAGES)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
