// Page test harness: Debian's chromium (headless, through playwright-core) against the page served
// on 127.0.0.1 by tests/page/lib/server.mjs, running on the development back end (marrow-dev.js).
//
// Typical use in a test file (tests/page/*.test.mjs, run by `node --test` from tests/page):
//
//   import { test, before, after } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { startEnv, openPage } from './lib/harness.mjs';
//
//   let env;
//   before(async () => { env = await startEnv(); });
//   after(() => env.close());
//
//   test('something', async () => {
//       const p = await openPage(env, { query: 'still' });
//       await p.page.click('.tb-btn');          // drive the page
//       await p.advance(400);                   // move the page's clock on by 400 ms
//       assert.deepEqual(p.errors, []);         // console errors, page errors, failed requests
//       await p.close();
//   });
//
// openPage(env, options):
//   query     text after "?" (e.g. 'still'; default 'still' so the fake meters stay steady)
//   echo      milliseconds: the development back end echoes each relay value the page sends back
//             to it after this delay, as the framework's relays do (sets window.MARROW_DEV.echo)
//   storage   { key: text } put into localStorage before the page's first load (kept across a
//             reload); storageKey('presets' | 'ui') gives the development back end's keys
//   viewport  { width, height } in CSS px (default 864 x 623, the editor's first size)
//   clock     true (default): playwright's clock is installed before the page loads and paused
//             once the page is ready, so timers, animation frames and Date only move through
//             p.advance(ms); false leaves real time running
//   ready     a page function text that must become true before the page counts as ready
//             (default: the body has the class "loaded")
// It answers { page, context, errors, logs, advance(ms), settle(), eval(fn, arg), reload(),
// calls(name), native(name, ...args), close() }:
//   errors    console.error texts, uncaught exceptions and failed/404 requests, as they happen
//   logs      every console line as "type: text"
//   advance   runs the paused clock forward (timers and animation frames fire in order)
//   settle    lets pending promise work and backend events (delivered on later turns) finish
//             without moving the clock: a few zero-length clock runs
//   reload    reloads the page and waits until it is ready again (localStorage is kept)
//   calls     the development back end's native calls so far, optionally of one name
//   native    native(name, ...args): calls a native function and answers its answer. Never await
//             a native answer (or anything waiting on one) inside p.eval while the clock is
//             paused: the back end answers on a later timer turn, so it would wait for ever.
// In the page, window.marrowDev (marrow-dev.js) holds the stand-in back end's state: calls,
// relayLog (every relay event the page sent), values(), undoDepth(), redoDepth(), serial(),
// hostSet(id, value). The runtime is reachable with  await import('/marrow/marrow.js') .

import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

export const chromiumPath = process.env.MARROW_CHROMIUM ?? '/usr/bin/chromium';
export const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'];

// localStorage keys of the development back end for the page at /index.html.
export function storageKey(kind, pathName = '/index.html') {
    return (kind === 'ui' ? 'marrow-ui-' : 'marrow-user-presets-') + pathName;
}

// One browser and one server per test file.
export async function startEnv() {
    const server = await startServer();
    const browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumArgs, headless: true });
    return {
        server,
        browser,
        url: server.url,
        close: async () => { await browser.close(); await server.close(); },
    };
}

export async function openPage(env, {
    query = 'still',
    echo = 0,
    storage = null,
    viewport = { width: 864, height: 623 },
    clock = true,
    ready = "document.body && document.body.classList.contains('loaded')",
} = {}) {
    const context = await env.browser.newContext({ viewport, deviceScaleFactor: 1 });
    const page = await context.newPage();
    const errors = [];
    const logs = [];
    page.on('console', (m) => {
        logs.push(`${m.type()}: ${m.text()}`);
        // The browser's own favicon request is no page resource (the plug-in serves none).
        if (m.type() === 'error' && !(m.location()?.url ?? '').endsWith('/favicon.ico')) errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(`page error: ${e.message}`));
    page.on('requestfailed', (r) => errors.push(`request failed: ${r.url()}`));
    page.on('response', (r) => { if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) errors.push(`HTTP ${r.status()}: ${r.url()}`); });

    await page.addInitScript(({ echoMs, seed }) => {
        window.MARROW_DEV = { echo: echoMs };
        if (seed && !sessionStorage.getItem('marrow-test-seeded')) {
            sessionStorage.setItem('marrow-test-seeded', '1');
            for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
        }
    }, { echoMs: echo, seed: storage });

    if (clock) await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.goto(env.url + 'index.html' + (query ? '?' + query : ''));
    await page.waitForFunction(ready, null, { polling: 20, timeout: 15000 });
    // Pauses the clock a little ahead: timers due by then fire first, and from here on time moves
    // only through advance(). On a loaded machine that second can pass in real time before the pause
    // arrives, which the clock refuses as a step into the past: the clock stands still from then on,
    // so take its time again and pause ahead of that.
    const pauseAhead = async () => {
        const pause = async () => page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
        await pause().catch((e) => {
            if (!String(e.message).includes('to the past')) throw e;
            return pause();
        });
    };
    if (clock) await pauseAhead();

    const p = {
        page,
        context,
        errors,
        logs,
        advance: (ms) => page.clock.runFor(ms),
        settle: async () => { for (let i = 0; i < 4; i++) await page.evaluate(() => new Promise((r) => setTimeout(r, 0))).catch(() => {}); },
        eval: (fn, arg) => page.evaluate(fn, arg),
        // Reloads the page (real time runs while it starts, then the clock is paused again).
        reload: async () => {
            if (clock) await page.clock.resume();
            await page.reload();
            await page.waitForFunction(ready, null, { polling: 20, timeout: 15000 });
            if (clock) await pauseAhead();
        },
        // Calls a native function through the runtime and answers its answer, running the clock
        // until it arrives (awaiting a native promise inside p.eval would wait for ever while the
        // clock is paused: the back end answers on a later timer turn).
        native: async (name, ...args) => {
            await page.evaluate(([n, a]) => {
                window.__testAnswer = { done: false };
                import('/marrow/marrow.js').then((m) => m.native[n](...a))
                    .then((r) => { window.__testAnswer = { done: true, r }; });
            }, [name, args]);
            for (let i = 0; i < 100; i++) {
                const a = await page.evaluate(() => window.__testAnswer);
                if (a.done) return a.r;
                if (clock) await page.clock.runFor(1);
                else await page.waitForTimeout(5);
            }
            throw new Error(`no answer to ${name}`);
        },
        // The development back end's record of the native calls made so far: [{ name, params }].
        calls: (name) => page.evaluate((n) => window.marrowDev.calls.filter((c) => !n || c.name === n), name),
        close: () => context.close(),
    };
    if (clock) {
        // With the clock paused, a setTimeout(0) only runs when the clock moves: settle runs it.
        p.settle = async () => { for (let i = 0; i < 4; i++) await page.clock.runFor(0); };
    }
    return p;
}
