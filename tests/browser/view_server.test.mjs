// parvilune view's server as the built command runs it, without a browser:
// requests from other sites, slow and idle clients on 127.0.0.1, the file that
// opens the page, a port already held, signals at a large size, and picks
// that run out of memory under a limit on the address space.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { createServer, connect } from 'node:net';
import { execFileSync } from 'node:child_process';
import { writeFileSync, readFileSync, mkdirSync, chmodSync, existsSync, createWriteStream, symlinkSync } from 'node:fs';
import { once } from 'node:events';
import { scratchDir, startView, runCommand, example } from './view_run.mjs';
import { solidPng, texturedCubeGltf } from './look_meshes.mjs';

async function withView(name, args, body, options = {}) {
  const scratch = scratchDir(name);
  let run;
  try {
    run = startView(scratch, typeof args === 'function' ? await args(scratch) : args, options);
    const server = await run.started;
    await body({ scratch, run, server });
  } finally {
    await run?.stop();
    scratch.remove();
  }
}

// One request with the given headers (the token and Host added unless given as null).
function send(server, { path = '/api/state', method = 'GET', headers = {}, body, chunks } = {}) {
  return new Promise((done, fail) => {
    const all = { Host: `127.0.0.1:${server.port}`, 'X-Parvilune-Token': server.token, ...headers };
    for (const k of Object.keys(all)) if (all[k] === null) delete all[k];
    const req = request({ host: '127.0.0.1', port: server.port, path, method, headers: all }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => done({ status: res.statusCode, headers: res.headers, bytes: Buffer.concat(parts) }));
    });
    req.on('error', fail);
    if (chunks) for (const c of chunks) req.write(c);
    req.end(body);
  });
}
const json = (answer) => JSON.parse(answer.bytes.toString('utf8'));
const pickRequest = (face, extra = {}) => ({ path: '/api/pick', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ face, ...extra }) });

test('requests another site can make are refused; the page\'s own pass', async () => {
  await withView('origin', [example('cube.obj')], async ({ server }) => {
    const own = `http://127.0.0.1:${server.port}`;
    const form = { 'Content-Type': 'application/x-www-form-urlencoded' };
    const cases = [
      { name: 'the page\'s own POST', ...pickRequest(1), headers: { 'Content-Type': 'application/json', Origin: own }, want: 200 },
      { name: 'by the name localhost', ...pickRequest(1), headers: { 'Content-Type': 'application/json', Origin: `http://localhost:${server.port}` }, want: 200 },
      { name: 'a form from another site', path: '/api/pick', method: 'POST', headers: { ...form, Origin: 'http://evil.example' }, body: 'face=1', want: 403 },
      { name: 'a JSON post from another site', ...pickRequest(1), headers: { 'Content-Type': 'application/json', Origin: 'http://evil.example' }, want: 403 },
      { name: 'a sandboxed frame', ...pickRequest(1), headers: { 'Content-Type': 'application/json', Origin: 'null' }, want: 403 },
      { name: 'a GET from another site', path: '/api/state', headers: { Origin: 'http://evil.example' }, want: 403 },
      { name: 'a form from the page\'s own origin', path: '/api/pick', method: 'POST', headers: { ...form, Origin: own }, body: 'face=1', want: 415 },
      { name: 'a text/plain body without Origin', path: '/api/pick', method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{"face":1}', want: 415 },
      { name: 'a chunked body of 1 MiB', path: '/api/pick', method: 'POST', headers: { 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' }, chunks: Array(16).fill('x'.repeat(65536)), want: 413 },
      { name: 'a chunked body that fits', path: '/api/pick', method: 'POST', headers: { 'Content-Type': 'application/json', 'Transfer-Encoding': 'chunked' }, chunks: ['{"face"', ':2}'], want: 200 },
      { name: 'no token, before any body is read', path: '/api/pick', method: 'POST', headers: { 'X-Parvilune-Token': null, 'Content-Type': 'application/json' }, body: '{"face":1}', want: 403 },
    ];
    for (const c of cases) {
      const answer = await send(server, c);
      assert.equal(answer.status, c.want, `${c.name}: ${answer.bytes}`);
    }
  });
});

test('textures: files below the input\'s directory and embedded images are served, nothing else is read', async () => {
  const png = solidPng([200, 10, 10]);
  const embedded = solidPng([10, 10, 200]);
  // texture k is the image of material k
  const cases = [
    { uri: 'tex.png', status: 200, bytes: png },
    { uri: './sub/tex%20two.png', status: 200, bytes: png },
    { uri: 'data:image/png;base64,' + embedded.toString('base64'), status: 200, bytes: embedded },
    { uri: '../outside.png', status: 403 },
    { uri: 'sub/../../outside.png', status: 403 },
    { uri: '%2E%2E/outside.png', status: 403 },
    { uri: 'ABSOLUTE', status: 403 },
    { uri: 'file:///etc/passwd', status: 403 },
    { uri: 'http://example.com/tex.png', status: 403 },
    { uri: 'out-link.png', status: 403 },
    { uri: 'fifo.png', status: 403 },
    { uri: 'missing.png', status: 403 },
    { uri: 'notes.txt', status: 415 },
    { uri: 'data:image/png;base64,AAAA', status: 415 },
  ];
  await withView('textures', (scratch) => {
    mkdirSync(scratch.path('in', 'sub'), { recursive: true });
    writeFileSync(scratch.path('in', 'tex.png'), png);
    writeFileSync(scratch.path('in', 'sub', 'tex two.png'), png);
    writeFileSync(scratch.path('outside.png'), png);
    writeFileSync(scratch.path('in', 'notes.txt'), 'not an image\n');
    symlinkSync(scratch.path('outside.png'), scratch.path('in', 'out-link.png'));
    execFileSync('mkfifo', [scratch.path('in', 'fifo.png')]);
    const uris = cases.map((c) => (c.uri === 'ABSOLUTE' ? scratch.path('outside.png') : c.uri));
    writeFileSync(scratch.path('in', 'cube.gltf'), texturedCubeGltf(uris));
    return [scratch.path('in', 'cube.gltf')];
  }, async ({ server }) => {
    for (const [k, c] of cases.entries()) {
      const answer = await send(server, { path: `/api/texture?index=${k}` });
      assert.equal(answer.status, c.status, `${c.uri}: ${answer.bytes.toString('utf8').slice(0, 200)}`);
      if (c.bytes) {
        assert.equal(answer.headers['content-type'], 'image/png', c.uri);
        assert.ok(answer.bytes.equals(c.bytes), `${c.uri}: the image's own bytes`);
      } else {
        assert.match(json(answer).error, new RegExp(`^texture ${k}: `), c.uri);
      }
    }
    for (const [path, status] of [[`/api/texture?index=${cases.length}`, 404], ['/api/texture?index=-1', 400],
      ['/api/texture', 400]])
      assert.equal((await send(server, { path })).status, status, path);
    // the token is needed here as everywhere
    assert.equal((await send(server, { path: '/api/texture?index=0', headers: { 'X-Parvilune-Token': null } })).status, 403);
  });
});

test('slow and idle clients leave the page\'s requests answered within a second', async () => {
  await withView('slow', [example('cube.obj')], async ({ server }) => {
    const sockets = [];
    const open = () => {
      const s = connect(server.port, '127.0.0.1');
      s.on('error', () => {});
      sockets.push(s);
      return s;
    };
    try {
      for (let i = 0; i < 200; ++i) open();
      const slow = Array.from({ length: 14 }, () => { const s = open(); s.write('GET /api/state HTTP/1.1\r\n'); return s; });
      const until = Date.now() + 4000;
      let step = 0;
      const times = [];
      while (Date.now() < until) {
        for (const s of slow) if (!s.destroyed) s.write('X-Slow: 1\r\n'[step % 11]);
        ++step;
        const start = Date.now();
        const answers = await Promise.all([send(server), send(server, { path: `/?token=${server.token}` })]);
        times.push(Date.now() - start);
        for (const a of answers) assert.equal(a.status, 200);
        await new Promise((r) => setTimeout(r, 150));
      }
      assert.ok(times.length > 5);
      assert.ok(Math.max(...times) < 1000, `answer times ${times.join(', ')} ms`);
    } finally {
      for (const s of sockets) s.destroy();
    }
  });
});

test('the browser gets the page through a file of the user\'s own, not the token on a command line', async () => {
  // a stand-in for xdg-open that keeps what it was given
  await withView('opener', (scratch) => {
    mkdirSync(scratch.path('bin'));
    writeFileSync(scratch.path('bin', 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" > "${scratch.path('argv')}"\n` +
      `stat -c %a "$1" > "${scratch.path('mode')}"\ncp "$1" "${scratch.path('page.html')}"\n`);
    chmodSync(scratch.path('bin', 'xdg-open'), 0o755);
    return [example('cube.obj')];
  }, async ({ scratch, run, server }) => {
    for (let i = 0; i < 100 && !existsSync(scratch.path('page.html')); ++i) await new Promise((r) => setTimeout(r, 50));
    const argv = readFileSync(scratch.path('argv'), 'utf8').trim();
    assert.ok(!argv.includes(server.token), argv);
    assert.equal(readFileSync(scratch.path('mode'), 'utf8').trim(), '600');
    assert.ok(readFileSync(scratch.path('page.html'), 'utf8').includes(server.url), 'the file leads to the page');
    assert.ok(existsSync(argv));
    await run.stop();
    assert.ok(!existsSync(argv), 'the file goes at the end');
  }, { open: true, env: (scratch) => ({ DISPLAY: ':99', PATH: `${scratch.path('bin')}:${process.env.PATH}`, XDG_RUNTIME_DIR: scratch.dir }) });
});

test('a port that anyone holds is exit 4 with the reason', async () => {
  const holder = createServer();
  holder.listen(0, '127.0.0.1');
  await once(holder, 'listening');
  const port = holder.address().port;
  const scratch = scratchDir('port');
  try {
    const run = startView(scratch, [example('cube.obj'), '--port', String(port)]);
    await assert.rejects(run.started);
    const { code } = await run.exited;
    assert.equal(code, 4);
    assert.match(run.stderr, new RegExp(`cannot listen on 127\\.0\\.0\\.1:${port}: port ${port} is in use`));
  } finally {
    holder.close();
    scratch.remove();
  }
});

// A closed box of 6 n² quads as OBJ text, written in pieces.
async function writeBox(path, n) {
  const out = createWriteStream(path);
  const index = new Map();
  let count = 0, lines = [];
  const flush = async () => { if (!out.write(lines.join(''))) await once(out, 'drain'); lines = []; };
  const vertex = (p) => {
    const key = p.join(' ');
    let i = index.get(key);
    if (i === undefined) { i = ++count; index.set(key, i); lines.push(`v ${key}\n`); }
    return i;
  };
  const faces = [];
  for (let axis = 0; axis < 3; ++axis) {
    for (const side of [0, n]) {
      for (let i = 0; i < n; ++i) {
        for (let j = 0; j < n; ++j) {
          const at = (a, b) => { const p = [0, 0, 0]; p[axis] = side; p[(axis + 1) % 3] = a; p[(axis + 2) % 3] = b; return vertex(p); };
          const q = [at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)];
          if (side === 0) q.reverse();
          faces.push(`f ${q.join(' ')}\n`);
        }
        if (lines.length > 10000) await flush();
      }
    }
  }
  await flush();
  for (let i = 0; i < faces.length; i += 10000) { lines = faces.slice(i, i + 10000); await flush(); }
  out.end();
  await once(out, 'finish');
}

test('Ctrl-C on a mesh of 650 thousand faces ends with 0, the backups gone and the unsaved picks named', async () => {
  await withView('signal-large', async (scratch) => {
    await writeBox(scratch.path('box.obj'), 330);
    return ['box.obj'];
  }, async ({ scratch, run, server }) => {
    assert.equal(json(await send(server, pickRequest(0))).created, true);
    assert.ok(scratch.backups().length >= 2);
    run.child.kill('SIGINT');
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.match(run.stderr, /stopped by Ctrl-C: 1 pick was not saved/);
    assert.deepEqual(scratch.backups(), []);
  });
});

// The face count the geometry buffer holds (its second word).
const geometryFaces = (answer) => answer.bytes.readUInt32LE(8);

test('picks that run out of memory are refused whole and the view goes on serving', async () => {
  await withView('memory', async (scratch) => {
    await writeBox(scratch.path('box.obj'), 130);
    return ['box.obj', '-o', 'out.obj'];
  }, async ({ scratch, run, server }) => {
    // the address space as it is now, and 300 MiB more: a few doublings fit
    const size = Number(/VmSize:\s+(\d+) kB/.exec(readFileSync(`/proc/${run.child.pid}/status`, 'utf8'))[1]) * 1024;
    // the soft limit only, so that the test can lift it again
    execFileSync('prlimit', ['--pid', String(run.child.pid), `--as=${size + 300 * 1024 * 1024}:unlimited`]);
    let made = 0, refused = null;
    for (let i = 0; i < 8 && !refused; ++i) {
      const answer = await send(server, pickRequest(0));
      const body = json(answer);
      if (answer.status === 200 && body.created) { ++made; continue; }
      refused = { answer, body };
    }
    assert.ok(refused, 'no pick failed under the limit');
    // a clear failure, the object as before it, and the page's geometry the same object
    // (the session's refusal, or the plug-in's own message box when its allocator said no first)
    assert.match(refused.body.error || refused.body.reason, /memory/i);
    assert.equal(refused.body.created, false);
    const state = json(await send(server));
    assert.equal(state.picks.length, made);
    assert.equal(geometryFaces(await send(server, { path: '/api/geometry' })), state.faces);
    // it goes on: an undo, another refused pick, a save
    // an undo so near the limit may run out of memory too: then it is refused whole, and
    // once the memory is back it goes through
    if (made > 0) {
      const undo = () => send(server, { path: '/api/undo', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      let answer = await undo();
      if (answer.status === 503) {
        assert.match(json(answer).error, /memory/i);
        assert.equal(json(await send(server)).picks.length, made, 'a refused undo changes nothing');
        execFileSync('prlimit', ['--pid', String(run.child.pid), '--as=unlimited']);
        answer = await undo();
      }
      assert.equal(json(answer).undone, true, `${answer.status} ${answer.bytes.toString('utf8').slice(0, 300)}`);
    }
    assert.equal((await send(server, { path: '/api/save', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).status, 200);
    assert.ok(existsSync(scratch.path('out.obj')));
    await send(server, { path: '/api/quit', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    assert.deepEqual(await run.exited, { code: 0, signal: null });
    assert.deepEqual(scratch.backups(), []);
  });
});

test('undo and redo of single picks through the API', async () => {
  await withView('undo-api', [example('cube.obj')], async ({ scratch, server }) => {
    const post = (path) => send(server, { path, method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    assert.equal((await post('/api/undo')).status, 409, 'nothing to undo');
    assert.equal((await post('/api/redo')).status, 409, 'nothing to redo');
    assert.equal(json(await send(server, pickRequest(1))).state.faces, 10);
    assert.equal(json(await send(server, pickRequest(2))).state.faces, 18);
    const backups = scratch.backups().length;
    let s = json(await post('/api/undo')).state;
    assert.deepEqual([s.faces, s.picks.length, s.canUndo, s.canRedo], [10, 1, true, true]);
    assert.equal(scratch.backups().length, backups, 'the undone pick\'s backup stays until the tool goes off');
    s = json(await post('/api/redo')).state;
    assert.deepEqual([s.faces, s.picks.length, s.canRedo], [18, 2, false]);
    // a new pick after an undo drops what could be redone
    await post('/api/undo');
    s = json(await send(server, pickRequest(3))).state;
    assert.deepEqual([s.faces, s.canRedo], [18, false]);
    // back to the cube
    await post('/api/undo');
    s = json(await post('/api/undo')).state;
    assert.deepEqual([s.faces, s.picks.length, s.canUndo], [6, 0, false]);
    assert.equal(geometryFaces(await send(server, { path: '/api/geometry' })), 6);
  });
});

test('with Erase on, an undo that would need the deleted object says so', async () => {
  await withView('undo-erase', (scratch) => {
    runCommand(scratch, ['options', '--erase', 'on']);
    return [example('cube.obj')];
  }, async ({ server }) => {
    assert.equal(json(await send(server, pickRequest(1))).created, true);
    const answer = await send(server, { path: '/api/undo', method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    assert.equal(answer.status, 409);
    assert.match(json(answer).error, /Erase/);
    assert.equal(json(await send(server)).faces, 10);
  });
});
