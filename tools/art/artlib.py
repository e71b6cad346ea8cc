"""Measures and image helpers shared by the art build and its contact sheet."""
import math

import numpy as np

# File sizes of the five Style selector photographs (their cutouts are in scenes/style.pov).
STYLE_FILES = [(354, 360), (297, 360), (270, 360), (293, 360), (360, 356)]

# Where the page places each cutout: (cutout w, h, anchor x, y, body width).
CUTOUTS = {
    'style-0': (552, 562, 275.0, 280.5, 491.4),
    'style-1': (552, 670, 274.4, 343.8, 495.0),
    'style-2': (538, 718, 267.6, 371.6, 483.4),
    'style-3': (546, 670, 271.3, 343.8, 490.4),
    'style-4': (552, 546, 275.4, 272.1, 492.2),
    'snout-off': (1002, 730, 500.5, 363.5, 945),
    'snout-on': (1004, 730, 501.5, 363.5, 943),
    'toggle-base': (587, 820, 293.5, 426, 531),
    'toggle-lever-up': (587, 820, 293.5, 426, 531),
    'toggle-lever-down': (587, 820, 293.5, 426, 531),
    'plaque-lg': (173, 65, 86, 27, 171),
    'plaque-sm': (150, 60, 74.5, 25, 148),
    'plaque-wide': (168, 62, 83.5, 26, 166),
    'well': (160, 161, 79.5, 79.5, 158),
    'slide-frame': (1156, 434, 578, 214, 1098),
    'slide-thumb': (432, 356, 217, 175.5, 378),
    'button': (165, 168, 82, 83.5, 157),
}

# Targets for the knob's light map: the mean byte of each quarter (upper left, upper right, lower
# left, lower right) and the byte range of a knob photographed with its light from the upper left.
LIGHT_QUARTERS = (143, 73, 95, 80)
LIGHT_RANGE = (23, 255)


def to8(a):
    return np.clip(np.floor(a * 255.0 + 0.5), 0, 255).astype(np.uint8)


def gauss_kernel(sigma):
    r = max(1, int(math.ceil(3 * sigma)))
    x = np.arange(-r, r + 1, dtype=np.float64)
    k = np.exp(-0.5 * (x / sigma) ** 2)
    return k / k.sum()


def blur(a, sigma):
    """Separable Gaussian blur of a 2-D float array, zero outside."""
    k = gauss_kernel(sigma)
    r = (len(k) - 1) // 2
    p = np.pad(a, r)
    t = np.zeros((p.shape[0], a.shape[1]))
    for i, w in enumerate(k):
        t += w * p[:, i:i + a.shape[1]]
    out = np.zeros(a.shape)
    for i, w in enumerate(k):
        out += w * t[i:i + a.shape[0], :]
    return out


def shift(a, dx, dy):
    out = np.zeros_like(a)
    h, w = a.shape
    dx, dy = int(round(dx)), int(round(dy))
    ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
    xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
    out[yd, xd] = a[ys, xs]
    return out


def over(top, bottom):
    """Straight-alpha 'top over bottom'."""
    ta, ba = top[..., 3:4], bottom[..., 3:4]
    oa = ta + ba * (1 - ta)
    rgb = top[..., :3] * ta + bottom[..., :3] * ba * (1 - ta)
    rgb = np.where(oa > 1e-6, rgb / np.maximum(oa, 1e-6), 0)
    return np.concatenate([rgb, oa], axis=-1)


def drop_shadow(img, dx, dy, blur_px, opacity):
    s = blur(shift(img[..., 3], dx, dy), blur_px) * opacity
    shadow = np.zeros_like(img)
    shadow[..., 3] = s
    return over(img, shadow)


def lamp_glow(img):
    """Light spilling from the lit lamps: a soft orange halo around the hot glass."""
    lum = img[..., 0] * 0.6 + img[..., 1] * 0.4
    hot = np.clip((lum - 0.72) / 0.28, 0, 1) * img[..., 3]
    h = blur(hot, 8) * 1.0 + blur(hot, 24) * 0.75
    col = np.array([1.0, 0.47, 0.22])
    glow = np.zeros_like(img)
    glow[..., 3] = np.clip(h, 0, 1)
    glow[..., :3] = col
    # add light on the art itself (screen), then let the halo reach past the collar
    rgb = 1 - (1 - img[..., :3]) * (1 - col * np.clip(h, 0, 1)[..., None] * 0.8)
    lit = np.concatenate([rgb, img[..., 3:4]], axis=-1)
    return over(lit, glow * np.array([1, 1, 1, 0.8]))


def light_map(lit, even):
    """Fixed light of the knob: the studio photograph divided by the evenly lit one (both of the
    smooth knob, so the light does not carry knurls), as bytes of gain x 100. Outside the knob the
    gain at the rim is carried outward. The gain is shaped as a * ratio^b, with a and b chosen so
    that the quarters' means come out at the targets."""
    n = lit.shape[0]
    lum = lambda a: a[..., 0] * 0.2126 + a[..., 1] * 0.7152 + a[..., 2] * 0.0722
    inside = (even[..., 3] > 0.999) & (lit[..., 3] > 0.999)
    ratio = np.where(inside, lum(lit) / np.maximum(lum(even), 1e-4), 0.0)
    c = (n - 1) / 2.0
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
    r = np.hypot(xx - c, yy - c)
    rin = np.max(r[inside]) - 3.0
    scale = np.minimum(1.0, rin / np.maximum(r, 1e-9))
    sx = np.clip(np.round(c + (xx - c) * scale).astype(int), 0, n - 1)
    sy = np.clip(np.round(c + (yy - c) * scale).astype(int), 0, n - 1)
    ratio = np.where(r > rin, ratio[sy, sx], ratio)
    ratio = np.maximum(ratio, 1e-3)
    h = n // 2
    quarters = lambda g: np.array([g[:h, :h].mean(), g[:h, h:].mean(), g[h:, :h].mean(), g[h:, h:].mean()])
    target = np.array(LIGHT_QUARTERS, dtype=np.float64)
    best = None
    for b in np.arange(0.5, 2.51, 0.01):
        g = ratio ** b
        q = quarters(np.clip(100 * g, 0, 255))
        a = float(np.dot(q, target) / np.dot(q, q))
        gb = np.clip(np.floor(100 * a * g + 0.5), LIGHT_RANGE[0], LIGHT_RANGE[1])
        err = float(np.sum((quarters(gb) - target) ** 2))
        if best is None or err < best[0]:
            best = (err, gb)
    return best[1].astype(np.uint8)


def rotor(albedo, light, deg, n):
    """The page's lit rotor: the material turned by deg (clockwise), bilinear, times the fixed
    light of each output pixel; pixels whose source falls outside are transparent."""
    from PIL import Image
    a = np.asarray(Image.fromarray(albedo).resize((n, n), Image.LANCZOS)).astype(np.float64)
    g = np.asarray(Image.fromarray(light).resize((n, n), Image.LANCZOS)).astype(np.float64) * 0.01
    t = -math.radians(deg)
    c = (n - 1) / 2.0
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64)
    sx = c + (xx - c) * math.cos(t) - (yy - c) * math.sin(t)
    sy = c + (xx - c) * math.sin(t) + (yy - c) * math.cos(t)
    x0, y0 = np.floor(sx).astype(int), np.floor(sy).astype(int)
    ok = (x0 >= 0) & (y0 >= 0) & (x0 < n - 1) & (y0 < n - 1)
    x0c, y0c = np.clip(x0, 0, n - 2), np.clip(y0, 0, n - 2)
    fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
    s = (a[y0c, x0c] * (1 - fx) * (1 - fy) + a[y0c, x0c + 1] * fx * (1 - fy)
         + a[y0c + 1, x0c] * (1 - fx) * fy + a[y0c + 1, x0c + 1] * fx * fy)
    out = np.empty_like(s)
    out[..., :3] = s[..., :3] * g[..., None]
    out[..., 3] = s[..., 3]
    out[~ok] = 0
    return np.clip(np.floor(out + 0.5), 0, 255).astype(np.uint8)
