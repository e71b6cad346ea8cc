// The product page's own controls, driven with the mouse and the keyboard on the development back
// end: the Style detent switch, the power switch, the drawer, the bat toggles, the Quality slide and
// the typed values. Every change must be one undo step of the stand-in editor.
//
// The window is 1528 x 1101, so one window px is one stage px and drag distances read directly.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage, storageKey } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

const FULL = { width: 1528, height: 1101 };
const open = (options = {}) => openPage(env, { viewport: FULL, ...options });
const drawerOpen = { [storageKey('ui')]: '{"drawer":true}' };

const state = (p, sel) => p.eval((s) => {
    const el = document.querySelector(s);
    return { text: el.getAttribute('aria-valuetext'), now: el.getAttribute('aria-valuenow'),
             checked: el.getAttribute('aria-checked'), label: el.getAttribute('aria-label'),
             undo: window.marrowDev.undoDepth(), values: window.marrowDev.values() };
}, sel);

// The MORE button rides up and down on a CSS transition, which runs on the browser's own clock, not
// on the paused one: on a slow machine a press can go down on the riding button and come up off it,
// which is no click at all. Bring the ride to its end first so that the press lands on a still button;
// the drawer's own timing stays on the paused clock.
async function pressMore(p) {
    await p.eval(() => {
        for (const a of document.getElementById('more').getAnimations({ subtree: true })) a.finish();
    });
    await p.page.click('#more');
}

async function centreOf(p, sel) {
    const b = await p.page.locator(sel).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
}

test('Style: clicks wrap, drags step per 24 px after 4 px, wheel per 40 units, keys', async () => {
    const p = await open();
    const hit = '.style-hit';
    const [x, y] = await centreOf(p, hit);
    const style = async () => (await state(p, hit)).text;
    assert.equal(await style(), 'Tape');
    assert.equal((await state(p, hit)).label, 'Style');
    const undo0 = (await state(p, hit)).undo;

    const drag = async (dx, dy = 0) => {
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.page.mouse.move(x + dx, y + dy, { steps: 4 });
        await p.page.mouse.up();
        await p.settle();
    };
    const cases = [
        // gesture, style after it
        [() => drag(4), 'Tube'],                 // 4 px: still a click, steps on
        [() => drag(5), 'Tube'],                 // 5 px: a move, but less than one detent
        [() => drag(-30), 'Tape'],               // left 30: one detent down
        [() => drag(50), 'Transformer'],         // right 50: two detents
        [() => drag(0, -24), 'Triode'],          // up turns clockwise too
        [() => drag(400), 'Pentode'],            // stops at the last voice
        [() => drag(0), 'Tape'],                 // a click on Pentode wraps to Tape
    ];
    for (const [gesture, want] of cases) {
        await gesture();
        assert.equal(await style(), want);
    }
    // Each detent passed is a change of its own: Tube, Tape, Tube and Transformer (the 50 px drag
    // passes Tube), Triode, Pentode, Tape: seven undo steps.
    assert.equal((await state(p, hit)).undo - undo0, 7);

    await p.page.mouse.move(x, y);
    const wheel = async (d) => { await p.page.mouse.wheel(0, d); await p.settle(); };
    await wheel(39);
    assert.equal(await style(), 'Tape', 'a sum of 39 moves nothing');
    await wheel(-39);
    await wheel(-40);
    assert.equal(await style(), 'Tube', 'scrolling up by 40 goes to the next voice');
    for (let i = 0; i < 3; ++i) await wheel(-40);
    assert.equal(await style(), 'Pentode', 'three notches, three voices (the last clamps)');
    await wheel(40);
    assert.equal(await style(), 'Triode');

    await p.page.focus(hit);
    for (const [key, want] of [['ArrowUp', 'Pentode'], ['ArrowRight', 'Pentode'], ['ArrowLeft', 'Triode'],
                               ['ArrowDown', 'Transformer']]) {
        await p.page.keyboard.press(key);
        await p.settle();
        assert.equal(await style(), want, key);
    }
    // The photo and the tick of the current voice are the ones shown.
    const shown = await p.eval(() => [[...document.querySelectorAll('.style-img')].map((e) => e.classList.contains('on')),
                                      [...document.querySelectorAll('.style-ticks line')].map((e) => e.classList.contains('on'))]);
    assert.deepEqual(shown, [[false, false, true, false, false], [false, false, true, false, false]]);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('power switch: checked while processing, bypass on a press, art and dimming follow', async () => {
    const p = await open();
    const hit = '.hit.snout';
    const look = () => p.eval(() => ({ art: document.querySelector('.snout-img').getAttribute('src'),
                                       bypassed: document.body.classList.contains('bypassed') }));
    let s = await state(p, hit);
    assert.deepEqual([s.label, s.checked, s.values.bypass], ['Power', 'true', false]);
    assert.deepEqual(await look(), { art: 'assets/snout-on.webp', bypassed: false });
    const undo0 = s.undo;

    await p.page.click(hit);
    await p.settle();
    s = await state(p, hit);
    assert.deepEqual([s.checked, s.values.bypass, s.undo - undo0], ['false', true, 1]);
    assert.deepEqual(await look(), { art: 'assets/snout-off.webp', bypassed: true });

    // The host's bypass is the same parameter.
    await p.eval(() => window.marrowDev.hostSet('bypass', false));
    await p.settle();
    assert.equal((await state(p, hit)).checked, 'true');
    assert.deepEqual(await look(), { art: 'assets/snout-on.webp', bypassed: false });
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('drawer: classes, label, window aspect, saved state and a click during the closing slide', async () => {
    const p = await open();
    const look = () => p.eval(() => ({
        cls: ['drawer-out', 'drawer-open', 'no-anim'].filter((c) => document.body.classList.contains(c)),
        label: document.querySelector('.more-label').textContent,
        expanded: document.getElementById('more').getAttribute('aria-expanded'),
        size: window.marrowDev.calls.filter((c) => c.name === 'setStageSize').slice(-1)[0]?.params,
        ui: JSON.parse(localStorage.getItem('marrow-ui-/index.html') || '{}').drawer,
    }));
    assert.deepEqual(await look(), { cls: [], label: '▼More▼', expanded: 'false', size: [1528, 1101], ui: undefined });

    await pressMore(p);
    assert.deepEqual((await look()).cls, ['drawer-out'], 'visible at once, still tucked up');
    await p.advance(50);
    assert.deepEqual(await look(), { cls: ['drawer-out', 'drawer-open'], label: '▲Less▲', expanded: 'true',
                                     size: [1528, 1407], ui: true });

    await pressMore(p);
    assert.deepEqual(await look(), { cls: ['drawer-out'], label: '▼More▼', expanded: 'false',
                                     size: [1528, 1407], ui: false });
    await p.advance(300);
    assert.deepEqual((await look()).cls, []);
    assert.equal((await look()).size.join('x'), '1528x1101', 'the window shrinks once the drawer is in');

    // Opening again within the closing slide: the pending end must not hide it or shrink the window.
    // Each press is seen at once (open, close, open), then the clock runs on.
    for (const [expanded, ms] of [['true', 50], ['false', 100], ['true', 400]]) {
        await pressMore(p);
        assert.equal((await look()).expanded, expanded);
        await p.advance(ms);
    }
    assert.deepEqual(await look(), { cls: ['drawer-out', 'drawer-open'], label: '▲Less▲', expanded: 'true',
                                     size: [1528, 1407], ui: true });
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('bat toggles: lever up means on, the lettering dims while off, one undo step each', async () => {
    const p = await open({ storage: drawerOpen });
    const hits = await p.eval(() => document.querySelectorAll('#tray-controls .hit').length);
    assert.equal(hits, 4);
    const look = (i) => p.eval((k) => {
        const levers = [...document.querySelectorAll('#tray-controls img.lever')].slice(2 * k, 2 * k + 2);
        const plaques = [...document.querySelectorAll('#tray-controls .plaque')];
        const hit = document.querySelectorAll('#tray-controls .hit')[k];
        return { up: !levers[0].classList.contains('hide'), down: !levers[1].classList.contains('hide'),
                 off: plaques[4 + k].classList.contains('off'), checked: hit.getAttribute('aria-checked'),
                 label: hit.getAttribute('aria-label') };
    }, i);
    // Thump and Steep start off, Auto Gain on.
    assert.deepEqual(await look(0), { up: false, down: true, off: true, checked: 'false', label: 'Thump' });
    assert.deepEqual(await look(2), { up: true, down: false, off: false, checked: 'true', label: 'Auto Gain' });
    const undo0 = (await state(p, '#more')).undo;
    const sel = (k) => `#tray-controls .hit >> nth=${k}`;
    await p.page.locator(sel(0)).click();
    await p.page.locator(sel(2)).click();
    await p.settle();
    assert.deepEqual(await look(0), { up: true, down: false, off: false, checked: 'true', label: 'Thump' });
    assert.deepEqual(await look(2), { up: false, down: true, off: true, checked: 'false', label: 'Auto Gain' });
    const s = await state(p, '#more');
    assert.deepEqual([s.values.thump, s.values.autogain, s.undo - undo0], [true, false, 2]);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('Quality: clicks step forward with wrap, arrows clamp, Space steps; thumb and legend follow', async () => {
    const p = await open({ storage: drawerOpen });
    const hit = '#tray-controls .hit >> nth=3';
    const look = async () => p.eval(() => {
        const hitEl = document.querySelectorAll('#tray-controls .hit')[3];
        return { text: hitEl.getAttribute('aria-valuetext'), now: hitEl.getAttribute('aria-valuenow'),
                 thumb: document.querySelector('.thumb-img').style.transform,
                 legend: [...document.querySelectorAll('.legend')].map((e) => e.classList.contains('on')),
                 undo: window.marrowDev.undoDepth() };
    });
    let s = await look();
    assert.deepEqual([s.text, s.now, s.thumb, s.legend], ['4x', '1', 'translateX(0px)', [false, true, false]]);
    const undo0 = s.undo;
    const steps = [
        [() => p.page.locator(hit).click(), '8x', 'translateX(24.2px)'],
        [() => p.page.locator(hit).click(), '2x', 'translateX(-24.2px)'],       // wraps
        [() => p.page.keyboard.press('ArrowLeft'), '2x', 'translateX(-24.2px)'], // clamps: no step
        [() => p.page.keyboard.press('ArrowRight'), '4x', 'translateX(0px)'],
        [() => p.page.keyboard.press('ArrowUp'), '8x', 'translateX(24.2px)'],
        [() => p.page.keyboard.press('ArrowRight'), '8x', 'translateX(24.2px)'], // clamps
        [() => p.page.keyboard.press('Space'), '2x', 'translateX(-24.2px)'],    // steps on, wraps
        [() => p.page.keyboard.press('Enter'), '4x', 'translateX(0px)'],
    ];
    for (const [act, text, thumb] of steps) {
        await act();
        await p.settle();
        s = await look();
        assert.deepEqual([s.text, s.thumb], [text, thumb]);
    }
    assert.deepEqual(s.legend, [false, true, false]);
    assert.equal(s.undo - undo0, 6, 'six changes, six undo steps (the clamped presses change nothing)');
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('typed values: a number is one undo step; text that is no number and Escape change nothing', async () => {
    const p = await open();
    const plaqueHit = '#controls .plaque-hit >> nth=3';     // Output (Style has no typed entry)
    const output = async () => (await state(p, '#more')).values.output;
    const type = async (text, key) => {
        await p.page.locator(plaqueHit).dblclick();
        const field = p.page.locator('.value-entry');
        assert.equal(await field.getAttribute('aria-label'), 'Output value');
        await field.fill(text);
        await p.page.keyboard.press(key);
        await p.settle();
    };
    const undo0 = (await state(p, '#more')).undo;
    await p.page.locator(plaqueHit).dblclick();
    assert.equal(await p.page.locator('.value-entry').inputValue(), '0.0 dB');
    await p.page.keyboard.press('Escape');
    await p.settle();

    await type('-3', 'Enter');
    assert.equal(await output(), -3);
    assert.equal((await state(p, '#more')).undo - undo0, 1);
    await type('abc', 'Enter');
    await type('12', 'Escape');
    assert.equal(await output(), -3);
    assert.equal((await state(p, '#more')).undo - undo0, 1);
    assert.equal(await p.eval(() => document.querySelectorAll('.value-entry').length), 0);
    assert.equal(await p.eval(() => document.querySelectorAll('#controls .plaque')[4].style.visibility), '');
    // Ctrl-Z typed in the field edits the text and sends no undo to the editor.
    await p.page.locator(plaqueHit).dblclick();
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Escape');
    await p.settle();
    assert.equal(await output(), -3);
    assert.deepEqual(p.errors, []);
    await p.close();
});
