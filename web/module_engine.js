// The page's engine on the plug-in compiled into the page (parvilune-module.js,
// loaded before this script): the view's calls answered by the module, with
// the same answers as the view's server. The files opened are written into
// the module's memory file system; the plug-in's options (its registry) are
// kept in the browser's storage between visits.
import { failed } from '../view/page/src/engine.js';

const REGISTRY_KEY = 'parvilune.registry';
const MESH_EXTENSIONS = ['.obj', '.off', '.ply', '.stl', '.glb', '.gltf'];
const IMAGE_EXTENSIONS = ['.png', '.jpg', '.jpeg', '.gif', '.webp'];

// The browser's storage may be refused (a private window, a file:// page in
// some browsers): the options then last for the visit.
function storage() {
  try { return window.localStorage; } catch { return null; }
}

function makeDirectories(FS, path, mode) {
  let at = '';
  for (const part of path.split('/').filter(Boolean)) {
    at += '/' + part;
    if (!FS.analyzePath(at).exists) FS.mkdir(at, mode);
  }
}

export async function moduleEngine() {
  if (typeof createParviluneModule !== 'function') throw new Error('the module (parvilune-module.js) is missing');
  const log = [];
  const M = await createParviluneModule({ print: (t) => log.push(t), printErr: (t) => log.push(t) });
  const FS = M.FS;
  let opened = 0;
  growFilesByDoubling(FS);

  // the stored options, where the host reads its registry file
  const registryFile = M.registryFile();
  makeDirectories(FS, registryFile.slice(0, registryFile.lastIndexOf('/')), 0o700);
  const stored = storage()?.getItem(REGISTRY_KEY);
  if (stored) FS.writeFile(registryFile, stored, { mode: 0o600 });
  function keepRegistry() {
    if (!FS.analyzePath(registryFile).exists) return;
    try { storage()?.setItem(REGISTRY_KEY, FS.readFile(registryFile, { encoding: 'utf8' })); } catch { /* for the visit */ }
  }

  // How long the module's last calls took, for the benchmark (parviluneTimes.module).
  const timed = (name, work) => {
    const start = performance.now();
    try {
      return work();
    } finally {
      const times = window.parviluneTimes;
      if (times) (times.module ??= {})[name] = performance.now() - start;
    }
  };

  // An answer of the module: its body, or thrown as the server's failures are.
  function answer(text) {
    const { status, body } = JSON.parse(text);
    if (status >= 400) throw failed(status, body);
    return body;
  }
  const copy = (view) => view.slice().buffer;
  const indexOf = (query) => new URLSearchParams(query).get('index') ?? '';
  const text = (body) => (body === undefined ? '' : JSON.stringify(body));

  function api(path, { method = 'GET', body, binary = false } = {}) {
    const [route, query = ''] = path.split('?');
    const call = method + ' ' + route;
    switch (call) {
      case 'GET state': return answer(M.state());
      case 'GET geometry': return timed('geometry', () => {
        const bytes = M.geometry();
        if (bytes.length === 0) throw failed(409, { error: 'there is no object' });
        return copy(bytes);
      });
      case 'GET face': return answer(M.face(indexOf(query)));
      case 'GET side': return answer(M.side(indexOf(query)));
      case 'GET side/faces': answer(M.sideFaces(indexOf(query))); return copy(M.lastBinary());
      case 'GET texture': answer(M.texture(indexOf(query))); return copy(M.lastBinary());
      case 'GET plane': {
        const q = new URLSearchParams(query);
        return answer(M.plane(q.get('axis') ?? '', q.get('value') ?? ''));
      }
      case 'POST pick': return answer(timed('pick', () => M.pick(text(body))));
      case 'GET options': return answer(M.options());
      case 'POST options': {
        const result = answer(M.setOptions(text(body)));
        if (!result.error) keepRegistry();
        return result;
      }
      case 'POST undo': return answer(M.undo());
      case 'POST redo': return answer(M.redo());
      case 'POST revert': return answer(M.revert());
      case 'POST save': throw failed(409, { error: 'this page saves by downloading' });
      default: throw failed(404, { error: 'no such thing' });
    }
  }

  return {
    name: 'module',
    canOpen: true,
    canSave: false,
    // async like the server's: the page awaits every call
    api: async (path, options) => api(path, options),
    async download(format) {
      const result = answer(timed('download', () => M.download(format)));
      return {
        // the Blob copies the bytes out of the module's memory as it is made
        blob: timed('downloadCopy', () => new Blob([M.lastBinary()], { type: 'application/octet-stream' })),
        fileName: result.fileName,
        warnings: result.warnings || [],
      };
    },
    async quit() { M.close(); return { quit: true }; },
    async open(files) {
      // each opening in a directory of its own, the files side by side
      const directory = '/home/web_user/open-' + ++opened;
      makeDirectories(FS, directory, 0o755);
      const names = files.map((f) => f.name.replace(/[/\\]/g, '_'));
      const start = performance.now();
      // the file system keeps each file's array as it is (no copy)
      for (const [k, f] of files.entries())
        FS.writeFile(directory + '/' + names[k], new Uint8Array(await f.arrayBuffer()), { canOwn: true });
      const times = window.parviluneTimes;
      if (times) (times.module ??= {}).fileIn = performance.now() - start;
      const mesh = files.findIndex((f) => MESH_EXTENSIONS.some((e) => f.name.toLowerCase().endsWith(e)));
      try {
        const name = names[Math.max(mesh, 0)];
        const state = answer(timed('open', () => M.open(directory, name, '')));
        if (!state.error || !/stored options|load its options/.test(state.error) || !FS.analyzePath(registryFile).exists)
          return state;
        // options kept by an older page, or changed by hand, that the host or
        // the plug-in cannot read: dropped, with a word, so that the page works
        FS.unlink(registryFile);
        try { storage()?.removeItem(REGISTRY_KEY); } catch { /* for the visit */ }
        const again = answer(M.open(directory, name, ''));
        again.log = 'warning: the stored options were dropped for the plug-in\'s defaults: ' + state.error + '\n' + (again.log || '');
        return again;
      } finally {
        // the module holds what it read: the files go, and those opened before;
        // images stay while this file is open, for the textures the page asks for
        for (const name of new Set(names)) if (!IMAGE_EXTENSIONS.some((e) => name.toLowerCase().endsWith(e))) FS.unlink(directory + '/' + name);
        for (let k = 1; k < opened; ++k) removeTree(FS, '/home/web_user/open-' + k);
        keepRegistry();
      }
    },
  };
}

// The memory file system grows a large file by an eighth at a time, copying
// it whole each time: the host's backups of a large mesh (written a buffer at
// a time) took seconds. Doubling copies each byte about twice in all.
function growFilesByDoubling(FS) {
  const MEMFS = FS.filesystems && FS.filesystems.MEMFS;
  if (!MEMFS || typeof MEMFS.expandFileStorage !== 'function') return;
  MEMFS.expandFileStorage = function (node, wanted) {
    wanted >>>= 0;
    const room = node.contents ? node.contents.length : 0;
    if (room >= wanted) return;
    const grown = new Uint8Array(Math.max(wanted, room * 2, 256));
    if (node.usedBytes > 0) grown.set(node.contents.subarray(0, node.usedBytes), 0);
    node.contents = grown;
  };
}

function removeTree(FS, path) {
  if (!FS.analyzePath(path).exists) return;
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const child = path + '/' + name;
    if (FS.isDir(FS.stat(child).mode)) removeTree(FS, child);
    else FS.unlink(child);
  }
  FS.rmdir(path);
}
