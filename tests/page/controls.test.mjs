// Knob, switch and selector behaviours of the runtime, with undo steps counted by the development
// back end, and the relay echoes that the plug-in's relays send back.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

// Puts a 120 x 120 knob for `id` on the panel and answers its centre in window px. window.knobLog
// records draw positions and activity.
async function addKnob(p, id = 'drive') {
    await p.eval(async (id) => {
        const m = await import('/marrow/marrow.js');
        const el = document.createElement('div');
        el.className = 'knob';
        el.id = `knob-${id}`;
        el.style.cssText = 'left:700px;top:400px;width:120px;height:120px';
        document.getElementById('controls').appendChild(el);
        window.knobLog = { draws: [], active: [] };
        m.knob(el, id, { draw: (n) => window.knobLog.draws.push(n), onActive: (on) => window.knobLog.active.push(on) });
    }, id);
    await p.settle();
    const b = await p.page.locator(`#knob-${id}`).boundingBox();
    return [b.x + b.width / 2, b.y + b.height / 2];
}

const norm = (p, id = 'drive') => p.eval(async (id) => (await import('/marrow/marrow.js')).param(id).norm(), id);
const devValue = (p, id = 'drive') => p.eval((id) => window.marrowDev.values()[id], id);
const undoDepth = (p) => p.eval(() => window.marrowDev.undoDepth());
const close = (a, b, tol = 1e-6) => Math.abs(a - b) <= tol;

// A wheel event over the element, as WebKitGTK and Chromium send them (pixel mode unless given).
function wheel(p, sel, deltaY, { deltaMode = 0, shiftKey = false } = {}) {
    return p.eval(({ sel, deltaY, deltaMode, shiftKey }) => {
        const ok = document.querySelector(sel).dispatchEvent(new WheelEvent('wheel', { deltaY, deltaMode, shiftKey, bubbles: true, cancelable: true }));
        return ok;
    }, { sel, deltaY, deltaMode, shiftKey });
}

describe('knob', () => {
    test('drag: 320 stage px sweep the range, 1600 with Shift; one undo step per drag', async () => {
        const p = await openPage(env);
        const [x, y] = await addKnob(p);
        const scale = await p.eval(async () => (await import('/marrow/marrow.js')).stageScale());
        const start = await norm(p);   // drive 3 of 0..10
        assert.ok(close(start, 0.3));
        // 64 stage px up and right together count twice: 0.4 of the range.
        const px = 32 * scale;
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.page.mouse.move(x + px, y - px, { steps: 4 });
        assert.ok(close(await norm(p), 0.5, 2e-3), `${await norm(p)}`);
        assert.ok(await p.page.locator('#knob-drive.active').count());
        await p.page.mouse.up();
        assert.equal(await p.page.locator('#knob-drive.active').count(), 0);
        assert.ok(close(await devValue(p), 5, 0.02));
        assert.equal(await undoDepth(p), 1);

        await p.page.keyboard.down('Shift');
        await p.page.mouse.down();
        await p.page.mouse.move(x + 3 * px, y - 2 * px, { steps: 4 });   // 96 stage px: 0.06 with Shift
        await p.page.mouse.up();
        await p.page.keyboard.up('Shift');
        assert.ok(close(await norm(p), 0.56, 3e-3), `${await norm(p)}`);
        assert.equal(await undoDepth(p), 2);
        assert.deepEqual(await p.eval(() => window.knobLog.active), [true, false, true, false]);
        await p.close();
    });

    test('a drag that overshoots the end turns back at once', async () => {
        const p = await openPage(env);
        const [x, y] = await addKnob(p);
        const scale = await p.eval(async () => (await import('/marrow/marrow.js')).stageScale());
        await p.page.mouse.move(x, y);
        await p.page.mouse.down();
        await p.page.mouse.move(x, y - 400 * scale, { steps: 8 });   // far past the top
        assert.equal(await norm(p), 1);
        await p.page.mouse.move(x, y - 368 * scale, { steps: 2 });   // 32 px back down
        assert.ok(close(await norm(p), 0.9, 2e-3), `${await norm(p)}`);
        await p.page.mouse.up();
        await p.close();
    });

    test('keys: 0.02 a press, 0.002 with Shift, each an undo step; other keys pass', async () => {
        const p = await openPage(env);
        await addKnob(p);
        await p.page.focus('#knob-drive');
        const steps = [['ArrowUp', 0.32], ['ArrowRight', 0.34], ['ArrowDown', 0.32], ['ArrowLeft', 0.30], ['Shift+ArrowUp', 0.302]];
        for (const [key, want] of steps) {
            await p.page.keyboard.press(key);
            assert.ok(close(await norm(p), want), `${key}: ${await norm(p)}`);
        }
        assert.equal(await undoDepth(p), steps.length);
        await p.page.keyboard.press('a');
        assert.equal(await undoDepth(p), steps.length);
        const aria = await p.page.locator('#knob-drive').evaluate((e) => [e.getAttribute('role'), e.getAttribute('aria-valuenow'), e.getAttribute('aria-valuetext'), e.getAttribute('aria-label')]);
        assert.deepEqual(aria, ['slider', '30', '3.0', 'Drive']);
        await p.close();
    });

    test('double click resets to the default as one undo step', async () => {
        const p = await openPage(env);
        const [x, y] = await addKnob(p, 'highcut');
        await p.eval(async () => (await import('/marrow/marrow.js')).param('highcut').set(5000));
        const before = await undoDepth(p);
        await p.page.mouse.dblclick(x, y);
        assert.equal(await norm(p, 'highcut'), 1);
        assert.equal(await devValue(p, 'highcut'), 20000);
        assert.equal(await undoDepth(p), before + 1);
        await p.close();
    });

    test('a wheel burst is one undo step; a notch 400 ms later starts another', async () => {
        const p = await openPage(env);
        await addKnob(p);
        for (let i = 0; i < 10; i++) {
            assert.equal(await wheel(p, '#knob-drive', -100), false, 'the page does not scroll');
            await p.advance(300);
        }
        assert.ok(close(await norm(p), 0.42), `${await norm(p)}`);
        assert.equal(await undoDepth(p), 1);
        await p.advance(50);   // 350 ms after the last notch: the burst ends
        assert.deepEqual(await p.eval(() => window.knobLog.active), [true, false]);
        await p.advance(50);
        await wheel(p, '#knob-drive', 100);
        assert.ok(close(await norm(p), 0.408));
        assert.equal(await undoDepth(p), 2);
        await p.advance(400);
        await wheel(p, '#knob-drive', 100, { shiftKey: true });
        assert.ok(close(await norm(p), 0.406));
        assert.equal(await undoDepth(p), 3);
        await p.close();
    });

    test('trackpad-sized wheel deltas move in proportion; line-mode events are whole notches', async () => {
        const p = await openPage(env);
        await addKnob(p);
        // Thirty 4-pixel deltas from a smooth scroll: 30 x 0.012 x 0.1.
        for (let i = 0; i < 30; i++) { await wheel(p, '#knob-drive', -4); await p.advance(16); }
        assert.ok(close(await norm(p), 0.336), `${await norm(p)}`);
        // Large pixel deltas are capped at one notch each.
        await wheel(p, '#knob-drive', -240);
        assert.ok(close(await norm(p), 0.348));
        await wheel(p, '#knob-drive', -20, { shiftKey: true });   // half a fine notch
        assert.ok(close(await norm(p), 0.349));
        await wheel(p, '#knob-drive', 1, { deltaMode: 1 });
        assert.ok(close(await norm(p), 0.337));
        await wheel(p, '#knob-drive', -1, { deltaMode: 2 });
        assert.ok(close(await norm(p), 0.349));
        assert.equal(await undoDepth(p), 1, 'all within one burst');
        // A real wheel event through the browser's input path.
        const b = await p.page.locator('#knob-drive').boundingBox();
        await p.page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
        await p.page.mouse.wheel(0, -100);
        await p.settle();
        assert.ok(close(await norm(p), 0.361), `${await norm(p)}`);
        await p.close();
    });
});

describe('relay echoes', () => {
    // The development back end echoes every relay value 30 ms later, as the plug-in's relays do.
    test('late echoes during a wheel burst lose no notch and never jump back', async () => {
        const p = await openPage(env, { echo: 30 });
        await addKnob(p);
        await p.eval(() => { window.knobLog.draws.length = 0; });
        for (let i = 0; i < 10; i++) { await wheel(p, '#knob-drive', -100); await p.advance(8); }
        await p.advance(100);
        assert.ok(close(await norm(p), 0.42, 1e-5), `${await norm(p)}`);
        assert.ok(close(await devValue(p), 4.2, 1e-5));
        const draws = await p.eval(() => window.knobLog.draws);
        for (let i = 1; i < draws.length; i++) assert.ok(draws[i] >= draws[i - 1] - 1e-6, `jumped back: ${draws}`);
        const sent = await p.eval(() => window.marrowDev.relayLog.filter((e) => e.id === 'drive' && e.type === 'valueChanged').map((e) => e.value));
        assert.equal(sent.length, 10);
        await p.close();
    });

    test('late echoes during fast key presses, toggles and choices', async () => {
        const p = await openPage(env, { echo: 30 });
        await addKnob(p);
        await p.page.focus('#knob-drive');
        for (let i = 0; i < 8; i++) { await p.page.keyboard.press('ArrowUp'); await p.advance(5); }
        await p.advance(100);
        assert.ok(close(await norm(p), 0.46, 1e-5), `${await norm(p)}`);
        const got = await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            const t = m.param('thump');
            t.set(true);
            t.set(false);
            t.set(true);
            const s = m.param('style');
            s.set(1);
            s.set(2);
            s.set(3);
            return null;
        });
        for (let i = 0; i < 4; i++) {
            await p.advance(10);
            const mid = await p.eval(async () => { const m = await import('/marrow/marrow.js'); return [m.param('thump').value(), m.param('style').value()]; });
            assert.deepEqual(mid, [true, 3], `after ${10 * (i + 1)} ms`);
        }
        assert.equal(got, null);
        await p.close();
    });

    test('a change from elsewhere still arrives while echoes are pending', async () => {
        const p = await openPage(env, { echo: 30 });
        await addKnob(p);
        await wheel(p, '#knob-drive', -100);
        await p.eval(() => window.marrowDev.hostSet('drive', 8));
        await p.advance(100);
        assert.ok(close(await norm(p), 0.8, 1e-6), `${await norm(p)}`);
        const lastDraw = await p.eval(() => window.knobLog.draws.at(-1));
        assert.ok(close(lastDraw, 0.8, 1e-6));
        await p.close();
    });
});

describe('switches and selectors', () => {
    test('a toggle with invert reads checked while the parameter is off', async () => {
        const p = await openPage(env, { echo: 20 });
        await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            const el = document.createElement('div');
            el.className = 'hit';
            el.id = 'power';
            el.style.cssText = 'left:100px;top:600px;width:80px;height:80px';
            document.getElementById('controls').appendChild(el);
            window.drawn = [];
            m.toggle(el, 'bypass', { invert: true, label: 'Power', draw: (on) => window.drawn.push(on) });
        });
        await p.settle();
        const state = () => p.page.locator('#power').evaluate((e) => [e.getAttribute('role'), e.getAttribute('aria-checked'), e.getAttribute('aria-label')]);
        assert.deepEqual(await state(), ['switch', 'true', 'Power']);
        await p.page.click('#power');
        assert.deepEqual(await state(), ['switch', 'false', 'Power']);
        assert.equal(await devValue(p, 'bypass'), true);
        await p.page.focus('#power');
        await p.page.keyboard.press('Space');
        await p.advance(50);
        assert.deepEqual(await state(), ['switch', 'true', 'Power']);
        assert.equal(await devValue(p, 'bypass'), false);
        assert.deepEqual(await p.eval(() => window.drawn), [false, true, false]);
        await p.close();
    });

    test('one of several: click and keys select, checked state follows', async () => {
        const p = await openPage(env);
        await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            const els = [0, 1, 2].map((i) => {
                const el = document.createElement('div');
                el.className = 'hit q';
                el.style.cssText = `left:${100 + i * 60}px;top:600px;width:50px;height:50px`;
                document.getElementById('controls').appendChild(el);
                return el;
            });
            window.drawn = [];
            m.choice(els, 'quality', { draw: (i) => window.drawn.push(i) });
        });
        await p.settle();
        await p.page.locator('.q').nth(2).click();
        await p.page.locator('.q').nth(0).focus();
        await p.page.keyboard.press('Enter');
        await p.page.locator('.q').nth(1).click();
        const checked = await p.page.locator('.q').evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked')));
        assert.deepEqual(checked, ['false', 'true', 'false']);
        assert.deepEqual(await p.eval(() => window.drawn), [1, 2, 0, 1]);
        assert.equal(await devValue(p, 'quality'), 0.5);
        await p.close();
    });
});
