// A small static server for the page tests. It answers the way the plug-in's resource provider
// does: the request path is cut at "?", "/" and the empty path mean index.html, folders are
// ignored and the base name alone picks the file (case-sensitive), with the provider's MIME table.
// The page's files come from ui/; the framework's front-end library (index.js) from the build
// tree, where the configure step copies it, or from the JUCE modules when nothing is configured.
//
// Run by hand to look at the page in a browser:  node tests/page/lib/server.mjs [port]

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');

const mimeTypes = {
    html: 'text/html',
    js: 'text/javascript',
    css: 'text/css',
    svg: 'image/svg+xml',
    png: 'image/png',
    webp: 'image/webp',
    jpg: 'image/jpeg',
    json: 'application/json',
    woff2: 'font/woff2',
};

export function mimeFor(baseName) {
    const dot = baseName.lastIndexOf('.');
    const ext = (dot < 0 ? baseName : baseName.slice(dot + 1)).toLowerCase();
    return mimeTypes[ext] ?? 'application/octet-stream';
}

// The framework's library as the plug-in embeds it.
export function findIndexJs(root = repoRoot) {
    const candidates = [
        process.env.MARROW_BUILD_DIR && path.join(process.env.MARROW_BUILD_DIR, 'ui', 'juce', 'index.js'),
        path.join(root, 'build', 'ui', 'juce', 'index.js'),
        path.join(root, '.deps', 'juce', 'modules', 'juce_gui_extra', 'native', 'typescript',
                  'webview-interop', 'dist', 'index.js'),
    ].filter(Boolean);
    const found = candidates.find((p) => fs.existsSync(p));
    if (!found)
        throw new Error('index.js not found: configure the build first (cmake -S . -B build)');
    return found;
}

// Base name -> file, over ui/ (the embedded files) plus index.js. Files beside the page that the
// plug-in does not embed (licences) are served too; the page never asks for them.
function fileTable(root) {
    const table = new Map();
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, entry.name);
            if (entry.isDirectory()) walk(full);
            else if (entry.name !== 'CMakeLists.txt' && !table.has(entry.name)) table.set(entry.name, full);
        }
    };
    walk(path.join(root, 'ui'));
    table.set('index.js', findIndexJs(root));
    return table;
}

// Starts the server on 127.0.0.1 (port 0: any free port). Answers { url, close(), requests },
// where requests lists every path asked for (for tests that check what the page loads).
export async function startServer({ root = repoRoot, port = 0 } = {}) {
    const requests = [];
    const server = http.createServer((req, res) => {
        let p = req.url ?? '';
        requests.push(p);
        const q = p.indexOf('?');
        if (q >= 0) p = p.slice(0, q);
        if (p === '' || p === '/') p = '/index.html';
        const base = decodeURIComponent(p.slice(p.lastIndexOf('/') + 1));
        // The table is read per request so that files written during a run are found.
        const file = base && fileTable(root).get(base);
        if (!file) {
            res.writeHead(404, { 'content-type': 'text/plain' });
            res.end('no such resource');
            return;
        }
        const body = fs.readFileSync(file);
        res.writeHead(200, { 'content-type': mimeFor(base), 'cache-control': 'no-store' });
        res.end(body);
    });
    await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
    const { port: actual } = server.address();
    return {
        url: `http://127.0.0.1:${actual}/`,
        requests,
        close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
    };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    const s = await startServer({ port: Number(process.argv[2] ?? 8765) });
    console.log(`serving the page at ${s.url}index.html`);
}
