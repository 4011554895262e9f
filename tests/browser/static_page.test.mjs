// The static page (build/web from scripts/web.sh) in Debian's chromium, served
// by a plain static server on 127.0.0.1: the plug-in runs in the page, and its
// downloads are the bytes the mirror command writes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { scratchDir, runCommand, commandOutput, warningsOf, launchBrowser, screenshotPath, example } from './view_run.mjs';
import { serveStatic, openStatic, waitReady, hoverFace, pickFace, webDir } from './static_run.mjs';
import { solidPng, texturedCubeGltf, triangulatedCube, cubeOpenAtX0 } from './look_meshes.mjs';

let browser, site;
before(async () => {
  site = await serveStatic();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await site?.stop();
});

// A scratch directory for the files, gone when `body` ends, also on failure.
async function withScratch(name, body) {
  const scratch = scratchDir(name);
  try {
    await body(scratch);
  } finally {
    scratch.remove();
  }
}

async function openFile(page, path, counts) {
  await page.setInputFiles('#open-file', path);
  if (counts) await page.waitForFunction((text) => document.getElementById('counts').textContent === text, counts);
}

// The download the button gives, saved in the scratch directory.
async function download(page, scratch, format, name) {
  await page.selectOption('#download-format', format);
  const [file] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  await file.saveAs(scratch.path(name));
  return { suggested: file.suggestedFilename(), bytes: readFileSync(scratch.path(name)) };
}

test('the cube: open, hover, picks that chain, options, revert, downloads as mirror writes them', async () => {
  await withScratch('static-cube', async (scratch) => {
    const { page, problems, outside } = await openStatic(browser, site);
    assert.match(await page.textContent('#file'), /no file open/);
    assert.ok(await page.isHidden('#save'), 'Save belongs to the view');
    await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
    await waitReady(page);
    assert.equal(await page.textContent('#file'), 'cube.obj');
    // one face at a time, as mirror --face picks them
    await page.check('input[name=mode][value=face]');

    // hover: what info says of face 1
    await hoverFace(page, 1);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('4 corners'));
    assert.match(await page.textContent('#hover'), /\+x side, plane x = 1/);
    await page.screenshot({ path: screenshotPath('static-cube-hover.png') });

    // a click mirrors; a second pick chains on the new object
    await pickFace(page, 1, '12 vertices, 10 faces');
    await pickFace(page, 2, '20 vertices, 18 faces');
    assert.equal(await page.locator('#picks li').count(), 2);
    await page.screenshot({ path: screenshotPath('static-cube-mirrored.png') });

    // Erase through the plug-in's dialog, kept in the browser's storage as the registry
    await page.check('#opt-erase');
    await page.click('#opt-ok');
    await page.waitForFunction(() => !document.body.classList.contains('busy'));
    const registry = await page.evaluate(() => localStorage.getItem('parvilune.registry'));
    assert.match(registry, /^parvilune-registry 1\n/);
    assert.match(registry, /value "Erase" 4 01000000/);

    // Revert to Original: the cube again, and the tool takes picks
    await page.click('#revert');
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 6 faces, closed');
    await waitReady(page);
    await pickFace(page, 1, '12 vertices, 10 faces');

    // each download is what mirror writes for the same pick
    const formats = [
      { format: '', name: 'cube-mirrored.obj', args: ['-o', 'ref.obj'] },
      { format: 'off', name: 'cube-mirrored.off', args: ['-o', 'ref.off'] },
      { format: 'ply-binary', name: 'cube-mirrored.ply', args: ['-o', 'ref.ply', '--format', 'ply-binary'] },
      { format: 'stl-ascii', name: 'cube-mirrored.stl', args: ['-o', 'ref.stl', '--format', 'stl-ascii'] },
      { format: 'glb', name: 'cube-mirrored.glb', args: ['-o', 'ref.glb'] },
    ];
    for (const c of formats) {
      const got = await download(page, scratch, c.format, 'got-' + c.name);
      assert.equal(got.suggested, c.name, c.format);
      runCommand(scratch, ['mirror', example('cube.obj'), ...c.args, '--face', '1', '-q']);
      assert.deepEqual(got.bytes, readFileSync(scratch.path(c.args[1])), c.format || 'the input\'s format');
    }

    // a new visit reads the stored options
    await page.reload();
    await page.waitForFunction(() => !!window.parviluneView);
    await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
    await page.waitForFunction(() => document.getElementById('opt-erase').checked);
    assert.deepEqual(problems, []);
    assert.deepEqual(outside(), []);
  });
});

// The texts of a list on the page.
const listed = (page, id) => page.$$eval(`#${id} li`, (items) => items.map((li) => li.textContent));

test('a triangle picked alone warns of its wall as mirror does; undone, its whole side downloads as mirror --side writes it', async () => {
  await withScratch('static-wall', async (scratch) => {
    writeFileSync(scratch.path('tri.obj'), triangulatedCube);
    const { page, problems } = await openStatic(browser, site);
    await openFile(page, scratch.path('tri.obj'), '8 vertices, 12 faces, closed');
    await waitReady(page);
    await page.check('input[name=mode][value=face]');
    const said = commandOutput(scratch, ['mirror', 'tri.obj', '-o', 'face.obj', '--face', '2']);
    const warned = warningsOf(said.stderr);
    assert.match(warned.join(), /wall/);
    await hoverFace(page, 2);
    await page.waitForFunction(() => document.querySelectorAll('#hover-warnings li').length > 0);
    assert.deepEqual(await listed(page, 'hover-warnings'), warned);
    await pickFace(page, 2, '13 vertices, 22 faces');
    assert.deepEqual(await listed(page, 'warnings'), warned);
    assert.equal(await page.textContent('#counts'), /^wrote face\.obj: (.*)$/m.exec(said.stdout)[1]);
    await page.click('#undo');
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 12 faces, closed');
    assert.deepEqual(await listed(page, 'warnings'), []);
    await waitReady(page);
    // the default mode takes the side
    await page.check('input[name=mode][value=auto]');
    await pickFace(page, 2, '12 vertices, 20 faces, closed');
    assert.deepEqual(await listed(page, 'warnings'), []);
    const got = await download(page, scratch, '', 'got.obj');
    runCommand(scratch, ['mirror', 'tri.obj', '-o', 'reference.obj', '--face', '2', '--side', '-q']);
    assert.deepEqual(got.bytes, readFileSync(scratch.path('reference.obj')));
    assert.deepEqual(problems, []);
  });
});

test('an open seam pointed at and clicked: the pick at its plane downloads as mirror --plane writes it', async () => {
  await withScratch('static-seam', async (scratch) => {
    writeFileSync(scratch.path('open.obj'), cubeOpenAtX0);
    const { page, problems } = await openStatic(browser, site);
    await openFile(page, scratch.path('open.obj'), '8 vertices, 5 faces, open');
    await page.waitForFunction(() => window.parviluneView.sidesReady, null, { timeout: 60000 });
    await page.focus('#viewport');
    await page.keyboard.press('Control+Numpad3');
    const point = await page.evaluate(() => window.parviluneView.screenPointOfSeam(0));
    await page.mouse.move(point.x, point.y);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('a click mirrors at this plane'));
    await page.mouse.click(point.x, point.y);
    const said = commandOutput(scratch, ['mirror', 'open.obj', '-o', 'reference.obj', '--plane', 'x=0']);
    const summary = /^wrote reference\.obj: (.*)$/m.exec(said.stdout)[1];
    await page.waitForFunction((text) => document.getElementById('counts').textContent === text, summary);
    const got = await download(page, scratch, '', 'got.obj');
    assert.deepEqual(got.bytes, readFileSync(scratch.path('reference.obj')));
    assert.deepEqual(problems, []);
  });
});

// Over a grid of points on the view, the face the page's picker finds and the
// one a BVH over the whole object finds; and how many points hit each half.
async function pickersAgree(page) {
  return page.evaluate(() => {
    const view = window.parviluneView, rect = document.getElementById('canvas').getBoundingClientRect();
    const differ = [];
    let first = 0, mirrored = 0;
    for (let i = 1; i < 40; ++i)
      for (let j = 1; j < 30; ++j) {
        const x = rect.left + (rect.width * i) / 40, y = rect.top + (rect.height * j) / 30;
        const face = view.faceAt(x, y), whole = view.wholeFaceAt(x, y);
        if (face !== whole) differ.push({ x, y, face, whole });
        if (face >= 0) face < view.firstMirroredFace ? ++first : ++mirrored;
      }
    return { differ, first, mirrored, depth: view.pickerDepth };
  });
}

test("after a mirror the earlier object's picker answers for its faces, as a BVH over the whole would", async () => {
  const { page, problems } = await openStatic(browser, site);
  await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
  await waitReady(page);
  await page.check('input[name=mode][value=face]');
  let seen = await pickersAgree(page);
  assert.equal(seen.depth, 0, 'an opened file: a BVH over all of it');
  await pickFace(page, 1, '12 vertices, 10 faces');
  seen = await pickersAgree(page);
  assert.equal(seen.depth, 1, 'the mirror: the cube\'s picker, less the glued face');
  assert.deepEqual(seen.differ, []);
  assert.ok(seen.first > 0 && seen.mirrored > 0, JSON.stringify(seen));
  // a chain: the picker of a picker; hovers still find each face as drawn
  await pickFace(page, 2, '20 vertices, 18 faces');
  seen = await pickersAgree(page);
  assert.equal(seen.depth, 2);
  assert.deepEqual(seen.differ, []);
  assert.ok(seen.first > 0 && seen.mirrored > 0, JSON.stringify(seen));
  await hoverFace(page, 17);
  // undo: the object before is not the start of the one shown: a BVH of its own
  await page.click('#undo');
  await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 10 faces'));
  await waitReady(page);
  seen = await pickersAgree(page);
  assert.equal(seen.depth, 0);
  assert.deepEqual(seen.differ, []);
  assert.deepEqual(problems, []);
  await page.context().close();
});

test('a texture opened beside its glTF and an embedded one are drawn as in the view', async () => {
  await withScratch('static-look', async (scratch) => {
    writeFileSync(scratch.path('red.png'), solidPng([230, 20, 20]));
    writeFileSync(scratch.path('cube.gltf'),
      texturedCubeGltf(['red.png', 'data:image/png;base64,' + solidPng([20, 20, 230]).toString('base64')]));
    const { page, problems, outside } = await openStatic(browser, site);
    await page.setInputFiles('#open-file', [scratch.path('cube.gltf'), scratch.path('red.png')]);
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('8 vertices'));
    await waitReady(page);
    await page.waitForFunction(() => window.parviluneView.texturesLoaded, null, { timeout: 10000 });
    await page.focus('#viewport');
    await page.keyboard.press('Control+Numpad7');
    const looks = [];
    for (const face of [4, 5]) {
      const [r, g, b] = await page.evaluate((f) => {
        const p = window.parviluneView.screenPointOfFace(f);
        return window.parviluneView.pixelAt(p.x, p.y);
      }, face);
      looks.push(r > 2 * g && r > 2 * b ? 'red' : b > 2 * r && b > 2 * g ? 'blue' : 'none');
    }
    assert.deepEqual(looks, ['red', 'blue'], await page.textContent('#error'));
    await page.screenshot({ path: screenshotPath('static-look.png') });
    assert.deepEqual(problems, []);
    assert.deepEqual(outside(), []);
  });
});

test('a bad file shows its error, and the next file opens', async () => {
  await withScratch('static-bad', async (scratch) => {
    const cases = [
      { name: 'bad.obj', text: 'v 0 0 0\nv 1 0 0\nf 1 2 7\n', error: /bad\.obj:3/ },
      { name: 'short.off', text: 'OFF\n8 6 0\n0 0 0\n', error: /short\.off/ },
      { name: 'empty.stl', text: '', error: /empty\.stl/ },
      // compressed geometry the page has no decoder for: refused, not read without it
      { name: 'draco.gltf', text: JSON.stringify({
        asset: { version: '2.0' },
        extensionsUsed: ['KHR_draco_mesh_compression'], extensionsRequired: ['KHR_draco_mesh_compression'],
        buffers: [{ byteLength: 4, uri: 'data:application/octet-stream;base64,AAAAAA==' }],
        bufferViews: [{ buffer: 0, byteLength: 4 }],
        accessors: [{ componentType: 5126, count: 3, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0 },
          extensions: { KHR_draco_mesh_compression: { bufferView: 0, attributes: { POSITION: 0 } } } }] }],
        nodes: [{ mesh: 0 }], scenes: [{ nodes: [0] }], scene: 0,
      }), error: /draco\.gltf.*KHR_draco_mesh_compression cannot be read in this build/ },
    ];
    const { page, problems, outside } = await openStatic(browser, site);
    for (const c of cases) {
      writeFileSync(scratch.path(c.name), c.text);
      await openFile(page, scratch.path(c.name));
      const error = page.locator('#error');
      await error.waitFor({ state: 'visible' });
      assert.match(await error.textContent(), c.error, c.name);
      assert.equal(await page.textContent('#counts'), '', c.name);
      assert.ok(await page.isDisabled('#download'), c.name);
    }
    await page.screenshot({ path: screenshotPath('static-bad-input.png') });
    await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
    assert.ok(await page.isHidden('#error'));
    assert.deepEqual(problems, []);
    assert.deepEqual(outside(), []);
  });
});

test('no request leaves the origin: the page with every other address refused', async () => {
  const { page, context, requests, problems } = await openStatic(browser, site);
  const refused = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(site.origin + '/')) return route.continue();
    refused.push(url);
    return route.abort();
  });
  await page.reload();
  await page.waitForFunction(() => !!window.parviluneView);
  await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
  await waitReady(page);
  await page.fill('#face-index', '1');
  await page.click('#pick-button');
  await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 10 faces'));
  await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.deepEqual(refused, []);
  assert.deepEqual(requests.filter((u) => !u.startsWith(site.origin + '/') && !/^(data|blob):/.test(u)), []);
  // the page, its two scripts, and nothing more from the server
  const fromServer = new Set(requests.filter((u) => u.startsWith(site.origin + '/')).map((u) => new URL(u).pathname));
  assert.deepEqual([...fromServer].sort(), ['/', '/parvilune-module.js', '/parvilune-page.js']);
  assert.deepEqual(problems, []);
});

test('stored options the plug-in cannot read are dropped for its defaults, with a warning', async () => {
  const cases = [
    { name: 'not a registry', stored: 'hello' },
    { name: 'cut short', stored: 'parvilune-registry 1\nkey "Software\\Quibrant\\Parvilune"\n' },
  ];
  for (const c of cases) {
    const { page, context, problems, outside } = await openStatic(browser, site);
    await page.evaluate((text) => localStorage.setItem('parvilune.registry', text), c.stored);
    await page.reload();
    await page.waitForFunction(() => !!window.parviluneView);
    await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
    assert.match(await page.textContent('#output'), /stored options were dropped/, c.name);
    assert.equal(await page.isChecked('#opt-erase'), false, c.name);
    const kept = await page.evaluate(() => localStorage.getItem('parvilune.registry'));
    assert.notEqual(kept, c.stored, c.name);
    assert.deepEqual(problems, [], c.name);
    assert.deepEqual(outside(), [], c.name);
    await context.close();
  }
});

test("the folder's index.html opened as a file mirrors too", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = [], requests = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(pathToFileURL(join(webDir, 'index.html')).href);
  await page.waitForFunction(() => !!window.parviluneView, null, { timeout: 30000 });
  await openFile(page, example('cube.obj'), '8 vertices, 6 faces, closed');
  await page.fill('#face-index', '1');
  await page.click('#pick-button');
  await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 10 faces'));
  assert.deepEqual(requests.filter((u) => !/^(file|data|blob):/.test(u)), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('every format in and out: the page reads what mirror writes and downloads what mirror writes from it', async () => {
  await withScratch('static-formats', async (scratch) => {
    const formats = [
      { format: 'off', file: 'm.off' },
      { format: 'ply', file: 'm.ply' },
      { format: 'ply-binary', file: 'mb.ply' },
      { format: 'stl', file: 'm.stl' },
      { format: 'stl-ascii', file: 'ma.stl' },
      { format: 'glb', file: 'm.glb' },
      { format: 'gltf', file: 'm.gltf' },
    ];
    const { page, problems, outside } = await openStatic(browser, site);
    for (const c of formats) {
      runCommand(scratch, ['mirror', example('cube.obj'), '-o', c.file, '--format', c.format, '--face', '1', '-q']);
      const counts = /: (\d+ vertices, \d+ faces, (closed|open))/.exec(runCommand(scratch, ['info', c.file]))[1];
      await openFile(page, scratch.path(c.file), counts);
      // one face at a time, as mirror --face picks them
      await page.check('input[name=mode][value=face]');
      await page.fill('#face-index', '0');
      await page.click('#pick-button');
      await page.waitForFunction(() => document.getElementById('picks').children.length === 1);
      const got = await download(page, scratch, c.format, 'got-' + c.file);
      runCommand(scratch, ['mirror', c.file, '-o', 'ref-' + c.file, '--format', c.format, '--face', '0', '-q']);
      assert.deepEqual(got.bytes, readFileSync(scratch.path('ref-' + c.file)), c.format);
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(outside(), []);
  });
});
