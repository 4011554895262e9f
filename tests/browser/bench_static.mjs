// Benchmark of the static page against the native command on the benchmark box
// (bench/make_box: five sides of n x n quads and the opening as face 0; n = 447
// gives 999 046 faces): the file opened, face 0 mirrored and the result
// downloaded in headless chromium, and `parvilune mirror box.obj -o out.obj
// --face 0` on all cores and on one. Each step is timed to its answer, to
// its object drawn and to picking ready on it (the page builds its BVH after
// the first frame). A script that prints figures, not a test.
// Usage: node tests/browser/bench_static.mjs [N] [RUNS]  (after scripts/web.sh
// and the native build; default 447 and 3)
import { execFileSync } from 'node:child_process';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { scratchDir, launchBrowser, parvilune, root, screenshotPath } from './view_run.mjs';
import { serveStatic, openStatic, webDir } from './static_run.mjs';

const n = Number(process.argv[2] || 447);
const runs = Number(process.argv[3] || 3);
const makeBox = process.env.PARVILUNE_MAKE_BOX || join(root, 'build', 'native', 'bench', 'make_box');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => (ms / 1000).toFixed(2) + ' s';

const scratch = scratchDir('bench-static');
let browser, site;
try {
  const box = scratch.path('box.obj');
  execFileSync(makeBox, [String(n), box]);
  console.log(`box: n = ${n}, ${(statSync(box).size / 1e6).toFixed(1)} MB OBJ`);

  // the folder's size, the module compressed and not
  for (const name of ['index.html', 'parvilune-page.js', 'parvilune-module.js']) {
    const bytes = readFileSync(join(webDir, name));
    console.log(`folder: ${name} ${(bytes.length / 1e6).toFixed(2)} MB, gzip -9 ${(gzipSync(bytes, { level: 9 }).length / 1e6).toFixed(2)} MB`);
  }

  // the native command, the output replaced each run as a user's would be
  const native = (cpu) => {
    const times = [];
    for (let r = 0; r < runs; ++r) {
      const start = performance.now();
      execFileSync(cpu ? 'taskset' : parvilune, [...(cpu ? ['-c', cpu, parvilune] : []),
        'mirror', box, '-o', scratch.path('out.obj'), '--face', '0', '-q'], { env: scratch.env });
      times.push(performance.now() - start);
    }
    return median(times);
  };
  const nativeAll = native(null), nativeOne = native('0');
  console.log(`native: mirror, whole run ${seconds(nativeAll)} on every core, ${seconds(nativeOne)} on one (median of ${runs})`);

  site = await serveStatic();
  browser = await launchBrowser();
  const rows = [];
  // the object of the last step on screen, then picking ready on it (the BVH
  // is built after the first frame), each as ms since the step began, by the
  // page's own clock (polling from here would wait for the next frame)
  const begin = (page) => page.evaluate(() => { delete window.parviluneTimes.shownMs; return performance.now(); });
  const shownAndReady = async (page, from) => {
    await page.waitForFunction(() => window.parviluneTimes.shownMs !== undefined, null, { timeout: 300000 });
    await page.waitForFunction(() => window.parviluneView.ready, null, { timeout: 300000 });
    return page.evaluate((start) => ({
      shown: window.parviluneTimes.shownMs - start,
      ready: performance.getEntriesByName('parvilune-bvh-ready').at(-1).startTime - start,
    }), from);
  };
  for (let r = 0; r < runs; ++r) {
    const { page, context } = await openStatic(browser, site);
    const t0 = performance.now(), p0 = await begin(page);
    await page.setInputFiles('#open-file', box);
    await page.waitForFunction(() => / faces, closed$/.test(document.getElementById('counts').textContent), null, { timeout: 300000 });
    const opened = performance.now() - t0;
    const open = await shownAndReady(page, p0);
    // a hover: the face under the pointer found and highlighted, on its frame
    const canvas = await page.locator('#canvas').boundingBox();
    await page.mouse.move(canvas.x + canvas.width / 2, canvas.y + canvas.height / 2);
    const hover = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>
      done({ ms: window.parviluneTimes.lastHoverMs, face: window.parviluneView.hovered })))));
    const t1 = performance.now(), p1 = await begin(page);
    await page.fill('#face-index', '0');
    await page.click('#pick-button');
    await page.waitForFunction(() => document.getElementById('picks').children.length === 1, null, { timeout: 300000 });
    const mirrored = performance.now() - t1;
    const pick = await shownAndReady(page, p1);
    const depth = await page.evaluate(() => window.parviluneView.pickerDepth);
    const t2 = performance.now();
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 300000 }), page.click('#download')]);
    const downloaded = performance.now() - t2;
    const times = await page.evaluate(() => window.parviluneTimes);
    if (r === 0) {
      await download.saveAs(scratch.path('page.obj'));
      execFileSync(parvilune, ['mirror', box, '-o', scratch.path('ref.obj'), '--face', '0', '-q'], { env: scratch.env });
      const same = readFileSync(scratch.path('page.obj')).equals(readFileSync(scratch.path('ref.obj')));
      console.log(`page: the download is ${same ? 'the same bytes as' : 'NOT the same bytes as'} the command's output`);
      console.log(`page: after the pick, ${depth > 0 ? 'the box\'s picker kept for its faces, a BVH over the mirrored half' : 'a BVH over the whole result'}`);
      if (hover.face < 0) console.log('page: the hover at the view\'s centre found no face');
      await page.screenshot({ path: screenshotPath('static-bench-box.png') });
    }
    rows.push({ opened, open, hover: hover.ms, mirrored, pick, download: downloaded, module: times.module, bvh: times.bvhMs });
    await context.close();
  }
  const m = (f) => median(rows.map(f));
  const pageEngine = m((x) => x.module.fileIn + x.module.open + x.module.pick + x.module.download + x.module.downloadCopy);
  console.log(`page: open: counts shown ${seconds(m((x) => x.opened))}, object drawn ${seconds(m((x) => x.open.shown))}, ` +
    `picking ready ${seconds(m((x) => x.open.ready))}; hover ${m((x) => x.hover).toFixed(1)} ms`);
  console.log(`page: pick: listed ${seconds(m((x) => x.mirrored))}, object drawn ${seconds(m((x) => x.pick.shown))}, ` +
    `picking ready ${seconds(m((x) => x.pick.ready))} (the BVH of the result ${seconds(m((x) => x.bvh))}); ` +
    `download ${seconds(m((x) => x.download))} (median of ${runs}, drawing on the CPU included)`);
  console.log(`page: in the module: file in ${seconds(m((x) => x.module.fileIn))}, read and tool on ${seconds(m((x) => x.module.open))}, ` +
    `pick ${seconds(m((x) => x.module.pick))}, file written ${seconds(m((x) => x.module.download))}, ` +
    `handed to the page ${seconds(m((x) => x.module.downloadCopy))}: ${seconds(pageEngine)}; ` +
    `drawing data handed over ${m((x) => x.module.geometry).toFixed(0)} ms`);
  const drawn = m((x) => x.open.shown + x.pick.shown + x.download);
  const ready = m((x) => x.open.ready + x.pick.ready + x.download);
  console.log(`ratio: the module's work ${(pageEngine / nativeAll).toFixed(2)}x the native run on every core, ` +
    `${(pageEngine / nativeOne).toFixed(2)}x on one; the page to the objects drawn and the download ` +
    `${(drawn / nativeAll).toFixed(2)}x / ${(drawn / nativeOne).toFixed(2)}x, with picking ready after each step ` +
    `${(ready / nativeAll).toFixed(2)}x / ${(ready / nativeOne).toFixed(2)}x`);
} finally {
  await browser?.close();
  await site?.stop();
  scratch.remove();
}
