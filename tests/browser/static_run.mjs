// The static page's folder (scripts/web.sh) served as any static server would,
// on 127.0.0.1, for the tests and the benchmark; and the page opened in it with
// every request it makes recorded.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join, resolve, sep, extname } from 'node:path';
import { root } from './view_run.mjs';

export const webDir = resolve(process.env.PARVILUNE_WEB || join(root, 'build', 'web'));

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };

// Serves the folder's files and nothing else; stop() closes it.
export async function serveStatic(dir = webDir) {
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`${dir} has no index.html: run bash scripts/web.sh`);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = resolve(dir, '.' + (path.endsWith('/') ? path + 'index.html' : path));
    if (req.method !== 'GET' || !file.startsWith(dir + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, url: origin + '/', stop: () => new Promise((done) => server.close(done)) };
}

// A page of the browser on the folder's URL, with its requests and script errors.
export async function openStatic(browser, site, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const requests = [], problems = [];
  page.on('request', (r) => requests.push(r.url()));
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(site.url);
  await page.waitForFunction(() => !!window.parviluneView, null, { timeout: 30000 });
  // requests that left the folder's origin (data: and blob: stay in the page)
  const outside = () => requests.filter((u) => !u.startsWith(site.origin + '/') && !/^(data|blob):/.test(u));
  return { page, context, requests, problems, outside };
}

export async function waitReady(page) {
  await page.waitForFunction(() => window.parviluneView && window.parviluneView.ready, null, { timeout: 60000 });
}

// Moves the mouse over the face as the page draws it.
export async function hoverFace(page, face) {
  const point = await page.evaluate((f) => window.parviluneView.screenPointOfFace(f), face);
  if (!point) throw new Error(`face ${face} has no triangle`);
  const seen = await page.evaluate(({ x, y }) => window.parviluneView.faceAt(x, y), point);
  if (seen !== face) throw new Error(`face ${face} is hidden at (${point.x}, ${point.y}) by face ${seen}`);
  await page.mouse.move(point.x, point.y);
  await page.waitForFunction((f) => window.parviluneView.hovered === f, face);
  return point;
}

// Clicks the face and waits for the counts the pick gives.
export async function pickFace(page, face, counts) {
  const point = await hoverFace(page, face);
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction((text) => document.getElementById('counts').textContent.startsWith(text), counts);
  await waitReady(page);
}
