// Development aids for the page, loaded as a classic script before the page's modules.
//
// The "?align" hook: with the word "align" in the query the alignment overlay (marrow-align.js
// beside this file) is loaded once the window has loaded, in a plain browser and in the plug-in.
//
// The development back end: in a plain browser, where the framework's native integration
// (window.__JUCE__) is absent, it stands in for the plug-in's editor so that the page can be built,
// checked and photographed: relays for every parameter of MARROW_PARAMS (params.js) with snapshot
// undo, the editor's fourteen native functions, factory presets from presets.json plus user presets
// in localStorage, and a fake "levels" event thirty times a second ("?still" keeps the meters
// steady). Inside the plug-in it installs nothing.
//
// Options for tests, read from window.MARROW_DEV when the script runs:
//   echo: milliseconds. Like the plug-in's relays, send each value the page sets back to the page
//         after this delay, as the parameter stored it (a float), unless it did not change.
// window.marrowDev exposes the stand-in's state to tests: every native call made (calls), every
// relay event from the page (relayLog), the parameter values (values()), the undo stacks, and
// hostSet(id, value) for a change that comes from elsewhere (a host automation move).
(function () {
    'use strict';

    var query = window.location.search;
    var hasWord = function (word) { return new RegExp('[?&]' + word + '(?![A-Za-z0-9_])').test(query); };

    if (hasWord('align')) {
        var here = document.currentScript && document.currentScript.src;
        window.addEventListener('load', function () {
            import(new URL('marrow-align.js', here || window.location.href).href)
                .catch(function (e) { console.warn('[marrow-dev] alignment overlay not loaded:', e); });
        });
    }

    if (typeof window.__JUCE__ !== 'undefined') return;   // the plug-in's back end is present

    var P = window.MARROW_PARAMS || { sliders: [], toggles: [], combos: [] };
    var options = window.MARROW_DEV || {};
    var echoMs = Number(options.echo) || 0;
    var storePath = window.location.pathname;
    var uiKey = 'marrow-ui-' + storePath;
    var userKey = 'marrow-user-presets-' + storePath;
    var VERSION = '0.1.0';

    var FUNCTIONS = ['defaults', 'undo', 'redo', 'getUiState', 'setUiState', 'setStageSize',
                     'setWindowWidth', 'presets', 'loadPreset', 'savePreset', 'deletePreset',
                     'revealPresets', 'applyValues', 'marrowLog'];

    // ---- parameters, as the relays carry them: sliders in real units, toggles as booleans,
    // combo boxes as index / max(1, choices - 1)
    var specs = {};
    var order = [];
    P.sliders.forEach(function (s) { specs[s.id] = { kind: 'slider', s: s }; order.push(s.id); });
    P.toggles.forEach(function (s) { specs[s.id] = { kind: 'toggle', s: s }; order.push(s.id); });
    P.combos.forEach(function (s) { specs[s.id] = { kind: 'combo', s: s }; order.push(s.id); });

    var comboNorm = function (s, index) { return index / Math.max(1, s.choices.length - 1); };
    var comboIndex = function (s, v) { return Math.round(v * Math.max(1, s.choices.length - 1)); };
    var clamp = function (v, lo, hi) { return Math.min(hi, Math.max(lo, v)); };
    var isLog = function (s) { return s.start > 0 && (s.label === 'Hz' || s.log === true); };

    function defaultRelayValue(id) {
        var sp = specs[id];
        if (sp.kind === 'slider') return sp.s.default;
        if (sp.kind === 'toggle') return !!sp.s.default;
        return comboNorm(sp.s, sp.s.default);
    }

    function defaultNorm(id) {
        var sp = specs[id], s = sp.s;
        if (sp.kind === 'toggle') return s.default ? 1 : 0;
        if (sp.kind === 'combo') return comboNorm(s, s.default);
        if (s.end === s.start) return 0;
        if (isLog(s)) return Math.log(s.default / s.start) / Math.log(s.end / s.start);
        return Math.pow(clamp((s.default - s.start) / (s.end - s.start), 0, 1), s.skew || 1);
    }

    // The value a parameter keeps of a slider value: clamped and held as a float, as the plug-in's
    // parameters do (the relay echoes this form).
    function storedSlider(s, v) {
        v = clamp(Number(v) || 0, Math.min(s.start, s.end), Math.max(s.start, s.end));
        if (s.end === s.start) return s.start;
        var n = Math.fround((v - s.start) / (s.end - s.start));
        return Math.fround(s.start + (s.end - s.start) * n);
    }

    var values = {};
    order.forEach(function (id) { values[id] = defaultRelayValue(id); });

    // ---- event delivery to the page: one event per later turn of the event loop, in order
    var listeners = {};
    var nextHandle = 0;

    function deliver(eventId, payload) {
        var list = listeners[eventId];
        if (!list) return;
        Object.keys(list).forEach(function (k) { if (list[k]) list[k](payload); });
    }

    // Events keep the order in which they were sent, as on the editor's single channel: an event
    // sent after a delayed echo does not overtake it.
    var lastDue = 0;
    function send(eventId, payload, delay) {
        var copy = JSON.parse(JSON.stringify(payload === undefined ? null : payload));
        var now = performance.now();
        lastDue = Math.max(now + (delay || 0), lastDue);
        setTimeout(function () { deliver(eventId, copy); }, lastDue - now);
    }

    var relayEvent = function (id) {
        var k = specs[id].kind;
        return (k === 'slider' ? '__juce__slider' : k === 'toggle' ? '__juce__toggle' : '__juce__comboBox') + id;
    };

    function sendValue(id, delay) {
        send(relayEvent(id), { eventType: 'valueChanged', value: values[id] }, delay);
    }

    function sendProperties(id) {
        var sp = specs[id], s = sp.s, props;
        if (sp.kind === 'slider') {
            props = { start: s.start, end: s.end, skew: s.skew, label: s.label || '', name: s.name,
                      numSteps: 0x7fffffff, interval: 0, parameterIndex: -1 };
        } else if (sp.kind === 'toggle') {
            props = { name: s.name, parameterIndex: -1 };
        } else {
            props = { name: s.name, choices: s.choices.slice(), parameterIndex: -1 };
        }
        props.eventType = 'propertiesChanged';
        send(relayEvent(id), props);
    }

    // ---- undo: stacks of whole-state snapshots
    var undoStack = [];
    var redoStack = [];
    var gesture = null;   // { id, recorded }
    var serial = 0;
    var appliedCount = 0;

    var snapshot = function (preset) { return { values: JSON.parse(JSON.stringify(values)), preset: !!preset }; };

    function record(preset) {
        undoStack.push(snapshot(preset));
        redoStack.length = 0;
    }

    function restore(snap) {
        values = JSON.parse(JSON.stringify(snap.values));
        order.forEach(function (id) { sendValue(id); });
    }

    function undo() {
        var snap = undoStack.pop();
        if (!snap) return;
        redoStack.push(snapshot(snap.preset));
        restore(snap);
        if (snap.preset) serial++;
    }

    function redo() {
        var snap = redoStack.pop();
        if (!snap) return;
        undoStack.push(snapshot(snap.preset));
        restore(snap);
        if (snap.preset) serial++;
    }

    // A value from the page through a relay. The relay ignores a value equal to the one it holds,
    // and a change outside a gesture is an undo step of its own; a gesture's first change records
    // the gesture's step.
    function relayValue(id, raw) {
        var sp = specs[id], v;
        if (sp.kind === 'slider') v = storedSlider(sp.s, raw);
        else if (sp.kind === 'toggle') v = !!raw;
        else v = comboNorm(sp.s, clamp(comboIndex(sp.s, Number(raw) || 0), 0, sp.s.choices.length - 1));
        var old = values[id];
        if (typeof v === 'number' ? Math.abs(v - old) <= 1e-7 * Math.max(1, Math.abs(v)) : v === old) return;
        if (gesture && gesture.id === id) {
            if (!gesture.recorded) { record(false); gesture.recorded = true; }
        } else {
            record(false);
        }
        values[id] = v;
        if (echoMs > 0) sendValue(id, echoMs);
    }

    function handleRelay(id, e) {
        if (!e || !specs[id]) return;
        switch (e.eventType) {
            case 'requestInitialUpdate': sendProperties(id); sendValue(id); break;
            case 'valueChanged': relayValue(id, e.value); break;
            case 'sliderDragStarted': gesture = { id: id, recorded: false }; break;
            case 'sliderDragEnded': if (gesture && gesture.id === id) gesture = null; break;
        }
    }

    // ---- presets
    var factory = [];
    var keep = ['bypass'];
    var current = { kind: 'factory', name: 'Default' };

    var round4 = function (v) { return Math.round(v * 10000) / 10000; };

    // A value as a preset names it (number, boolean, choice text or index) -> relay form.
    function relayFromPreset(id, v) {
        var sp = specs[id];
        if (sp.kind === 'slider') return storedSlider(sp.s, typeof v === 'number' ? v : Number(v));
        if (sp.kind === 'toggle') return v === true || v === 1 || v === 'true';
        var index = typeof v === 'string' ? sp.s.choices.indexOf(v) : Math.round(Number(v));
        if (!(index >= 0)) index = sp.s.default;
        return comboNorm(sp.s, clamp(index, 0, sp.s.choices.length - 1));
    }

    // Relay form -> the values object's form.
    function presetForm(id, v) {
        var sp = specs[id];
        if (sp.kind === 'slider') return round4(v);
        if (sp.kind === 'toggle') return !!v;
        return sp.s.choices[comboIndex(sp.s, v)];
    }

    var compared = function () { return order.filter(function (id) { return keep.indexOf(id) < 0; }); };

    // The full values object of a preset: its own values, defaults for the rest.
    function fullValues(named) {
        var out = {};
        named = named && typeof named === 'object' ? named : {};
        compared().forEach(function (id) {
            var v = Object.prototype.hasOwnProperty.call(named, id) ? relayFromPreset(id, named[id]) : defaultRelayValue(id);
            out[id] = presetForm(id, v);
        });
        return out;
    }

    function entry(p, category) {
        return { name: String(p && p.name !== undefined ? p.name : ''),
                 category: category !== undefined ? category : String((p && p.category) || ''),
                 values: fullValues(p && p.values) };
    }

    function readUser() {
        try {
            var list = JSON.parse(localStorage.getItem(userKey) || '[]');
            return Array.isArray(list) ? list.filter(function (p) { return p && typeof p === 'object'; }) : [];
        } catch (e) {
            return [];
        }
    }

    var writeUser = function (list) { localStorage.setItem(userKey, JSON.stringify(list)); };

    function presetList() {
        return {
            factory: factory.map(function (p) { return entry(p); }),
            // As the plug-in answers: a user preset names its values only when it is the current one.
            user: readUser().map(function (p) {
                var e = entry(p, 'User');
                if (current.kind !== 'user' || e.name !== current.name) delete e.values;
                return e;
            }),
            current: { kind: current.kind, name: current.name },
            keep: keep.slice(),
            version: VERSION,
        };
    }

    var factoryReady = fetch('presets.json')
        .then(function (r) { return r.json(); })
        .then(function (file) {
            factory = Array.isArray(file.presets) ? file.presets : [];
            keep = ['bypass'].concat(Array.isArray(file.keep) ? file.keep : []);
            current = { kind: 'factory', name: factory.length ? String(factory[0].name) : 'Default' };
        })
        .catch(function (e) { console.warn('[marrow-dev] presets.json not loaded:', e); });

    // Sets the named parameters (relay form) as one undo step and sends them to the page.
    function applyAll(relayValues) {
        record(true);
        Object.keys(relayValues).forEach(function (id) {
            values[id] = relayValues[id];
            sendValue(id);
        });
    }

    function loadPreset(kind, name) {
        var list = kind === 'factory' ? factory : kind === 'user' ? readUser() : [];
        var p = list.filter(function (x) { return x && String(x.name) === name; })[0];
        if (!p) return;
        var named = p.values && typeof p.values === 'object' ? p.values : {};
        var next = {};
        compared().forEach(function (id) {
            next[id] = Object.prototype.hasOwnProperty.call(named, id) ? relayFromPreset(id, named[id]) : defaultRelayValue(id);
        });
        applyAll(next);
        current = { kind: kind, name: name };
        serial++;
    }

    // As the plug-in cleans a name: trimmed, without what a file name cannot hold, cut between
    // characters to at most 64 of them and 250 bytes of UTF-8, trimmed again.
    function cleanName(text) {
        var s = String(text === undefined || text === null ? '' : text).trim().replace(/[\\/:*?"<>|]/g, '');
        var kept = [];
        var bytes = 0;
        Array.from(s).some(function (ch) {
            var cp = ch.codePointAt(0);
            bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (kept.length === 64 || bytes > 250) return true;
            kept.push(ch);
            return false;
        });
        return kept.join('').trim();
    }

    function savePreset(text) {
        var name = cleanName(text);
        if (!name) return '';
        var vals = {};
        compared().forEach(function (id) { vals[id] = presetForm(id, values[id]); });
        var list = readUser();
        var preset = { name: name, category: 'User', values: vals };
        var at = list.findIndex(function (p) { return String(p.name) === name; });
        if (at >= 0) list[at] = preset; else list.push(preset);
        writeUser(list);
        current = { kind: 'user', name: name };
        serial++;
        return name;
    }

    function deletePreset(name) {
        var list = readUser();
        var at = list.findIndex(function (p) { return String(p.name) === name; });
        if (at < 0) return;
        list.splice(at, 1);
        writeUser(list);
        if (current.kind === 'user' && current.name === name) {
            current = { kind: 'factory', name: factory.length ? String(factory[0].name) : 'Default' };
            serial++;
        }
    }

    function applyValues(obj) {
        if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return;
        var next = {};
        Object.keys(obj).forEach(function (id) { if (specs[id]) next[id] = relayFromPreset(id, obj[id]); });
        applyAll(next);
        appliedCount++;
    }

    // ---- native functions
    var calls = [];
    var relayLog = [];
    var text = function (v) { return v === undefined || v === null ? '' : String(v); };

    var functions = {
        defaults: function () {
            var d = {};
            order.forEach(function (id) { d[id] = defaultNorm(id); });
            return d;
        },
        undo: function () { undo(); },
        redo: function () { redo(); },
        getUiState: function () { return localStorage.getItem(uiKey) || ''; },
        setUiState: function (t) { localStorage.setItem(uiKey, text(t)); },
        setStageSize: function () {},
        setWindowWidth: function () {},
        presets: function () { return factoryReady.then(presetList); },
        loadPreset: function (kind, name) {
            return factoryReady.then(function () { loadPreset(text(kind), text(name)); return presetList(); });
        },
        savePreset: function (name) {
            return factoryReady.then(function () {
                var saved = savePreset(name);
                var list = presetList();
                list.saved = saved;
                return list;
            });
        },
        deletePreset: function (name) {
            return factoryReady.then(function () { deletePreset(text(name)); return presetList(); });
        },
        revealPresets: function () { console.log('[marrow-dev] reveal presets folder'); },
        applyValues: function (obj) { applyValues(obj); },
        marrowLog: function (m) { console.log('[marrowLog] ' + text(m)); },
    };

    function invoke(call) {
        var name = call && call.name;
        var params = (call && call.params) || [];
        calls.push({ name: name, params: JSON.parse(JSON.stringify(params)) });
        var fn = functions[name];
        Promise.resolve(fn ? fn.apply(null, params) : undefined).then(function (result) {
            send('__juce__complete', { promiseId: call.resultId, result: result === undefined ? null : result });
        });
    }

    // ---- the framework's page-side surface
    window.__JUCE__ = {
        initialisationData: {
            __juce__platform: [],
            __juce__functions: FUNCTIONS.slice(),
            __juce__registeredGlobalEventIds: [],
            __juce__sliders: P.sliders.map(function (s) { return s.id; }),
            __juce__toggles: P.toggles.map(function (s) { return s.id; }),
            __juce__comboBoxes: P.combos.map(function (s) { return s.id; }),
        },
        postMessage: function () {},
        backend: {
            addEventListener: function (eventId, fn) {
                var id = nextHandle++;
                (listeners[eventId] = listeners[eventId] || {})[id] = fn;
                return [eventId, id];
            },
            removeEventListener: function (handle) {
                if (handle && listeners[handle[0]]) delete listeners[handle[0]][handle[1]];
            },
            emitEvent: function (eventId, payload) {
                if (eventId === '__juce__invoke') { invoke(payload); return; }
                var m = /^__juce__(slider|toggle|comboBox)(.*)$/.exec(eventId);
                if (!m) return;
                relayLog.push({ id: m[2], type: payload && payload.eventType, value: payload && payload.value });
                handleRelay(m[2], payload);
            },
            emitByBackend: function (eventId, json) {
                deliver(eventId, JSON.parse(json));
            },
        },
    };

    // ---- fake meters
    var still = hasWord('still');
    var t0 = performance.now();
    setInterval(function () {
        var t = (performance.now() - t0) / 1000;
        var input = still ? 0.11 : Math.max(0, 0.1 + 0.05 * Math.sin(0.8 * t) + 0.03 * Math.sin(7.3 * t) * Math.random());
        var drive = values.drive !== undefined ? values.drive : 0;
        send('levels', {
            in: input,
            out: Math.min(1.2, input * (0.9 + 0.8 * drive / 10)),
            canUndo: undoStack.length > 0,
            canRedo: redoStack.length > 0,
            preset: serial,
        });
    }, 1000 / 30);

    window.marrowDev = {
        calls: calls,
        relayLog: relayLog,
        values: function () { return JSON.parse(JSON.stringify(values)); },
        undoDepth: function () { return undoStack.length; },
        redoDepth: function () { return redoStack.length; },
        serial: function () { return serial; },
        appliedCount: function () { return appliedCount; },
        hostSet: function (id, v) {
            if (!specs[id]) return;
            values[id] = specs[id].kind === 'slider' ? storedSlider(specs[id].s, v) : v;
            sendValue(id);
        },
    };
})();
