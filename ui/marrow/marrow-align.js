// Alignment overlay, a development aid: loaded by the "?align" query, it measures the art placed on
// the stage and reports what is off: parts beside an axis they should sit on, mirror pairs that are
// not mirror images, near misses between parts that almost line up, uneven rows and columns.
//
// Everything is measured in stage px. A part's centre is the anchor the page recorded on it (the
// fixed point of its art) when it has one, else the centre of its visible bounds; an untransformed
// image's bounds are its opaque pixels (alpha above 40), not its box. Mirror axes come from the
// art itself: for each band of rows of an image named in MARROW_ALIGN.art, the vertical line about
// which the picture's luminance is most nearly symmetric.
//
// Keys (not while typing in a field): G shows or hides the overlay, R prints the report to the
// console. window.marrowAlign = { draw, report, data, toggle }.

const SVG = 'http://www.w3.org/2000/svg';
const TOL = 0.75;                 // px: more than this is off
const settings = Object.assign({ art: [], axes: [], skip: [] }, window.MARROW_ALIGN || {});

const stageEl = () => document.getElementById('stage') || document.body;
let overlay = null;
let shown = true;

function stageScale() {
    const st = stageEl();
    return st.offsetWidth ? st.getBoundingClientRect().width / st.offsetWidth : 1;
}

// A rectangle of the window turned into stage px.
function toStage(r) {
    const s = stageScale();
    const st = stageEl().getBoundingClientRect();
    return { x: (r.left - st.left) / s, y: (r.top - st.top) / s, w: r.width / s, h: r.height / s };
}

// ----------------------------------------------------------------------------- pixels
const boundsCache = new Map();   // src -> opaque bounds as fractions of the image, or null
const pixelCache = new Map();    // src -> ImageData at natural size

function imagePixels(im) {
    let data = pixelCache.get(im.currentSrc || im.src);
    if (data === undefined) {
        data = null;
        if (im.complete && im.naturalWidth) {
            const c = document.createElement('canvas');
            c.width = im.naturalWidth;
            c.height = im.naturalHeight;
            const ctx = c.getContext('2d', { willReadFrequently: true });
            ctx.drawImage(im, 0, 0);
            try { data = ctx.getImageData(0, 0, c.width, c.height); } catch (e) { data = null; }
        }
        pixelCache.set(im.currentSrc || im.src, data);
    }
    return data;
}

function opaqueBounds(im) {
    const key = im.currentSrc || im.src;
    if (boundsCache.has(key)) return boundsCache.get(key);
    const px = imagePixels(im);
    let b = null;
    if (px) {
        const { width: w, height: h, data } = px;
        let x0 = w, y0 = h, x1 = -1, y1 = -1;
        for (let y = 0; y < h; ++y)
            for (let x = 0; x < w; ++x)
                if (data[(y * w + x) * 4 + 3] > 40) {
                    if (x < x0) x0 = x;
                    if (x > x1) x1 = x;
                    if (y < y0) y0 = y;
                    if (y > y1) y1 = y;
                }
        if (x1 >= 0) b = { l: x0 / w, t: y0 / h, r: (x1 + 1) / w, b: (y1 + 1) / h };
    }
    boundsCache.set(key, b);
    return b;
}

// The mirror axis of rows y0..y1 of an image, in image px: the candidate between 0.4 and 0.6 of the
// width (half-pixel steps) with the smallest mean luminance difference between mirrored pixels,
// every third pixel outward, over about 120 rows of the band.
function artAxis(px, y0, y1) {
    const { width: w, height: h, data } = px;
    const lum = (i) => 0.3 * data[i] + 0.59 * data[i + 1] + 0.11 * data[i + 2];
    y0 = Math.max(0, Math.floor(y0));
    y1 = Math.min(h, Math.ceil(y1));
    const rowStep = Math.max(1, Math.floor((y1 - y0) / 120));
    let best = null;
    for (let m = Math.ceil(0.8 * w); m <= Math.floor(1.2 * w); ++m) {  // axis = m / 2
        let sum = 0, n = 0;
        for (let y = y0; y < y1; y += rowStep) {
            const row = y * w * 4;
            for (let i = Math.floor((m - 1) / 2), j = m - 1 - i; i >= 0 && j < w; i -= 3, j += 3) {
                sum += Math.abs(lum(row + i * 4) - lum(row + j * 4));
                ++n;
            }
        }
        const mean = n ? sum / n : Infinity;
        if (!best || mean < best.mean) best = { axis: m / 2, mean };
    }
    return best;
}

function measureAxes() {
    const axes = [];
    for (const entry of settings.art) {
        for (const im of document.querySelectorAll(entry.sel)) {
            const px = im.tagName === 'IMG' ? imagePixels(im) : null;
            if (!px) continue;
            const r = toStage(im.getBoundingClientRect());
            const sx = r.w / px.width;
            for (const [y0, y1] of entry.bands || [[0, px.height]]) {
                const a = artAxis(px, y0, y1);
                if (a) axes.push({ x: r.x + a.axis * sx, label: `${entry.sel} rows ${y0}-${y1}`, art: true });
            }
        }
    }
    for (const x of settings.axes) axes.push({ x, label: 'given', art: false });
    return axes;
}

// ----------------------------------------------------------------------------- parts
const EXCLUDE = '.hit, .knob, .plaque-hit, .rot, .pointer, .chassis, .tray, #controls, #tray-controls, '
              + '#drawer, #body, #topbar, .marrow-align, .marrow-tip';

function visible(el) {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.display === 'none' || cs.visibility === 'hidden' || parseFloat(cs.opacity) === 0) return false;
    }
    return true;
}

function transformed(el) {
    const t = getComputedStyle(el).transform;
    return t && t !== 'none' && t !== 'matrix(1, 0, 0, 1, 0, 0)';
}

// Whether a part inside the drawer is clipped away under the unit (the drawer tucked up).
function tucked(el) {
    const drawer = el.closest('#drawer');
    return !!drawer && !document.body.classList.contains('drawer-open');
}

function kindOf(el) {
    if (el.tagName === 'IMG') return 'img:' + (el.getAttribute('src') || '').replace(/^.*\//, '');
    if (el.tagName === 'CANVAS') return 'lit:' + Math.round(el.getBoundingClientRect().width);
    return el.tagName.toLowerCase() + '.' + [...el.classList].filter((c) => c !== 'live' && c !== 'off'
                                                                    && c !== 'on').sort().join('.');
}

function partName(el) {
    if (el.tagName === 'IMG') return (el.getAttribute('src') || 'img').replace(/^.*\//, '');
    if (el.tagName === 'CANVAS') return 'lit ' + (el.parentElement?.closest('[id]')?.id || '');
    const shown = el.querySelector('textPath') || el;
    const t = (shown.textContent || '').trim().replace(/\s+/g, ' ');
    return (el.classList[0] || el.tagName.toLowerCase()) + (t ? ' "' + t + '"' : '');
}

function collectParts() {
    const st = stageEl();
    const skip = settings.skip.join(', ');
    const parts = [];
    for (const el of st.querySelectorAll('img, canvas.lit, .legend, .plaque, .brand-print, .more-label')) {
        if (el.matches(EXCLUDE) || (skip && el.matches(skip))) continue;
        if (!visible(el) || tucked(el)) continue;
        const rect = el.getBoundingClientRect();
        if (!rect.width || !rect.height) continue;
        let box = toStage(rect);
        if (el.tagName === 'IMG' && !transformed(el)) {
            const b = opaqueBounds(el);
            if (b) box = { x: box.x + b.l * box.w, y: box.y + b.t * box.h, w: (b.r - b.l) * box.w, h: (b.b - b.t) * box.h };
        }
        let cx = box.x + box.w / 2, cy = box.y + box.h / 2;
        if (el.dataset.anchorX !== undefined && el.parentElement) {
            const p = toStage(el.parentElement.getBoundingClientRect());
            cx = p.x + parseFloat(el.dataset.anchorX);
            cy = p.y + parseFloat(el.dataset.anchorY);
        }
        parts.push({ name: partName(el), kind: kindOf(el), x: box.x, y: box.y, w: box.w, h: box.h, cx, cy });
    }
    return parts;
}

// ----------------------------------------------------------------------------- findings
const f1 = (v) => (Math.round(v * 10) / 10).toFixed(1);

function nearMisses(parts) {
    const out = [];
    for (let i = 0; i < parts.length; ++i)
        for (let j = i + 1; j < parts.length; ++j) {
            const a = parts[i], b = parts[j];
            const dx = Math.abs(a.cx - b.cx), dy = Math.abs(a.cy - b.cy);
            if (dx > TOL && dx <= 8 && dy > 4) out.push({ a, b, axis: 'x', d: dx });
            else if (dy > TOL && dy <= 8 && dx > 4) out.push({ a, b, axis: 'y', d: dy });
        }
    return out;
}

function sameSize(a, b) {
    const near = (p, q) => Math.abs(p - q) <= 0.2 * Math.max(p, q);
    return near(a.w, b.w) && near(a.h, b.h);
}

function mirrorPairs(parts, axes) {
    const out = [];
    for (const axis of axes) {
        const right = parts.filter((p) => p.cx > axis.x + TOL);
        for (const l of parts.filter((p) => p.cx < axis.x - TOL)) {
            let best = null;
            for (const r of right) {
                if (r.kind !== l.kind || !sameSize(l, r)) continue;
                const ex = (r.cx - axis.x) - (axis.x - l.cx), ey = r.cy - l.cy;
                const err = Math.abs(ex) + Math.abs(ey);
                if (err < 40 && (!best || err < best.err)) best = { r, ex, ey, err };
            }
            if (best) out.push({ axis, l, r: best.r, ex: best.ex, ey: best.ey,
                                 off: Math.abs(best.ex) > TOL || Math.abs(best.ey) > TOL });
        }
    }
    return out;
}

function onAxisOff(parts, axes) {
    const out = [];
    for (const axis of axes)
        for (const p of parts) {
            const d = p.cx - axis.x;
            if (Math.abs(d) <= 12 && Math.abs(d) > TOL) out.push({ axis, p, d });
        }
    return out;
}

// Three or more like parts in a row (same centre y within 2 px) or a column, split into runs where a
// gap exceeds 1.6 times the smallest; a run whose gaps differ by more than 1.5 px is uneven.
function unevenRhythm(parts) {
    const out = [];
    for (const [along, across] of [['cx', 'cy'], ['cy', 'cx']]) {
        const groups = new Map();
        for (const p of parts) {
            let g = [...groups.values()].find((q) => q.kind === p.kind && Math.abs(q.at - p[across]) <= 2);
            if (!g) groups.set(groups.size, g = { kind: p.kind, at: p[across], members: [] });
            g.members.push(p);
        }
        for (const g of groups.values()) {
            if (g.members.length < 3) continue;
            const ms = g.members.sort((a, b) => a[along] - b[along]);
            const gaps = ms.slice(1).map((p, i) => p[along] - ms[i][along]);
            const smallest = Math.min(...gaps.filter((d) => d > 0.5));
            let run = [ms[0]];
            const flush = () => {
                if (run.length >= 3) {
                    const rg = run.slice(1).map((p, i) => p[along] - run[i][along]);
                    const spread = Math.max(...rg) - Math.min(...rg);
                    if (spread > 1.5) out.push({ dir: along === 'cx' ? 'row' : 'column', run, gaps: rg, spread });
                }
            };
            for (let i = 1; i < ms.length; ++i) {
                if (gaps[i - 1] > 1.6 * smallest) { flush(); run = []; }
                run.push(ms[i]);
            }
            flush();
        }
    }
    return out;
}

function mirroredColumns(parts, axes) {
    const cols = [];
    for (const p of parts) {
        let c = cols.find((q) => Math.abs(q.x - p.cx) <= 2);
        if (!c) cols.push(c = { x: p.cx, members: [] });
        c.members.push(p);
        c.x = c.members.reduce((s, q) => s + q.cx, 0) / c.members.length;
    }
    const big = cols.filter((c) => c.members.length >= 3);
    const out = [];
    for (const axis of axes)
        for (const l of big.filter((c) => c.x < axis.x - 30)) {
            let best = null;
            for (const r of big.filter((c) => c.x > axis.x + 30)) {
                const e = (r.x - axis.x) - (axis.x - l.x);
                if (Math.abs(e) <= 30 && (!best || Math.abs(e) < Math.abs(best.e))) best = { r, e };
            }
            if (best) out.push({ axis, l, r: best.r, e: best.e });
        }
    return out;
}

function analyse() {
    const axes = measureAxes();
    const parts = collectParts();
    return {
        axes, parts,
        onAxis: onAxisOff(parts, axes),
        pairs: mirrorPairs(parts, axes),
        columns: mirroredColumns(parts, axes),
        near: nearMisses(parts),
        rhythm: unevenRhythm(parts),
    };
}

// ----------------------------------------------------------------------------- report
function report() {
    const r = analyse();
    const lines = [];
    const mark = (ok) => (ok ? '✓' : '✗');
    lines.push('AXES');
    for (const a of r.axes) lines.push(`  x ${f1(a.x)}  ${a.label}`);
    lines.push('', 'ON-AXIS PARTS OFF CENTRE');
    for (const o of r.onAxis) lines.push(`  ${o.p.name} at x ${f1(o.p.cx)}: ${f1(o.d)} off axis ${f1(o.axis.x)}`);
    lines.push('', 'MIRROR PAIRS (x error = right distance - left distance, y error = right.cy - left.cy)');
    for (const p of r.pairs)
        lines.push(`  ${mark(!p.off)} axis ${f1(p.axis.x)}: ${p.l.name} (${f1(p.l.cx)}, ${f1(p.l.cy)}) | `
                   + `${p.r.name} (${f1(p.r.cx)}, ${f1(p.r.cy)})  x error ${f1(p.ex)}  y error ${f1(p.ey)}`);
    lines.push('', 'MIRRORED COLUMNS (3+ parts sharing a centre x)');
    for (const c of r.columns)
        lines.push(`  ${mark(Math.abs(c.e) <= TOL)} axis ${f1(c.axis.x)}: x ${f1(c.l.x)} (${c.l.members.length}) | `
                   + `x ${f1(c.r.x)} (${c.r.members.length})  error ${f1(c.e)}`);
    lines.push('', 'NEAR MISSES (1-8 px apart)');
    for (const n of r.near)
        lines.push(`  ${n.a.name} (${f1(n.a.cx)}, ${f1(n.a.cy)}) ~ ${n.b.name} (${f1(n.b.cx)}, ${f1(n.b.cy)}): `
                   + `${n.axis} differs by ${f1(n.d)}`);
    lines.push('', 'UNEVEN RHYTHM');
    for (const u of r.rhythm)
        lines.push(`  ${u.dir} of ${u.run.length} ${u.run[0].name}: gaps ${u.gaps.map(f1).join(', ')} (spread ${f1(u.spread)})`);
    return lines.join('\n');
}

function data() {
    const r = analyse();
    const strip = (p) => ({ name: p.name, kind: p.kind, x: p.x, y: p.y, w: p.w, h: p.h, cx: p.cx, cy: p.cy });
    return {
        axes: r.axes.map((a) => ({ x: a.x, label: a.label })),
        parts: r.parts.map(strip),
        pairs: r.pairs.map((p) => ({ axis: p.axis.x, left: strip(p.l), right: strip(p.r), ex: p.ex, ey: p.ey, off: p.off })),
    };
}

// ----------------------------------------------------------------------------- drawing
function svgEl(name, attrs, parent) {
    const e = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (parent) parent.appendChild(e);
    return e;
}

function draw() {
    const st = stageEl();
    const w = st.offsetWidth || 1536, h = st.offsetHeight || 1024;
    if (!overlay) {
        overlay = svgEl('svg', { class: 'marrow-align', 'aria-hidden': 'true' });
        Object.assign(overlay.style, { position: 'absolute', left: '0', top: '0', zIndex: '50',
                                       pointerEvents: 'none', overflow: 'visible' });
    }
    if (overlay.parentNode !== st) st.appendChild(overlay);
    overlay.style.display = shown ? 'block' : 'none';
    overlay.setAttribute('width', w);
    overlay.setAttribute('height', h);
    overlay.replaceChildren();
    for (let x = 0; x <= w; x += 16)
        svgEl('line', { x1: x, y1: 0, x2: x, y2: h, stroke: x % 64 ? 'rgba(0,200,255,.10)' : 'rgba(0,200,255,.25)',
                        'stroke-width': 0.5 }, overlay);
    for (let y = 0; y <= h; y += 16)
        svgEl('line', { x1: 0, y1: y, x2: w, y2: y, stroke: y % 64 ? 'rgba(0,200,255,.10)' : 'rgba(0,200,255,.25)',
                        'stroke-width': 0.5 }, overlay);
    svgEl('line', { x1: w / 2, y1: 0, x2: w / 2, y2: h, stroke: 'rgba(255,255,255,.5)', 'stroke-dasharray': '6 4' }, overlay);
    const r = analyse();
    for (const a of r.axes) {
        svgEl('line', { x1: a.x, y1: 0, x2: a.x, y2: h, stroke: a.art ? '#39ff6a' : '#ffd400', 'stroke-width': 0.75 }, overlay);
        svgEl('text', { x: a.x + 3, y: 14, fill: a.art ? '#39ff6a' : '#ffd400', 'font-size': 11 }, overlay)
            .textContent = f1(a.x);
    }
    const offParts = new Set(r.pairs.filter((p) => p.off).flatMap((p) => [p.l, p.r]));
    for (const p of r.parts) {
        const col = offParts.has(p) ? '#ff3030' : 'rgba(255,0,220,.8)';
        svgEl('rect', { x: p.x, y: p.y, width: p.w, height: p.h, fill: 'none', stroke: col, 'stroke-width': 0.5 }, overlay);
        svgEl('path', { d: `M${p.cx - 4} ${p.cy}h8M${p.cx} ${p.cy - 4}v8`, stroke: col, 'stroke-width': 0.75 }, overlay);
    }
}

function toggle(on) {
    shown = on === undefined ? !shown : !!on;
    if (overlay) overlay.style.display = shown ? 'block' : 'none';
    if (shown) draw();
    return shown;
}

// ----------------------------------------------------------------------------- wiring
let timer = 0;
const later = () => {
    if (!document.body.classList.contains('loaded')) return;
    clearTimeout(timer);
    timer = setTimeout(() => { if (shown) draw(); }, 300);
};

function typing(e) {
    const t = e.target;
    return t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));
}

window.addEventListener('keydown', (e) => {
    if (typing(e) || e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === 'g' || e.key === 'G') toggle();
    else if (e.key === 'r' || e.key === 'R') console.log(report());
});
window.addEventListener('resize', later);

function start() {
    draw();
    new MutationObserver((records) => {
        if (records.some((r) => !(overlay && overlay.contains(r.target)))) later();
    }).observe(stageEl(), { subtree: true, attributes: true, attributeFilter: ['src', 'class'] });
    new MutationObserver(later).observe(document.body, { attributes: true, attributeFilter: ['class'] });
}

if (document.body.classList.contains('loaded')) start();
else {
    const wait = new MutationObserver(() => {
        if (document.body.classList.contains('loaded')) {
            wait.disconnect();
            start();
        }
    });
    wait.observe(document.body, { attributes: true, attributeFilter: ['class'] });
}

window.marrowAlign = { draw, report, data, toggle };
