// The lit rotor on its own: a bare page that imports marrow-lit.js and turns the shipped knob art.
// Pixels are read back from the rotor's canvas and compared with the material and the light map
// decoded by the same browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

// A blank page on the server's origin with the module loaded as window.lit, and a counter of the
// frames each canvas receives (putImageData calls).
async function litPage({ missing = null } = {}) {
    const context = await env.browser.newContext({ viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.route('**/lit-fixture.html', (r) => r.fulfill({
        contentType: 'text/html',
        body: '<!doctype html><html><body style="margin:0"><div id="host" style="position:relative"></div></body></html>',
    }));
    if (missing) await page.route('**/' + missing, (r) => r.fulfill({ status: 404, body: 'no such resource' }));
    await page.addInitScript(() => {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        window.frames_ = new Map();
        CanvasRenderingContext2D.prototype.putImageData = function (...args) {
            window.frames_.set(this.canvas, (window.frames_.get(this.canvas) || 0) + 1);
            return put.apply(this, args);
        };
    });
    await page.goto(env.url + 'lit-fixture.html');
    await page.evaluate(async () => { window.lit = await import('/marrow/marrow-lit.js'); });
    return { page, errors, close: () => context.close() };
}

// Draws a 200 px rotor (400 canvas px at density 2: the shipped art's own size, so nothing is
// resampled) at deg and compares it in the page with the material and the light map drawn 1:1: the
// worst colour difference over opaque pixels, the alpha of the last row and column, the mean
// luminance of each quarter, and the alpha at a few points.
async function measureRotor(page, deg) {
    return page.evaluate(async (angle) => {
        const load = (src) => new Promise((res, rej) => { const i = new Image(); i.onload = () => res(i); i.onerror = rej; i.src = src; });
        const read = (im) => {
            const c = document.createElement('canvas');
            c.width = im.naturalWidth; c.height = im.naturalHeight;
            const ctx = c.getContext('2d');
            ctx.drawImage(im, 0, 0);
            return ctx.getImageData(0, 0, c.width, c.height).data;
        };
        const material = read(await load('assets/knob-albedo.webp'));
        const light = read(await load('assets/knob-light.png'));
        const r = await window.lit.litRotor(document.getElementById('host'), 'assets/knob', { cx: 100, cy: 100, size: 200 });
        if (angle !== 0) {
            r.set(angle);
            await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
        }
        const N = r.el.width;
        const px = r.el.getContext('2d').getImageData(0, 0, N, N).data;
        r.el.remove();
        const at = (x, y) => (y * N + x) * 4;
        let worst = 0, compared = 0, edgeAlpha = 0;
        const q = [0, 0, 0, 0], n = [0, 0, 0, 0];
        for (let i = 0; i < N; ++i) edgeAlpha = Math.max(edgeAlpha, px[at(N - 1, i) + 3], px[at(i, N - 1) + 3]);
        for (let y = 0; y < N - 1; ++y)
            for (let x = 0; x < N - 1; ++x) {
                const o = at(x, y);
                if (px[o + 3] < 255) continue;   // translucent pixels lose colour precision in read-back
                const k = (y < N / 2 ? 0 : 2) + (x < N / 2 ? 0 : 1);
                q[k] += 0.3 * px[o] + 0.59 * px[o + 1] + 0.11 * px[o + 2];
                n[k]++;
                // Turned a quarter clockwise, output (x, y) shows the material at (y, N-1-x).
                let s = o;
                if (angle === 90) s = at(y, N - 1 - x);
                else if (angle !== 0) continue;
                const gain = light[o] * 0.01;
                for (let c = 0; c < 3; ++c)
                    worst = Math.max(worst, Math.abs(px[o + c] - Math.min(255, Math.round(material[s + c] * gain))));
                compared++;
            }
        const alphaAt = (x, y) => px[at(x, y) + 3];
        return { N, worst, compared, edgeAlpha, quarters: q.map((v, k) => v / n[k]),
                 corners: [alphaAt(0, 0), alphaAt(N - 2, 0), alphaAt(0, N - 2), alphaAt(10, 10), alphaAt(N - 12, N - 12)],
                 centre: alphaAt(N >> 1, N >> 1) };
    }, deg);
}

test('angle 0 is the material times the light; 90 turns the material, not the light', async () => {
    const { page, errors, close } = await litPage();
    for (const deg of [0, 90]) {
        const m = await measureRotor(page, deg);
        assert.equal(m.N, 400);
        assert.ok(m.compared > 100000, `compared ${m.compared} opaque pixels at ${deg}`);
        assert.ok(m.worst <= 1, `at ${deg} degrees a pixel differs by ${m.worst} levels`);
        assert.equal(m.edgeAlpha, 0, `last row and column transparent at ${deg}`);
        const [ul, ur, ll, lr] = m.quarters;
        assert.ok(ul > Math.max(ur, ll, lr), `at ${deg} the highlight is upper left: ${m.quarters.map(Math.round)}`);
    }
    assert.deepEqual(errors, []);
    await close();
});

test('corners are transparent at 45 degrees and the canvas side follows size and density', async () => {
    const { page, close } = await litPage();
    const m = await measureRotor(page, 45);
    assert.deepEqual(m.corners, [0, 0, 0, 0, 0]);
    assert.equal(m.edgeAlpha, 0);
    assert.equal(m.centre, 255, 'the centre is opaque');

    const sides = await page.evaluate(() => [
        [137.85, 2], [83.11, 2], [137.85, 3.4], [137.85, 10], [100, 1],
    ].map(([size, d]) => window.lit.litSide(size, d)));
    assert.deepEqual(sides, [276, 167, 469, 512, 100]);

    // A new density re-renders the same rotor at the new side, at once.
    const resized = await page.evaluate(async () => {
        const r = await window.lit.litRotor(document.getElementById('host'), 'assets/knob', { cx: 70, cy: 70, size: 137.85 });
        const before = r.el.width;
        r.density(3);
        const after = r.el.width;
        const px = r.el.getContext('2d').getImageData(after >> 1, after >> 1, 1, 1).data[3];
        r.density(3);
        return { before, after, centreAlpha: px, frames: window.frames_.get(r.el) };
    });
    assert.deepEqual(resized, { before: 276, after: 414, centreAlpha: 255, frames: 2 });
    await close();
});

test('one redraw per animation frame, only when the angle changed', async () => {
    const { page, close } = await litPage();
    const counts = await page.evaluate(async () => {
        const frame = () => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
        const r = await window.lit.litRotor(document.getElementById('host'), 'assets/knob', { cx: 50, cy: 50, size: 100 });
        const n = () => window.frames_.get(r.el);
        const out = [n()];
        for (let i = 1; i <= 10; ++i) r.set(i * 9);      // ten angles within one frame
        await frame();
        out.push(n());
        const last = Array.from(r.el.getContext('2d').getImageData(0, 0, 200, 200).data);
        r.set(90);                                      // the angle already drawn
        await frame();
        r.set(90);
        await frame();
        out.push(n());
        r.set(0);
        r.set(90);                                      // back to the drawn angle within the frame
        await frame();
        out.push(n());
        // The frame drawn after the ten was the last angle: a fresh rotor set to 90 looks the same.
        const ref = await window.lit.litRotor(document.getElementById('host'), 'assets/knob', { cx: 50, cy: 50, size: 100 });
        ref.set(90);
        await frame();
        const refPx = Array.from(ref.el.getContext('2d').getImageData(0, 0, 200, 200).data);
        out.push(refPx.every((v, i) => v === last[i]));
        return out;
    });
    assert.deepEqual(counts, [1, 2, 2, 2, true]);
    await close();
});

test('a missing light map rejects every rotor of that base with the message', async () => {
    const { page, close } = await litPage({ missing: 'knob-light.png' });
    const outcome = await page.evaluate(async () => {
        const host = document.getElementById('host');
        const tries = [0, 1].map(() => window.lit.litRotor(host, 'assets/knob', { cx: 50, cy: 50, size: 100 })
            .then(() => 'drawn', (e) => e.message));
        const canvases = host.querySelectorAll('canvas.lit').length;
        return { messages: await Promise.all(tries), canvases };
    });
    assert.deepEqual(outcome, {
        messages: ['marrow-lit: cannot load assets/knob-light.png', 'marrow-lit: cannot load assets/knob-light.png'],
        canvases: 2,
    });
    await close();
});
