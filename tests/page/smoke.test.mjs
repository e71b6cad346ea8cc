// The page loads on the development back end without a console error, and the server answers
// like the plug-in's resource provider.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

test('the page loads without console errors', async () => {
    const p = await openPage(env);
    await p.advance(500);
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('files are served by base name with the provider MIME types', async () => {
    const cases = [
        ['', 200, 'text/html'],
        ['?align', 200, 'text/html'],
        ['juce/index.js', 200, 'text/javascript'],
        ['anything/marrow-dev.js', 200, 'text/javascript'],
        ['fonts/fredoka.woff2', 200, 'font/woff2'],
        ['presets.json', 200, 'application/json'],
        ['assets/knob-light.png', 200, 'image/png'],
        ['chassis.webp', 200, 'image/webp'],
        ['brand-mark.svg', 200, 'image/svg+xml'],
        ['Chassis.webp', 404, null],
        ['assets/', 404, null],
    ];
    for (const [path, status, type] of cases) {
        const r = await fetch(env.url + path);
        assert.equal(r.status, status, path);
        if (type) assert.equal(r.headers.get('content-type'), type, path);
        await r.arrayBuffer();
    }
});
