// The page runtime shared by the plug-in pages: the one module that talks to the framework's
// front-end library. It binds the editor's native functions, frames and scales the design stage to
// the window, wraps every parameter's relay state in a parameter object (with the page's own
// logarithmic taper for frequency controls and gesture brackets so that each page gesture is one
// undo step), gives elements the behaviours of knobs, switches and selectors, formats and parses
// values, shows the shared help bubble, and keeps the interface state. It draws nothing itself.
//
// Echoes: the framework's relays send the page's own change back to it. The relay hands the value
// to the parameter attachment, which sets the parameter, whose listener sets the relay again, and
// the relay then emits the parameter's value (as a float, snapped to the parameter's range) to the
// page. That echo arrives one round trip later, when fast wheel or key input may already have sent
// newer values. Each parameter therefore remembers the values it sent that are still unanswered: an
// incoming value equal to one of them is an echo; an echo of an older value is dropped (a newer one
// is on its way), the echo of the newest is taken as the editor's exact value, and anything else is
// a change from elsewhere (host, undo, preset) that replaces the page's value.

import { getNativeFunction, getSliderState, getToggleState, getComboBoxState } from '../juce/index.js';

export const FRAME_MARGIN = 0.035;

export const clamp = (v, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, v));

// ---------------------------------------------------------------------------------------------
// Native functions and the log

const NATIVE_NAMES = [
    'defaults', 'undo', 'redo', 'getUiState', 'setUiState', 'setStageSize', 'setWindowWidth',
    'marrowLog', 'presets', 'loadPreset', 'savePreset', 'deletePreset', 'revealPresets', 'applyValues',
];

// Text that a call's JSON cannot carry to the plug-in: U+0000 and unpaired surrogates. The
// framework's JSON parser refuses the whole call when it meets one, and the call's promise would
// never settle; each is sent as U+FFFD, the replacement character, wherever it stands in the
// arguments (in texts, and in the keys of plain objects).
const UNSENDABLE = /[\ud800-\udbff][\udc00-\udfff]|[\ud800-\udfff\u0000]/g;

export function sendable(value) {
    if (typeof value === 'string') return value.replace(UNSENDABLE, (m) => (m.length === 2 ? m : '\ufffd'));
    if (Array.isArray(value)) return value.map(sendable);
    if (value !== null && typeof value === 'object' && [Object.prototype, null].includes(Object.getPrototypeOf(value)))
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [sendable(k), sendable(v)]));
    return value;
}

export const native = {};
for (const name of NATIVE_NAMES) {
    const call = getNativeFunction(name);
    native[name] = (...args) => call(...args.map(sendable));
}

export function log(m) {
    native.marrowLog(String(m));
}

// A script error that repeats (a failing animation frame, a handler hit by every pointer move)
// is logged at most once a second, so that it cannot flood the log file.
const ERROR_REPEAT_MS = 1000;
const lastLogged = new Map();

function logError(line) {
    const now = performance.now();
    const last = lastLogged.get(line);
    if (last !== undefined && now - last < ERROR_REPEAT_MS) return;
    if (lastLogged.size > 64) {
        for (const [k, t] of lastLogged) if (now - t >= ERROR_REPEAT_MS) lastLogged.delete(k);
    }
    lastLogged.set(line, now);
    log(line);
}

window.addEventListener('error', (e) => logError(`error: ${e.message} at ${e.filename}:${e.lineno}`));

// An error thrown after an await ends as a rejected promise, which the "error" event never sees.
// Its first stack line tells where it was thrown (function@address:line:column in WebKit).
export function describeError(reason) {
    if (!(reason instanceof Error)) {
        try { return String(reason); } catch { return typeof reason; }
    }
    const where = String(reason.stack ?? '').split('\n').map((l) => l.trim()).find((l) => /:\d+:\d+\)?$/.test(l));
    return reason.message + (where ? ` at ${where.replace(/^at /, '')}` : '');
}

window.addEventListener('unhandledrejection', (e) => logError(`error: unhandled rejection: ${describeError(e.reason)}`));

// ---------------------------------------------------------------------------------------------
// Defaults (asked first of all the page's native calls)

export let defaults = {};

export const ready = native.defaults().then((d) => {
    defaults = d && typeof d === 'object' && !Array.isArray(d) ? d : {};
});

// ---------------------------------------------------------------------------------------------
// Undo keys

window.addEventListener('keydown', (e) => {
    if (!(e.metaKey || e.ctrlKey) || e.key.toLowerCase() !== 'z') return;
    e.preventDefault();
    if (e.shiftKey) native.redo();
    else native.undo();
});

// ---------------------------------------------------------------------------------------------
// Stage: a fixed design surface (stage px) scaled as one unit into the window, centred, with an
// even margin around the content box.

let stageEl = null;
let stageWidth = 0;
let contentBottom = 0;
let contentBox = null;
let pad = 0;
let scale = 1;

function view() {
    if (!contentBox) return { x: 0, y: 0, w: stageWidth, h: contentBottom };
    const x = contentBox.left - pad;
    const y = contentBox.top - pad;
    return { x, y, w: contentBox.right - contentBox.left + 2 * pad, h: contentBottom + pad - y };
}

function fit() {
    if (!stageEl) return;
    const v = view();
    const iw = window.innerWidth;
    const ih = window.innerHeight;
    scale = Math.min(iw / v.w, ih / v.h);
    const ox = (iw - v.w * scale) / 2 - v.x * scale;
    const oy = (ih - v.h * scale) / 2 - v.y * scale;
    stageEl.style.width = `${stageWidth}px`;
    stageEl.style.height = `${contentBottom + pad}px`;
    stageEl.style.transformOrigin = '0 0';
    stageEl.style.transform = `translate(${ox}px, ${oy}px) scale(${scale})`;
}

function reportStageSize() {
    const v = view();
    return native.setStageSize(v.w, v.h);
}

export function stage(el, w, h, box) {
    stageEl = el;
    stageWidth = w;
    contentBottom = h;
    contentBox = box ? { left: box.left, right: box.right, top: box.top } : null;
    pad = contentBox ? Math.round(FRAME_MARGIN * (contentBox.right - contentBox.left)) : 0;
    window.addEventListener('resize', fit);
    fit();
    if (contentBox) reportStageSize();
}

export function stageScale() {
    return scale;
}

export function setStageHeight(h) {
    contentBottom = h;
    fit();
    return reportStageSize();
}

// ---------------------------------------------------------------------------------------------
// Parameters

const ECHO_WINDOW_MS = 1000;   // an echo later than this counts as a change from elsewhere
const initData = () => window.__JUCE__?.initialisationData ?? {};
const cache = new Map();

function isLog(id, props) {
    if (!(props.start > 0)) return false;
    if (props.label === 'Hz') return true;
    const entry = window.MARROW_PARAMS?.sliders?.find?.((s) => s.id === id);
    return entry?.log === true;
}

// Slider value <-> control position.
function sliderPos(id, props, v) {
    const { start, end } = props;
    if (end === start) return 0;
    if (isLog(id, props)) return clamp(Math.log(v / start) / Math.log(end / start));
    return Math.pow(clamp((v - start) / (end - start)), props.skew || 1);
}

function sliderValue(id, props, pos) {
    const { start, end } = props;
    if (isLog(id, props)) return start * Math.pow(end / start, pos);
    return start + (end - start) * Math.pow(pos, 1 / (props.skew || 1));
}

// Two relay values the same within the float rounding that the editor's echo adds.
function sameRelayValue(a, b, span) {
    if (typeof a !== 'number' || typeof b !== 'number') return a === b;
    return Math.abs(a - b) <= 1e-5 * Math.max(1, Math.abs(a), Math.abs(b), Math.abs(span));
}

function makeParam(id) {
    const data = initData();
    const kind = (data.__juce__toggles ?? []).includes(id) ? 'toggle'
               : (data.__juce__comboBoxes ?? []).includes(id) ? 'choice' : 'slider';
    const state = kind === 'toggle' ? getToggleState(id)
                : kind === 'choice' ? getComboBoxState(id) : getSliderState(id);
    const listeners = new Set();

    // The relay's own form of the value: real units, a boolean, or a choice's index / (n - 1).
    const readState = () => kind === 'slider' ? state.getScaledValue()
                          : kind === 'toggle' ? state.getValue() : state.value;
    const writeState = (v) => { if (kind === 'slider') state.scaledValue = v; else state.value = v; };
    const span = () => kind === 'slider' ? p.props.end - p.props.start : 1;

    let cur = readState();
    let pending = [];   // values sent and not yet echoed: { v, t }

    const notify = () => { for (const fn of [...listeners]) fn(p); };

    const p = {
        id,
        kind,
        state,
        props: state.properties,
        known: !!state.properties?.name,

        onChange(fn) {
            listeners.add(fn);
            fn(p);
            return () => listeners.delete(fn);
        },

        value() {
            if (kind === 'toggle') return !!cur;
            if (kind === 'choice') {
                const n = p.props.choices?.length ?? 0;
                return n > 1 ? Math.round(cur * (n - 1)) : 0;
            }
            return cur;
        },

        norm() {
            if (kind === 'toggle') return cur ? 1 : 0;
            if (kind === 'choice') return p.value() / Math.max(1, (p.props.choices?.length ?? 0) - 1);
            return sliderPos(id, p.props, cur);
        },

        setNorm(n) {
            n = clamp(Number(n) || 0);
            if (kind === 'toggle') return send(() => state.setValue(n >= 0.5));
            if (kind === 'choice') {
                const count = p.props.choices?.length ?? 0;
                return send(() => state.setChoiceIndex(Math.round(n * Math.max(0, count - 1))));
            }
            const { start, end } = p.props;
            const v = sliderValue(id, p.props, n);
            const fw = end === start ? 0 : Math.pow(clamp((v - start) / (end - start)), p.props.skew || 1);
            send(() => state.setNormalisedValue(fw));
        },

        set(v) {
            if (kind === 'toggle') return send(() => state.setValue(!!v));
            if (kind === 'choice') {
                const count = p.props.choices?.length ?? 0;
                return send(() => state.setChoiceIndex(clamp(Math.round(Number(v) || 0), 0, Math.max(0, count - 1))));
            }
            p.setNorm(sliderPos(id, p.props, Number(v)));
        },

        begin() { if (kind === 'slider') state.sliderDragStarted(); },
        end() { if (kind === 'slider') state.sliderDragEnded(); },

        defaultNorm() {
            const d = defaults[id];
            return typeof d === 'number' ? d : 0;
        },

        format() { return formatValue(p); },
    };

    // Sends through the relay state, remembers the value for its echo, tells the listeners. A value
    // equal to the one before is not echoed (the editor ignores it), so it is not remembered.
    function send(emit) {
        const before = cur;
        emit();
        const v = readState();
        cur = v;
        if (!sameRelayValue(before, v, span())) {
            pending.push({ v, t: performance.now() });
            if (pending.length > 256) pending.shift();
        }
        notify();
    }

    state.valueChangedEvent.addListener(() => {
        const v = readState();
        const now = performance.now();
        pending = pending.filter((e) => now - e.t < ECHO_WINDOW_MS);
        const i = pending.findIndex((e) => sameRelayValue(e.v, v, span()));
        if (i >= 0) {
            const newest = i === pending.length - 1;
            pending.splice(0, i + 1);
            if (!newest) {
                writeState(cur);   // an older value: the page's newer one stands
                return;
            }
            const changed = v !== cur;
            cur = v;
            if (changed) notify();
            return;
        }
        pending = [];
        cur = v;
        notify();
    });

    state.propertiesChangedEvent.addListener(() => {
        p.props = state.properties;
        p.known = !!p.props?.name;
        notify();
    });

    return p;
}

export function param(id) {
    let p = cache.get(id);
    if (!p) {
        p = makeParam(id);
        cache.set(id, p);
    }
    return p;
}

// ---------------------------------------------------------------------------------------------
// Value text and typed values

export function formatValue(p) {
    if (p.kind === 'toggle') return p.value() ? 'On' : 'Off';
    if (p.kind === 'choice') return p.props.choices?.[p.value()] ?? '';
    const v = p.value();
    switch (p.props.label) {
        case '%':
            return p.props.end <= 1 ? `${Math.round(v * 100)}%` : `${Math.round(v)}%`;
        case 'Hz':
            if (v >= 1000) return `${(v / 1000).toFixed(v >= 10000 ? 1 : 2)} kHz`;
            return `${Math.round(v)} Hz`;
        case 'dB':
            return `${v > 0.05 ? '+' : ''}${v.toFixed(1)} dB`;
        default:
            return v.toFixed(1);
    }
}

const TYPED = /^([+-]?)(\d*\.?\d+)\s*(khz|k|hz|db|%|ms|s|x|×|ct|cents)?$/;

export function parseValue(p, text) {
    const t = String(text ?? '').trim().toLowerCase().replace(/\u2212/g, '-').replace(',', '.');
    const m = TYPED.exec(t);
    if (!m) return null;
    let v = Number(m[1] + m[2]);
    if (!Number.isFinite(v)) return null;
    const unit = m[3] ?? '';
    const label = p.props?.label ?? '';
    if (unit === 'k' || unit === 'khz') v *= 1000;
    else if (unit === 's' && label === 'ms') v *= 1000;
    else if (unit === 'ms' && label === 's') v /= 1000;
    if (label === '%' && p.props.end <= 1) v /= 100;
    if (p.kind === 'slider') {
        const { start, end } = p.props;
        v = clamp(v, Math.min(start, end), Math.max(start, end));
    }
    return v;
}

// ---------------------------------------------------------------------------------------------
// Control behaviours

const KNOB_TRAVEL = 320;        // stage px of drag for the whole range
const KNOB_TRAVEL_FINE = 1600;  // with Shift
const WHEEL_STEP = 0.012;
const WHEEL_STEP_FINE = 0.002;
const WHEEL_PIXELS = 40;        // pixel-mode delta that counts as one whole notch
const WHEEL_BURST_MS = 350;
const KEY_STEP = 0.02;
const KEY_STEP_FINE = 0.002;

// One wheel event as a signed fraction of a notch: line and page events are whole notches; pixel
// events (trackpads, smooth-scrolling mice) count in proportion to their size, so that a stream of
// small deltas does not fling a control across its range.
function wheelNotches(e) {
    const d = e.deltaY !== 0 ? e.deltaY : (e.shiftKey ? e.deltaX : 0);
    if (!d) return 0;
    if (e.deltaMode !== 0) return Math.sign(d);
    return Math.sign(d) * Math.min(1, Math.abs(d) / WHEEL_PIXELS);
}

export function knob(el, id, { draw, onActive, text } = {}) {
    const p = param(id);
    el.tabIndex = 0;
    el.setAttribute('role', 'slider');
    el.setAttribute('aria-valuemin', '0');
    el.setAttribute('aria-valuemax', '100');

    p.onChange(() => {
        if (!p.known) return;
        const n = p.norm();
        draw?.(n);
        el.setAttribute('aria-label', p.props.name);
        el.setAttribute('aria-valuenow', String(Math.round(n * 100)));
        el.setAttribute('aria-valuetext', text ? text(p) : formatValue(p));
    });

    const activate = (on) => {
        el.classList.toggle('active', on);
        onActive?.(on);
    };

    let drag = null;
    el.addEventListener('pointerdown', (e) => {
        if (e.button !== 0) return;
        el.setPointerCapture?.(e.pointerId);
        drag = { id: e.pointerId, x: e.clientX, y: e.clientY, start: p.norm(), fine: e.shiftKey };
        p.begin();
        activate(true);
    });
    el.addEventListener('pointermove', (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        if (e.shiftKey !== drag.fine) {
            // Pressing or releasing Shift mid-drag changes the gearing from here on, without a jump.
            drag = { ...drag, x: e.clientX, y: e.clientY, start: p.norm(), fine: e.shiftKey };
            return;
        }
        const d = ((e.clientX - drag.x) - (e.clientY - drag.y)) / stageScale();
        const pos = drag.start + d / (drag.fine ? KNOB_TRAVEL_FINE : KNOB_TRAVEL);
        p.setNorm(pos);
        if (pos < 0 || pos > 1) drag = { ...drag, x: e.clientX, y: e.clientY, start: clamp(pos) };
    });
    const release = (e) => {
        if (!drag || e.pointerId !== drag.id) return;
        drag = null;
        p.end();
        activate(false);
    };
    el.addEventListener('pointerup', release);
    el.addEventListener('pointercancel', release);

    el.addEventListener('dblclick', () => {
        p.begin();
        p.setNorm(p.defaultNorm());
        p.end();
    });

    let burst = null;
    el.addEventListener('wheel', (e) => {
        e.preventDefault();
        const notches = wheelNotches(e);
        if (!notches) return;
        if (burst === null) {
            p.begin();
            activate(true);
        } else {
            clearTimeout(burst);
        }
        p.setNorm(p.norm() - notches * (e.shiftKey ? WHEEL_STEP_FINE : WHEEL_STEP));
        burst = setTimeout(() => {
            burst = null;
            p.end();
            activate(false);
        }, WHEEL_BURST_MS);
    }, { passive: false });

    el.addEventListener('keydown', (e) => {
        const dir = e.key === 'ArrowUp' || e.key === 'ArrowRight' ? 1
                  : e.key === 'ArrowDown' || e.key === 'ArrowLeft' ? -1 : 0;
        if (!dir) return;
        e.preventDefault();
        p.begin();
        p.setNorm(p.norm() + dir * (e.shiftKey ? KEY_STEP_FINE : KEY_STEP));
        p.end();
    });

    el.addEventListener('pointerenter', () => el.classList.add('hover'));
    el.addEventListener('pointerleave', () => el.classList.remove('hover'));
    return p;
}

const isActivationKey = (e) => e.key === ' ' || e.key === 'Enter';

export function toggle(el, id, { draw, label, invert } = {}) {
    const p = param(id);
    el.tabIndex = 0;
    el.setAttribute('role', 'switch');
    p.onChange(() => {
        if (p.kind !== 'toggle' && !p.known) return;
        const on = !!p.value();
        draw?.(on);
        el.setAttribute('aria-checked', String(invert ? !on : on));
        const name = label || p.props.name;
        if (name) el.setAttribute('aria-label', name);
    });
    const flip = () => p.set(!p.value());
    el.addEventListener('click', flip);
    el.addEventListener('keydown', (e) => {
        if (!isActivationKey(e)) return;
        e.preventDefault();
        flip();
    });
    return p;
}

export function choice(els, id, { draw } = {}) {
    const p = param(id);
    els.forEach((el, i) => {
        el.tabIndex = 0;
        el.setAttribute('role', 'radio');
        el.addEventListener('click', () => p.set(i));
        el.addEventListener('keydown', (e) => {
            if (!isActivationKey(e)) return;
            e.preventDefault();
            p.set(i);
        });
    });
    p.onChange(() => {
        const index = p.value();
        els.forEach((el, i) => el.setAttribute('aria-checked', String(i === index)));
        draw?.(index);
    });
    return p;
}

// ---------------------------------------------------------------------------------------------
// Levels and interface state

export function levels(fn) {
    return window.__JUCE__.backend.addEventListener('levels', fn);
}

export async function loadUiState() {
    const text = await native.getUiState();
    try {
        const o = JSON.parse(text);
        return o && typeof o === 'object' && !Array.isArray(o) ? o : {};
    } catch {
        return {};
    }
}

export function saveUiState(o) {
    native.setUiState(JSON.stringify(o));
}

// ---------------------------------------------------------------------------------------------
// The shared help bubble

const TIP_DELAY_MS = 700;
const TIP_BELOW_UNDER = 160;   // stage px: anchors higher than this get the bubble below them
const TIP_GAP = 10;

let tipEl = null;
let tipTimer = null;

function hideTip() {
    clearTimeout(tipTimer);
    tipTimer = null;
    tipEl?.classList.remove('show');
}

export function tip(el, text, { delay = TIP_DELAY_MS, side = 'auto' } = {}) {
    if (!tipEl) {
        tipEl = document.createElement('div');
        tipEl.className = 'marrow-tip';
        tipEl.setAttribute('role', 'tooltip');
        (stageEl ?? document.body).appendChild(tipEl);
    }
    el.addEventListener('pointerenter', (e) => {
        if (e.buttons) return;
        clearTimeout(tipTimer);
        tipTimer = setTimeout(() => {
            tipTimer = null;
            const t = typeof text === 'function' ? text() : text;
            if (!t) return;
            tipEl.textContent = t;
            const r = el.getBoundingClientRect();
            const s = (stageEl ?? document.body).getBoundingClientRect();
            const k = stageEl ? scale : 1;
            const cx = (r.left + r.width / 2 - s.left) / k;
            const top = (r.top - s.top) / k;
            const bottom = (r.bottom - s.top) / k;
            const below = side === 'below' || (side === 'auto' && top < TIP_BELOW_UNDER);
            tipEl.classList.toggle('below', below);
            tipEl.style.left = `${cx}px`;
            tipEl.style.top = `${below ? bottom + TIP_GAP : top - TIP_GAP}px`;
            tipEl.classList.add('show');
        }, delay);
    });
    el.addEventListener('pointerleave', hideTip);
    el.addEventListener('pointerdown', hideTip);
    el.addEventListener('wheel', hideTip, { passive: true });
}
