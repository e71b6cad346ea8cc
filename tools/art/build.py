#!/usr/bin/python3
"""Regenerates all of the editor's artwork from the scenes in tools/art/scenes.

    /usr/bin/python3 tools/art/build.py            # everything (about ten minutes on 4 cores)
    /usr/bin/python3 tools/art/build.py --only knob,rail --no-sheet

Writes ui/assets/*.webp, ui/assets/knob-light.png, ui/assets/brand-*.svg, ui/fonts/fredoka.woff2
(with its licence ui/fonts/OFL.txt) and tools/art/contact-sheet.jpg.

Every photograph is rendered by POV-Ray with one thread per render, no jitter anywhere (anti-aliasing,
area lights) and no random seeds, so a second run gives the same pixels; several renders run side by
side as separate processes (ART_JOBS, default 4). Pictures are encoded with cwebp (one thread).

Debian 12 packages: povray povray-includes webp python3-pil python3-numpy python3-fonttools python3-brotli
python3-shapely npm (npm only fetches the font package below). The contact sheet photographs
the real page, so it needs node and the page tests' npm packages too (cd tests/page && npm ci).
"""
import argparse
import multiprocessing
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCENES = os.path.join(HERE, 'scenes')
ASSETS = os.path.join(ROOT, 'ui', 'assets')
FONTS = os.path.join(ROOT, 'ui', 'fonts')

FONT_PACKAGE = '@fontsource-variable/fredoka'
FONT_VERSION = '5.3.0'
FONT_FILE = 'files/fredoka-latin-wght-normal.woff2'

WEBP_QUALITY = 92

sys.path.insert(0, HERE)
import artlib  # noqa: E402  (shared measures and image helpers)

# ------------------------------------------------------------------------------------ renders
# name -> (scene, width, height, declares). Width and height are those of the file on disk: every
# scene frames its own cutout, so the picture is a uniformly scaled copy of it.
RENDERS = {
    'chassis': ('chassis.pov', 1536, 1024, {}),
    'drawer': ('drawer.pov', 1519, 556, {}),
    'rail': ('rail.pov', 1485, 113, {}),
    'button': ('button.pov', 165, 168, {}),
    'plate': ('plate.pov', 640, 152, {}),
    'plaque-lg': ('plaque.pov', 173, 65, {'Size': 0}),
    'plaque-sm': ('plaque.pov', 150, 60, {'Size': 1}),
    'plaque-wide': ('plaque.pov', 168, 62, {'Size': 2}),
    'well': ('well.pov', 160, 161, {}),
    'slide-frame': ('slide.pov', 440, 165, {'Part': 0}),
    'slide-thumb': ('slide.pov', 160, 132, {'Part': 1}),
    'snout-off': ('snout.pov', 420, 306, {'Lit': 0}),
    'snout-on': ('snout.pov', 420, 305, {'Lit': 1}),
    'toggle-base': ('toggle.pov', 212, 296, {'Part': 0}),
    'toggle-lever-up': ('toggle.pov', 212, 296, {'Part': 1}),
    'toggle-lever-down': ('toggle.pov', 212, 296, {'Part': 2}),
    'knob-lit': ('knob.pov', 400, 400, {'Mode': 0}),
    'knob-even': ('knob.pov', 400, 400, {'Mode': 1}),
    'knob-albedo': ('knob.pov', 400, 400, {'Mode': 2}),
}
for _k in range(5):
    _w, _h = artlib.STYLE_FILES[_k]
    RENDERS['style-%d' % _k] = ('style.pov', _w, _h, {'Detent': _k})

# Rough cost, so the longest renders start first.
COST = {'chassis': 100, 'drawer': 40, 'rail': 10}


def render(job):
    name, work = job
    scene, w, h, decl = RENDERS[name]
    out = os.path.join(work, name + '.png')
    cmd = ['povray', '-D', '+WT1', '+W%d' % w, '+H%d' % h,
           '+A0.02', '+AM2', '+R3', '-J', '+UA', '+FN8', '-GA', '+GF',
           '+O' + out, '+I' + scene]
    cmd += ['Declare=%s=%s' % (k, v) for k, v in decl.items()]
    t0 = time.time()
    r = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0 or not os.path.exists(out):
        raise RuntimeError('povray failed on %s:\n%s' % (name, r.stdout.decode(errors='replace')[-3000:]))
    return name, time.time() - t0


# ------------------------------------------------------------------------------------ finishing
def load(work, name):
    return np.asarray(Image.open(os.path.join(work, name + '.png')).convert('RGBA')).astype(np.float64) / 255.0


def encode_webp(rgba, name, work):
    png = os.path.join(work, 'final-' + name + '.png')
    Image.fromarray(artlib.to8(rgba), 'RGBA').save(png)
    out = os.path.join(ASSETS, name + '.webp')
    subprocess.run(['cwebp', '-quiet', '-q', str(WEBP_QUALITY), '-m', '6', '-alpha_q', '100',
                    '-sharp_yuv', '-metadata', 'none', png, '-o', out], check=True)


def finish(work, names):
    for name in names:
        if name.startswith('knob-'):
            continue
        img = load(work, name)
        if name == 'chassis':
            img = artlib.drop_shadow(img, dx=9, dy=15, blur_px=16, opacity=0.62)
        elif name.startswith('toggle-lever'):
            img = artlib.drop_shadow(img, dx=5, dy=9, blur_px=5, opacity=0.45)
        elif name == 'snout-on':
            img = artlib.lamp_glow(img)
        encode_webp(img, name, work)
    if 'knob-albedo' in names:
        lit, even, albedo = (load(work, n) for n in ('knob-lit', 'knob-even', 'knob-albedo'))
        encode_webp(albedo, 'knob-albedo', work)
        gain = artlib.light_map(lit, even)
        Image.fromarray(gain, 'L').save(os.path.join(ASSETS, 'knob-light.png'), optimize=True)


# ------------------------------------------------------------------------------------ font
def fetch_font(work):
    tmp = os.path.join(work, 'npm')
    os.makedirs(tmp, exist_ok=True)
    subprocess.run(['npm', 'pack', '--silent', '%s@%s' % (FONT_PACKAGE, FONT_VERSION)], cwd=tmp,
                   check=True, stdout=subprocess.DEVNULL)
    tgz = [f for f in os.listdir(tmp) if f.endswith('.tgz')][0]
    subprocess.run(['tar', 'xzf', tgz], cwd=tmp, check=True)
    os.makedirs(FONTS, exist_ok=True)
    shutil.copyfile(os.path.join(tmp, 'package', FONT_FILE), os.path.join(FONTS, 'fredoka.woff2'))
    shutil.copyfile(os.path.join(tmp, 'package', 'LICENSE'), os.path.join(FONTS, 'OFL.txt'))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--only', help='comma-separated renders to redo (default: all)')
    ap.add_argument('--no-sheet', action='store_true')
    ap.add_argument('--no-font', action='store_true')
    ap.add_argument('--keep', action='store_true', help='keep the work folder')
    args = ap.parse_args()

    names = sorted(RENDERS, key=lambda n: -COST.get(n, 1))
    if args.only:
        want = set(args.only.split(','))
        if want & {'knob', 'knob-albedo', 'knob-light'}:
            want |= {'knob-lit', 'knob-even', 'knob-albedo'}
        names = [n for n in names if n in want or any(n.startswith(w + '-') for w in want)]

    work = tempfile.mkdtemp(prefix='marrow-art-', dir='/tmp')  # POV-Ray may write only under /tmp
    for f in os.listdir(SCENES):
        shutil.copy(os.path.join(SCENES, f), work)
    os.makedirs(ASSETS, exist_ok=True)
    t0 = time.time()
    jobs = int(os.environ.get('ART_JOBS', '4'))
    with multiprocessing.Pool(jobs) as pool:
        for name, dt in pool.imap_unordered(render, [(n, work) for n in names]):
            print('  rendered %-18s %6.1f s' % (name, dt), flush=True)
    finish(work, names)
    if not args.only:
        if not args.no_font:
            fetch_font(work)
        import brand
        brand.write_all(ASSETS, os.path.join(FONTS, 'fredoka.woff2'))
    print('renders and files: %.1f s' % (time.time() - t0))
    if not args.no_sheet:
        import sheet
        sheet.make(os.path.join(HERE, 'contact-sheet.jpg'), work)
    if args.keep:
        print('work folder:', work)
    else:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
