// The editor host's probe: loaded into the page only when the host serves the page itself (never part
// of the plug-in), it answers the host's questions about the page's elements, so that a test clicks
// where the page really put a control and waits for what the page really shows.
//
// A question names a CSS selector, optionally the index among its matches and a text the element
// must hold exactly; the answer gives that element's rectangle in window pixels, its text, its
// accessible state, whether it is hidden and its opacity, or {found: false}, and always the number of
// "levels" events the page has received so far. The probe keeps one request for the next question
// open at the host's server and does nothing else while it waits.

let levelsSeen = 0;
window.__JUCE__?.backend?.addEventListener('levels', () => { levelsSeen += 1; });

function find({ selector, index = 0, text }) {
    let matches = [...document.querySelectorAll(selector)];
    if (text !== undefined) matches = matches.filter((el) => el.textContent.trim() === text);
    return matches[index] ?? null;
}

function describe(el) {
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return {
        found: true,
        x: r.left, y: r.top, w: r.width, h: r.height,
        text: el.textContent.trim(),
        label: el.getAttribute('aria-label'),
        checked: el.getAttribute('aria-checked'),
        expanded: el.getAttribute('aria-expanded'),
        disabled: el.disabled === true,
        hidden: el.hidden || el.closest('[hidden]') !== null || style.display === 'none' || style.visibility === 'hidden',
        opacity: Number(style.opacity),
        classes: [...el.classList],
    };
}

async function serve() {
    for (;;) {
        try {
            const question = await (await fetch('/probe/next', { cache: 'no-store' })).json();
            if (question.id === undefined) continue;
            let answer;
            try {
                const el = find(question);
                answer = el ? describe(el) : { found: false };
            } catch (e) {
                answer = { found: false, error: String(e) };
            }
            answer.id = question.id;
            answer.levels = levelsSeen;
            await fetch('/probe/answer', { method: 'POST', body: JSON.stringify(answer) });
        } catch {
            await new Promise((resolve) => setTimeout(resolve, 250));
        }
    }
}

serve();
