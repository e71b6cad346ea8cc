// A photograph of the real page for the contact sheet: the product page served as the plug-in
// serves it, on the development back end with the meters still, drawer open, one window px per
// stage px (the framed view, 1528 x 1407).
//
//   node tools/art/page-shot.mjs OUT.png      (needs tests/page's npm packages: cd tests/page && npm ci)
import fs from 'node:fs';
import { startEnv, openPage, storageKey } from '../../tests/page/lib/harness.mjs';

const out = process.argv[2];
if (!out) {
    console.error('usage: node tools/art/page-shot.mjs OUT.png');
    process.exit(2);
}
const env = await startEnv();
try {
    const p = await openPage(env, { viewport: { width: 1528, height: 1407 },
                                    storage: { [storageKey('ui')]: '{"drawer":true}' } });
    await p.advance(100);
    fs.writeFileSync(out, await p.page.screenshot({ animations: 'disabled' }));
    if (p.errors.length) throw new Error('page errors: ' + p.errors.join('; '));
    await p.close();
} finally {
    await env.close();
}
