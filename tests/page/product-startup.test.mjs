// Start-up of the product page: the ready line and how it counts what failed, and the drawer state
// restored from the interface state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage, storageKey } from './lib/harness.mjs';
import { openWithout } from './lib/product.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

const readyLine = (lines) => lines.filter((l) => l.startsWith('ready '));

test('the ready line counts images, lit knobs, the font and the presets', async () => {
    const cases = [
        // files answered 404, the ready line's tail, further log lines expected
        [[], 'images=46/46 lit=8/8 font=true presets=25+0', []],
        [['well.webp'], 'images=42/46 lit=8/8 font=true presets=25+0', []],
        [['style-3.webp', 'rail.webp'], 'images=44/46 lit=8/8 font=true presets=25+0', []],
        [['knob-light.png'], 'images=46/46 lit=0/8 font=true presets=25+0',
         Array(8).fill('lit knob failed: marrow-lit: cannot load assets/knob-light.png')],
    ];
    for (const [missing, tail, failures] of cases) {
        const p = await openWithout(env, missing);
        const lines = p.marrowLog();
        const ready = readyLine(lines);
        assert.equal(ready.length, 1, lines.join('\n'));
        assert.match(ready[0], /^ready 864x623 dpr=1 /);
        assert.ok(ready[0].endsWith(' ' + tail), `${missing}: ${ready[0]}`);
        assert.deepEqual(lines.filter((l) => l.startsWith('lit knob failed')), failures);
        assert.deepEqual(p.errors, [], `${missing}: uncaught errors`);
        // The knobs still turn without their lit art: the pointer follows the value.
        const turned = await p.page.evaluate(() => document.querySelector('#controls .rot').style.transform);
        assert.equal(turned, 'rotate(-54deg)', 'Drive at 3 of 10 points at -54 degrees');
        await p.close();
    }
});

test('a start-up that fails after an await is logged once and shows what was built', async () => {
    // The top rail's builder rejects after an await: no "error" event ever fires for it.
    const topbar = "export async function buildTopbar() { await Promise.resolve(); throw new Error('rail art missing'); }";
    const p = await openWithout(env, [], { replace: { 'topbar.js': topbar } });
    const lines = p.marrowLog();
    const failed = lines.filter((l) => l.startsWith('start-up failed: '));
    assert.equal(failed.length, 1, lines.join('\n'));
    assert.match(failed[0], /^start-up failed: rail art missing at .*topbar\.js:1:\d+/);
    assert.deepEqual(readyLine(lines), []);
    assert.deepEqual(lines.filter((l) => l.startsWith('error: ')), [], 'the failure is not logged twice');
    // The unit with its controls shows; the rail never came.
    const pointers = await p.page.evaluate(() => document.querySelectorAll('#controls .rot').length);
    assert.equal(pointers, 4);
    await p.page.waitForFunction(() => getComputedStyle(document.body).opacity === '1');
    await p.close();
});

test('an interface state with the drawer open restores it at once, without a slide', async () => {
    const p = await openPage(env, { storage: { [storageKey('ui')]: '{"drawer":true,"size":1}' } });
    const s = await p.eval(() => ({
        cls: ['loaded', 'drawer-out', 'drawer-open', 'no-anim'].filter((c) => document.body.classList.contains(c)),
        sizes: window.marrowDev.calls.filter((c) => c.name === 'setStageSize').map((c) => c.params.join('x')),
        label: document.querySelector('.more-label').textContent,
        ui: JSON.parse(localStorage.getItem('marrow-ui-/index.html')),
    }));
    assert.deepEqual(s.cls, ['loaded', 'drawer-out', 'drawer-open', 'no-anim']);
    assert.equal(s.sizes[0], '1528x1101', 'the first report is the closed view');
    assert.equal(s.sizes.at(-1), '1528x1407');
    assert.equal(s.label, '▲Less▲');
    assert.equal(s.ui.drawer, true);
    // The plaques read their names in capitals; hovering a drawer knob shows its value in pink.
    const names = await p.eval(() => [...document.querySelectorAll('.plaque textPath')].map((t) => t.textContent));
    assert.deepEqual(names, ['TONE', 'BIAS', 'LOW CUT', 'HIGH CUT', 'THUMP', 'STEEP', 'AUTO GAIN', 'QUALITY',
                             'STYLE', 'DRIVE', 'PUNISH', 'MIX', 'OUTPUT']);
    await p.page.hover('#tray-controls .knob >> nth=2');
    const live = await p.eval(() => {
        const pl = document.querySelectorAll('#tray-controls .plaque')[2];
        const text = pl.querySelector('text');
        return { text: pl.querySelector('textPath').textContent, live: pl.classList.contains('live'),
                 spacing: text.style.letterSpacing, colour: getComputedStyle(pl).color };
    });
    assert.deepEqual(live, { text: '20 Hz', live: true, spacing: '0.04em', colour: 'rgb(255, 61, 149)' });
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('plaque lettering closes up first, then shrinks to the usable width', async () => {
    const p = await openPage(env);
    const fits = await p.eval(async () => {
        const m = await import('/main.js');     // the page's own module instance
        const layer = document.getElementById('tray-controls');
        const pl = m.plaque(layer, 'Test', 400, 300, 'sm');
        const wide = m.plaque(layer, 'Test', 600, 300, 'sm', 100);
        const look = (q) => {
            const text = q.el.querySelector('text');
            return { size: parseFloat(text.style.fontSize), spacing: parseFloat(text.style.letterSpacing),
                     length: Math.round(q.meter.getComputedTextLength() * 10) / 10 };
        };
        const out = {};
        for (const [key, q, text, live] of [['name', pl, 'TONE', false], ['live', pl, '1.00 kHz', true],
                                            ['closes', pl, 'HIGH CUT', false], ['long', pl, '20000.00 kHz', true],
                                            ['quality', wide, '20000.00 kHz', true]]) {
            m.setPlaqueText(q, text, live);
            out[key] = look(q);
        }
        m.showValue(pl, null);
        out.back = { ...look(pl), text: pl.onPath.textContent, live: pl.el.classList.contains('live') };
        return out;
    });
    assert.deepEqual([fits.name.size, fits.name.spacing], [18, 0.08], 'a short name at full size and spacing');
    assert.deepEqual([fits.live.size, fits.live.spacing], [18, 0.04], 'a live value at half spacing');
    assert.ok(fits.closes.size === 18 && fits.closes.spacing < 0.08 && fits.closes.length <= 84, JSON.stringify(fits));
    assert.ok(fits.long.spacing === 0 && fits.long.size < 18 && Math.abs(fits.long.length - 84) < 1, JSON.stringify(fits.long));
    assert.ok(fits.quality.spacing === 0 && Math.abs(fits.quality.length - 100) < 1, JSON.stringify(fits.quality));
    assert.deepEqual(fits.back, { size: 18, spacing: 0.08, length: fits.back.length, text: 'TEST', live: false });
    await p.close();
});
