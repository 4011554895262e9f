// Benchmark of `parvilune view` with a large mesh in headless chromium: how long
// until the object is on screen, until picking is ready, and what a hover
// costs, in "one face" mode and in the default "side or face" mode (from the
// move to the frame that draws the side). A script that prints figures, not a
// test. PARVILUNE_BIN names another build's command, for figures before a change.
// Usage: node tests/browser/bench_view.mjs [SIDE_CELLS] (default 409: a closed box of 6 x 409 x 409 = 1,003,686 quads)
import { writeFileSync } from 'node:fs';
import { scratchDir, startView, launchBrowser, screenshotPath } from './view_run.mjs';

const cells = Number(process.argv[2] || 409);

// A closed box of cells x cells quads per side, as binary PLY, vertices shared.
function boxMesh(n) {
  const index = new Map();
  const vertices = [];
  const key = (i, j, k) => (i * (n + 1) + j) * (n + 1) + k;
  const vertex = (i, j, k) => {
    const id = key(i, j, k);
    let v = index.get(id);
    if (v === undefined) {
      v = vertices.length / 3;
      index.set(id, v);
      vertices.push(i / n, j / n, k / n);
    }
    return v;
  };
  const faces = [];
  // each side: (axis, at 0 or n), quads wound to look outwards
  for (let axis = 0; axis < 3; ++axis) {
    for (const at of [0, n]) {
      const u = (axis + 1) % 3, w = (axis + 2) % 3;
      for (let a = 0; a < n; ++a) {
        for (let b = 0; b < n; ++b) {
          const corner = (da, db) => {
            const c = [0, 0, 0];
            c[axis] = at; c[u] = a + da; c[w] = b + db;
            return vertex(c[0], c[1], c[2]);
          };
          const quad = [corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)];
          faces.push(at === 0 ? quad.reverse() : quad);
        }
      }
    }
  }
  const header = `ply\nformat binary_little_endian 1.0\nelement vertex ${vertices.length / 3}\n` +
    'property float x\nproperty float y\nproperty float z\n' +
    `element face ${faces.length}\nproperty list uchar int vertex_indices\nend_header\n`;
  const body = Buffer.alloc(vertices.length * 4 + faces.length * 17);
  let at = 0;
  for (const c of vertices) { body.writeFloatLE(c, at); at += 4; }
  for (const f of faces) {
    body.writeUInt8(4, at++);
    for (const v of f) { body.writeInt32LE(v, at); at += 4; }
  }
  return { bytes: Buffer.concat([Buffer.from(header), body]), vertexCount: vertices.length / 3, faceCount: faces.length };
}

const stats = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, p90 ${q(0.9).toFixed(2)} ms, p95 ${q(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
};

const scratch = scratchDir('bench');
let run, browser;
try {
  const mesh = boxMesh(cells);
  writeFileSync(scratch.path('box.ply'), mesh.bytes);
  console.log(`mesh: ${mesh.vertexCount} vertices, ${mesh.faceCount} quads (${(mesh.bytes.length / 1e6).toFixed(1)} MB binary PLY)`);

  const started = Date.now();
  run = startView(scratch, ['box.ply']);
  const server = await run.started;
  console.log(`command: loaded and serving after ${Date.now() - started} ms`);

  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  await page.addInitScript(() => { window.parviluneWaitForDrawing = true; });
  page.on('crash', () => console.log('the page crashed'));
  page.on('console', (m) => console.log('page console:', m.text()));
  await page.goto(server.url);
  await page.waitForFunction(() => window.parviluneTimes.shownMs !== undefined, null, { timeout: 120000 });
  await page.waitForFunction(() => window.parviluneView.ready, null, { timeout: 120000 });
  const t = await page.evaluate(() => ({ ...window.parviluneTimes, bvhReadyMs: performance.getEntriesByName('parvilune-bvh-ready')[0].startTime }));
  console.log(`page: script running ${t.scriptMs.toFixed(0)} ms after the page opened, state in hand at ${t.stateMs.toFixed(0)} ms`);
  console.log(`page: geometry fetched in ${t.fetchMs.toFixed(0)} ms, decoded and uploaded in ${t.decodeMs.toFixed(0)} ms`);
  console.log(`page: on screen ${t.shownMs.toFixed(0)} ms after the page opened (first frame ${t.firstRenderMs.toFixed(0)} ms to draw)`);
  console.log(`page: picking ready ${t.bvhReadyMs.toFixed(0)} ms after the page opened (BVH built in ${t.bvhMs.toFixed(0)} ms)`);
  // (a page from before the sides were worked out has no such mark)
  await page.waitForFunction(() => window.parviluneView.sidesReady !== false, null, { timeout: 120000 });
  const sidesMs = await page.evaluate(() => window.parviluneTimes.sidesMs);
  if (sidesMs !== undefined) console.log(`page: sides and open seams worked out in ${sidesMs.toFixed(0)} ms, after the BVH`);
  await page.screenshot({ path: screenshotPath('view-bench-large.png') });
  // one face at a time, so that each move highlights one face
  await page.check('input[name=mode][value=face]');

  // hovers across the view: the face under the pointer found and highlighted
  const hoverMs = [], renderMs = [];
  let hits = 0;
  for (let i = 0; i < 200; ++i) {
    const x = 200 + ((i * 37) % 560), y = 120 + ((i * 53) % 480);
    await page.mouse.move(x, y);
    const r = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() =>
      done({ hover: window.parviluneTimes.lastHoverMs, render: window.parviluneTimes.lastRenderMs, face: window.parviluneView.hovered }))))); 
    hoverMs.push(r.hover);
    renderMs.push(r.render);
    if (r.face >= 0) ++hits;
  }
  await page.screenshot({ path: screenshotPath('view-bench-large-hover.png') });
  console.log(`hover: ${hits} of 200 on a face; finding and highlighting the face: ${stats(hoverMs)}`);
  console.log(`frame: drawing it, waited for (SwiftShader, on the CPU): ${stats(renderMs)}`);

  // the default mode, "side or face": each move onto a face of another side
  // highlights that whole side. Timed from the pointer's move to the end of
  // the first frame that draws the highlight it settles on (after every
  // answer the move asked the engine for), and counted in frames.
  await page.check('input[name=mode][value=auto]');
  await page.evaluate(() => {
    const probe = window.parviluneBench = { inFlight: 0, lastDone: 0, frameEnds: [] };
    const original = window.fetch;
    window.fetch = async (...args) => {
      probe.inFlight += 1;
      // done when the body is in, as the page reads it
      try { const response = await original(...args); await response.clone().arrayBuffer(); return response; } finally {
        probe.inFlight -= 1;
        probe.lastDone = performance.now();
      }
    };
    // the end of each frame the page drew (its own mark; a page without one: the next frame's start)
    const tick = () => {
      const end = window.parviluneTimes.lastFrameAt ?? performance.now();
      if (end !== probe.frameEnds[probe.frameEnds.length - 1]) probe.frameEnds.push(end);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const settleMs = [], settleFrames = [];
  let crossings = 0;
  for (let i = 0; i < 200; ++i) {
    const x = 200 + ((i * 37) % 560), y = 120 + ((i * 53) % 480);
    const r = await page.evaluate(([px, py]) => new Promise((done) => {
      const probe = window.parviluneBench, times = window.parviluneTimes;
      const before = window.parviluneView.hovered;
      const t0 = performance.now();
      const firstFrame = probe.frameEnds.length;
      document.getElementById('canvas').dispatchEvent(new PointerEvent('pointermove', { clientX: px, clientY: py, bubbles: true }));
      const check = () => {
        // settled: nothing asked for is still out, and a frame was drawn after the last answer
        const ends = probe.frameEnds.slice(firstFrame).filter((e) => e > t0);
        const latest = times.lastFrameAt;
        if (latest !== undefined && latest > t0 && latest !== ends[ends.length - 1]) ends.push(latest);
        const lastAnswer = probe.lastDone > t0 ? probe.lastDone : t0;
        if (probe.inFlight > 0 || !ends.some((e) => e > lastAnswer)) { requestAnimationFrame(check); return; }
        // the page's own mark of its highlight's last change, else the last answer (which changes it)
        const changed = times.highlightSetAt !== undefined ? Math.max(t0, times.highlightSetAt) : lastAnswer;
        const k = ends.findIndex((e) => e > changed);
        done({ ms: ends[k] - t0, frames: k + 1, face: window.parviluneView.hovered, before });
      };
      requestAnimationFrame(check);
    }), [x, y]);
    if (r.face < 0 || r.face === r.before) continue;
    ++crossings;
    settleMs.push(r.ms);
    settleFrames.push(r.frames);
  }
  const oneFrame = settleFrames.filter((f) => f === 1).length;
  console.log(`side or face: ${crossings} moves onto another face; until its highlight is drawn: ${stats(settleMs)}; ` +
    `in the first frame: ${oneFrame} of ${crossings}`);
} finally {
  await browser?.close();
  await run?.stop();
  scratch.remove();
}
