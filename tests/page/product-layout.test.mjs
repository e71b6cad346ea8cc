// Where the product page puts things: every placed part measured in the rendered page, in stage px,
// against the layout's numbers (the knob row on x 767 with 233.5 between wells, the drawer art
// mapped at 0.782 from its own axis 759.5, plaques on their face midlines), plus the alignment
// overlay's verdict on mirror pairs and the lit knobs' canvas density.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage, storageKey } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

const OFF = 56;
const SD = 0.782;
const dx = (x) => 767 + (x - 759.5) * SD;
const dy = (y) => 814.7 + y * SD;
const PY = dy(267), KY = dy(375);
const ROW = [300, 533.5, 767, 1000.5, 1234];
const DRAWER_KNOBS = [153.5, 327.5, 501.5, 675.5].map(dx);
const TOGGLES = [843, 1000, 1157.5].map(dx);
const QX = dx(1357.5), QY = KY - 12;

// Cutout width and anchor of each art file (cutout px), so an image's anchor and body width can be
// read back from its rendered box.
const ART = {
    'plaque-lg': [173, 86, 27, 171], 'plaque-sm': [150, 74.5, 25, 148], 'plaque-wide': [168, 83.5, 26, 166],
    'well': [160, 79.5, 79.5, 158], 'snout-on': [1004, 501.5, 363.5, 943], 'toggle-base': [587, 293.5, 426, 531],
    'toggle-lever-up': [587, 293.5, 426, 531], 'toggle-lever-down': [587, 293.5, 426, 531],
    'slide-frame': [1156, 578, 214, 1098], 'slide-thumb': [432, 217, 175.5, 378],
    'style-0': [552, 275.0, 280.5, 491.4], 'style-1': [552, 274.4, 343.8, 495.0], 'style-2': [538, 267.6, 371.6, 483.4],
    'style-3': [546, 271.3, 343.8, 490.4], 'style-4': [552, 275.4, 272.1, 492.2],
};

// Boxes of every part in stage px, read with the drawer open (the drawer then sits at its place).
async function measure(p) {
    return p.eval(() => {
        const st = document.getElementById('stage');
        const s = st.getBoundingClientRect().width / 1536;
        const sr = st.getBoundingClientRect();
        const boxOf = (el) => {
            // Turned or folded parts (Style photos, pointer boxes, a hidden lever): their layout box,
            // before the transform about their anchor or pivot.
            const cs = getComputedStyle(el);
            const [a, b, c, d] = cs.transform === 'none' ? [1, 0, 0, 1] : cs.transform.slice(7).split(',').map(Number);
            if (a !== 1 || b !== 0 || c !== 0 || d !== 1) {
                const parent = el.parentElement.getBoundingClientRect();
                return { x: (parent.left - sr.left) / s + parseFloat(cs.left), y: (parent.top - sr.top) / s + parseFloat(cs.top),
                         w: parseFloat(cs.width), h: parseFloat(cs.height) };
            }
            const r = el.getBoundingClientRect();
            return { x: (r.left - sr.left) / s, y: (r.top - sr.top) / s, w: r.width / s, h: r.height / s };
        };
        const all = (sel) => [...document.querySelectorAll(sel)].map(boxOf);
        const art = {};
        for (const im of document.querySelectorAll('#controls img, #tray-controls img')) {
            const name = im.getAttribute('src').replace(/^.*\//, '').replace(/\.webp$/, '');
            (art[name] ||= []).push(boxOf(im));
        }
        return {
            art,
            mainLit: all('#controls canvas.lit'), drawerLit: all('#tray-controls canvas.lit'),
            mainPlaques: all('#controls .plaque'), drawerPlaques: all('#tray-controls .plaque'),
            legends: all('.legend'), tray: all('#drawer .tray'), more: all('#more'),
            wordmark: all('img[src$="brand-wordmark.svg"]'), mark: all('img[src$="brand-mark.svg"]'),
            mainPointers: all('#controls .pointer'), mainRot: all('#controls .rot'),
            knobHits: all('#controls .knob:not(.style-hit)'), drawerKnobHits: all('#tray-controls .knob'),
            styleHit: all('.style-hit'), snoutHit: all('.hit.snout'), drawerHits: all('#tray-controls .hit'),
        };
    });
}

const centre = (b) => [b.x + b.w / 2, b.y + b.h / 2];

// Anchor and body width of a placed image, from its box and its cutout's measures.
function anchorOf(name, b) {
    const [w, ax, ay, body] = ART[name];
    const s = b.w / w;
    return [b.x + ax * s, b.y + ay * s, body * s];
}

test('every part lies where the layout puts it, within 0.5 stage px', async () => {
    const p = await openPage(env, { storage: { [storageKey('ui')]: '{"drawer":true}' } });
    await p.advance(100);
    const m = await measure(p);
    const rows = [];   // [what, measured numbers, expected numbers]
    const images = (name, places, bodyW) => {
        const got = m.art[name] || [];
        assert.equal(got.length, places.length, `${name}: ${got.length} placed`);
        got.map((b) => anchorOf(name, b)).sort((a, b) => a[0] - b[0])
            .forEach((a, i) => rows.push([`${name} ${i}`, a, [places[i][0], places[i][1] + OFF, bodyW]]));
    };
    const boxes = (what, got, want) => {
        assert.equal(got.length, want.length, `${what}: ${got.length} found`);
        [...got].sort((a, b) => a.x - b.x).forEach((b, i) =>
            rows.push([`${what} ${i}`, [...centre(b), b.w, b.h], [want[i][0], want[i][1] + OFF, want[i][2], want[i][3]]]));
    };

    images('plaque-lg', ROW.map((x) => [x, 450]), 171);
    images('plaque-sm', [...DRAWER_KNOBS, ...TOGGLES].map((x) => [x, PY]), 148 * SD);
    images('plaque-wide', [[QX, PY]], 166 * SD);
    images('well', DRAWER_KNOBS.map((x) => [x, KY]), 158 * SD);
    images('snout-on', [[767, 774]], 140);
    for (const n of ['toggle-base', 'toggle-lever-up', 'toggle-lever-down'])
        images(n, TOGGLES.map((x) => [x, KY - 4]), 66);
    images('slide-frame', [[QX, QY]], 150);
    images('slide-thumb', [[QX, QY]], 30);          // Quality starts at 4x: the thumb in the middle
    for (let i = 0; i < 5; ++i) images('style-' + i, [[300, 588.5]], 112);

    const main = 136 / 0.9866, small = 82 / 0.9866;
    boxes('main lit knob', m.mainLit, ROW.slice(1).map((x) => [x, 588.5, main, main]));
    boxes('drawer lit knob', m.drawerLit, DRAWER_KNOBS.map((x) => [x, KY, small, small]));
    boxes('main plaque lettering', m.mainPlaques, ROW.map((x) => [x, 450, 142, 87]));
    boxes('drawer plaque lettering', m.drawerPlaques,
          [...DRAWER_KNOBS, ...TOGGLES].map((x) => [x, PY, 108, 54]).concat([[QX, PY, 124, 54]]));
    rows.push(...m.legends.map((b, i) => [`legend ${i}`, centre(b), [QX + (i - 1) * 24.2 * 1.35, QY + 42 + OFF]]));
    boxes('tray', m.tray, [[dx(0) + 1187.858 / 2, 814.7 + 434.792 / 2, 1187.858, 434.792]]);
    boxes('MORE, drawer open', m.more, [[767, 1236.634, 250, 60]]);
    boxes('wordmark', m.wordmark, [[631.45 + 268.10 / 2, 147.2 + 39.6 / 2, 268.10, 39.6]]);
    boxes('mark', m.mark, [[739.68 + 44.96 / 2, 109.89 + 21, 44.96, 42]]);
    boxes('knob hit area', m.knobHits, ROW.slice(1).map((x) => [x, 588.5, 186, 186]));
    boxes('drawer knob hit area', m.drawerKnobHits, DRAWER_KNOBS.map((x) => [x, KY, 106.352, 106.352]));
    boxes('Style hit area', m.styleHit, [[300, 588.5, 195, 195]]);
    boxes('power hit area', m.snoutHit, [[767, 774, 150, 104]]);
    boxes('drawer switch hit areas', m.drawerHits,
          TOGGLES.map((x) => [x, KY - 4, 90, 112]).concat([[QX, QY + 20, 150, 86]]));
    // The pointer of a knob at 0 turns with its box; its own box (5.78 x 28.56) sits 1.36 below the
    // top of the 136 px pointer box.
    const rot = m.mainRot[0];
    rows.push(['pointer box', [...centre(rot), rot.w], [533.5, 588.5 + OFF, 136]]);

    const bad = rows.filter(([, got, want]) => got.some((v, i) => Math.abs(v - want[i]) > 0.5))
        .map(([what, got, want]) => `${what}: ${got.map((v) => v.toFixed(2))} expected ${want.map((v) => v.toFixed(2))}`);
    assert.deepEqual(bad, []);
    assert.ok(rows.length > 60, `${rows.length} positions checked`);

    // The MORE button rides back up to 878 when the drawer closes.
    await p.page.click('#more');
    await p.advance(400);
    assert.equal(await p.eval(() => document.body.classList.contains('drawer-open')), false);
    // The slide itself runs on the compositor's clock: measure its end position without it.
    await p.eval(() => document.body.classList.add('no-anim'));
    const closed = await measure(p);
    const [mx, my] = centre(closed.more[0]);
    assert.ok(Math.abs(mx - 767) <= 0.5 && Math.abs(my - (878 + OFF)) <= 0.5, `MORE closed at ${mx}, ${my}`);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('the alignment overlay finds the knob row axis and no mirror pair off by more than 0.75 px', async () => {
    const p = await openPage(env, { query: 'still&align', clock: false });
    await p.page.waitForFunction(() => window.marrowAlign, null, { timeout: 10000 });
    const d = await p.eval(() => window.marrowAlign.data());
    const report = await p.eval(() => window.marrowAlign.report());
    for (const heading of ['AXES', 'ON-AXIS PARTS OFF CENTRE', 'MIRROR PAIRS (x error = right distance - left distance, y error = right.cy - left.cy)',
                           'MIRRORED COLUMNS (3+ parts sharing a centre x)', 'NEAR MISSES (1-8 px apart)', 'UNEVEN RHYTHM'])
        assert.ok(report.split('\n').includes(heading), heading);
    assert.deepEqual(d.axes.map((a) => a.x), [767, 767], report);
    assert.ok(d.pairs.length >= 8, `${d.pairs.length} mirror pairs`);
    const off = d.pairs.filter((q) => Math.abs(q.ex) > 0.75 || Math.abs(q.ey) > 0.75);
    assert.deepEqual(off, [], report);

    // G toggles the overlay, but not while typing in a field.
    const shown = () => p.eval(() => getComputedStyle(document.querySelector('svg.marrow-align')).display);
    assert.equal(await shown(), 'block');
    await p.page.keyboard.press('g');
    assert.equal(await shown(), 'none');
    await p.eval(() => {
        const f = document.createElement('input');
        f.id = 'typing';
        document.body.appendChild(f);
        f.focus();
    });
    await p.page.keyboard.press('g');
    assert.equal(await shown(), 'none');
    assert.equal(await p.eval(() => document.getElementById('typing').value), 'g');
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('lit knobs get denser with the stage scale and the display, up to 512 canvas px', async () => {
    const sides = async (p) => p.eval(() => [...document.querySelectorAll('canvas.lit')].map((c) => c.width));
    const cases = [
        // window, device pixel ratio, main-row and drawer canvas sides
        [{ width: 864, height: 623 }, 1, 276, 167],        // scale 0.565: density 2
        [{ width: 1528, height: 1101 }, 2, 276, 167],      // scale 1 x 2 = 2
        [{ width: 1528, height: 1101 }, 3, 414, 250],      // 3: ceil(137.85 x 3), ceil(83.11 x 3)
        [{ width: 3056, height: 2202 }, 2, 512, 333],      // 4: capped at 512 on the main row
    ];
    for (const [viewport, dpr, mainSide, drawerSide] of cases) {
        const context = await env.browser.newContext({ viewport, deviceScaleFactor: dpr });
        const page = await context.newPage();
        await page.goto(env.url + 'index.html?still');
        await page.waitForFunction(() => document.body.classList.contains('loaded'));
        const got = await sides({ eval: (fn) => page.evaluate(fn) });
        assert.deepEqual(got, [drawerSide, drawerSide, drawerSide, drawerSide, mainSide, mainSide, mainSide, mainSide],
                         `${viewport.width} wide at ${dpr}x`);
        await context.close();
    }

    // A window that grows redraws the knobs at the new density.
    const p = await openPage(env, { clock: false });
    assert.deepEqual(await sides(p), [167, 167, 167, 167, 276, 276, 276, 276]);
    await p.page.setViewportSize({ width: 4584, height: 3303 });    // scale 3
    await p.page.waitForFunction(() => document.querySelector('#controls canvas.lit').width === 414);
    assert.deepEqual(await sides(p), [250, 250, 250, 250, 414, 414, 414, 414]);
    await p.close();
});
