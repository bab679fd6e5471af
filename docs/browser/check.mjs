// Open every page of a built site in Debian's chromium, headless, and check
// that each loads without a console error, an uncaught exception, a failed
// request or a request to outside the site, and that every picture on it is
// there (decoded, naturalWidth > 0).  The site is served from a local HTTP
// server on the loopback interface for the run.
//
//     node docs/browser/check.mjs build/docs/html
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const root = path.resolve(process.argv[2] || 'build/docs/html');
const browserPath = process.env.CHROMIUM || '/usr/bin/chromium';

const types = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
    '.png': 'image/png', '.svg': 'image/svg+xml', '.jpg': 'image/jpeg', '.gif': 'image/gif',
    '.woff': 'font/woff', '.woff2': 'font/woff2', '.json': 'application/json',
    '.txt': 'text/plain; charset=utf-8', '.ico': 'image/x-icon', '.py': 'text/plain; charset=utf-8',
};

function pages(dir) {
    const out = [];
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
        const p = path.join(dir, e.name);
        if (e.isDirectory()) out.push(...pages(p));
        else if (e.name.endsWith('.html')) out.push(path.relative(root, p));
    }
    return out.sort();
}

const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root)) { res.writeHead(403); res.end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (err, data) => {
        if (err) { res.writeHead(404); res.end('not found'); return; }
        res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        res.end(data);
    });
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}/`;

// A new, empty profile for every run; no sandbox only when running as root,
// where chromium refuses to start with one.
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veldan-docs-chromium-'));
const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const context = await chromium.launchPersistentContext(profile, {
    executablePath: browserPath, headless: true, args,
});

// The gallery's pictures of the cost, the levels and the corner, each with a
// line its script prints.
const contents = {
    'gallery/index.html': [
        ['Profile with its 68 % and 95 % MINOS intervals, and the 68 % and 95 % regions of two parameters',
         'UP afterwards: 0.5'],
        ['Template fit: stacked components, data and pulls', 'blite    sig ='],
        ['A panel per part of the cost, each with its pulls', 'MIGRAD CONVERGED'],
        ['Every pair\'s contour with the MINOS intervals', 'minos-'],
    ],
};

const failures = [];
const list = pages(root);
for (const rel of Object.keys(contents)) {
    if (!list.includes(rel.split('/').join(path.sep))) failures.push(`${rel}: missing from the site`);
}
let images = 0;
try {
    for (const rel of list) {
        const problems = [];
        const page = await context.newPage();
        page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
        page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
        page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));
        page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
        await page.route('**/*', (route) => {
            const u = route.request().url();
            if (u.startsWith(base) || u.startsWith('data:')) return route.continue();
            problems.push(`request to outside the site: ${u}`);
            return route.abort();
        });
        const resp = await page.goto(base + rel.split(path.sep).join('/'), { waitUntil: 'load' });
        if (!resp || !resp.ok()) problems.push(`page status ${resp ? resp.status() : 'none'}`);
        const imgs = await page.evaluate(async () => {
            const all = Array.from(document.images);
            for (const i of all) i.loading = 'eager';
            await Promise.all(all.map((i) => i.decode().catch(() => {})));
            return all.map((i) => ({ src: i.currentSrc || i.src, w: i.naturalWidth, alt: i.alt }));
        });
        for (const i of imgs) if (!(i.w > 0)) problems.push(`picture missing: ${i.src}`);
        // Pages whose content is checked: the pictures named, drawn, and the
        // printed lines of the scripts that drew them.
        for (const [alt, text] of contents[rel.split(path.sep).join('/')] || []) {
            const img = imgs.find((i) => i.alt === alt);
            if (!img || !(img.w > 0)) problems.push(`picture not shown: ${alt}`);
            const body = await page.evaluate(() => document.body.innerText);
            if (!body.includes(text)) problems.push(`text not shown: ${text}`);
        }
        images += imgs.length;
        await page.close();
        if (problems.length) failures.push(`${rel}:\n  ${problems.join('\n  ')}`);
    }
} finally {
    await context.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
}
for (const f of failures) console.error(f);
console.log(`browser check: ${list.length} pages, ${images} pictures, ${failures.length} pages with errors`);
process.exit(failures.length || list.length === 0 ? 1 : 0);
