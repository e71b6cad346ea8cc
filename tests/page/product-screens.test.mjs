// Screenshots of the product page at the editor's first width (864 window px) with the fake meters
// still, drawer closed and open, compared with the committed references in screens/. The comparison
// is tolerant: at most 1 % of the pixels may differ by more than 16 levels in some channel, so a
// layout or art change fails while a chromium update's antialiasing does not.
//
// Regenerate the references (then look at them before committing):
//   cd tests/page && MARROW_UPDATE_SCREENS=1 node --test product-screens.test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startEnv, openPage, storageKey } from './lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const screens = path.join(here, 'screens');
const update = !!process.env.MARROW_UPDATE_SCREENS;

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

// Share of pixels (0..1) whose largest channel difference exceeds 16, computed in the browser.
async function differing(page, a, b) {
    return page.evaluate(async ([x, y]) => {
        const load = (b64) => new Promise((res, rej) => {
            const im = new Image();
            im.onload = () => res(im);
            im.onerror = rej;
            im.src = 'data:image/png;base64,' + b64;
        });
        const [ia, ib] = await Promise.all([load(x), load(y)]);
        if (ia.width !== ib.width || ia.height !== ib.height) return 1;
        const read = (im) => {
            const c = document.createElement('canvas');
            c.width = im.width; c.height = im.height;
            const ctx = c.getContext('2d');
            ctx.drawImage(im, 0, 0);
            return ctx.getImageData(0, 0, c.width, c.height).data;
        };
        const pa = read(ia), pb = read(ib);
        let n = 0;
        for (let i = 0; i < pa.length; i += 4)
            if (Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2])) > 16) n++;
        return n / (pa.length / 4);
    }, [a.toString('base64'), b.toString('base64')]);
}

const cases = [
    ['drawer-closed', { width: 864, height: 623 }, null],
    ['drawer-open', { width: 864, height: 796 }, { [storageKey('ui')]: '{"drawer":true}' }],
];

for (const [name, viewport, storage] of cases) {
    test(`screenshot: ${name}`, async () => {
        const p = await openPage(env, { viewport, storage });
        await p.advance(100);
        const shot = await p.page.screenshot({ animations: 'disabled' });
        const file = path.join(screens, name + '.png');
        if (update) {
            fs.mkdirSync(screens, { recursive: true });
            fs.writeFileSync(file, shot);
        }
        assert.ok(fs.existsSync(file), `no reference ${file}: run with MARROW_UPDATE_SCREENS=1`);
        const share = await differing(p.page, shot, fs.readFileSync(file));
        if (share > 0.01) fs.writeFileSync(path.join(screens, name + '.actual.png'), shot);
        assert.ok(share <= 0.01, `${name}: ${(share * 100).toFixed(2)} % of pixels differ (actual written beside the reference)`);
        assert.deepEqual(p.errors, []);
        await p.close();
    });
}
