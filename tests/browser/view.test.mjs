// parvilune view in a real browser: Debian's chromium, headless, WebGL through
// SwiftShader. Each test runs the command in a scratch directory of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { scratchDir, startView, runCommand, commandOutput, warningsOf, launchBrowser, screenshotPath, example } from './view_run.mjs';
import { solidPng, texturedCubeGltf, colouredCubePly, triangulatedCube, cubeOpenAtX0 } from './look_meshes.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A scratch directory and a view run in it, both gone when `body` ends, also on failure.
async function withView(name, args, body) {
  const scratch = scratchDir(name);
  let run;
  try {
    run = startView(scratch, typeof args === 'function' ? args(scratch) : args);
    const server = await run.started;
    await body({ scratch, run, server });
  } finally {
    await run?.stop();
    scratch.remove();
  }
}

async function openPage(server, viewport = { width: 1280, height: 720 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(server.url);
  return { page, context, problems };
}

async function waitReady(page) {
  await page.waitForFunction(() => window.parviluneView && window.parviluneView.ready, null, { timeout: 30000 });
}

// Moves the mouse over the face as the page draws it.
async function hoverFace(page, face) {
  const point = await page.evaluate((f) => window.parviluneView.screenPointOfFace(f), face);
  assert.ok(point, `face ${face} has no triangle`);
  const seen = await page.evaluate(({ x, y }) => window.parviluneView.faceAt(x, y), point);
  assert.equal(seen, face, `face ${face} is hidden at (${point.x}, ${point.y}) by face ${seen}`);
  await page.mouse.move(point.x, point.y);
  await page.waitForFunction((f) => window.parviluneView.hovered === f, face);
  return point;
}

async function pickFace(page, face, counts) {
  const point = await hoverFace(page, face);
  await page.mouse.click(point.x, point.y);
  await page.waitForFunction((text) => document.getElementById('counts').textContent.startsWith(text), counts);
  await waitReady(page);
}

// A raw request, with the Host header and token as given.
function raw(server, { path = '/api/state', host, token = server.token, method = 'GET', body } = {}) {
  return new Promise((done, fail) => {
    const headers = { Host: host ?? `127.0.0.1:${server.port}` };
    if (token !== null) headers['X-Parvilune-Token'] = token;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const req = request({ host: '127.0.0.1', port: server.port, path, method, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', fail);
    req.end(body);
  });
}

test('the cube: hover, picks that chain, options, revert, save as mirror writes it', async () => {
  await withView('cube', [example('cube.obj'), '-o', 'out.obj'], async ({ scratch, run, server }) => {
    const { page, problems } = await openPage(server);
    await waitReady(page);
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 6 faces, closed');

    // one face at a time, as mirror --face picks them
    await page.check('input[name=mode][value=face]');
    // hover: what info says of face 1, the face and the plane shown
    await hoverFace(page, 1);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('4 corners'));
    assert.match(await page.textContent('#hover'), /\+x side, plane x = 1/);
    await page.screenshot({ path: screenshotPath('view-cube-hover.png') });

    // a click mirrors; a second pick chains on the new object
    await pickFace(page, 1, '12 vertices, 10 faces');
    await page.screenshot({ path: screenshotPath('view-cube-mirrored.png') });
    await pickFace(page, 2, '20 vertices, 18 faces');
    assert.equal(await page.locator('#picks li').count(), 2);

    // Erase through the plug-in's dialog, stored where the options command reads it
    await page.check('#opt-erase');
    await page.click('#opt-ok');
    await page.waitForFunction(() => !document.body.classList.contains('busy'));
    assert.match(runCommand(scratch, ['options']), /^Erase: on$/m);

    // Revert to Original: the cube again, and the tool still takes picks
    await page.click('#revert');
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 6 faces, closed');
    await waitReady(page);
    await pickFace(page, 1, '12 vertices, 10 faces');
    await pickFace(page, 2, '20 vertices, 18 faces');

    // Save writes what mirror writes for the same picks
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('output').textContent.startsWith('Saved'));
    runCommand(scratch, ['mirror', example('cube.obj'), '-o', 'reference.obj', '--face', '1', '--face', '2', '-q']);
    assert.deepEqual(readFileSync(scratch.path('out.obj')), readFileSync(scratch.path('reference.obj')));

    // a small window still shows the panel and the view
    await page.setViewportSize({ width: 480, height: 640 });
    await page.screenshot({ path: screenshotPath('view-cube-small-window.png'), fullPage: true });

    // Quit: the tool is off, its backups are gone, the command ends
    assert.ok(scratch.backups().length > 0);
    await page.click('#quit');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.deepEqual(scratch.backups(), []);
    assert.deepEqual(problems, []);
  });
});

test('seeing the model: sides told apart by the light, flat and smooth shading, front, side and top views', async () => {
  await withView('seeing', [example('cube.obj')], async ({ server }) => {
    const { page, problems } = await openPage(server);
    await waitReady(page);
    const colourOf = (face, triangle = 0) => page.evaluate(([f, t]) => {
      const p = window.parviluneView.screenPointOfFace(f, t);
      return window.parviluneView.pixelAt(p.x, p.y);
    }, [face, triangle]);
    const brightness = ([r, g, b]) => 0.3 * r + 0.59 * g + 0.11 * b;
    // the three sides in view (+x, +y, +z) each a tone of its own
    const tones = [];
    for (const face of [1, 3, 5]) tones.push(brightness(await colourOf(face)));
    for (let i = 0; i < 3; ++i)
      for (let j = i + 1; j < 3; ++j)
        assert.ok(Math.abs(tones[i] - tones[j]) >= 12, `sides ${[1, 3, 5][i]} and ${[1, 3, 5][j]}: ${tones}`);
    // flat: one tone over a side; smooth: the normals averaged at the corners shade it across
    const across = async () => Math.abs(brightness(await colourOf(5, 0)) - brightness(await colourOf(5, 1)));
    assert.ok(await across() < 2);
    await page.check('input[name=shading][value=smooth]');
    assert.ok(await across() >= 2);
    await page.screenshot({ path: screenshotPath('view-cube-smooth.png') });
    await page.check('input[name=shading][value=flat]');

    // Blender's numpad views: 1 front, 3 right, 7 top; Ctrl for the opposite, 9 flips
    await page.focus('#viewport');
    const cases = [
      { keys: 'Numpad1', direction: [0, 0, 1], name: 'front' },
      { keys: 'Control+Numpad3', direction: [-1, 0, 0], name: 'left' },
      { keys: 'Numpad3', direction: [1, 0, 0], name: 'right' },
      { keys: 'Numpad7', direction: [0, 1, 0], name: 'top' },
      { keys: 'Numpad9', direction: [0, -1, 0], name: 'bottom' },
      { keys: 'Digit1', direction: [0, 0, 1], name: 'front' },
    ];
    for (const c of cases) {
      await page.keyboard.press(c.keys);
      const d = await page.evaluate(() => window.parviluneView.viewDirection);
      for (let k = 0; k < 3; ++k) assert.ok(Math.abs(d[k] - c.direction[k]) < 1e-3, `${c.keys}: ${d}`);
      assert.equal(await page.textContent('#view-name'), c.name, c.keys);
    }
    await page.keyboard.press('Numpad7');
    await page.screenshot({ path: screenshotPath('view-cube-top.png') });
    assert.deepEqual(problems, []);
  });
});

test('the file\'s look: textures beside the input and embedded, vertex colours, on both halves of a mirror', async () => {
  // red and green dominate where each is drawn; the plain grey has neither
  const dominant = ([r, g, b]) => (r > 2 * g && r > 2 * b && r > 60 ? 'red' : b > 2 * r && b > 2 * g && b > 60 ? 'blue'
    : g > 2 * r && g > 2 * b && g > 60 ? 'green' : 'none');
  // each face as seen along a view: from the right (+x), from below (-y)
  const cases = [
    { name: 'textured', file: 'cube.gltf', pick: 2, counts: '12 vertices',
      expect: [['Numpad3', 2, 'red'], ['Control+Numpad7', 4, 'red'], ['Control+Numpad7', 5, 'blue']],
      write: (scratch) => {
        writeFileSync(scratch.path('red.png'), solidPng([230, 20, 20]));
        // triangles take the two textures in turn: the file beside the input, the embedded one
        writeFileSync(scratch.path('cube.gltf'),
          texturedCubeGltf(['red.png', 'data:image/png;base64,' + solidPng([20, 20, 230]).toString('base64')]));
      } },
    { name: 'coloured', file: 'cube.ply', pick: 1, counts: '12 vertices',
      expect: [['Numpad3', 1, 'green'], ['Control+Numpad7', 2, 'green']],
      write: (scratch) => writeFileSync(scratch.path('cube.ply'), colouredCubePly([20, 200, 20])) },
  ];
  for (const c of cases) {
    await withView('look-' + c.name, (scratch) => { c.write(scratch); return [c.file]; }, async ({ server }) => {
      const { page, problems } = await openPage(server);
      await waitReady(page);
      const lookOf = (face) => page.evaluate((f) => {
        const p = window.parviluneView.screenPointOfFace(f);
        return p && window.parviluneView.pixelAt(p.x, p.y);
      }, face);
      await page.waitForFunction(() => window.parviluneView.texturesLoaded, null, { timeout: 10000 });
      await page.focus('#viewport');
      const looks = [];
      for (const [key, face] of c.expect) {
        await page.keyboard.press(key);
        looks.push([key, face, dominant(await lookOf(face))]);
      }
      assert.deepEqual(looks, c.expect, c.name);
      await page.screenshot({ path: screenshotPath(`view-look-${c.name}.png`) });
      // the mirror's half keeps the look, a little tinted
      await page.keyboard.press('Numpad3');
      await pickFace(page, c.pick, c.counts);
      const mirrored = await page.evaluate(() => window.parviluneView.firstMirroredFace);
      // the pointer off the object: no highlight or plane over the faces looked at
      await page.mouse.move(1, 1);
      await page.waitForFunction(() => window.parviluneView.hovered === -1);
      await page.keyboard.press('Numpad3');
      await page.screenshot({ path: screenshotPath(`view-look-${c.name}-mirrored.png`) });
      let kept = 'none';
      for (let f = mirrored; f < mirrored + 12 && kept === 'none'; ++f) {
        const p = await page.evaluate((face) => window.parviluneView.screenPointOfFace(face), f);
        if (p && await page.evaluate(({ x, y }) => window.parviluneView.faceAt(x, y), p) === f) kept = dominant(await lookOf(f));
      }
      assert.equal(kept, c.expect[0][2], `${c.name}: a mirrored face in view keeps its look`);
      assert.deepEqual(problems, []);
    });
  }
});

test('faces a pick cannot take are drawn apart', async () => {
  // a corner of the cube: the slanted face's normal (1, 1, 1) has no dominant axis
  const obj = 'v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n';
  await withView('unpickable', (scratch) => {
    writeFileSync(scratch.path('corner.obj'), obj);
    return ['corner.obj'];
  }, async ({ server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    const colourOf = (face) => page.evaluate((f) => {
      const p = window.parviluneView.screenPointOfFace(f);
      return window.parviluneView.pixelAt(p.x, p.y);
    }, face);
    const [r, g, b] = await colourOf(3);
    assert.ok(r > g + 20 && r > b + 20, `the slanted face is red: ${[r, g, b]}`);
    await hoverFace(page, 3);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('cannot be picked'));
    await page.screenshot({ path: screenshotPath('view-unpickable.png') });
    // from below, the face on y = 0, which a pick can take, is grey
    await page.focus('#viewport');
    await page.keyboard.press('Control+Numpad7');
    const other = await colourOf(1);
    assert.ok(Math.abs(other[0] - other[1]) < 20, `a face that can be picked is grey: ${other}`);
  });
});

test('keyboard: step to a face, pick it with Enter', async () => {
  await withView('keys', [example('cube.obj')], async ({ server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    await page.focus('#viewport');
    await page.keyboard.press(']');
    await page.keyboard.press(']');
    await page.waitForFunction(() => window.parviluneView.hovered === 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 10 faces'));
  });
});

test('without OUTPUT, Save offers the result as a download', async () => {
  await withView('download', [example('cube.obj')], async ({ scratch, server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    await pickFace(page, 1, '12 vertices, 10 faces');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
    assert.equal(download.suggestedFilename(), 'cube-mirrored.obj');
    await download.saveAs(scratch.path('downloaded.obj'));
    runCommand(scratch, ['mirror', example('cube.obj'), '-o', 'reference.obj', '--face', '1', '-q']);
    assert.deepEqual(readFileSync(scratch.path('downloaded.obj')), readFileSync(scratch.path('reference.obj')));
  });
});

test("the plug-in's message box appears as a dialog with its text", async () => {
  // with Erase on the original goes after the first mirror; without its
  // backup, Revert to Original cannot bring it back and says so
  await withView('message', (scratch) => {
    runCommand(scratch, ['options', '--erase', 'on']);
    return [example('cube.obj')];
  }, async ({ scratch, server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    await pickFace(page, 1, '12 vertices, 10 faces');
    const original = scratch.backups().sort()[0];
    rmSync(scratch.path('cache', 'parvilune', 'c', 'Windows', 'Temp', original));
    await page.click('#revert');
    const dialog = page.locator('dialog#message');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await page.textContent('#message-text'), 'The original object could not be loaded from its backup.');
    assert.equal(await page.textContent('#message-caption'), 'Error');
    await page.screenshot({ path: screenshotPath('view-message-box.png') });
    await page.click('#message-ok');
    await dialog.waitFor({ state: 'hidden' });
    assert.match(await page.textContent('#counts'), /^12 vertices, 10 faces/);
  });
});

test('a bad input file shows its error on the page', async () => {
  await withView('bad-input', (scratch) => {
    writeFileSync(scratch.path('bad.obj'), 'v 0 0 0\nv 1 0 0\nf 1 2 7\n');
    return ['bad.obj'];
  }, async ({ run, server }) => {
    const { page } = await openPage(server);
    const error = page.locator('#error');
    await error.waitFor({ state: 'visible' });
    assert.match(await error.textContent(), /bad\.obj:3/);
    await page.screenshot({ path: screenshotPath('view-bad-input.png') });
    await page.click('#quit');
    assert.equal((await run.exited).code, 2);
  });
});

test('every request needs the token and a loopback Host header', async () => {
  await withView('guard', [example('cube.obj')], async ({ server }) => {
    const cases = [
      { name: 'token and Host', want: 200 },
      { name: 'localhost by name', host: `localhost:${server.port}`, want: 200 },
      { name: 'the page itself', path: `/?token=${server.token}`, token: null, want: 200 },
      { name: 'no token', token: null, want: 403 },
      { name: 'wrong token', token: server.token.replace(/.$/, (c) => (c === '0' ? '1' : '0')), want: 403 },
      { name: 'the page without its token', path: '/', token: null, want: 403 },
      { name: 'foreign Host', host: `attacker.example:${server.port}`, want: 403 },
      { name: 'loopback Host, other port', host: `127.0.0.1:${server.port + 1}`, want: 403 },
      { name: 'no port in Host', host: '127.0.0.1', want: 403 },
      { name: 'body too large', path: '/api/pick', method: 'POST', body: JSON.stringify({ face: 1, pad: 'x'.repeat(70000) }), want: 413 },
      { name: 'body not JSON', path: '/api/pick', method: 'POST', body: 'face=1', want: 400 },
      { name: 'face not a number', path: '/api/face?index=1e3', want: 400 },
      { name: 'face out of range', path: '/api/face?index=6', want: 404 },
    ];
    for (const c of cases) {
      const answer = await raw(server, c);
      assert.equal(answer.status, c.want, `${c.name}: ${answer.text}`);
      assert.equal(answer.headers['access-control-allow-origin'], undefined, c.name);
    }
  });
});

test('Ctrl-C, SIGTERM and SIGHUP switch the tool off and delete its backups', async () => {
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    await withView(signal, [example('cube.obj')], async ({ scratch, run, server }) => {
      const answer = await raw(server, { path: '/api/pick', method: 'POST', body: '{"face":1}' });
      assert.equal(JSON.parse(answer.text).created, true);
      assert.ok(scratch.backups().length >= 2, signal);
      run.child.kill(signal);
      assert.deepEqual(await run.exited, { code: 0, signal: null }, signal);
      assert.deepEqual(scratch.backups(), [], signal);
    });
  }
});


test('a whole flat side: the triangulated cube mirrors as mirror --side does', async () => {
  await withView('side', (scratch) => {
    writeFileSync(scratch.path('tri.obj'), triangulatedCube);
    return ['tri.obj', '-o', 'out.obj'];
  }, async ({ scratch, server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    await page.check('input[name=mode][value=side]');
    await hoverFace(page, 2);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('2 faces in the plane'));
    await page.screenshot({ path: screenshotPath('view-side-hover.png') });
    const point = await page.evaluate(() => window.parviluneView.screenPointOfFace(2));
    await page.mouse.click(point.x, point.y);
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 20 faces, closed'));
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('output').textContent.startsWith('Saved'));
    runCommand(scratch, ['mirror', 'tri.obj', '-o', 'reference.obj', '--face', '2', '--side', '-q']);
    assert.deepEqual(readFileSync(scratch.path('out.obj')), readFileSync(scratch.path('reference.obj')));
  });
});

// The texts of a list on the page.
const listed = (page, id) => page.$$eval(`#${id} li`, (items) => items.map((li) => li.textContent));

test('a triangle picked alone warns of its wall as mirror does, undo and redo on the keys, the prompts before unsaved picks are lost', async () => {
  await withView('undo', (scratch) => {
    writeFileSync(scratch.path('tri.obj'), triangulatedCube);
    return ['tri.obj', '-o', 'out.obj'];
  }, async ({ scratch, run, server }) => {
    const { page, problems } = await openPage(server);
    await waitReady(page);
    // a triangle in face mode: the hover warns of the wall the pick leaves,
    // the pick's warnings and summary are mirror's
    await page.check('input[name=mode][value=face]');
    const said = commandOutput(scratch, ['mirror', 'tri.obj', '-o', 'face.obj', '--face', '2']);
    const warned = warningsOf(said.stderr);
    assert.match(warned.join(), /wall/);
    await hoverFace(page, 2);
    await page.waitForFunction(() => document.querySelectorAll('#hover-warnings li').length > 0);
    assert.deepEqual(await listed(page, 'hover-warnings'), warned);
    assert.deepEqual(await listed(page, 'warnings'), []);
    await pickFace(page, 2, '13 vertices, 22 faces');
    assert.deepEqual(await listed(page, 'warnings'), warned);
    assert.equal(await page.textContent('#counts'), /^wrote face\.obj: (.*)$/m.exec(said.stdout)[1]);
    assert.match(await page.textContent('#counts'), /closed, but 2 faces lie on others/);
    await page.screenshot({ path: screenshotPath('view-wall-warning.png') });
    // taken back with Ctrl+Z and made again with Ctrl+Shift+Z
    await page.focus('#viewport');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 12 faces, closed');
    assert.equal(await page.locator('#picks li').count(), 0);
    assert.deepEqual(await listed(page, 'warnings'), []);
    await waitReady(page);
    await page.keyboard.press('Control+Shift+z');
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('13 vertices, 22 faces'));
    await page.click('#undo');
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('8 vertices, 12 faces'));
    assert.equal(await page.isDisabled('#undo'), true);
    await waitReady(page);

    // the whole side instead
    await page.check('input[name=mode][value=side]');
    await hoverFace(page, 2);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('2 faces in the plane'));
    assert.deepEqual(await listed(page, 'hover-warnings'), []);
    const point = await page.evaluate(() => window.parviluneView.screenPointOfFace(2));
    await page.mouse.click(point.x, point.y);
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 20 faces, closed'));
    assert.deepEqual(await listed(page, 'warnings'), []);

    // unsaved: closing the tab and Quit ask first; saying no keeps the run
    let asked = [];
    page.on('dialog', (dialog) => { asked.push([dialog.type(), dialog.message()]); dialog.dismiss(); });
    await page.close({ runBeforeUnload: true });
    await page.waitForEvent('dialog').catch(() => {});
    assert.equal(asked[0]?.[0], 'beforeunload');
    const again = await openPage(server);
    await waitReady(again.page);
    again.page.on('dialog', (dialog) => { asked.push([dialog.type(), dialog.message()]); dialog.dismiss(); });
    await again.page.click('#quit');
    await again.page.waitForFunction(() => !document.body.classList.contains('busy'));
    assert.deepEqual(asked[1], ['confirm', '1 pick is not saved. Quit and lose them?']);
    assert.equal(run.child.exitCode, null, 'the run goes on');

    // saved: Save gives mirror --side's bytes, and Quit asks nothing
    await again.page.click('#save');
    await again.page.waitForFunction(() => document.getElementById('output').textContent.startsWith('Saved'));
    runCommand(scratch, ['mirror', 'tri.obj', '-o', 'reference.obj', '--face', '2', '--side', '-q']);
    assert.deepEqual(readFileSync(scratch.path('out.obj')), readFileSync(scratch.path('reference.obj')));
    await again.page.click('#quit');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.equal(asked.length, 2);
    assert.deepEqual(scratch.backups(), []);
    assert.deepEqual([...problems, ...again.problems], []);
  });
});

test('by default a click takes the whole flat side where the face has neighbours in its plane', async () => {
  await withView('auto-side', (scratch) => {
    writeFileSync(scratch.path('tri.obj'), triangulatedCube);
    return ['tri.obj'];
  }, async ({ server }) => {
    const { page } = await openPage(server);
    await waitReady(page);
    await hoverFace(page, 2);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('a click mirrors the whole side'));
    const point = await page.evaluate(() => window.parviluneView.screenPointOfFace(2));
    await page.mouse.click(point.x, point.y);
    await page.waitForFunction(() => document.getElementById('counts').textContent.startsWith('12 vertices, 20 faces, closed'));
  });
});

test('Save keeps the normals and texture coordinates mirror keeps', async () => {
  const corners = ['0 0 0', '1 0 0', '1 1 0', '0 1 0', '0 0 1', '1 0 1', '1 1 1', '0 1 1'];
  const faces = [[1, 4, 8, 5], [6, 7, 3, 2], [5, 6, 2, 1], [4, 3, 7, 8], [1, 2, 3, 4], [8, 7, 6, 5]];
  const normals = ['-1 0 0', '1 0 0', '0 -1 0', '0 1 0', '0 0 -1', '0 0 1'];
  const obj = corners.map((c) => `v ${c}\n`).join('') + normals.map((n) => `vn ${n}\n`).join('') +
    'vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n' +
    faces.map((f, i) => `f ${f.map((v, k) => `${v}/${k + 1}/${i + 1}`).join(' ')}\n`).join('');
  await withView('attributes', (scratch) => {
    writeFileSync(scratch.path('normals.obj'), obj);
    return ['normals.obj', '-o', 'out.obj'];
  }, async ({ scratch, server }) => {
    for (const face of [1, 2]) {
      const answer = await raw(server, { path: '/api/pick', method: 'POST', body: JSON.stringify({ face }) });
      assert.equal(JSON.parse(answer.text).created, true, answer.text);
    }
    assert.equal((await raw(server, { path: '/api/save', method: 'POST', body: '{}' })).status, 200);
    runCommand(scratch, ['mirror', 'normals.obj', '-o', 'reference.obj', '--face', '1', '--face', '2', '-q']);
    const saved = readFileSync(scratch.path('out.obj'), 'utf8');
    assert.match(saved, /^vn /m);
    assert.equal(saved, readFileSync(scratch.path('reference.obj'), 'utf8'));
  });
});

test('a side picked whole keeps the normals and texture coordinates mirror --side keeps', async () => {
  // the cube with its x = 1 side as four triangles round a centre vertex (vertex 9)
  const corners = ['0 0 0', '1 0 0', '1 1 0', '0 1 0', '0 0 1', '1 0 1', '1 1 1', '0 1 1', '1 0.5 0.5'];
  const faces = [[1, 4, 8, 5], [6, 7, 9], [5, 6, 2, 1], [4, 3, 7, 8], [1, 2, 3, 4], [8, 7, 6, 5],
    [7, 3, 9], [3, 2, 9], [2, 6, 9]];
  const obj = corners.map((c) => `v ${c}\n`).join('') + faces.map((_, i) => `vn 0 ${i} 1\n`).join('') +
    corners.map((_, i) => `vt 0.${i} 0.5\n`).join('') +
    faces.map((f, i) => `f ${f.map((v) => `${v}/${v}/${i + 1}`).join(' ')}\n`).join('');
  await withView('side-attributes', (scratch) => {
    writeFileSync(scratch.path('fan.obj'), obj);
    return ['fan.obj', '-o', 'out.obj'];
  }, async ({ scratch, server }) => {
    const answer = await raw(server, { path: '/api/pick', method: 'POST', body: JSON.stringify({ face: 1, side: true }) });
    const picked = JSON.parse(answer.text);
    assert.equal(picked.created, true, answer.text);
    assert.equal(picked.warnings, undefined, answer.text);
    assert.equal((await raw(server, { path: '/api/save', method: 'POST', body: '{}' })).status, 200);
    runCommand(scratch, ['mirror', 'fan.obj', '-o', 'reference.obj', '--face', '1', '--side', '-q']);
    const saved = readFileSync(scratch.path('out.obj'), 'utf8');
    assert.match(saved, /^vn /m);
    assert.match(saved, /^vt /m);
    assert.equal(saved, readFileSync(scratch.path('reference.obj'), 'utf8'));
  });
});

test('the side a hover shows before the engine answers is the side the engine gives', async () => {
  const meshes = [
    { name: 'triangulated cube', file: 'tri.obj', write: (scratch) => writeFileSync(scratch.path('tri.obj'), triangulatedCube) },
    { name: 'L-shape', file: example('l-shape.ply'), write: () => {} },
    { name: 'cube open at x = 0', file: 'open.obj', write: (scratch) => writeFileSync(scratch.path('open.obj'), cubeOpenAtX0) },
  ];
  for (const c of meshes) {
    await withView('guess', (scratch) => { c.write(scratch); return [c.file]; }, async ({ server }) => {
      const { page, problems } = await openPage(server);
      await page.waitForFunction(() => window.parviluneView.sidesReady, null, { timeout: 30000 });
      const faces = await page.evaluate(() => window.parviluneView.faceCount);
      for (let face = 0; face < faces; ++face) {
        const [guess, side] = await page.evaluate(async (f) => {
          const view = window.parviluneView;
          const answer = await view.api('side?index=' + f);
          const listed = answer.pickable && answer.faceCount > 1
            ? Array.from(new Uint32Array(await view.api('side/faces?index=' + f, { binary: true }))) : [f];
          return [view.sideGuess(f), answer.pickable ? listed : null];
        }, face);
        if (side) assert.deepEqual(guess, side, `${c.name}, face ${face}`);
      }
      assert.deepEqual(problems, []);
    });
  }
});

test('pointing at an open seam offers the pick at its plane; a click makes it as mirror --plane', async () => {
  await withView('seam', (scratch) => {
    writeFileSync(scratch.path('open.obj'), cubeOpenAtX0);
    return ['open.obj', '-o', 'out.obj'];
  }, async ({ scratch, server }) => {
    const { page, problems } = await openPage(server);
    await page.waitForFunction(() => window.parviluneView.sidesReady, null, { timeout: 30000 });
    await page.waitForFunction(() => document.getElementById('counts').textContent === '8 vertices, 5 faces, open');
    // from the left, into the opening: its four edges around it
    await page.focus('#viewport');
    await page.keyboard.press('Control+Numpad3');
    const point = await page.evaluate(() => window.parviluneView.screenPointOfSeam(0));
    await page.mouse.move(point.x, point.y);
    await page.waitForFunction(() => window.parviluneView.hoveredSeam >= 0);
    await page.waitForFunction(() => document.getElementById('hover').textContent.includes('a click mirrors at this plane'));
    assert.match(await page.textContent('#hover'), /open seam, plane x = 0/);
    await page.screenshot({ path: screenshotPath('view-seam-hover.png') });
    // a few pixels off the edge, inside the opening: the face behind it
    await page.mouse.move(point.x + (point.x < 640 ? 30 : -30), point.y + (point.y < 360 ? 30 : -30));
    await page.waitForFunction(() => window.parviluneView.hoveredSeam < 0);
    await page.mouse.move(point.x, point.y);
    await page.waitForFunction(() => window.parviluneView.hoveredSeam >= 0);
    await page.mouse.click(point.x, point.y);
    const said = commandOutput(scratch, ['mirror', 'open.obj', '-o', 'reference.obj', '--plane', 'x=0']);
    const summary = /^wrote reference\.obj: (.*)$/m.exec(said.stdout)[1];
    await page.waitForFunction((text) => document.getElementById('counts').textContent === text, summary);
    assert.match(summary, /closed$/);
    await page.click('#save');
    await page.waitForFunction(() => document.getElementById('output').textContent.startsWith('Saved'));
    assert.deepEqual(readFileSync(scratch.path('out.obj')), readFileSync(scratch.path('reference.obj')));
    assert.deepEqual(problems, []);
  });
});
