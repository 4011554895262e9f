// One page, two engines: the same calls give the same answers from the view's
// server and from the module in the static page, on the same file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { scratchDir, startView, launchBrowser, example } from './view_run.mjs';
import { serveStatic, openStatic } from './static_run.mjs';

let browser, site;
before(async () => {
  site = await serveStatic();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.stop();
});

// Each call as the page makes it, answered by the engine: the JSON body or,
// for a failure, its status and body; binary answers as byte arrays.
const calls = [
  ['state'],
  ['face?index=1'],
  ['face?index=6'],
  ['face?index=-1'],
  ['side?index=1'],
  ['side/faces?index=1', { binary: true }],
  ['options'],
  ['pick', { method: 'POST', body: { face: -2 } }],
  ['pick', { method: 'POST', body: { face: 1, side: 'yes' } }],
  ['pick', { method: 'POST', body: { plane: { axis: 'w', value: 0 } } }],
  ['plane?axis=x&value=1'],
  ['plane?axis=x&value=0.5'],
  ['plane?axis=y&value=nan'],
  ['revert', { method: 'POST', body: {} }],
  ['pick', { method: 'POST', body: { face: 1 } }],
  ['geometry', { binary: true }],
  ['face?index=9'],
  ['pick', { method: 'POST', body: { face: 2, side: true } }],
  ['undo', { method: 'POST', body: {} }],
  ['redo', { method: 'POST', body: {} }],
  ['undo', { method: 'POST', body: {} }],
  ['pick', { method: 'POST', body: { plane: { axis: 'z', value: 1 } } }],
  ['undo', { method: 'POST', body: {} }],
  ['state'],
  ['options', { method: 'POST', body: { erase: 'on' } }],
  ['options', { method: 'POST', body: { selected: true } }],
  ['revert', { method: 'POST', body: {} }],
  ['state'],
];

// and downloads of the object the calls leave, in these formats ('' the input's)
const downloads = ['', 'off', 'ply', 'stl', 'gltf', 'nonsense'];

async function answersOf(page) {
  return page.evaluate(async ({ list, formats }) => {
    const out = [];
    const take = async (work) => {
      try {
        const a = await work();
        out.push(a instanceof ArrayBuffer ? Array.from(new Uint8Array(a)) : a);
      } catch (e) {
        out.push({ status: e.status, body: e.answer });
      }
    };
    for (const [path, options] of list) await take(() => window.parviluneView.api(path, options));
    for (const format of formats) await take(() => window.parviluneView.download(format));
    return out;
  }, { list: calls, formats: downloads });
}

test('the view and the static page answer the same calls alike', async () => {
  const scratch = scratchDir('engines');
  let run;
  try {
    copyFileSync(example('cube.obj'), scratch.path('cube.obj'));
    run = startView(scratch, ['cube.obj']);
    const server = await run.started;
    const viewPage = await (await browser.newContext()).newPage();
    await viewPage.goto(server.url);
    await viewPage.waitForFunction(() => window.parviluneView && window.parviluneView.ready, null, { timeout: 30000 });
    const fromView = await answersOf(viewPage);

    const { page, problems } = await openStatic(browser, site);
    await page.setInputFiles('#open-file', scratch.path('cube.obj'));
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 6 faces, closed');
    const fromModule = await answersOf(page);

    const names = [...calls.map(([path, options]) => `${path} ${JSON.stringify(options || {})}`),
      ...downloads.map((f) => `download '${f}'`)];
    assert.equal(fromView.length, names.length);
    for (let k = 0; k < names.length; ++k) assert.deepEqual(fromModule[k], fromView[k], names[k]);
    assert.deepEqual(problems, []);
  } finally {
    await run?.stop();
    scratch.remove();
  }
});
