// The preset model and the top rail against the development back end: edit check, stepping,
// A/B, saving, popovers, the window size, and preset names shown as plain text.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startEnv, openPage, storageKey } from './lib/harness.mjs';

let env;
before(async () => { env = await startEnv(); });
after(() => env.close());

const userPresets = (names) => ({
    [storageKey('presets')]: JSON.stringify(names.map((name, i) => ({ name, category: 'User', values: { drive: 1 + i } }))),
});

const setParam = (p, id, v) => p.eval(async ({ id, v }) => (await import('/marrow/marrow.js')).param(id).set(v), { id, v });
const title = (p) => p.page.locator('.display .title').textContent();
const category = (p) => p.page.locator('.display .cat').textContent();
const lampOn = (p) => p.page.locator('.display .lamp.on').count().then((n) => n === 1);
const frame = (p) => p.advance(20);   // past the next animation frame

describe('edit check', () => {
    test('tolerance and the keep list', async () => {
        const p = await openPage(env);
        assert.equal(await title(p), 'Default');
        assert.equal(await lampOn(p), false);
        // [id, value, edited]: within 0.001 of the larger magnitude (never less than 0.001)
        const cases = [
            ['drive', 3.0004, false],
            ['drive', 3.01, true],
            ['drive', 3, false],
            ['punish', 0.0009, false],
            ['punish', 0.002, true],
            ['punish', 0, false],
            ['quality', 2, false],
            ['bypass', true, false],
            ['thump', true, true],
            ['thump', false, false],
            ['style', 1, true],
            ['style', 0, false],
        ];
        for (const [id, v, edited] of cases) {
            await setParam(p, id, v);
            await frame(p);
            assert.equal(await lampOn(p), edited, `${id} = ${v}`);
            const label = await p.page.locator('.display .name').getAttribute('aria-label');
            assert.equal(label, edited ? 'Preset: Default (edited)' : 'Preset: Default');
        }
        await p.close();
    });

    test('many changes in one frame give one check and one onChange', async () => {
        const p = await openPage(env);
        await p.eval(async () => {
            const { presetModel } = await import('/marrow/marrow-presets.js');
            window.changes = 0;
            window.extra = presetModel({ onChange: () => window.changes++ });
        });
        await p.advance(100);
        const before = await p.eval(() => window.changes);
        await p.eval(async () => {
            const m = await import('/marrow/marrow.js');
            for (const [id, v] of [['drive', 5], ['punish', 2], ['tone', 3], ['thump', true], ['style', 2], ['mix', 0.5]]) m.param(id).set(v);
        });
        await p.advance(20);
        const got = await p.eval(() => ({ changes: window.changes, edited: window.extra.model.edited }));
        // Levels events (30 a second) may add one for the undo state, never one per parameter.
        assert.ok(got.changes - before >= 1 && got.changes - before <= 2, `${got.changes - before} calls`);
        assert.equal(got.edited, true);
        await p.close();
    });

    test('before the first list the model shows Default, not edited', async () => {
        const p = await openPage(env);
        const got = await p.eval(async () => {
            const { presetModel } = await import('/marrow/marrow-presets.js');
            const api = presetModel({});
            const m = api.model;
            return { current: { ...m.current }, edited: m.edited, n: api.list().length, ab: { ...m.ab } };
        });
        assert.deepEqual(got, { current: { kind: 'factory', name: 'Default' }, edited: false, n: 0, ab: { side: 'A', A: null, B: null } });
        await p.close();
    });
});

describe('stepping', () => {
    test('wraps over factory and user presets', async () => {
        const p = await openPage(env, { storage: userPresets(['Alpha', 'Beta']) });
        await p.page.locator('.display .prev').click();
        await p.advance(50);
        assert.equal(await title(p), 'Beta');
        assert.equal(await category(p), 'User');
        assert.ok(Math.abs((await p.eval(() => window.marrowDev.values().drive)) - 2) < 1e-6);
        await p.page.locator('.display .next').click();
        await p.advance(50);
        assert.equal(await title(p), 'Default');
        await p.page.locator('.display .prev').click();
        await p.advance(50);
        await p.page.locator('.display .prev').click();
        await p.advance(50);
        assert.equal(await title(p), 'Alpha');
        await p.close();
    });

    test('without user presets the previous of the first is the last factory preset; the wheel steps by 40', async () => {
        const p = await openPage(env);
        await p.page.locator('.display .prev').click();
        await p.advance(50);
        assert.equal(await title(p), 'Broken Jukebox');
        const name = await p.page.locator('.display .name').boundingBox();
        await p.page.mouse.move(name.x + name.width / 2, name.y + name.height / 2);
        for (let i = 0; i < 3; i++) await p.page.mouse.wheel(0, 15);   // 45: one step down = next
        await p.advance(50);
        assert.equal(await title(p), 'Default');
        await p.page.mouse.wheel(0, 20);
        await p.advance(50);
        assert.equal(await title(p), 'Default');
        await p.close();
    });

    test('a preset serial change from elsewhere refreshes the list; the first event does not', async () => {
        const p = await openPage(env);
        await p.advance(200);
        const before = (await p.calls('presets')).length;
        assert.equal(before, 1);
        // Undo across a preset load bumps the serial.
        await p.page.locator('.display .next').click();
        await p.advance(100);
        await p.page.keyboard.press('Control+z');
        await p.advance(100);
        assert.ok((await p.calls('presets')).length > before);
        await p.close();
    });
});

describe('undo buttons and A/B', () => {
    test('undo and redo follow the editor', async () => {
        const p = await openPage(env);
        const disabled = (label) => p.page.locator(`.tb-btn[aria-label="${label}"]`).isDisabled();
        assert.equal(await disabled('Undo'), true);
        assert.equal(await disabled('Redo'), true);
        await setParam(p, 'drive', 6);
        await p.advance(50);
        assert.equal(await disabled('Undo'), false);
        await p.page.locator('.tb-btn[aria-label="Undo"]').click();
        await p.advance(50);
        assert.equal(await disabled('Undo'), true);
        assert.equal(await disabled('Redo'), false);
        assert.ok(Math.abs((await p.eval(() => window.marrowDev.values().drive)) - 3) < 1e-6);
        await p.page.locator('.tb-btn[aria-label="Redo"]').click();
        await p.advance(50);
        assert.ok(Math.abs((await p.eval(() => window.marrowDev.values().drive)) - 6) < 1e-6);
        await p.close();
    });

    test('first press copies into B and sends nothing; the next recalls A; copy fills the other slot', async () => {
        const p = await openPage(env);
        const ab = p.page.locator('.tb-btn[aria-label="A/B compare"]');
        const copy = p.page.locator('.tb-btn[aria-label="Copy to the other slot"]');
        assert.equal(await ab.locator('.ink').textContent(), 'A');
        assert.equal(await copy.locator('.ink').textContent(), 'A›B');
        await ab.click();
        assert.equal(await ab.locator('.ink').textContent(), 'B');
        assert.ok(await ab.evaluate((e) => e.classList.contains('b') && e.classList.contains('flash')));
        assert.equal(await copy.locator('.ink').textContent(), 'B›A');
        assert.equal((await p.calls('applyValues')).length, 0);

        await setParam(p, 'drive', 7);
        await ab.click();
        await p.advance(50);
        const sent = await p.calls('applyValues');
        assert.equal(sent.length, 1);
        assert.equal(sent[0].params[0].drive, 3);
        assert.equal(Object.keys(sent[0].params[0]).length, 12);
        assert.ok(!('bypass' in sent[0].params[0]) && !('quality' in sent[0].params[0]));
        assert.ok(Math.abs((await p.eval(() => window.marrowDev.values().drive)) - 3) < 1e-6);
        assert.equal(await ab.locator('.ink').textContent(), 'A');

        await ab.click();   // back to B: recalls the edit stored there
        await p.advance(50);
        assert.equal((await p.calls('applyValues')).at(-1).params[0].drive, 7);
        await setParam(p, 'drive', 9);
        await copy.click();   // B's sound into A
        await p.advance(400);
        const ui = JSON.parse(await p.eval((k) => localStorage.getItem(k), 'marrow-ui-/index.html'));
        assert.equal(ui.ab.side, 'B');
        assert.equal(ui.ab.A.drive, 9);
        assert.equal(ui.ab.B.drive, 7);

        // The slots survive a reopen.
        await p.reload();
        assert.equal(await p.page.locator('.tb-btn[aria-label="A/B compare"] .ink').textContent(), 'B');
        await p.close();
    });
});

describe('saving', () => {
    test('the name field: 64 characters, blanks keep it open, Enter saves, Escape cancels', async () => {
        const p = await openPage(env);
        const field = p.page.locator('.save-name');
        await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
        assert.ok(await p.page.locator('.display.saving').count());
        assert.ok(await field.evaluate((e) => document.activeElement === e));
        assert.equal(await field.inputValue(), '');
        await p.page.keyboard.type('   ');
        await p.page.keyboard.press('Enter');
        await p.advance(50);
        assert.ok(await p.page.locator('.display.saving').count(), 'blanks keep the field open');
        assert.equal((await p.calls('savePreset')).length, 0);

        await field.fill('');
        await p.page.keyboard.type('x'.repeat(60) + 'abcdefghij');
        assert.equal(await field.inputValue(), 'x'.repeat(60) + 'abcd');
        await p.page.keyboard.press('Enter');
        await p.advance(50);
        assert.equal(await p.page.locator('.display.saving').count(), 0);
        assert.deepEqual((await p.calls('savePreset')).map((c) => c.params), [['x'.repeat(60) + 'abcd']]);
        assert.equal(await title(p), 'x'.repeat(60) + 'abcd');
        assert.equal(await category(p), 'User');
        assert.ok(await p.page.locator('.tb-btn[aria-label="Save preset"].flash').count());

        // Saving again starts from the current user preset's name; Escape ends without saving.
        await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
        assert.equal(await field.inputValue(), 'x'.repeat(60) + 'abcd');
        await p.page.keyboard.press('Escape');
        await p.advance(50);
        assert.equal(await p.page.locator('.display.saving').count(), 0);
        assert.equal((await p.calls('savePreset')).length, 1);

        // Leaving the field ends saving too.
        await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
        await p.page.mouse.click(400, 400);
        await p.advance(10);
        assert.equal(await p.page.locator('.display.saving').count(), 0);
        await p.close();
    });

    // The plug-in keeps 64 characters of a name and at most 250 bytes of UTF-8 (a file name's room
    // besides ".json"), cutting between characters; the field counts the same way.
    test('the name field counts characters and bytes as the plug-in does', async () => {
        const p = await openPage(env);
        const field = p.page.locator('.save-name');
        const dial = '\u{1F39B}'; // four bytes, two UTF-16 units
        const cases = [
            // [typed, kept]
            [dial.repeat(70), dial.repeat(62)],
            ['ab' + dial.repeat(70), 'ab' + dial.repeat(62)],
            ['abc' + dial.repeat(70), 'abc' + dial.repeat(61)],
            ['\u6696'.repeat(70), '\u6696'.repeat(64)],
            ['\u00e9'.repeat(70), '\u00e9'.repeat(64)],
        ];
        for (const [typed, kept] of cases) {
            await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
            await field.fill('');
            await p.page.keyboard.insertText(typed);
            assert.equal(await field.inputValue(), kept, `${Array.from(kept).length} characters`);
            await p.page.keyboard.press('Escape');
            await p.advance(10);
        }

        // A full field (250 bytes, 64 characters) takes nothing more in the middle; a selection of two
        // characters makes room for two.
        const full = dial.repeat(62) + 'ab';
        await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
        await field.fill('');
        await p.page.keyboard.insertText(full);
        await field.evaluate((e) => e.setSelectionRange(4, 4));
        await p.page.keyboard.type('x');
        assert.equal(await field.inputValue(), full);
        await field.evaluate((e) => e.setSelectionRange(0, 4));
        await p.page.keyboard.type('xyz');
        const kept = 'xy' + dial.repeat(60) + 'ab';
        assert.equal(await field.inputValue(), kept);
        await p.page.keyboard.press('Enter');
        await p.advance(50);
        assert.deepEqual((await p.calls('savePreset')).map((c) => c.params[0]), [kept]);
        assert.equal(await title(p), kept, 'the development back end keeps it whole');
        await p.close();
    });

    test('a name that cleans to nothing does not flash', async () => {
        const p = await openPage(env);
        await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
        await p.page.keyboard.type('<>|');
        await p.page.keyboard.press('Enter');
        await p.advance(50);
        assert.equal(await p.page.locator('.tb-btn[aria-label="Save preset"].flash').count(), 0);
        assert.equal(await title(p), 'Default');
        await p.close();
    });
});

describe('popovers', () => {
    test('the list: layout, choosing, Escape and outside clicks close it', async () => {
        const p = await openPage(env);
        const list = p.page.locator('.pop.preset-list');
        await p.page.locator('.display .name').click();
        assert.ok(await list.isVisible());
        assert.equal(await p.page.locator('.display .name').getAttribute('aria-expanded'), 'true');
        await p.advance(20);
        assert.ok(await list.evaluate((e) => e.classList.contains('open')));
        assert.deepEqual(await list.locator('.row-top .item').allTextContents(), ['Default']);
        assert.equal(await list.locator('.row-top .item.on').getAttribute('aria-selected'), 'true');
        assert.equal(await list.locator('.grid .col').count(), 6);
        assert.equal(await list.locator('.user .empty').textContent(), 'Nothing saved yet. Press Save to keep a sound.');
        await p.page.keyboard.press('Escape');
        assert.equal(await list.isVisible(), false);
        assert.equal(await p.page.locator('.display .name').getAttribute('aria-expanded'), 'false');

        await p.page.locator('.display .name').click();
        await list.locator('.heading').first().click();   // inside: stays open
        assert.ok(await list.isVisible());
        await p.page.mouse.click(100, 500);   // outside
        assert.equal(await list.isVisible(), false);

        await p.page.locator('.display .name').click();
        await list.locator('.item', { hasText: 'Fat Bottom' }).click();
        await p.advance(50);
        assert.equal(await list.isVisible(), false);
        assert.equal(await title(p), 'Fat Bottom');
        assert.equal(await category(p), 'Bass');
        await p.close();
    });

    test('the menu: size chips, reset, delete only for a user preset, about line', async () => {
        const p = await openPage(env, { storage: userPresets(['Mine']) });
        const menu = p.page.locator('.pop.menu');
        const menuBtn = p.page.locator('.tb-btn[aria-label="Menu"]');
        await menuBtn.click();
        assert.ok(await menu.isVisible());
        assert.deepEqual(await menu.locator('.chip').allTextContents(), ['75%', '100%', '125%', '150%']);
        assert.equal(await menu.locator('.chip.on').textContent(), '100%');
        assert.equal(await menu.locator('.danger').count(), 0);
        assert.equal(await menu.locator('.about').evaluate((e) => e.firstChild.textContent), 'Copper Newt v0.1.0');
        await menu.locator('.chip', { hasText: '125%' }).click();
        assert.ok(await menu.isVisible(), 'the menu stays open');
        assert.equal(await menu.locator('.chip.on').textContent(), '125%');
        assert.deepEqual((await p.calls('setWindowWidth')).map((c) => c.params), [[1080]]);
        assert.equal(JSON.parse(await p.eval(() => localStorage.getItem('marrow-ui-/index.html'))).size, 1.25);
        await menuBtn.click();
        assert.equal(await menu.isVisible(), false);

        // Escape closes; the list and the menu never show together.
        await menuBtn.click();
        await p.page.locator('.display .name').click();
        assert.equal(await menu.isVisible(), false);
        assert.ok(await p.page.locator('.pop.preset-list').isVisible());
        await p.page.locator('.pop.preset-list .item', { hasText: 'Mine' }).click();
        await p.advance(50);

        await menuBtn.click();
        assert.equal(await menu.locator('.danger').textContent(), 'Delete “Mine”');
        await menu.locator('.danger').click();
        await p.advance(50);
        assert.equal(await title(p), 'Default');
        assert.deepEqual((await p.calls('deletePreset')).map((c) => c.params), [['Mine']]);

        await setParam(p, 'drive', 8);
        await menuBtn.click();
        await menu.locator('.item', { hasText: 'Reset to Default' }).click();
        await p.advance(50);
        assert.ok(Math.abs((await p.eval(() => window.marrowDev.values().drive)) - 3) < 1e-6);

        // The saved size is asked for again when the page opens anew.
        await p.reload();
        assert.deepEqual((await p.calls('setWindowWidth')).map((c) => c.params), [[1080]]);
        await p.close();
    });
});

test('rail layout: the buttons mirror each other about x 767', async () => {
    const p = await openPage(env);
    const centres = await p.page.locator('.tb-btn').evaluateAll((els) =>
        els.map((e) => [e.getAttribute('aria-label'), parseFloat(e.style.left) + 82 * 44 / 157, parseFloat(e.style.top) + 83.5 * 44 / 157]));
    const want = { 'Undo': 297, 'Redo': 359, 'A/B compare': 421, 'Copy to the other slot': 1113, 'Save preset': 1175, 'Menu': 1237 };
    assert.equal(centres.length, 6);
    for (const [label, x, y] of centres) {
        assert.ok(Math.abs(x - want[label]) < 1e-3, `${label} at ${x}`);
        assert.ok(Math.abs(y - 50.8) < 1e-3, `${label} face ${y}`);
    }
    const display = await p.page.locator('.display').evaluate((e) => [e.style.left, e.style.top, e.style.width, e.style.height].map(parseFloat));
    display.forEach((v, i) => assert.ok(Math.abs(v - [519.4, 25.2, 495.2, 50.4][i]) < 1e-3, `display ${display}`));
    assert.deepEqual(p.errors, []);
    await p.close();
});

test('a preset name with markup stays inert text everywhere', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const p = await openPage(env, {
        storage: {
            [storageKey('presets')]: JSON.stringify([{ name: evil, category: 'User', values: { drive: 4 } }]),
        },
    });
    let dialogs = 0;
    p.page.on('dialog', (d) => { dialogs++; d.dismiss(); });
    await p.page.locator('.display .name').click();
    const item = p.page.locator('.pop.preset-list .user-items .item');
    assert.equal(await item.textContent(), evil);
    await item.click();
    await p.advance(50);
    assert.equal(await title(p), evil);
    assert.equal(await p.page.locator('.display .name').getAttribute('aria-label'), `Preset: ${evil}`);
    await p.page.locator('.display .name').click();   // the list rebuilt with it current
    assert.equal(await p.page.locator('.pop.preset-list .item.on').textContent(), evil);
    await p.page.keyboard.press('Escape');
    await p.page.locator('.tb-btn[aria-label="Menu"]').click();
    assert.equal(await p.page.locator('.pop.menu .danger').textContent(), `Delete “${evil}”`);
    await p.page.keyboard.press('Escape');
    await p.page.locator('.tb-btn[aria-label="Save preset"]').click();
    assert.equal(await p.page.locator('.save-name').inputValue(), evil);
    await p.page.keyboard.press('Escape');
    // The help bubbles of the rail carry no preset text, but hover them all anyway.
    for (const label of ['A/B compare', 'Copy to the other slot']) {
        const b = await p.page.locator(`.tb-btn[aria-label="${label}"]`).boundingBox();
        await p.page.mouse.move(b.x + 5, b.y + 5);
        await p.advance(800);
    }
    await p.advance(100);
    assert.equal(await p.page.locator('#stage img[src="x"], #topbar img:not(.cap):not(.rail)').count(), 0);
    assert.equal(dialogs, 0);
    assert.deepEqual(p.errors, []);
    await p.close();
});
