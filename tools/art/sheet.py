"""Contact sheet of the artwork: first the real page photographed in headless chromium (drawer open,
one window px per stage px; tools/art/page-shot.mjs), then every file at true size, the knob turned
through the page's lit-rotor formula at several angles.

    /usr/bin/python3 tools/art/sheet.py      (needs node and tests/page's npm packages)
"""
import os
import subprocess

import numpy as np
from PIL import Image, ImageDraw

import artlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ASSETS = os.path.join(ROOT, 'ui', 'assets')
BG = (27, 27, 29, 255)


def asset(name):
    return Image.open(os.path.join(ASSETS, name)).convert('RGBA')


def files_sheet():
    big = ['chassis.webp', 'drawer.webp', 'rail.webp']
    small = ['knob-albedo.webp', 'knob-light.png', 'plate.webp', 'snout-off.webp', 'snout-on.webp',
             'slide-frame.webp', 'slide-thumb.webp', 'button.webp', 'well.webp', 'plaque-lg.webp',
             'plaque-sm.webp', 'plaque-wide.webp'] + ['style-%d.webp' % k for k in range(5)] + \
            ['toggle-base.webp', 'toggle-lever-up.webp', 'toggle-lever-down.webp']
    ims = [(n, Image.open(os.path.join(ASSETS, n)).convert('RGBA')) for n in big + small]
    alb = np.asarray(asset('knob-albedo.webp'))
    light = np.asarray(Image.open(os.path.join(ASSETS, 'knob-light.png')))
    for deg in (0, 45, 90, 135, 225, 300):
        ims.append(('rotor %d deg, N 276' % deg, Image.fromarray(artlib.rotor(alb, light, deg, 276), 'RGBA')))
    W, gap = 1580, 22
    x = y = gap
    row_h = 0
    places = []
    for n, im in ims:
        if x + im.width > W - gap:
            x, y = gap, y + row_h + gap + 14
            row_h = 0
        places.append((n, im, x, y))
        x += im.width + gap
        row_h = max(row_h, im.height)
    sheet = Image.new('RGBA', (W, y + row_h + gap + 14), BG)
    d = ImageDraw.Draw(sheet)
    for n, im, x, y in places:
        sheet.alpha_composite(im, (x, y + 14))
        d.text((x, y), '%s  %dx%d' % (n, im.width, im.height), fill=(200, 190, 170, 255))
    return sheet


def page_photo(work):
    shot = os.path.join(work, 'page.png')
    subprocess.run(['node', os.path.join(HERE, 'page-shot.mjs'), shot], check=True, cwd=ROOT)
    return Image.open(shot).convert('RGBA')


def make(out, work):
    a = page_photo(work)
    b = files_sheet()
    sheet = Image.new('RGBA', (max(a.width, b.width), a.height + b.height), BG)
    sheet.alpha_composite(a, (0, 0))
    sheet.alpha_composite(b, (0, a.height))
    sheet.convert('RGB').save(out, quality=84, optimize=True)
    a.convert('RGB').save(os.path.join(work, 'assembled.png'))
    print('contact sheet:', out)


if __name__ == '__main__':
    import tempfile
    with tempfile.TemporaryDirectory(prefix='marrow-sheet-') as tmp:
        make(os.path.join(HERE, 'contact-sheet.jpg'), tmp)
