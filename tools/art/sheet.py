"""Contact sheet of the artwork: first the unit assembled as the page lays it out (drawer open, the
page's drop shadows, ticks and pointers, plaques without lettering), then every file at true size,
the knob turned through the page's lit-rotor formula at several angles."""
import math
import os
import subprocess

import numpy as np
from PIL import Image, ImageDraw

import artlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ASSETS = os.path.join(ROOT, 'ui', 'assets')
BG = (27, 27, 29, 255)
CREAM = (244, 230, 200, 255)
CREAM_DIM = (244, 230, 200, 97)
PINK = (255, 61, 149, 255)


def asset(name):
    return Image.open(os.path.join(ASSETS, name)).convert('RGBA')


def shadowed(im, dx, dy, blur_px, rgba):
    """A CSS drop shadow (x, y, blur, colour) under an RGBA image, on a padded canvas."""
    pad = int(abs(dx) + abs(dy) + 2 * blur_px + 4)
    a = np.asarray(im).astype(np.float64) / 255.0
    big = np.zeros((a.shape[0] + 2 * pad, a.shape[1] + 2 * pad, 4))
    big[pad:pad + a.shape[0], pad:pad + a.shape[1]] = a
    s = artlib.blur(artlib.shift(big[..., 3], dx, dy), max(blur_px / 2.0, 0.5)) * rgba[3]
    sh = np.zeros_like(big)
    sh[..., :3] = np.array(rgba[:3]) / 255.0
    sh[..., 3] = s
    return Image.fromarray(artlib.to8(artlib.over(big, sh)), 'RGBA'), pad


class Stage:
    def __init__(self, w, h):
        self.im = Image.new('RGBA', (w, h), BG)

    def put(self, im, left, top, w, h, shadow=None, rotate=0.0, pivot=None):
        im = im.resize((max(1, round(w)), max(1, round(h))), Image.LANCZOS)
        pad = 0
        if rotate:
            px, py = pivot
            big = Image.new('RGBA', (im.width * 3, im.height * 3), (0, 0, 0, 0))
            big.paste(im, (im.width, im.height))
            big = big.rotate(-rotate, resample=Image.BICUBIC, center=(im.width + px, im.height + py))
            im, pad = big, im.width
            left -= im.width / 3
            top -= im.height / 3
            pad = 0
        if shadow:
            im, pad = shadowed(im, *shadow)
        self.im.alpha_composite(im, (round(left) - pad, round(top) - pad))

    def place(self, name, cx, cy, body_w, shadow=None, rotate=0.0, oy=56):
        w, h, ax, ay, body = artlib.CUTOUTS[name]
        s = body_w / body
        self.put(asset(name + '.webp'), cx - ax * s, cy - ay * s + oy, w * s, h * s, shadow,
                 rotate, (ax * s, ay * s))

    def ticks(self, cx, cy, r0, r1, n, a0, a1, width, col, oy=56, on=None):
        d = ImageDraw.Draw(self.im)
        for i in range(n):
            a = math.radians(a0 + (a1 - a0) * i / max(1, n - 1) - 90)
            c = PINK if on == i else col
            d.line([(cx + r0 * math.cos(a), cy + oy + r0 * math.sin(a)),
                    (cx + r1 * math.cos(a), cy + oy + r1 * math.sin(a))], fill=c, width=round(width))

    def knob(self, cx, cy, body_w, value, oy=56, drawer=False):
        size = body_w / 0.9866
        n = min(512, math.ceil(size * 2))
        alb = np.asarray(asset('knob-albedo.webp'))
        light = np.asarray(Image.open(os.path.join(ASSETS, 'knob-light.png')))
        deg = -135 + 270 * value
        im = Image.fromarray(artlib.rotor(alb, light, deg, n), 'RGBA')
        sh = (0, 4, 4, (0, 0, 0, 0.5)) if drawer else (0, 6, 5, (0, 0, 0, 0.55))
        self.put(im, cx - size / 2, cy + oy - size / 2, size, size, sh)
        r = body_w / 2
        pw, pl = max(4, 0.085 * r), 0.42 * r
        ptr = Image.new('RGBA', (round(body_w) * 2, round(body_w) * 2), (0, 0, 0, 0))
        d = ImageDraw.Draw(ptr)
        c = body_w
        d.rounded_rectangle([c - pw, c - 2 * r + 0.04 * r, c + pw, c - 2 * r + 0.04 * r + 2 * pl],
                            radius=pw, fill=PINK)
        ptr = ptr.resize((round(body_w), round(body_w)), Image.LANCZOS).rotate(-deg, resample=Image.BICUBIC)
        self.put(ptr, cx - body_w / 2, cy + oy - body_w / 2, body_w, body_w, (0, 1, 1, (0, 0, 0, 0.6)))


def svg_png(name, w, h, work):
    out = os.path.join(work, 'sheet-' + name + '.png')
    subprocess.run(['rsvg-convert', '-w', str(round(w)), '-h', str(round(h)), '-o', out,
                    os.path.join(ASSETS, name)], check=True)
    return Image.open(out).convert('RGBA')


def assembled(work):
    st = Stage(1536, 1340)
    sd, dy0 = 0.782, 814.7
    dx = lambda x: 767 + (x - 759.5) * sd
    dy = lambda y: dy0 + y * sd
    # drawer, open, behind the body
    st.put(asset('drawer.webp'), dx(0), dy(0) + 56, 1519 * sd, 556 * sd, (0, 10, 12, (0, 0, 0, 0.55)))
    st.put(asset('chassis.webp'), 0, 56, 1536, 1024)
    # brand
    s = 18 / (154 / 2.2)
    st.put(svg_png('brand-wordmark.svg', 1042.6 * s * 2, 154 * s * 2, work), 631.45, 147.2 + 56,
           1042.6 * s, 154 * s, (0, 1, 0, (0, 0, 0, 0.75)))
    st.put(svg_png('brand-mark.svg', 42 * 2048 / 1913 * 2, 84, work), 739.68, 109.89 + 56,
           42 * 2048 / 1913, 42, (0, 1, 0, (0, 0, 0, 0.75)))
    # main row
    panel = (0, 2, 2, (90, 45, 25, 0.32))
    for k in range(-2, 3):
        st.place('plaque-lg', 767 + k * 233.5, 450, 171, panel)
    st.ticks(300, 588.5, 85, 92, 5, -42, 42, 4.5, CREAM_DIM, on=1)
    st.place('style-1', 300, 588.5, 112, (0, 6, 5, (0, 0, 0, 0.55)), rotate=-0.3)
    for i, (k, v) in enumerate([(-1, 0.3), (0, 0.0), (1, 1.0), (2, 0.5)]):
        x = 767 + k * 233.5
        st.ticks(x, 588.5, 75.5, 87.5, 11, -135, 135, 3.6, CREAM)
        st.knob(x, 588.5, 136, v)
    st.place('snout-on', 767, 774, 140, (0, 5, 5, (40, 20, 10, 0.55)))
    # drawer controls
    PY, KY = dy(267), dy(375)
    for i, ax in enumerate([153.5, 327.5, 501.5, 675.5]):
        x = dx(ax)
        st.place('plaque-sm', x, PY, 148 * sd, panel)
        st.place('well', x, KY, 158 * sd, panel)
        st.ticks(x, KY, 44.65, 50.50, 11, -135, 135, 2.6, CREAM)
        st.knob(x, KY, 82, [0.5, 0.5, 0.0, 1.0][i], drawer=True)
    for ax, on in [(843, False), (1000, False), (1157.5, True)]:
        x = dx(ax)
        st.place('plaque-sm', x, PY, 148 * sd, panel)
        sh = (0, 3, 3, (60, 30, 20, 0.4))
        st.place('toggle-base', x, KY - 4, 66, sh)
        st.place('toggle-lever-up' if on else 'toggle-lever-down', x, KY - 4, 66)
    cx, cy = dx(1357.5), KY - 12
    st.place('plaque-wide', cx, PY, 166 * sd, panel)
    st.place('slide-frame', cx, cy, 150, (0, 3, 3, (60, 30, 20, 0.4)))
    st.place('slide-thumb', cx, cy, 30, (0, 3, 2, (0, 0, 0, 0.45)))
    # MORE plate on the open drawer, top rail
    st.put(asset('plate.webp'), 767 - 125, 1236.634 + 56 - 30, 250, 60, (0, 3, 3, (40, 0, 10, 0.45)))
    st.put(asset('rail.webp'), 173, 6, 1188, 90.4, (0, 6, 6, (0, 0, 0, 0.55)))
    bs = 44 / 157
    for x in (297, 359, 421, 1113, 1175, 1237):
        st.put(asset('button.webp'), x - 82 * bs, 50.8 - 83.5 * bs, 165 * bs, 168 * bs, (0, 2, 2, (0, 0, 0, 0.6)))
    return st.im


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


def make(out, work):
    a = assembled(work)
    b = files_sheet()
    sheet = Image.new('RGBA', (max(a.width, b.width), a.height + b.height), BG)
    sheet.alpha_composite(a, (0, 0))
    sheet.alpha_composite(b, (0, a.height))
    sheet.convert('RGB').save(out, quality=84, optimize=True)
    a.convert('RGB').save(os.path.join(work, 'assembled.png'))
    print('contact sheet:', out)
