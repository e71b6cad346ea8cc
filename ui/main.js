// Copper Newt's page: the photographed unit laid out on the design stage, a control drawn from the
// artwork for every parameter, the MORE drawer with its seven further controls, the lettered name
// plaques and the start-up sequence that ends in the fade-in.
//
// Positions are stage px measured from the top-left corner of the unit (`body`, which sits OFF px
// under the stage's top). The chassis art is 1:1 with stage px; every other piece of art is a cutout
// placed by its anchor (a fixed point of the picture) and scaled so that its body (the visible width
// the page cares about) comes out at the wanted width. The knob row and the grille's bolt line lie on
// CX; the body's own axis is 765.5, which the header arch and the brand follow.

import {
    stage, stageScale, setStageHeight, ready, param, formatValue, knob, toggle, loadUiState,
    saveUiState, parseValue, tip, log, clamp, describeError,
} from './marrow/marrow.js';
import { buildTopbar } from './topbar.js';
import { litRotor } from './marrow/marrow-lit.js';

// The alignment overlay (loaded by "?align") measures the chassis' mirror axis over the panel with
// the knob row and over the grille with the power button.
window.MARROW_ALIGN = { art: [{ sel: '.chassis', bands: [[400, 720], [720, 901]] }] };

// ----------------------------------------------------------------------------- layout constants
export const W = 1536;
export const CX = 767;
export const PITCH = 233.5;
export const WELL_Y = 588.5;
export const PLAQUE_Y = 450;
export const OFF = 56;
export const H_CLOSED = 1012;
export const H_OPEN = 1318;
export const BOX = { left: 53, right: 1481, top: 11 };
export const SD = 0.782;
export const DY = 814.7;
export const KNOB_FRAC = 0.9866;
const BODY_AXIS = 765.5;

// Drawer art (cutout px) into the unit: its front's axis 759.5 on CX, scaled by SD, top at DY.
export const dx = (x) => CX + (x - 759.5) * SD;
export const dy = (y) => DY + y * SD;
export const PY = dy(267);          // drawer plaques' face midline
export const KY = dy(375);          // drawer knobs, wells and switches
const PLATE_OPEN = dy(537) + 2;     // MORE button centre with the drawer open

// Cutout size, anchor (the point the page places) and body (the width it scales to), cutout px; for
// the Style photos also fin, the measured angle of the selector's slit in degrees.
export const ART = {
    'style-0': { w: 552, h: 562, ax: 275.0, ay: 280.5, body: 491.4, fin: -43.2 },
    'style-1': { w: 552, h: 670, ax: 274.4, ay: 343.8, body: 495.0, fin: -20.7 },
    'style-2': { w: 538, h: 718, ax: 267.6, ay: 371.6, body: 483.4, fin: 0.5 },
    'style-3': { w: 546, h: 670, ax: 271.3, ay: 343.8, body: 490.4, fin: 20.6 },
    'style-4': { w: 552, h: 546, ax: 275.4, ay: 272.1, body: 492.2, fin: 47.5 },
    'snout-off': { w: 1002, h: 730, ax: 500.5, ay: 363.5, body: 945 },
    'snout-on': { w: 1004, h: 730, ax: 501.5, ay: 363.5, body: 943 },
    'toggle-base': { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
    'toggle-lever-up': { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
    'toggle-lever-down': { w: 587, h: 820, ax: 293.5, ay: 426, body: 531 },
    'plaque-lg': { w: 173, h: 65, ax: 86, ay: 27, body: 171 },
    'plaque-sm': { w: 150, h: 60, ax: 74.5, ay: 25, body: 148 },
    'plaque-wide': { w: 168, h: 62, ax: 83.5, ay: 26, body: 166 },
    'well': { w: 160, h: 161, ax: 79.5, ay: 79.5, body: 158 },
    'slide-frame': { w: 1156, h: 434, ax: 578, ay: 214, body: 1098 },
    'slide-thumb': { w: 432, h: 356, ax: 217, ay: 175.5, body: 378 },
};

export const HELP = {
    style: 'Style: the circuit that saturates. Tape, Tube, Transformer, Triode or Pentode',
    drive: 'Drive: how hard the signal hits the circuit',
    punish: 'Punish: extra drive on top, up to +20 dB, for when Drive is not enough',
    mix: 'Mix: blend the saturated sound with the clean signal',
    output: 'Output: level after the saturator',
    tone: 'Tone: tilt darker or brighter after the saturator',
    bias: "Bias: shifts the circuit's balance. More even harmonics, a rougher edge",
    lowcut: 'Low Cut: removes lows before the saturator, so bass does not muddy the drive',
    highcut: 'High Cut: softens the top after the saturator',
    thump: 'Thump: a resonant bump at the Low Cut frequency',
    steep: 'Steep: a much sharper High Cut slope, for lo-fi and telephone sounds',
    autogain: 'Auto Gain: keeps the loudness steady as you drive harder, so you hear tone, not volume',
    quality: 'Quality: oversampling. Higher is cleaner on bright sounds and uses more CPU',
};
const ENTRY_HINT = '  ·  Double-click the label to type a value';
const POWER_HELP = 'Power: switch the effect on or off (bypass)';

// Plaque lettering per size: midline radius R, usable arc length w, font size fs, letter spacing ls
// (em) and lift (the text sits this far above the face's geometric midline, which reads low because
// the plaque's bottom rim is heavier).
export const PLAQ = {
    lg: { R: 194, w: 118, fs: 29, ls: 0.1, lift: 2 },
    sm: { R: 130 * SD, w: 84, fs: 18, ls: 0.08, lift: 1.2 },
};

const STYLE_X = CX - 2 * PITCH;
const STYLE_DETENTS = [-42, -21, 0, 21, 42];
const QUALITY_LEGENDS = ['2x', '4x', '8x'];
const THUMB_STEP = (0.536 * 150 - 30) / 2 - 1;   // slot 23.2 %..76.8 % of the 150 px frame, thumb 30

// ----------------------------------------------------------------------------- placing art
// Points img at the named cutout and places it so that its anchor lies on (cx, cy) and its body is
// bodyW wide; the anchor is recorded for the alignment overlay.
export function place(im, name, cx, cy, bodyW) {
    const a = ART[name];
    const s = bodyW / a.body;
    const src = 'assets/' + name + '.webp';
    if (im.getAttribute('src') !== src) im.src = src;
    Object.assign(im.style, {
        left: (cx - a.ax * s) + 'px',
        top: (cy - a.ay * s) + 'px',
        width: (a.w * s) + 'px',
        height: (a.h * s) + 'px',
    });
    im.dataset.anchorX = String(cx);
    im.dataset.anchorY = String(cy);
    return im;
}

export function img(parent, name, cx, cy, bodyW, cls = '') {
    const im = new Image();
    im.className = ('part ' + cls).trim();
    im.alt = '';
    im.draggable = false;
    place(im, name, cx, cy, bodyW);
    parent.appendChild(im);
    return im;
}

export function box(el, cx, cy, w, h) {
    Object.assign(el.style, {
        position: 'absolute',
        left: (cx - w / 2) + 'px',
        top: (cy - h / 2) + 'px',
        width: w + 'px',
        height: h + 'px',
    });
    return el;
}

function div(parent, cls) {
    const el = document.createElement('div');
    el.className = cls;
    parent.appendChild(el);
    return el;
}

const SVG = 'http://www.w3.org/2000/svg';
function svg(name, attrs = {}, parent = null) {
    const el = document.createElementNS(SVG, name);
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    if (parent) parent.appendChild(el);
    return el;
}

// n tick lines about (cx, cy) from radius r0 to r1 at angles a0..a1 (degrees, 0 up, clockwise).
export function drawTicks(parent, cx, cy, r0, r1, n, a0, a1, cls = 'ticks') {
    const side = 2 * r1 + 8;
    const drawing = svg('svg', {
        class: cls, width: side, height: side, viewBox: `${-side / 2} ${-side / 2} ${side} ${side}`,
        'aria-hidden': 'true',
    });
    box(drawing, cx, cy, side, side);
    const lines = [];
    for (let i = 0; i < n; ++i) {
        const a = (a0 + (n > 1 ? (a1 - a0) * i / (n - 1) : 0) - 90) * Math.PI / 180;
        const c = Math.cos(a), s = Math.sin(a);
        lines.push(svg('line', { x1: r0 * c, y1: r0 * s, x2: r1 * c, y2: r1 * s }, drawing));
    }
    parent.appendChild(drawing);
    return lines;
}

// ----------------------------------------------------------------------------- plaques
const plaques = [];
let arcCount = 0;

// A lettered plaque centred on (cx, cy): the text runs on an arc that follows the face's curve.
export function plaque(parent, text, cx, cy, size = 'lg', w) {
    const g = { ...PLAQ[size] };
    if (w !== undefined) g.w = w;
    const bw = g.w + 24, bh = 3 * g.fs;
    // The style sheet centres a plaque on its anchor (left and top are the anchor).
    const el = div(parent, 'plaque ' + size);
    Object.assign(el.style, { left: cx + 'px', top: cy + 'px', width: bw + 'px', height: bh + 'px' });
    el.dataset.anchorX = String(cx);
    el.dataset.anchorY = String(cy);
    const drawing = svg('svg', { width: bw, height: bh, viewBox: `${-bw / 2} ${-bh / 2} ${bw} ${bh}`,
                                 'aria-hidden': 'true' }, el);
    const a = bw / 2;
    const y = g.R - Math.sqrt(g.R * g.R - a * a) - g.lift;
    const id = 'plaque-arc-' + arcCount++;
    svg('path', { id, d: `M ${-a} ${y} A ${g.R} ${g.R} 0 0 1 ${a} ${y}`, fill: 'none' }, drawing);
    const textEl = svg('text', { 'text-anchor': 'middle', 'dominant-baseline': 'central', fill: 'currentColor' }, drawing);
    const onPath = svg('textPath', { href: '#' + id, startOffset: '50%' }, textEl);
    // The same text off the path, for measuring: on the path, letters past its end are not laid out.
    const meter = svg('text', { visibility: 'hidden', 'aria-hidden': 'true' }, drawing);
    const pl = { el, textEl, onPath, meter, g, name: text, text: '', live: false };
    plaques.push(pl);
    setPlaqueText(pl, text.toUpperCase());
    return pl;
}

function measure(pl, fs, ls) {
    pl.meter.style.fontSize = fs + 'px';
    pl.meter.style.letterSpacing = ls + 'em';
    return pl.meter.getComputedTextLength();
}

// Sets and fits the lettering: the letters first close up (0.01 em at a time), then the size comes
// down until the text fits the usable width.
export function setPlaqueText(pl, text, live = false) {
    const { fs, w } = pl.g;
    let ls = live ? pl.g.ls / 2 : pl.g.ls;
    pl.text = text;
    pl.live = live;
    pl.el.classList.toggle('live', live);
    pl.onPath.textContent = text;
    pl.meter.textContent = text;
    let size = fs;
    let length = measure(pl, size, ls);
    while (length > w && ls > 0) {
        ls = Math.max(0, Math.round((ls - 0.01) * 100) / 100);
        length = measure(pl, size, ls);
    }
    if (length > w) {
        size = Math.round(fs * w / length * 100) / 100;
        measure(pl, size, ls);
    }
    pl.textEl.style.fontSize = size + 'px';
    pl.textEl.style.letterSpacing = ls + 'em';
}

export function showValue(pl, text) {
    if (text === null || text === undefined) setPlaqueText(pl, pl.name.toUpperCase(), false);
    else setPlaqueText(pl, text, true);
}

function refitPlaques() {
    for (const pl of plaques) setPlaqueText(pl, pl.text, pl.live);
}

// Ties a control's hit area to its plaque: the value shows while the control is hovered, focused,
// dragged or wheeled, and the name comes back afterwards.
export function readout(hit, pl, p, f) {
    let over = false;
    const show = () => showValue(pl, f(p));
    const restore = () => showValue(pl, null);
    hit.addEventListener('pointerenter', () => { over = true; show(); });
    hit.addEventListener('pointerleave', () => {
        over = false;
        if (!hit.classList.contains('active')) restore();
    });
    hit.addEventListener('focus', show);
    hit.addEventListener('blur', restore);
    const onActive = (on) => (on || over ? show() : restore());
    return { show, onActive, isOver: () => over };
}

// ----------------------------------------------------------------------------- value texts
const signed = (v) => (v > 0.05 ? '+' : v < -0.05 ? '\u2212' : '') + Math.abs(v).toFixed(1);

export function fmt(p) {
    const v = p.value();
    if (p.id === 'tone' || p.id === 'bias') return signed(v);
    if (p.id === 'drive' || p.id === 'punish') return v.toFixed(1);
    return formatValue(p);
}

// The typed-value field over a plaque: a double click opens it, Enter or leaving commits, Escape
// cancels; a number is set as one gesture (one undo step).
export function valueEntry(parent, pl, p) {
    const bw = parseFloat(pl.el.style.width), bh = parseFloat(pl.el.style.height);
    const cx = parseFloat(pl.el.dataset.anchorX), cy = parseFloat(pl.el.dataset.anchorY);
    const hitH = 0.55 * bh;
    const hit = box(div(parent, 'plaque-hit'), cx, cy, bw, hitH);
    tip(hit, () => (HELP[p.id] || p.props?.name || '') + ENTRY_HINT);
    hit.addEventListener('dblclick', () => {
        const field = document.createElement('input');
        field.type = 'text';
        field.className = 'value-entry';
        field.spellcheck = false;
        field.value = fmt(p);
        field.setAttribute('aria-label', (p.props?.name || '') + ' value');
        box(field, cx, cy, bw - 16, hitH);
        pl.el.style.visibility = 'hidden';
        parent.appendChild(field);
        let done = false;
        const finish = (commit) => {
            if (done) return;
            done = true;
            if (commit) {
                const v = parseValue(p, field.value);
                if (v !== null) {
                    p.begin();
                    p.set(v);
                    p.end();
                }
            }
            field.remove();
            pl.el.style.visibility = '';
        };
        field.addEventListener('keydown', (e) => {
            e.stopPropagation();
            if (e.key === 'Enter') finish(true);
            else if (e.key === 'Escape') finish(false);
        });
        field.addEventListener('keyup', (e) => e.stopPropagation());
        field.addEventListener('blur', () => finish(true));
        field.focus();
        field.select();
    });
    return hit;
}

// ----------------------------------------------------------------------------- knobs
const litPending = [];
const rotors = [];
const litDensity = () => Math.max(2, stageScale() * (window.devicePixelRatio || 1));

export function makeKnob(parent, id, cx, cy, bodyW, wellR, pl) {
    const R = bodyW / 2;
    drawTicks(parent, cx, cy, R + 0.3 * (wellR - R), R + 0.78 * (wellR - R), 11, -135, 135);

    let angle = -135, rotor = null;
    litPending.push(litRotor(parent, 'assets/knob', { cx, cy, size: bodyW / KNOB_FRAC, cls: 'knob-img',
                                                      density: litDensity() })
        .then((r) => {
            rotor = r;
            rotors.push(r);
            r.set(angle);
            return true;
        }, (e) => {
            log('lit knob failed: ' + e.message);
            return false;
        }));

    const rot = box(div(parent, 'rot'), cx, cy, bodyW, bodyW);
    const pw = Math.max(4, 0.085 * R), ph = 0.42 * R;
    const pointer = div(rot, 'pointer');
    Object.assign(pointer.style, { position: 'absolute', width: pw + 'px', height: ph + 'px',
                                   left: (bodyW - pw) / 2 + 'px', top: 0.02 * R + 'px' });

    const hit = box(div(parent, 'knob'), cx, cy, 2 * wellR, 2 * wellR);
    const p = param(id);
    const ro = readout(hit, pl, p, fmt);
    knob(hit, id, {
        draw(n) {
            angle = -135 + 270 * n;
            rot.style.transform = `rotate(${angle}deg)`;
            if (rotor) rotor.set(angle);
            if (pl.live) showValue(pl, fmt(p));
        },
        onActive: ro.onActive,
    });
    tip(hit, HELP[id], { side: 'below' });
    valueEntry(parent, pl, p);
    return p;
}

// Keeps the lit knobs sharp when the window grows or the display gets denser.
function followDensity() {
    let queued = false;
    const update = () => {
        queued = false;
        const d = litDensity();
        for (const r of rotors) r.density(d);
    };
    const later = () => {
        if (!queued) {
            queued = true;
            requestAnimationFrame(update);
        }
    };
    window.addEventListener('resize', later);
    const watchRatio = () => {
        matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`)
            .addEventListener('change', () => { later(); watchRatio(); }, { once: true });
    };
    watchRatio();
}

// ----------------------------------------------------------------------------- header arch
function buildBrand(parent) {
    const cap = 18, capLine = 158;
    const s = cap / (154 / 2.2);
    const word = new Image();
    word.className = 'part brand-print';
    word.alt = 'Marrowick Audio';
    word.draggable = false;
    word.src = 'assets/brand-wordmark.svg';
    const ww = 1042.6 * s, wh = 154 * s;
    Object.assign(word.style, { left: (BODY_AXIS - ww / 2) + 'px', top: (capLine - 0.6 * cap) + 'px',
                                width: ww + 'px', height: wh + 'px' });
    parent.appendChild(word);

    // The mark faces right, so its ink's centroid sits 0.60 across its box: it is shifted three
    // quarters of the way toward centring the ink, and its ink is centred vertically between the
    // plaque's top and the cap line.
    const mh = 42, mw = 42 * 2048 / 1913;
    const mark = new Image();
    mark.className = 'part brand-print';
    mark.alt = '';
    mark.draggable = false;
    mark.src = 'assets/brand-mark.svg';
    Object.assign(mark.style, { left: (BODY_AXIS - mw / 2 - 0.75 * (0.599 - 0.5) * mw) + 'px',
                                top: ((100 + capLine) / 2 - 0.455 * mh) + 'px',
                                width: mw + 'px', height: mh + 'px' });
    parent.appendChild(mark);
}

// ----------------------------------------------------------------------------- main row
function buildStyle(parent, pl) {
    const ticks = drawTicks(parent, STYLE_X, WELL_Y, 85, 92, 5, -42, 42, 'ticks style-ticks');
    const photos = STYLE_DETENTS.map((detent, i) => {
        const name = 'style-' + i;
        const im = img(parent, name, STYLE_X, WELL_Y, 112, 'knob-img style-img');
        const a = ART[name], s = 112 / a.body;
        im.style.transformOrigin = `${a.ax * s}px ${a.ay * s}px`;
        im.style.transform = `rotate(${(detent - a.fin).toFixed(1)}deg)`;
        return im;
    });
    const hit = box(div(parent, 'knob style-hit'), STYLE_X, WELL_Y, 195, 195);
    hit.tabIndex = 0;
    hit.setAttribute('role', 'slider');
    hit.setAttribute('aria-label', 'Style');
    hit.setAttribute('aria-valuemin', '0');
    hit.setAttribute('aria-valuemax', '4');
    tip(hit, HELP.style, { side: 'below' });

    const p = param('style');
    const ro = readout(hit, pl, p, formatValue);
    const current = () => clamp(Math.round(p.value()) || 0, 0, 4);
    p.onChange(() => {
        const i = current();
        photos.forEach((im, k) => im.classList.toggle('on', k === i));
        ticks.forEach((t, k) => t.classList.toggle('on', k === i));
        hit.setAttribute('aria-valuenow', String(i));
        hit.setAttribute('aria-valuetext', formatValue(p));
        if (pl.live) showValue(pl, formatValue(p));
    });
    const go = (i) => {
        i = clamp(Math.trunc(i), 0, 4);
        if (i !== current()) p.set(i);
        ro.show();
    };

    // A detent switch: a drag moves one voice per 24 stage px once it has gone past 4 px; a press
    // that never moved is a click and steps to the next voice, wrapping round.
    let drag = null;
    hit.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        hit.setPointerCapture(e.pointerId);
        drag = { id: e.pointerId, x: e.clientX, y: e.clientY, from: current(), moved: false };
        hit.classList.add('active');
    });
    hit.addEventListener('pointermove', (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        const d = ((e.clientX - drag.x) - (e.clientY - drag.y)) / stageScale();
        if (!drag.moved && Math.abs(d) > 4) drag.moved = true;
        if (drag.moved) go(drag.from + Math.trunc(d / 24));
    });
    const release = (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        const clicked = !drag.moved;
        drag = null;
        if (clicked) go((current() + 1) % 5);
        hit.classList.remove('active');
        if (!ro.isOver()) showValue(pl, null);
    };
    hit.addEventListener('pointerup', release);
    hit.addEventListener('pointercancel', release);

    let wheel = 0;
    hit.addEventListener('wheel', (e) => {
        e.preventDefault();
        wheel += e.deltaY;
        if (Math.abs(wheel) >= 40) {
            go(current() - Math.sign(wheel));
            wheel = 0;
        }
    }, { passive: false });
    hit.addEventListener('keydown', (e) => {
        const step = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
        if (!step) return;
        e.preventDefault();
        go(current() + step);
    });
    return p;
}

function buildPower(parent) {
    const at = [CX, 774];
    const art = img(parent, 'snout-on', ...at, 140, 'snout-img');
    const hit = box(div(parent, 'hit snout'), ...at, 150, 104);
    tip(hit, POWER_HELP);
    toggle(hit, 'bypass', {
        label: 'Power',
        invert: true,
        draw(bypassed) {
            place(art, bypassed ? 'snout-off' : 'snout-on', ...at, 140);
            document.body.classList.toggle('bypassed', bypassed);
        },
    });
    const up = () => art.classList.remove('pressed');
    hit.addEventListener('pointerdown', (e) => { if (e.button === 0) art.classList.add('pressed'); });
    for (const ev of ['pointerup', 'pointerleave', 'pointercancel']) hit.addEventListener(ev, up);
}

function buildMainRow(parent) {
    const names = ['Style', 'Drive', 'Punish', 'Mix', 'Output'];
    const ids = [null, 'drive', 'punish', 'mix', 'output'];
    names.forEach((name, i) => {
        const x = CX + (i - 2) * PITCH;
        img(parent, 'plaque-lg', x, PLAQUE_Y, 171, 'panel-part');
        const pl = plaque(parent, name, x, PLAQUE_Y, 'lg');
        if (ids[i]) makeKnob(parent, ids[i], x, WELL_Y, 136, 93, pl);
        else buildStyle(parent, pl);
    });
    buildPower(parent);
}

// ----------------------------------------------------------------------------- drawer
export const DRAWER = [
    { id: 'tone', name: 'Tone', artX: 153.5, kind: 'knob' },
    { id: 'bias', name: 'Bias', artX: 327.5, kind: 'knob' },
    { id: 'lowcut', name: 'Low Cut', artX: 501.5, kind: 'knob' },
    { id: 'highcut', name: 'High Cut', artX: 675.5, kind: 'knob' },
    { id: 'thump', name: 'Thump', artX: 843, kind: 'toggle' },
    { id: 'steep', name: 'Steep', artX: 1000, kind: 'toggle' },
    { id: 'autogain', name: 'Auto Gain', artX: 1157.5, kind: 'toggle' },
    { id: 'quality', name: 'Quality', artX: 1357.5, kind: 'slide' },
];

function buildBatToggle(parent, id, name, x) {
    img(parent, 'plaque-sm', x, PY, 148 * SD, 'panel-part');
    const pl = plaque(parent, name, x, PY, 'sm');
    const cy = KY - 4;
    img(parent, 'toggle-base', x, cy, 66, 'toggle-img');
    const up = img(parent, 'toggle-lever-up', x, cy, 66, 'lever hide');
    const down = img(parent, 'toggle-lever-down', x, cy, 66, 'lever');
    const hit = box(div(parent, 'hit'), x, cy, 90, 112);
    tip(hit, HELP[id]);
    toggle(hit, id, {
        draw(on) {
            up.classList.toggle('hide', !on);
            down.classList.toggle('hide', on);
            pl.el.classList.toggle('off', !on);
        },
    });
}

function buildQuality(parent, x) {
    const cx = x, cy = KY - 12;
    img(parent, 'plaque-wide', cx, PY, 166 * SD, 'panel-part');
    plaque(parent, 'Quality', cx, PY, 'sm', 100);
    img(parent, 'slide-frame', cx, cy, 150, 'slide-img');
    const thumb = img(parent, 'slide-thumb', cx, cy, 30, 'thumb-img');
    const legends = QUALITY_LEGENDS.map((text, i) => {
        const lx = cx + (i - 1) * THUMB_STEP * 1.35, ly = cy + 42;
        const el = div(parent, 'legend');   // centred on its anchor by the style sheet
        Object.assign(el.style, { left: lx + 'px', top: ly + 'px' });
        el.dataset.anchorX = String(lx);
        el.dataset.anchorY = String(ly);
        el.textContent = text;
        return el;
    });
    const hit = box(div(parent, 'hit'), cx, cy + 20, 150, 86);
    hit.tabIndex = 0;
    hit.setAttribute('role', 'slider');
    hit.setAttribute('aria-label', 'Quality');
    hit.setAttribute('aria-valuemin', '0');
    hit.setAttribute('aria-valuemax', '2');
    tip(hit, HELP.quality);

    const p = param('quality');
    const index = () => clamp(Math.round(p.value()) || 0, 0, 2);
    const go = (i) => { if (i !== index()) p.set(i); };
    p.onChange(() => {
        const i = index();
        hit.setAttribute('aria-valuenow', String(i));
        hit.setAttribute('aria-valuetext', QUALITY_LEGENDS[i]);
        thumb.style.transform = `translateX(${(i - 1) * THUMB_STEP}px)`;
        legends.forEach((el, k) => el.classList.toggle('on', k === i));
    });
    hit.addEventListener('click', () => go((index() + 1) % 3));
    hit.addEventListener('keydown', (e) => {
        let i;
        if (e.key === 'ArrowRight' || e.key === 'ArrowUp') i = clamp(index() + 1, 0, 2);
        else if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') i = clamp(index() - 1, 0, 2);
        else if (e.key === ' ' || e.key === 'Enter') i = (index() + 1) % 3;
        else return;
        e.preventDefault();
        go(i);
    });
}

function buildDrawer(parent) {
    for (const c of DRAWER) {
        const x = dx(c.artX);
        if (c.kind === 'knob') {
            img(parent, 'plaque-sm', x, PY, 148 * SD, 'panel-part');
            img(parent, 'well', x, KY, 158 * SD, 'panel-part');
            const pl = plaque(parent, c.name, x, PY, 'sm');
            makeKnob(parent, c.id, x, KY, 82, 136 * SD / 2, pl);
        } else if (c.kind === 'toggle') {
            buildBatToggle(parent, c.id, c.name, x);
        } else {
            buildQuality(parent, x);
        }
    }
}

// ----------------------------------------------------------------------------- drawer motion
let ui = {};
let drawerOpen = false;
let closing = 0;

export function setDrawer(open, animate = true) {
    const body = document.body;
    drawerOpen = open;
    ui.drawer = open;
    saveUiState(ui);
    body.classList.toggle('no-anim', !animate);

    const more = document.getElementById('more');
    more.setAttribute('aria-expanded', String(open));
    const word = more.querySelector('.more-label b');
    if (word) word.textContent = open ? 'Less' : 'More';
    for (const arrow of more.querySelectorAll('.more-label .arrow')) arrow.textContent = open ? '\u25B2' : '\u25BC';

    clearTimeout(closing);
    if (open) {
        setStageHeight(H_OPEN);
        body.classList.add('drawer-out');
        requestAnimationFrame(() => requestAnimationFrame(() => {
            if (drawerOpen) body.classList.add('drawer-open');
        }));
    } else {
        body.classList.remove('drawer-open');
        const tuckedIn = () => {
            if (drawerOpen) return;    // opened again while it slid in
            body.classList.remove('drawer-out');
            setStageHeight(H_CLOSED);
        };
        if (animate) closing = setTimeout(tuckedIn, 260);
        else tuckedIn();
    }
}

// ----------------------------------------------------------------------------- start-up
async function settledImages() {
    const images = [...document.images];
    const results = await Promise.all(images.map((im) => im.decode().then(() => true, () => false)));
    return { decoded: results.filter(Boolean).length, all: images.length };
}

export async function main() {
    const root = document.documentElement.style;
    stage(document.getElementById('stage'), W, H_CLOSED, BOX);
    root.setProperty('--cx', CX + 'px');
    root.setProperty('--plate-closed', '878px');
    root.setProperty('--plate-open', PLATE_OPEN + 'px');
    root.setProperty('--off', OFF + 'px');
    const tray = document.querySelector('#drawer .tray');
    Object.assign(tray.style, { position: 'absolute', left: dx(0) + 'px', top: DY + 'px',
                                width: 1519 * SD + 'px', height: 556 * SD + 'px' });

    await ready;

    const controls = document.getElementById('controls');
    buildBrand(controls);
    buildMainRow(controls);
    buildDrawer(document.getElementById('tray-controls'));
    document.fonts.ready.then(refitPlaques);
    document.fonts.addEventListener('loadingdone', refitPlaques);
    followDensity();

    ui = await loadUiState();
    if (ui.drawer === true) setDrawer(true, false);
    else setStageHeight(H_CLOSED);

    const presets = await buildTopbar(document.getElementById('topbar'), { cx: CX, ui });

    document.getElementById('more').addEventListener('click', () => setDrawer(!drawerOpen));

    await document.fonts.ready;
    const images = await settledImages();
    const lit = await Promise.all(litPending);
    const model = presets?.model || {};
    log('ready ' + window.innerWidth + 'x' + window.innerHeight + ' dpr=' + window.devicePixelRatio
        + ' images=' + images.decoded + '/' + images.all
        + ' lit=' + lit.filter(Boolean).length + '/' + lit.length
        + ' font=' + document.fonts.check('700 20px Fredoka')
        + ' presets=' + (model.factory?.length ?? 0) + '+' + (model.user?.length ?? 0));
    document.body.classList.add('loaded');
}

// A start-up that fails leaves a line in the log and shows what was built, rather than a blank window.
main().catch((e) => {
    log('start-up failed: ' + describeError(e));
    document.body.classList.add('loaded');
});
