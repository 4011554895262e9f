// Where the static page's module spends its time on the benchmark box: the
// browser's sampling profiler over open, pick and download, self time summed
// by function (WebAssembly functions by name when the module was built with
// PARVILUNE_WEB_PROFILE=ON scripts/web.sh), and the total time of each function
// with what it calls. A script that prints figures, not a test.
// Usage: node tests/browser/profile_static.mjs [N] [TOP]  (default 447 and 40)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { scratchDir, launchBrowser, root } from './view_run.mjs';
import { serveStatic, openStatic } from './static_run.mjs';

const n = Number(process.argv[2] || 447);
const top = Number(process.argv[3] || 40);
const makeBox = process.env.PARVILUNE_MAKE_BOX || join(root, 'build', 'native', 'bench', 'make_box');

const scratch = scratchDir('profile-static');
let browser, site;
try {
  const box = scratch.path('box.obj');
  execFileSync(makeBox, [String(n), box]);
  site = await serveStatic();
  browser = await launchBrowser();
  const { page } = await openStatic(browser, site);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  const step = async (name, work) => {
    await cdp.send('Profiler.start');
    const start = performance.now();
    await work();
    const took = performance.now() - start;
    const { profile } = await cdp.send('Profiler.stop');
    const self = new Map();
    const byId = new Map(profile.nodes.map((node) => [node.id, node]));
    const deltas = profile.timeDeltas;
    for (let k = 0; k < profile.samples.length; ++k) {
      const node = byId.get(profile.samples[k]);
      const key = node.callFrame.functionName || `(${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber})`;
      self.set(key, (self.get(key) || 0) + (deltas[k + 1] ?? 0) / 1000);
    }
    // total time: each sample counted once for every function on its stack
    const parent = new Map();
    for (const node of profile.nodes) for (const child of node.children || []) parent.set(child, node.id);
    const total = new Map();
    for (let k = 0; k < profile.samples.length; ++k) {
      const seen = new Set();
      for (let id = profile.samples[k]; id !== undefined; id = parent.get(id)) {
        const node = byId.get(id);
        const key = node.callFrame.functionName || `(${node.callFrame.url.split('/').pop()}:${node.callFrame.lineNumber})`;
        if (seen.has(key)) continue;
        seen.add(key);
        total.set(key, (total.get(key) || 0) + (deltas[k + 1] ?? 0) / 1000);
      }
    }
    const list = (map) => [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, top);
    console.log(`== ${name}: ${(took / 1000).toFixed(2)} s; self time:`);
    for (const [fn, ms] of list(self)) console.log(`${ms.toFixed(0).padStart(7)} ms  ${fn.slice(0, 150)}`);
    console.log(`-- ${name}: total time (the function and what it calls):`);
    for (const [fn, ms] of list(total)) console.log(`${ms.toFixed(0).padStart(7)} ms  ${fn.slice(0, 150)}`);
  };
  await step('open', async () => {
    await page.setInputFiles('#open-file', box);
    await page.waitForFunction(() => / faces, closed$/.test(document.getElementById('counts').textContent), null, { timeout: 300000 });
  });
  await step('pick', async () => {
    await page.fill('#face-index', '0');
    await page.click('#pick-button');
    await page.waitForFunction(() => document.getElementById('picks').children.length === 1, null, { timeout: 300000 });
  });
  await step('download', async () => {
    await Promise.all([page.waitForEvent('download', { timeout: 300000 }), page.click('#download')]);
  });
  console.log(JSON.stringify(await page.evaluate(() => window.parviluneTimes.module)));
} finally {
  await browser?.close();
  await site?.stop();
  scratch.remove();
}
