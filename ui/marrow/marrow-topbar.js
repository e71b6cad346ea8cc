// The top rail shared by the plug-in pages: a chrome rail with a lit display for the preset
// (previous and next arrows, category, name, edited lamp, the preset list), three push buttons on
// each side (undo, redo, A/B on the left; copy to the other slot, save and the menu on the right),
// a name field for saving and a menu with the window size, reset, delete, the presets folder and
// an about line. Each product supplies its art and measures (cutout px of its art files); the rail
// is placed in stage px. It shows and drives the preset model and keeps the window size and the
// A/B slots in the interface state.
//
// Preset names come from files anyone can put into the presets folder: every name and category is
// set as text (textContent), never as markup.

import { native, tip, saveUiState } from './marrow.js';
import { presetModel, fitPresetName } from './marrow-presets.js';

const SIZES = [0.75, 1, 1.25, 1.5];
const POP_GAP = 14;          // stage px between the display's bottom and a popover
const UI_SAVE_DELAY_MS = 300;
const WHEEL_STEP = 40;       // wheel delta that steps one preset
const SVG_NS = 'http://www.w3.org/2000/svg';

// Line icons on a 24 x 24 grid.
const ICONS = {
    undo: ['M9 4.5 4 9.5 9 14.5', 'M4.5 9.5H14a5 5 0 0 1 0 10H8.5'],
    redo: ['M15 4.5 20 9.5 15 14.5', 'M19.5 9.5H10a5 5 0 0 0 0 10h5.5'],
    save: ['M12 3.5v11', 'M7.5 10 12 14.5 16.5 10', 'M4 14v5.5h16V14'],
    menu: ['M4.5 6.5h15', 'M4.5 12h15', 'M4.5 17.5h15'],
    prev: ['M14.5 5 8 12l6.5 7'],
    next: ['M9.5 5 16 12l-6.5 7'],
};

function el(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
}

function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '22');
    svg.setAttribute('height', '22');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    for (const d of ICONS[name]) {
        const path = document.createElementNS(SVG_NS, 'path');
        path.setAttribute('d', d);
        svg.appendChild(path);
    }
    return svg;
}

function place(e, left, top, width, height) {
    e.style.position = 'absolute';
    e.style.left = `${left}px`;
    e.style.top = `${top}px`;
    if (width !== undefined) e.style.width = `${width}px`;
    if (height !== undefined) e.style.height = `${height}px`;
}

function flash(btn) {
    btn.classList.remove('flash');
    void btn.offsetWidth;   // restart the colour run on every press
    btn.classList.add('flash');
}

export function buildTopbar(root, {
    cx,
    ui = {},
    name = '',
    rail,
    button,
    groups = { inner: 408, pitch: 62 },
    baseWidth = 864,
} = {}) {
    const X = (rx) => cx + (rx - rail.ax) * rail.scale;
    const Y = (ry) => rail.top + ry * rail.scale;
    const face = Y(rail.face);
    const [gl, gt, gr, gb] = rail.glass;

    const railImg = el('img', 'part rail');
    railImg.src = rail.src;
    railImg.alt = '';
    railImg.draggable = false;
    place(railImg, X(0), Y(0), rail.w * rail.scale, rail.h * rail.scale);
    root.appendChild(railImg);

    // Push buttons, the cap's centre on (x, face line).
    const size = button.size ?? 44;
    const s = size / button.body;
    function pushButton(x, label, ink, help, action) {
        const b = el('button', 'tb-btn');
        b.type = 'button';
        b.setAttribute('aria-label', label);
        place(b, x - button.ax * s, face - button.ay * s, button.w * s, button.h * s);
        const cap = el('img', 'cap');
        cap.src = button.src;
        cap.alt = '';
        cap.draggable = false;
        const inkEl = el('span', 'ink');
        inkEl.appendChild(ink);
        b.append(cap, inkEl);
        b.addEventListener('click', (e) => { e.stopPropagation(); action(); });
        tip(b, help);
        root.appendChild(b);
        return b;
    }

    const left = (k) => cx - groups.inner + (k - 1) * groups.pitch;
    const right = (k) => cx + groups.inner + (k - 1) * groups.pitch;
    const otherSide = () => (api.model.ab.side === 'A' ? 'B' : 'A');

    const abLetter = el('span', 'ab', 'A');
    const copyLabel = el('span', 'copy');
    const setCopy = (from, to) => {
        const arrow = el('i', null, '›');
        copyLabel.replaceChildren(from, arrow, to);
    };
    setCopy('A', 'B');

    let api;   // the preset model's interface, made below once the rail exists
    const undoBtn = pushButton(left(0), 'Undo', icon('undo'), 'Undo  (⌘Z)', () => api.undo());
    const redoBtn = pushButton(left(1), 'Redo', icon('redo'), 'Redo  (⇧⌘Z)', () => api.redo());
    const abBtn = pushButton(left(2), 'A/B compare', abLetter,
        () => `Compare: now on ${api.model.ab.side}. Click to switch to ${otherSide()}`,
        () => { api.toggleAB(); flash(abBtn); });
    const copyBtn = pushButton(right(0), 'Copy to the other slot', copyLabel,
        () => `Copy this sound into ${otherSide()}`,
        () => { api.copyAB(); flash(copyBtn); });
    const saveBtn = pushButton(right(1), 'Save preset', icon('save'), 'Save as a preset', () => startSaving());
    const menuBtn = pushButton(right(2), 'Menu', icon('menu'), 'Menu', () => openPop(menu, menuBtn, fillMenu));
    menuBtn.setAttribute('aria-haspopup', 'menu');
    menuBtn.setAttribute('aria-expanded', 'false');

    // The display window.
    const display = el('div', 'display');
    place(display, X(gl), Y(gt), (gr - gl) * rail.scale, (gb - gt) * rail.scale);
    const prevBtn = el('button', 'arrow prev');
    prevBtn.type = 'button';
    prevBtn.setAttribute('aria-label', 'Previous preset');
    prevBtn.appendChild(icon('prev'));
    const nameBtn = el('button', 'name');
    nameBtn.type = 'button';
    nameBtn.setAttribute('aria-haspopup', 'listbox');
    nameBtn.setAttribute('aria-expanded', 'false');
    const cat = el('span', 'cat');
    const title = el('span', 'title');
    const lamp = el('span', 'lamp');
    lamp.title = 'Edited';
    nameBtn.append(cat, title, lamp);
    const nextBtn = el('button', 'arrow next');
    nextBtn.type = 'button';
    nextBtn.setAttribute('aria-label', 'Next preset');
    nextBtn.appendChild(icon('next'));
    const field = el('input', 'save-name');
    field.type = 'text';
    field.spellcheck = false;
    field.placeholder = 'Name your preset';
    field.setAttribute('aria-label', 'Preset name');
    display.append(prevBtn, nameBtn, nextBtn, field);
    root.appendChild(display);
    tip(prevBtn, 'Previous preset');
    tip(nextBtn, 'Next preset');

    prevBtn.addEventListener('click', (e) => { e.stopPropagation(); api.step(-1); });
    nextBtn.addEventListener('click', (e) => { e.stopPropagation(); api.step(1); });
    nameBtn.addEventListener('click', (e) => { e.stopPropagation(); openPop(listPop, nameBtn, fillList); });

    let wheelSum = 0;
    nameBtn.addEventListener('wheel', (e) => {
        e.preventDefault();
        wheelSum += e.deltaY;
        if (Math.abs(wheelSum) >= WHEEL_STEP) {
            api.step(Math.sign(wheelSum));
            wheelSum = 0;
        }
    }, { passive: false });

    // Popovers.
    const popTop = Y(gb) + POP_GAP;
    const listPop = el('div', 'pop preset-list');
    listPop.setAttribute('role', 'listbox');
    listPop.hidden = true;
    place(listPop, cx, popTop);
    const menu = el('div', 'pop menu');
    menu.setAttribute('role', 'menu');
    menu.hidden = true;
    place(menu, right(2) + size / 2, popTop);
    root.append(listPop, menu);

    function closePops() {
        for (const pop of [listPop, menu]) {
            pop.hidden = true;
            pop.classList.remove('open');
        }
        nameBtn.setAttribute('aria-expanded', 'false');
        menuBtn.setAttribute('aria-expanded', 'false');
    }

    function openPop(pop, opener, fill) {
        if (!pop.hidden) {
            closePops();
            return;
        }
        closePops();
        fill();
        pop.hidden = false;
        opener.setAttribute('aria-expanded', 'true');
        requestAnimationFrame(() => { if (!pop.hidden) pop.classList.add('open'); });
    }

    window.addEventListener('pointerdown', (e) => {
        if (e.target instanceof Element && e.target.closest('.pop, .tb-btn, .display')) return;
        closePops();
    });
    window.addEventListener('keydown', (e) => { if (e.key === 'Escape') closePops(); });

    function item(text, action, className = '') {
        const b = el('button', `item ${className}`.trim(), text);
        b.type = 'button';
        b.addEventListener('click', (e) => { e.stopPropagation(); action(); });
        return b;
    }

    const heading = (text) => el('div', 'heading', text);
    const rule = () => el('div', 'rule');

    function presetItem(entry, kind) {
        const m = api.model;
        const on = m.current.kind === kind && m.current.name === entry.name;
        const b = item(String(entry.name), () => { api.load(kind, entry.name); closePops(); }, on ? 'on' : '');
        b.setAttribute('role', 'option');
        b.setAttribute('aria-selected', String(on));
        return b;
    }

    function fillList() {
        const m = api.model;
        const top = el('div', 'row-top');
        const grid = el('div', 'grid');
        const columns = new Map();
        for (const entry of m.factory) {
            const category = entry.category ? String(entry.category) : '';
            if (!category) {
                top.appendChild(presetItem(entry, 'factory'));
                continue;
            }
            let col = columns.get(category);
            if (!col) {
                col = el('div', 'col');
                col.appendChild(heading(category));
                columns.set(category, col);
                grid.appendChild(col);
            }
            col.appendChild(presetItem(entry, 'factory'));
        }
        const user = el('div', 'user');
        const userItems = el('div', 'user-items');
        if (m.user.length) for (const entry of m.user) userItems.appendChild(presetItem(entry, 'user'));
        else userItems.appendChild(el('div', 'empty', 'Nothing saved yet. Press Save to keep a sound.'));
        user.append(heading('Your presets'), userItems);
        const parts = [];
        if (top.childElementCount) parts.push(top);
        if (grid.childElementCount) parts.push(grid);
        parts.push(user);
        listPop.replaceChildren(...parts);
    }

    function fillMenu() {
        const m = api.model;
        const chips = el('div', 'chips');
        const chosen = ui.size ?? 1;
        for (const f of SIZES) {
            const chip = item(`${Math.round(f * 100)}%`, () => {
                ui.size = f;
                saveUiState(ui);
                native.setWindowWidth(Math.round(baseWidth * f));
                fillMenu();
            }, f === chosen ? 'chip on' : 'chip');
            chip.setAttribute('role', 'menuitemradio');
            chip.setAttribute('aria-checked', String(f === chosen));
            chips.appendChild(chip);
        }
        const parts = [heading('Window size'), chips, rule()];
        parts.push(item('Reset to Default', () => { api.reset(); closePops(); }));
        if (m.current.kind === 'user') {
            const target = m.current.name;
            parts.push(item(`Delete “${target}”`, () => { api.remove(target); closePops(); }, 'danger'));
        }
        parts.push(item('Show presets folder', () => { api.reveal(); closePops(); }));
        parts.push(rule());
        const about = el('div', 'about', m.version ? `${name} v${m.version}` : name);
        about.appendChild(el('div', null, 'Marrowick Audio'));
        parts.push(about);
        for (const p of parts) if (p.classList.contains('item') && !p.classList.contains('chip')) p.setAttribute('role', 'menuitem');
        menu.replaceChildren(...parts);
    }

    // Saving under a name.
    let saving = false;
    function startSaving() {
        closePops();
        const m = api.model;
        field.value = m.current.kind === 'user' ? m.current.name : '';
        display.classList.add('saving');
        saving = true;
        field.focus();
        field.select();
    }
    function endSaving() {
        if (!saving) return;
        saving = false;
        display.classList.remove('saving');
        field.blur();
    }
    // The field holds what the plug-in can keep as a name (fitPresetName), counted as the plug-in
    // counts: like a maximum length, an insertion that does not fit is cut to what does.
    field.addEventListener('beforeinput', (e) => {
        if (typeof e.data !== 'string' || !e.inputType.startsWith('insert')) return;
        const start = field.selectionStart ?? field.value.length;
        const end = field.selectionEnd ?? start;
        const rest = field.value.slice(0, start) + field.value.slice(end);
        const fitting = fitPresetName(rest + e.data).length - rest.length;
        if (fitting >= e.data.length) return;
        e.preventDefault();
        if (fitting > 0) field.setRangeText(e.data.slice(0, fitting), start, end, 'end');
    });
    const keepKeys = (e) => e.stopPropagation();
    field.addEventListener('keyup', keepKeys);
    field.addEventListener('keypress', keepKeys);
    field.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Escape') {
            e.preventDefault();
            endSaving();
        } else if (e.key === 'Enter') {
            e.preventDefault();
            const text = field.value.trim();
            if (!text) return;
            endSaving();
            api.save(text).then((saved) => { if (saved) flash(saveBtn); });
        }
    });
    field.addEventListener('blur', () => setTimeout(endSaving, 0));

    // Redraw on every change of the model.
    let uiSaveTimer = null;
    function redraw(m) {
        const list = m.current.kind === 'user' ? m.user : m.factory;
        const entry = list.find((e) => e.name === m.current.name);
        cat.textContent = m.current.kind === 'user' ? 'User' : (entry?.category ? String(entry.category) : '');
        title.textContent = String(m.current.name ?? '');
        lamp.classList.toggle('on', !!m.edited);
        nameBtn.setAttribute('aria-label', `Preset: ${m.current.name}${m.edited ? ' (edited)' : ''}`);
        undoBtn.disabled = !m.canUndo;
        redoBtn.disabled = !m.canRedo;
        const side = m.ab.side;
        abLetter.textContent = side;
        abBtn.classList.toggle('b', side === 'B');
        if (side === 'A') setCopy('A', 'B');
        else setCopy('B', 'A');
        ui.ab = m.ab;
        clearTimeout(uiSaveTimer);
        uiSaveTimer = setTimeout(() => saveUiState(ui), UI_SAVE_DELAY_MS);
        if (!listPop.hidden) fillList();
    }

    api = presetModel({ onChange: redraw, ab: ui.ab });
    redraw(api.model);

    return api.ready.then(() => {
        if (ui.size !== undefined && ui.size !== null && ui.size !== 1)
            native.setWindowWidth(Math.round(baseWidth * ui.size));
        return api;
    });
}
