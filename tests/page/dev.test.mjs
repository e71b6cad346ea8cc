// The development back end stands in only where the plug-in's native back end is absent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

test('inside the plug-in (window.__JUCE__ present) it installs nothing', async () => {
    const p = await openPage(env, { clock: false, ready: "document.readyState === 'complete'" });
    await p.close();
    // A page whose native integration exists before any page script, as the plug-in's web view
    // provides it.
    const context = await env.browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => {
        window.__JUCE__ = {
            marker: 'native',
            postMessage: () => {},
            initialisationData: { __juce__platform: ['linux'], __juce__functions: [], __juce__registeredGlobalEventIds: [],
                                  __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [] },
        };
    });
    await page.goto(env.url + 'index.html?still');
    await page.waitForFunction("document.readyState === 'complete'");
    await page.waitForTimeout(200);
    const got = await page.evaluate(() => ({ marker: window.__JUCE__.marker, dev: typeof window.marrowDev,
                                             functions: window.__JUCE__.initialisationData.__juce__functions.length }));
    assert.deepEqual(got, { marker: 'native', dev: 'undefined', functions: 0 });
    await context.close();
});

test('in a plain browser the page builds from params.js and presets.json', async () => {
    const p = await openPage(env);
    const got = await p.eval(() => ({
        functions: window.__JUCE__.initialisationData.__juce__functions.length,
        sliders: window.__JUCE__.initialisationData.__juce__sliders,
        values: window.marrowDev.values(),
    }));
    assert.equal(got.functions, 14);
    assert.deepEqual(got.sliders, ['drive', 'punish', 'bias', 'lowcut', 'tone', 'highcut', 'mix', 'output']);
    assert.equal(got.values.quality, 0.5);
    const list = await p.native('presets');
    assert.equal(list.factory.length, 25);
    assert.deepEqual(list.keep, ['bypass', 'quality']);
    assert.equal(list.version, '0.1.0');
    assert.deepEqual(Object.keys(list.factory[1].values).length, 12);
    const defaults = await p.native('defaults');
    assert.ok(Math.abs(defaults.drive - 0.3) < 1e-9);
    assert.equal(defaults.highcut, 1);
    assert.equal(defaults.lowcut, 0);
    assert.equal(defaults.autogain, 1);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('the "align" query word loads the overlay module; other words do not', async () => {
    // [query, loads the overlay]
    const cases = [['still&align', true], ['align', true], ['still', false], ['aligned', false], ['x=align', false]];
    for (const [query, loads] of cases) {
        env.server.requests.length = 0;
        const p = await openPage(env, { query, clock: false });
        await p.page.waitForTimeout(300);
        const asked = env.server.requests.some((r) => r.endsWith('/marrow/marrow-align.js'));
        assert.equal(asked, loads, query);
        await p.close();
    }
});
