// The page runtime (marrow/marrow.js): value text and typed values, the slider taper and what it
// sends, stage fitting, the error logger, the undo keys and the help bubble.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

describe('values', () => {
    let p;
    before(async () => { p = await openPage(env); });
    after(() => p.close());

    test('typed values', async () => {
        // [parameter id or fake slider props, typed text, expected value]
        const cases = [
            ['drive', '250', 10],            // clamped to the range
            ['lowcut', '250', 250],
            ['highcut', '3.5k', 3500],
            ['highcut', '3.5 kHz', 3500],
            ['output', '-6 dB', -6],
            ['output', '\u22122', -2],
            ['mix', '40%', 0.4],
            ['mix', '40', 0.4],
            ['tone', '1,5', 1.5],
            [{ label: 's', start: 0, end: 10 }, '300 ms', 0.3],
            [{ label: 'ms', start: 0, end: 5000 }, '1.2 s', 1200],
            ['drive', '1k', 10],
            ['drive', '.5', 0.5],
            ['drive', '+2 x', 2],
            ['drive', '5.', null],
            ['drive', '1e3', null],
            ['drive', 'abc', null],
            ['drive', '', null],
            ['drive', '2 apples', null],
        ];
        const got = await p.eval(async (cases) => {
            const m = await import('/marrow/marrow.js');
            return cases.map(([id, text]) => {
                const prm = typeof id === 'string' ? m.param(id) : { kind: 'slider', props: id };
                return m.parseValue(prm, text);
            });
        }, cases);
        cases.forEach(([id, text, want], i) => {
            if (want === null) assert.equal(got[i], null, `${JSON.stringify(id)} "${text}"`);
            else assert.ok(Math.abs(got[i] - want) < 1e-9, `${JSON.stringify(id)} "${text}": ${got[i]} != ${want}`);
        });
    });

    test('value text', async () => {
        // [kind, props, value, text]
        const cases = [
            ['slider', { label: '%', end: 1 }, 1, '100%'],
            ['slider', { label: '%', end: 1 }, 0.404, '40%'],
            ['slider', { label: '%', end: 100 }, 42.4, '42%'],
            ['slider', { label: 'Hz' }, 1000, '1.00 kHz'],
            ['slider', { label: 'Hz' }, 12500, '12.5 kHz'],
            ['slider', { label: 'Hz' }, 20, '20 Hz'],
            ['slider', { label: 'Hz' }, 999.4, '999 Hz'],
            ['slider', { label: 'dB' }, 3, '+3.0 dB'],
            ['slider', { label: 'dB' }, 0, '0.0 dB'],
            ['slider', { label: 'dB' }, 0.05, '0.1 dB'],
            ['slider', { label: 'dB' }, -6, '-6.0 dB'],
            ['slider', { label: 'dB' }, -0.04, '-0.0 dB'],
            ['slider', { label: '' }, 3, '3.0'],
            ['toggle', {}, true, 'On'],
            ['toggle', {}, false, 'Off'],
            ['choice', { choices: ['Tape', 'Tube'] }, 1, 'Tube'],
            ['choice', { choices: [] }, 0, ''],
        ];
        const got = await p.eval(async (cases) => {
            const m = await import('/marrow/marrow.js');
            return cases.map(([kind, props, v]) => m.formatValue({ kind, props, value: () => v }));
        }, cases);
        assert.deepEqual(got, cases.map((c) => c[3]));
    });

    test('log taper for Hz controls, linear otherwise, and the normalised values sent', async () => {
        const got = await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            const out = {};
            for (const id of ['lowcut', 'highcut', 'drive', 'output']) {
                const prm = m.param(id);
                const sent = [];
                const orig = prm.state.setNormalisedValue.bind(prm.state);
                prm.state.setNormalisedValue = (n) => { sent.push(n); orig(n); };
                prm.setNorm(0.5);
                const half = { value: prm.value(), norm: prm.norm(), sent: sent[0], format: prm.format() };
                prm.setNorm(1.5);   // clamped
                const top = prm.value();
                prm.set(prm.props.start);
                out[id] = { half, top, bottomNorm: prm.norm() };
                prm.state.setNormalisedValue = orig;
            }
            return out;
        });
        const cases = {
            lowcut: { v: 20 * Math.sqrt(50), top: 1000, text: '141 Hz' },
            highcut: { v: 1000 * Math.sqrt(20), top: 20000, text: '4.47 kHz' },
            drive: { v: 5, top: 10, text: '5.0' },
            output: { v: 0, top: 24, text: '0.0 dB' },
        };
        const ranges = { lowcut: [20, 1000], highcut: [1000, 20000], drive: [0, 10], output: [-24, 24] };
        for (const [id, want] of Object.entries(cases)) {
            const g = got[id];
            const [s, e] = ranges[id];
            assert.ok(Math.abs(g.half.value - want.v) < 1e-6 * e, `${id} value ${g.half.value}`);
            assert.ok(Math.abs(g.half.norm - 0.5) < 1e-9, `${id} position`);
            // The framework's linear normalised form of the value (skew 1).
            assert.ok(Math.abs(g.half.sent - (want.v - s) / (e - s)) < 1e-9, `${id} sent ${g.half.sent}`);
            assert.equal(g.half.format, want.text);
            assert.ok(Math.abs(g.top - want.top) < 1e-9, `${id} top`);
            assert.equal(g.bottomNorm, 0);
        }
    });
});

describe('stage fitting', () => {
    // Window width -> height at the closed drawer's aspect 1528 : 1101.
    for (const [w, h] of [[864, 623], [648, 467], [1296, 934]]) {
        test(`${w} x ${h}: 50 stage px margins, setStageSize 1528 x 1101`, async () => {
            const p = await openPage(env, { viewport: { width: w, height: h } });
            const got = await p.eval(async () => {
                const m = await import('/marrow/marrow.js');
                // Probes at the content box's corners (left 53, right 1481, top 11, bottom 1012).
                const stage = document.getElementById('stage');
                const probe = (x, y) => {
                    const d = document.createElement('div');
                    d.style.cssText = `position:absolute;left:${x}px;top:${y}px;width:0;height:0`;
                    stage.appendChild(d);
                    const r = d.getBoundingClientRect();
                    d.remove();
                    return [r.left, r.top];
                };
                return { scale: m.stageScale(), tl: probe(53, 11), br: probe(1481, 1012),
                         sizes: window.marrowDev.calls.filter((c) => c.name === 'setStageSize').map((c) => c.params) };
            });
            const scale = w / 1528;
            assert.ok(Math.abs(got.scale - scale) < 1e-3, `scale ${got.scale}`);
            const margin = 50 * scale;
            assert.ok(Math.abs(got.tl[0] - margin) <= 1, `left margin ${got.tl[0]}`);
            assert.ok(Math.abs(got.tl[1] - margin) <= 1, `top margin ${got.tl[1]}`);
            assert.ok(Math.abs(w - got.br[0] - margin) <= 1, `right margin ${w - got.br[0]}`);
            assert.ok(Math.abs(h - got.br[1] - margin) <= 1, `bottom margin ${h - got.br[1]}`);
            assert.ok(got.sizes.length >= 1);
            for (const s of got.sizes) assert.deepEqual(s, [1528, 1101]);
            await p.close();
        });
    }

    test('setStageHeight reports the taller view and refits', async () => {
        const p = await openPage(env, { viewport: { width: 864, height: 796 } });
        const got = await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            m.setStageHeight(1318);
            const last = window.marrowDev.calls.filter((c) => c.name === 'setStageSize').pop();
            const stage = document.getElementById('stage');
            return { last: last.params, scale: m.stageScale(), height: stage.style.height };
        });
        assert.deepEqual(got.last, [1528, 1407]);
        assert.ok(Math.abs(got.scale - 864 / 1528) < 1e-3);
        assert.equal(got.height, '1368px');   // content bottom + margin
        await p.close();
    });
});

test('the error logger logs a repeated error once a second at most', async () => {
    const p = await openPage(env);
    const fire = (message) => p.eval((message) => {
        window.dispatchEvent(new ErrorEvent('error', { message, filename: 'http://x/main.js', lineno: 7 }));
    }, message);
    const errorLines = async () => (await p.calls('marrowLog')).map((c) => c.params[0]).filter((t) => t.startsWith('error: '));
    for (let i = 0; i < 5; i++) { await fire('boom'); await p.advance(100); }
    await fire('other');
    assert.deepEqual(await errorLines(), ['error: boom at http://x/main.js:7', 'error: other at http://x/main.js:7']);
    await p.advance(600);   // a second after the first line
    await fire('boom');
    assert.equal((await errorLines()).length, 3);
    await p.close();
});

test('unhandled rejections are logged with where they were thrown, once a second at most', async () => {
    const p = await openPage(env);
    const reject = (message) => p.eval((message) => {
        (async function later() { await null; throw new Error(message); })();
        Promise.reject('plain ' + message);
    }, message);
    const errorLines = async () => (await p.calls('marrowLog')).map((c) => c.params[0]).filter((t) => t.startsWith('error: '));
    for (let i = 0; i < 3; i++) { await reject('gone'); await p.settle(); await p.advance(100); }
    const lines = (await errorLines()).sort();
    assert.equal(lines.length, 2, lines.join('\n'));
    assert.match(lines[0], /^error: unhandled rejection: gone at .*later.*:\d+:\d+/);
    assert.equal(lines[1], 'error: unhandled rejection: plain gone');
    await p.advance(800);
    await reject('gone');
    await p.settle();
    assert.equal((await errorLines()).length, 4);
    await p.close();
});

test('undo keys: Ctrl-Z undoes, Ctrl-Shift-Z redoes, a text field keeps them', async () => {
    const p = await openPage(env);
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Control+Shift+Z');
    await p.page.keyboard.press('Control+Z');
    await p.page.keyboard.press('z');
    assert.deepEqual((await p.calls()).filter((c) => c.name === 'undo' || c.name === 'redo').map((c) => c.name),
                     ['undo', 'redo', 'undo']);
    await p.page.click('.tb-btn[aria-label="Save preset"]');
    await p.page.keyboard.type('abc');
    await p.page.keyboard.press('Control+z');
    assert.equal((await p.calls()).filter((c) => c.name === 'undo').length, 2);
    await p.close();
});

// The framework's JSON parser refuses a call holding U+0000 or an unpaired surrogate, and its promise
// never settles: the runtime sends each as U+FFFD instead, in texts and in the keys of plain objects.
test('native calls carry no U+0000 and no unpaired surrogate', async () => {
    const p = await openPage(env);
    const sent = await p.eval(async () => {
        const { native } = await import('/marrow/marrow.js');
        const from = window.marrowDev.calls.length;
        const dial = '\ud83c\udf9b';
        native.savePreset('a\u0000b\ud800c\udc00d' + dial + 'e\udc00\ud800');
        native.applyValues({ ['k\u0000']: '\udfff', n: ['\ud800', 3, true, null], drive: 5 });
        native.setUiState(dial);
        // As JSON text, whose escapes keep lone surrogates visible on the way out of the page.
        return window.marrowDev.calls.slice(from).map((c) => JSON.stringify(c.params));
    });
    assert.deepEqual(sent, [
        JSON.stringify(['a\ufffdb\ufffdc\ufffdd\ud83c\udf9be\ufffd\ufffd']),
        JSON.stringify([{ 'k\ufffd': '\ufffd', n: ['\ufffd', 3, true, null], drive: 5 }]),
        JSON.stringify(['\ud83c\udf9b']),
    ]);
    await p.close();
});

describe('help bubble', () => {
    test('opens after its delay, below an element near the top', async () => {
        const p = await openPage(env);
        const box = await p.page.locator('.tb-btn[aria-label="Undo"]').boundingBox();
        await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await p.advance(690);
        assert.equal(await p.page.locator('.marrow-tip.show').count(), 0);
        await p.advance(20);
        const tip = p.page.locator('.marrow-tip.show');
        assert.equal(await tip.count(), 1);
        assert.equal(await tip.textContent(), 'Undo  (⌘Z)');
        assert.ok(await tip.evaluate((e) => e.classList.contains('below')));
        // The bubble's top is 10 stage px under the button, centred on it.
        const geo = await p.eval(() => {
            const t = document.querySelector('.marrow-tip');
            return { left: parseFloat(t.style.left), top: parseFloat(t.style.top) };
        });
        const capCentre = 297;
        assert.ok(Math.abs(geo.left - capCentre) < 1, `centre ${geo.left}`);
        assert.ok(Math.abs(geo.top - (50.8 + 47.08 / 2 + 0.014 + 10)) < 1, `top ${geo.top}`);
        await p.page.mouse.move(5, 600);
        assert.equal(await p.page.locator('.marrow-tip.show').count(), 0);
        await p.close();
    });

    test('opens above an element lower down; a function text is asked each time; a press cancels', async () => {
        const p = await openPage(env);
        await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            const el = document.createElement('div');
            el.id = 'probe';
            el.style.cssText = 'position:absolute;left:600px;top:500px;width:100px;height:40px;z-index:50';
            document.getElementById('stage').appendChild(el);
            window.tipCount = 0;
            m.tip(el, () => `asked ${++window.tipCount}`, { delay: 300 });
        });
        const box = await p.page.locator('#probe').boundingBox();
        const over = [box.x + box.width / 2, box.y + box.height / 2];
        await p.page.mouse.move(...over);
        await p.advance(300);
        const geo = await p.eval(() => {
            const t = document.querySelector('.marrow-tip');
            return { show: t.classList.contains('show'), below: t.classList.contains('below'), left: parseFloat(t.style.left),
                     top: parseFloat(t.style.top), text: t.textContent };
        });
        assert.deepEqual(geo, { show: true, below: false, left: 650, top: 490, text: 'asked 1' });
        await p.page.mouse.move(5, 600);
        await p.page.mouse.move(...over);
        await p.page.mouse.down();
        await p.advance(400);
        assert.equal(await p.page.locator('.marrow-tip.show').count(), 0);
        await p.page.mouse.up();
        await p.page.mouse.move(5, 600);
        await p.page.mouse.move(...over);
        await p.advance(300);
        assert.equal(await p.page.locator('.marrow-tip.show').textContent(), 'asked 2');
        await p.close();
    });
});
