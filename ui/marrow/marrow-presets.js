// The page's model of presets, the A/B comparison and the undo state. The processor owns the
// presets; this model mirrors the list the editor answers, works out whether the sound was edited
// since the current preset was loaded, keeps the two A/B slots and follows the editor's undo and
// preset state through the "levels" event. It draws nothing: onChange is told of every change.

import { native, param, levels } from './marrow.js';

// A preset's name as the plug-in keeps it: at most 64 characters (code points, not UTF-16 units)
// and at most 250 bytes of UTF-8, the room a file name (255 bytes) leaves besides ".json". The
// longest start of the text that fits, cut between characters.
const NAME_CHARACTERS = 64;
const NAME_BYTES = 250;

const utf8Length = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

export function fitPresetName(text) {
    let characters = 0;
    let bytes = 0;
    let end = 0;
    for (const ch of String(text)) {
        bytes += utf8Length(ch.codePointAt(0));
        if (++characters > NAME_CHARACTERS || bytes > NAME_BYTES) break;
        end += ch.length;
    }
    return String(text).slice(0, end);
}

// Two numbers count as the same within 0.001 of the larger magnitude, never less than 0.001, so
// that the four-decimal rounding of stored presets and the float values of the parameters do not
// light the edited lamp.
export function sameValue(a, b) {
    if (typeof a === 'number' && typeof b === 'number')
        return Math.abs(a - b) <= 0.001 * Math.max(1, Math.abs(a), Math.abs(b));
    return a === b;
}

export function presetModel({ onChange = () => {}, ab } = {}) {
    const model = {
        factory: [],
        user: [],
        current: { kind: 'factory', name: 'Default' },
        keep: ['bypass'],
        version: '',
        edited: false,
        canUndo: false,
        canRedo: false,
        ab: ab && ab.side ? ab : { side: 'A', A: null, B: null },
    };

    const init = window.__JUCE__?.initialisationData ?? {};
    const allIds = [...(init.__juce__sliders ?? []), ...(init.__juce__toggles ?? []), ...(init.__juce__comboBoxes ?? [])];
    let comparedIds = [];
    const computeCompared = () => { comparedIds = allIds.filter((id) => !model.keep.includes(id)); };
    computeCompared();

    let lastSerial = null;
    let checkQueued = false;

    // The current sound in the values form: sliders rounded to four decimals, toggles as booleans,
    // choices by their text.
    function values() {
        const out = {};
        for (const id of comparedIds) {
            const p = param(id);
            if (p.kind === 'toggle') out[id] = !!p.value();
            else if (p.kind === 'choice') out[id] = p.props.choices?.[p.value()] ?? '';
            else out[id] = Math.round(p.value() * 10000) / 10000;
        }
        return out;
    }

    const list = () => [
        ...model.factory.map((e) => ({ ...e, kind: 'factory' })),
        ...model.user.map((e) => ({ ...e, kind: 'user' })),
    ];

    const currentEntry = () =>
        (model.current.kind === 'user' ? model.user : model.factory).find((e) => e.name === model.current.name);

    function editCheck() {
        checkQueued = false;
        const entry = currentEntry();
        let edited = false;
        if (entry && entry.values) {
            const now = values();
            edited = comparedIds.some((id) => id in entry.values && !sameValue(now[id], entry.values[id]));
        }
        model.edited = edited;
        onChange(model);
    }

    function queueCheck() {
        if (checkQueued) return;
        checkQueued = true;
        requestAnimationFrame(editCheck);
    }

    function take(answer) {
        if (!answer || typeof answer !== 'object') return answer;
        model.factory = Array.isArray(answer.factory) ? answer.factory : [];
        model.user = Array.isArray(answer.user) ? answer.user : [];
        if (answer.current && typeof answer.current === 'object') model.current = answer.current;
        model.version = answer.version ?? '';
        if (Array.isArray(answer.keep)) model.keep = answer.keep;
        computeCompared();
        queueCheck();
        return answer;
    }

    const refresh = () => native.presets().then(take);
    const load = (kind, name) => native.loadPreset(kind, name).then(take);

    function step(d) {
        const all = list();
        if (!all.length) return Promise.resolve();
        const at = all.findIndex((e) => e.kind === model.current.kind && e.name === model.current.name);
        const next = at < 0 ? all[0] : all[(((at + d) % all.length) + all.length) % all.length];
        return load(next.kind, next.name);
    }

    async function save(name) {
        const answer = take(await native.savePreset(name));
        return answer && typeof answer.saved === 'string' ? answer.saved : '';
    }

    const remove = (name) => native.deletePreset(name).then(take);
    const reveal = () => { native.revealPresets(); };
    const reset = () => load('factory', model.factory[0]?.name ?? 'Default');

    function toggleAB() {
        const slots = model.ab;
        const other = slots.side === 'A' ? 'B' : 'A';
        const now = values();
        slots[slots.side] = now;
        if (slots[other]) native.applyValues(slots[other]);
        else slots[other] = { ...now };
        slots.side = other;
        onChange(model);
    }

    function copyAB() {
        const slots = model.ab;
        slots[slots.side === 'A' ? 'B' : 'A'] = values();
        onChange(model);
    }

    levels((e) => {
        if (!e) return;
        if (e.canUndo !== undefined || e.canRedo !== undefined) {
            const u = !!e.canUndo;
            const r = !!e.canRedo;
            if (u !== model.canUndo || r !== model.canRedo) {
                model.canUndo = u;
                model.canRedo = r;
                onChange(model);
            }
        }
        if (e.preset !== undefined && e.preset !== lastSerial) {
            if (lastSerial !== null) refresh();
            lastSerial = e.preset;
        }
    });

    const ready = refresh().then(() => {
        for (const id of allIds) param(id).onChange(queueCheck);
    });

    return {
        model,
        values,
        list,
        ready,
        refresh,
        load,
        step,
        save,
        remove,
        reveal,
        reset,
        toggleAB,
        copyAB,
        undo: () => { native.undo(); },
        redo: () => { native.redo(); },
    };
}
