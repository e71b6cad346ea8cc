"""The maker's two brand drawings, each one cream path:

brand-mark.svg      the maker's mark (view box 2048 x 1913): the skirt of a knob seen from above with
                    its chicken-head pointer turned up to the right. Drawn with shapely, so the
                    ink's centroid can be measured: the page centres the mark by its ink (0.60
                    across, 0.455 down), so the drawing is balanced to sit there.
brand-wordmark.svg  "MARROWICK AUDIO" (view box 1042.6 x 154) set from the page's own font, Fredoka,
                    at weights 650 and 480; the capitals are 70 high (154 / 2.2) with 42 of room
                    above and below, tracked to fill the width exactly.
"""
import io
import math
import os

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer
from shapely.geometry import LineString, Point, Polygon
from shapely.ops import unary_union
from shapely import affinity

CREAM = '#F8E6BF'
TITLE = 'Marrowick Audio'
MARK_BOX = (2048, 1913)
MARK_CENTROID = (0.599, 0.455)
WORD_BOX = (1042.6, 154)
CAP = 154 / 2.2


def fmt(v):
    s = '%.1f' % v
    return s[:-2] if s.endswith('.0') else s


def poly_path(geom):
    parts = []
    geoms = getattr(geom, 'geoms', [geom])
    for g in geoms:
        for ring in [g.exterior] + list(g.interiors):
            pts = list(ring.coords)[:-1]
            parts.append('M' + ' '.join('%s %s' % (fmt(x), fmt(y)) for x, y in pts) + 'Z')
    return ''.join(parts)


def svg(box, path, evenodd=False):
    """One cream path. The mark's rings are filled even-odd (shapely does not orient them); the
    font's contours overlap where strokes cross, so the wordmark keeps the non-zero rule."""
    w, h = box
    rule = ' fill-rule="evenodd"' if evenodd else ''
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 %s %s" width="%s" height="%s">'
            '<title>%s</title><path fill="%s"%s d="%s"/></svg>\n'
            % (fmt(w), fmt(h), fmt(w), fmt(h), TITLE, CREAM, rule, path))


# ----------------------------------------------------------------------------------- mark
def arc(cx, cy, r, a0, a1, n=48):
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def pointer(length, tail, half, ang):
    """The chicken-head bar seen from above: a rounded tail, flanks that narrow to a blunt tip,
    pointing ang degrees above the horizontal to the right (y grows downward)."""
    pts = arc(0, 0, half, 90, 270, 40)                  # tail end, centred on the tail point
    pts = [(x - tail + half, y) for x, y in pts]
    pts += [(length - half * 0.32, -half * 0.30)] + arc(length - half * 0.32, 0, half * 0.30, -90, 90, 16)[1:-1] + \
           [(length - half * 0.32, half * 0.30)]
    bar = Polygon(pts)
    return affinity.rotate(bar, -ang, origin=(0, 0))


def mark_geometry(radius, length, half, ang, tail=0.8):
    """The maker's mark: the round skirt of a knob with its chicken-head pointer turned up to
    the right, a band of air between them, and the pointer's cream-filled slit left open."""
    skirt = Point(0, 0).buffer(radius, 128)
    bar = pointer(length, radius * tail, half, ang)
    air = bar.buffer(radius * 0.075, 64)
    hub = Point(0, 0).buffer(radius * 0.20, 64)
    slit = affinity.rotate(LineString([(radius * 0.38, 0), (length - half * 0.9, 0)]), -ang, origin=(0, 0))
    slit = slit.buffer(half * 0.13, cap_style=1)
    shape = unary_union([skirt.difference(air), bar.difference(slit).difference(hub.buffer(radius * 0.05)), hub])
    return shape.simplify(0.5)


def fit(g):
    W, H = MARK_BOX
    minx, miny, maxx, maxy = g.bounds
    s = min((W - 40) / (maxx - minx), (H - 40) / (maxy - miny))
    g = affinity.scale(g, s, s, origin=(0, 0))
    minx, miny, maxx, maxy = g.bounds
    return affinity.translate(g, (W - (maxx - minx)) / 2 - minx, (H - (maxy - miny)) / 2 - miny)


def balanced_mark():
    """Chooses the pointer's length, width and angle so that the ink's centroid lies where the
    page expects it (the page centres the mark by its ink), fitted into the view box."""
    best = None
    for length in range(1000, 1601, 100):
        for half in range(160, 341, 30):
            for ang in range(195, 241, 5):
                for tail in (0.45, 0.6):
                    g = fit(mark_geometry(600, length, half, ang, tail))
                    cx, cy = ink_centroid(g)
                    err = (cx - MARK_CENTROID[0]) ** 2 + (cy - MARK_CENTROID[1]) ** 2
                    if best is None or err < best[0]:
                        best = (err, g, (length, half, ang, tail))
    print('  brand mark: pointer length %d, half width %d, angle %d, tail %.2f' % best[2])
    return best[1]


def ink_centroid(g):
    c = g.centroid
    return c.x / MARK_BOX[0], c.y / MARK_BOX[1]


# ----------------------------------------------------------------------------------- wordmark
def instance(font_path, wght):
    f = TTFont(font_path)
    return instancer.instantiateVariableFont(f, {'wght': wght})


def word_outline(font, text, size, x0, baseline, tracking):
    gs = font.getGlyphSet()
    cmap = font.getBestCmap()
    upm = font['head'].unitsPerEm
    k = size / upm
    paths, x = [], x0
    for ch in text:
        gname = cmap[ord(ch)]
        g = gs[gname]
        pen = SVGPathPen(gs, ntos=lambda v: fmt(v))
        g.draw(TransformPen(pen, (k, 0, 0, -k, x, baseline)))
        paths.append(pen.getCommands())
        x += g.width * k + tracking
    return ''.join(paths), x - tracking


def ink_extent(font, text, size, tracking):
    """Left and right ink edges of the text set from 0."""
    gs = font.getGlyphSet()
    cmap = font.getBestCmap()
    glyf = font['glyf']
    k = size / font['head'].unitsPerEm
    x, left, right = 0.0, None, None
    for ch in text:
        gname = cmap[ord(ch)]
        gl = glyf[gname]
        if gl.numberOfContours:
            gl.recalcBounds(glyf)
            l, r = x + gl.xMin * k, x + gl.xMax * k
            left = l if left is None else min(left, l)
            right = r if right is None else max(right, r)
        x += gs[gname].width * k + tracking
    return left, right


def wordmark(font_path):
    heavy, light = instance(font_path, 650), instance(font_path, 480)
    size = CAP / (heavy['OS/2'].sCapHeight / heavy['head'].unitsPerEm)
    baseline = 0.6 * CAP + CAP
    words = [(heavy, 'MARROWICK'), (light, 'AUDIO')]
    space = 0.62 * CAP
    # tracking t: total ink width = sum of word ink widths + space, linear in t
    def width(t):
        total = 0.0
        for f, w in words:
            l, r = ink_extent(f, w, size, t)
            total += r - l
        return total + space + 2 * t

    t0, t1 = 0.0, 40.0
    w0, w1 = width(t0), width(t1)
    t = t0 + (WORD_BOX[0] - w0) * (t1 - t0) / (w1 - w0)
    x = 0.0
    out = ''
    for i, (f, w) in enumerate(words):
        l, r = ink_extent(f, w, size, t)
        p, _ = word_outline(f, w, size, x - l, baseline, t)
        out += p
        x += (r - l) + space + 2 * t
    return out


def write_all(assets, font_path):
    g = balanced_mark()
    with open(os.path.join(assets, 'brand-mark.svg'), 'w') as f:
        f.write(svg(MARK_BOX, poly_path(g), evenodd=True))
    cx, cy = ink_centroid(g)
    print('  brand mark: ink centroid %.3f across, %.3f down' % (cx, cy))
    with open(os.path.join(assets, 'brand-wordmark.svg'), 'w') as f:
        f.write(svg(WORD_BOX, wordmark(font_path)))
