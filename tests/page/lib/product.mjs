// Opening the product page with some of its files missing (answered 404 like an absent resource),
// or with scripts replaced (base name -> module text), for the start-up tests. Real time runs; the
// page counts as ready once the body has "loaded".
export async function openWithout(env, missing = [], { viewport = { width: 864, height: 623 }, query = 'still',
                                                        replace = {} } = {}) {
    const context = await env.browser.newContext({ viewport, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const logs = [];
    const errors = [];
    page.on('console', (m) => logs.push(m.text()));
    page.on('pageerror', (e) => errors.push(e.message));
    for (const name of missing)
        await page.route('**/' + name, (r) => r.fulfill({ status: 404, contentType: 'text/plain', body: 'no such resource' }));
    for (const [name, body] of Object.entries(replace))
        await page.route('**/' + name, (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body }));
    await page.goto(env.url + 'index.html' + (query ? '?' + query : ''));
    await page.waitForFunction(() => document.body.classList.contains('loaded'), null, { timeout: 15000 });
    return {
        page, logs, errors,
        marrowLog: () => logs.filter((l) => l.startsWith('[marrowLog] ')).map((l) => l.slice(12)),
        close: () => context.close(),
    };
}
