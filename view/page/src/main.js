// The page of `parvilune view` and of the static page: draws the current
// object, answers hovers from the geometry buffer and a BVH, and drives the
// plug-in through an engine (engine.js): the /api of the command that served
// it, or the plug-in compiled into the page.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { buildPicker } from './picking.js';
import { engine } from './engine.js';

const $ = (id) => document.getElementById(id);
const AXES = ['x', 'y', 'z'];
const NOT_PICKABLE = 255;

// ---- the API ---------------------------------------------------------------------

function api(path, options) { return engine().api(path, options); }

function showError(text) {
  const box = $('error');
  box.textContent = text;
  box.hidden = !text;
}

// The plug-in's message boxes, one after another, each a modal dialog.
const pendingMessages = [];
function showMessages(messages) {
  if (!messages || !messages.length) return Promise.resolve();
  pendingMessages.push(...messages);
  return nextMessage();
}
function nextMessage() {
  const dialog = $('message');
  if (dialog.open || !pendingMessages.length) return Promise.resolve();
  const m = pendingMessages.shift();
  // a box without a caption gets the system's default title
  $('message-caption').textContent = m.caption === null || m.caption === undefined ? 'Error' : m.caption;
  $('message-text').textContent = m.text;
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener('close', () => { resolve(); nextMessage(); }, { once: true }));
}

// ---- the scene ---------------------------------------------------------------------

const canvas = $('canvas');
// Made once the object's size is known: large meshes are drawn without
// multisampling, which costs the most where WebGL runs on the CPU.
const LARGE_FACES = 200000;
// Meshes from this many triangles on are drawn once into a stored picture
// that each hover copies (colour and depth) before it draws over it.
const CACHED_TRIANGLES = 20000;
let renderer = null;
function ensureRenderer(faces) {
  if (renderer) return;
  // the drawing stays between frames, so that a hover over a stored picture
  // draws only the part of the screen it changes
  // a mesh drawn into a stored picture has that picture copied to the screen
  // by a blit, which needs a screen without multisampling (the stored
  // picture has none either)
  renderer = new THREE.WebGLRenderer({ canvas, antialias: !(faces > LARGE_FACES || faces > CACHED_TRIANGLES),
    powerPreference: 'high-performance', preserveDrawingBuffer: true });
  renderer.setPixelRatio(faces > LARGE_FACES ? 1 : Math.min(window.devicePixelRatio, 2));
  // colours as given, no conversion on the way out: the stored picture is
  // then copied to the screen as it is
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
}
THREE.ColorManagement.enabled = false;
// Polygon edges are drawn up to this many; past it they are sub-pixel noise
// and cost as much as the faces (E shows them anyway).
const MAX_EDGES_SHOWN = 150000;
let edgesWanted = null;
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x30343a);
const camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
camera.position.set(3, 2, 4);
const controls = new OrbitControls(camera, canvas);
controls.enableDamping = false;
controls.listenToKeyEvents($('viewport'));
controls.mouseButtons = { LEFT: THREE.MOUSE.ROTATE, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.PAN };
controls.addEventListener('change', () => { baseDirty = true; requestRender(); });
// Lights that tell the sides apart from any view: a sky over the world's
// +y and a darker ground below it, a key light from the viewer's upper left
// and a weaker fill from the right, both turning with the view.
scene.add(new THREE.HemisphereLight(0xe4ecf7, 0x2e333b, 1.1));
const keyLight = new THREE.DirectionalLight(0xffffff, 1.9);
keyLight.position.set(-0.45, 0.75, 0.55);
camera.add(keyLight, keyLight.target);
const fillLight = new THREE.DirectionalLight(0xdfe6ff, 0.55);
fillLight.position.set(0.75, -0.2, 0.3);
camera.add(fillLight, fillLight.target);
scene.add(camera);

const baseMaterial = new THREE.MeshLambertMaterial({
  color: 0xb9c2cc, flatShading: true, side: THREE.DoubleSide,
  polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
});
const mirroredMaterial = baseMaterial.clone();
mirroredMaterial.color.set(0x7fb0e8);
// Over a stored picture the overlay tests itself against the picture's depth:
// a fragment farther than the stored surface (by a thousandth) is dropped.
const storedDepth = { value: null };
const storedView = { value: new THREE.Vector4(1, 1, 0.1, 100) }; // width, height, near, far
function testedAgainstStoredDepth(material) {
  material.onBeforeCompile = (shader) => {
    shader.uniforms.tStoredDepth = storedDepth;
    shader.uniforms.storedView = storedView;
    shader.fragmentShader = 'uniform sampler2D tStoredDepth; uniform vec4 storedView;\n' +
      'float viewDepth(float d) { float n = storedView.z, f = storedView.w; return n * f / (f - d * (f - n)); }\n' +
      shader.fragmentShader.replace('void main() {', 'void main() {\n' +
        '  if (storedView.x > 1.0 && storedView.y > 1.0) {\n' +
        '    float stored = texture2D(tStoredDepth, gl_FragCoord.xy / storedView.xy).r;\n' +
        '    if (stored < 1.0 && viewDepth(gl_FragCoord.z) > viewDepth(stored) * 1.001) discard;\n' +
        '  }');
  };
  material.customProgramCacheKey = () => 'stored-depth';
  return material;
}
// Faces a pick cannot take: the base tone with red stripes across the screen.
const unpickableMaterial = new THREE.MeshLambertMaterial({
  color: 0xb06060, flatShading: true, side: THREE.DoubleSide,
  polygonOffset: true, polygonOffsetFactor: 0.5, polygonOffsetUnits: 0.5,
});
unpickableMaterial.onBeforeCompile = (shader) => {
  shader.fragmentShader = shader.fragmentShader.replace('#include <dithering_fragment>',
    '#include <dithering_fragment>\n  if (mod(gl_FragCoord.x + gl_FragCoord.y, 10.0) < 5.0) gl_FragColor.rgb *= 0.7;');
};
const highlightMaterial = new THREE.MeshBasicMaterial({
  color: 0xf0b429, side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -2,
});
const edgeMaterial = new THREE.LineBasicMaterial({ color: 0x1a1d21 });
const planeMaterial = new THREE.MeshBasicMaterial({
  color: 0xf0b429, transparent: true, opacity: 0.22, side: THREE.DoubleSide, depthWrite: false,
});

let model = null;   // the decoded geometry buffer and what is built from it
let hovered = -1;   // the face under the pointer or the keyboard's cursor
// 'auto': the whole flat side where the face has neighbours in its plane that
// a pick can merge with it, else the face; 'face'; 'side'
let pickMode = 'auto';
const sideMode = () => pickMode !== 'face';
let state = null;
let busy = false;
const descriptions = new Map();
const sides = new Map();

// What a hover changes is drawn over the object: for a large mesh over a
// stored picture of it (colour and depth), so that a hover does not draw the
// whole mesh again.
const overlay = new THREE.Scene();
let baseDirty = true;
let baseTarget = null;
const composite = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), new THREE.ShaderMaterial({
  uniforms: { tColor: { value: null } },
  vertexShader: 'varying vec2 vUv; void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }',
  fragmentShader: 'uniform sampler2D tColor; varying vec2 vUv;\n' +
    'void main() { gl_FragColor = texture2D(tColor, vUv); }',
  depthTest: false, depthWrite: false,
}));
composite.frustumCulled = false;
const compositeScene = new THREE.Scene();
compositeScene.add(composite);
const flatCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);

function drawFrame() {
  if (drawScenes()) drawGizmo();
}

// Draws the frame; true when the axes in the corner are to be drawn again.
function drawScenes() {
  const cached = model && model.triangleCount > CACHED_TRIANGLES;
  storedDepth.value = null;
  if (!cached) {
    shownRects = null;
    renderer.render(scene, camera);
    renderer.autoClear = false;
    renderer.render(overlay, camera);
    renderer.autoClear = true;
    return true;
  }
  const size = renderer.getDrawingBufferSize(new THREE.Vector2());
  let full = false;
  if (!baseTarget || baseTarget.width !== size.x || baseTarget.height !== size.y) {
    baseTarget?.dispose();
    baseTarget = new THREE.WebGLRenderTarget(size.x, size.y, { depthTexture: new THREE.DepthTexture(size.x, size.y) });
    baseDirty = true;
  }
  if (baseDirty) {
    renderer.setRenderTarget(baseTarget);
    renderer.render(scene, camera);
    renderer.setRenderTarget(null);
    baseDirty = false;
    full = true;
  }
  // the stored colours onto the screen, then the hover over them, tested
  // against the stored depth in its own shaders (no depth written: cheaper);
  // after a hover only the part of the screen it changes
  const now = overlayRects(size);
  let area = null;
  if (!full && shownRects) {
    // only what changed: a hover within one side leaves the screen as it is
    if (now.highlightVersion !== shownRects.highlightVersion) area = unite(shownRects.highlight, now.highlight);
    if (now.planeKey !== shownRects.planeKey) area = unite(unite(area, shownRects.plane), now.plane);
    if (!area) { shownRects = now; return false; }
    const gizmo = gizmoRect(size);
    if (overlaps(area, gizmo)) area = unite(area, gizmo);
  }
  shownRects = now;
  if (area) {
    renderer.setScissor(area.x / renderer.getPixelRatio(), area.y / renderer.getPixelRatio(),
      area.w / renderer.getPixelRatio(), area.h / renderer.getPixelRatio());
    renderer.setScissorTest(true);
  }
  renderer.autoClear = false;
  copyStoredPicture(area ?? { x: 0, y: 0, w: size.x, h: size.y });
  storedDepth.value = baseTarget.depthTexture;
  storedView.value.set(size.x, size.y, camera.near, camera.far);
  renderer.render(overlay, camera);
  renderer.autoClear = true;
  renderer.setScissorTest(false);
  return !area || overlaps(area, gizmoRect(size));
}

// The stored picture's colours onto the screen, over `area`: a blit where
// the screen has no multisampling (a copy, far cheaper than drawing it where
// WebGL runs on the CPU), else as a textured quad.
function copyStoredPicture(area) {
  const gl = renderer.getContext();
  if (!gl.getContextAttributes().antialias && gl.blitFramebuffer) {
    const framebuffer = renderer.properties.get(baseTarget).__webglFramebuffer;
    if (framebuffer) {
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, framebuffer);
      gl.blitFramebuffer(area.x, area.y, area.x + area.w, area.y + area.h, area.x, area.y, area.x + area.w, area.y + area.h,
        gl.COLOR_BUFFER_BIT, gl.NEAREST);
      // back as the renderer has it bound: the screen
      gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
      return;
    }
  }
  composite.material.uniforms.tColor.value = baseTarget.texture;
  renderer.render(compositeScene, flatCamera);
}

// Where on the screen (drawing-buffer pixels, from the bottom left) the
// highlight and the plane are; the whole screen for anything behind the eye.
let shownRects = null;
const corner = new THREE.Vector4();
function screenRect(points, size) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const p of points) {
    corner.set(p.x, p.y, p.z, 1).applyMatrix4(camera.matrixWorldInverse).applyMatrix4(camera.projectionMatrix);
    if (corner.w <= 1e-9) return { x: 0, y: 0, w: size.x, h: size.y };
    const x = (corner.x / corner.w + 1) / 2 * size.x, y = (corner.y / corner.w + 1) / 2 * size.y;
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
  }
  x0 = Math.max(0, Math.floor(x0) - 2); y0 = Math.max(0, Math.floor(y0) - 2);
  x1 = Math.min(size.x, Math.ceil(x1) + 2); y1 = Math.min(size.y, Math.ceil(y1) + 2);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}
function overlayRects(size) {
  let highlightRect = null, planeRect = null;
  if ((highlight.visible || seamLines.visible) && highlightBox) {
    const { lo, hi } = highlightBox;
    const points = [];
    for (let k = 0; k < 8; ++k) points.push(new THREE.Vector3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
    highlightRect = screenRect(points, size);
  }
  if (planeQuad.visible) {
    planeQuad.updateMatrixWorld();
    planeRect = screenRect([[-0.5, -0.5], [0.5, -0.5], [0.5, 0.5], [-0.5, 0.5]].map(([a, b]) =>
      new THREE.Vector3(a, b, 0).applyMatrix4(planeQuad.matrixWorld)), size);
  }
  const planeKey = planeQuad.visible ? planeQuad.position.toArray().join() + planeQuad.rotation.toArray().join() : '';
  return { highlight: highlightRect, plane: planeRect, planeKey, highlightVersion };
}
function unite(a, b) {
  if (!a) return b;
  if (!b) return a;
  const x = Math.min(a.x, b.x), y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
}
const overlaps = (a, b) => !!a && !!b && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

testedAgainstStoredDepth(highlightMaterial);
testedAgainstStoredDepth(planeMaterial);
const highlight = new THREE.Mesh(new THREE.BufferGeometry(), highlightMaterial);
highlight.visible = false;
highlight.renderOrder = 2;
overlay.add(highlight);
// an open seam pointed at: its edges, over the object
const seamMaterial = testedAgainstStoredDepth(new THREE.LineBasicMaterial({ color: 0x5fd4f0 }));
const seamLines = new THREE.LineSegments(new THREE.BufferGeometry(), seamMaterial);
seamLines.visible = false;
seamLines.renderOrder = 4;
seamLines.frustumCulled = false;
overlay.add(seamLines);
const planeQuad = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), planeMaterial);
planeQuad.visible = false;
planeQuad.renderOrder = 3;
overlay.add(planeQuad);

// ---- grid, axes, views ---------------------------------------------------------------

// The floor grid through the origin (y = 0), in steps of a power of ten that
// suits the object, with the x axis red and the z axis blue as modellers draw them.
let grid = null;
let gridWanted = true;
function buildGrid() {
  if (grid) { scene.remove(grid); grid.geometry.dispose(); grid.material.dispose(); grid = null; }
  if (!model) return;
  const box = model.geometry.boundingBox;
  const extent = Math.max(Math.abs(box.min.x), Math.abs(box.max.x), Math.abs(box.min.z), Math.abs(box.max.z),
    box.max.y - box.min.y, 1e-6);
  const step = Math.pow(10, Math.floor(Math.log10(extent / 2)));
  const lines = Math.min(200, 2 * Math.ceil(extent * 1.5 / step));
  grid = new THREE.GridHelper(lines * step, lines, 0x59616b, 0x42484f);
  grid.material.depthWrite = false;
  grid.material.transparent = true;
  grid.material.opacity = 0.8;
  const positions = grid.geometry.getAttribute('position');
  const colors = grid.geometry.getAttribute('color');
  for (let i = 0; i < positions.count; i += 2) {
    // the lines through the origin: along x red, along z blue
    const near0 = (v) => Math.abs(v) < step * 1e-6;
    const alongX = near0(positions.getZ(i)) && near0(positions.getZ(i + 1));
    const alongZ = near0(positions.getX(i)) && near0(positions.getX(i + 1));
    if (alongX || alongZ) {
      const c = new THREE.Color(alongX ? 0xc0504d : 0x4f7fc0);
      colors.setXYZ(i, c.r, c.g, c.b);
      colors.setXYZ(i + 1, c.r, c.g, c.b);
    }
  }
  colors.needsUpdate = true;
  grid.visible = gridWanted;
  grid.renderOrder = -1;
  scene.add(grid);
}
function setGrid(on) {
  gridWanted = on;
  if (grid) grid.visible = on;
  $('view-grid').checked = on;
  baseDirty = true;
  requestRender();
}

// The axes in the view's corner, turning with it: x red, y green, z blue.
const gizmoScene = new THREE.Scene();
const gizmoCamera = new THREE.OrthographicCamera(-1.6, 1.6, 1.6, -1.6, 0.1, 10);
const GIZMO_PIXELS = 96;
function axisLabel(text, color) {
  const c = document.createElement('canvas');
  c.width = c.height = 64;
  const g = c.getContext('2d');
  g.fillStyle = color;
  g.beginPath(); g.arc(32, 32, 26, 0, Math.PI * 2); g.fill();
  g.fillStyle = '#111';
  g.font = 'bold 36px sans-serif';
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText(text, 32, 34);
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(c), depthTest: false }));
  sprite.scale.setScalar(0.55);
  return sprite;
}
for (const [axis, color, text] of [[0, '#e06666', 'X'], [1, '#8fce6b', 'Y'], [2, '#6d9eeb', 'Z']]) {
  const direction = new THREE.Vector3().setComponent(axis, 1);
  const line = new THREE.Line(new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(), direction]),
    new THREE.LineBasicMaterial({ color, depthTest: false }));
  const label = axisLabel(text, color);
  label.position.copy(direction).multiplyScalar(1.15);
  gizmoScene.add(line, label);
}
// The corner the axes take, in drawing-buffer pixels.
function gizmoRect(size) {
  const pixels = Math.floor(Math.min(GIZMO_PIXELS * renderer.getPixelRatio(), size.x / 3, size.y / 3));
  const margin = Math.round(8 * renderer.getPixelRatio());
  return { x: size.x - pixels - margin, y: size.y - pixels - margin, w: pixels, h: pixels };
}
function drawGizmo() {
  const size = renderer.getSize(new THREE.Vector2());
  const pixels = Math.min(GIZMO_PIXELS, size.x / 3, size.y / 3);
  gizmoCamera.position.copy(camera.position).sub(controls.target).setLength(5);
  gizmoCamera.quaternion.copy(camera.quaternion);
  renderer.autoClear = false;
  renderer.setViewport(size.x - pixels - 8, size.y - pixels - 8, pixels, pixels);
  renderer.setScissor(size.x - pixels - 8, size.y - pixels - 8, pixels, pixels);
  renderer.setScissorTest(true);
  renderer.clearDepth();
  renderer.render(gizmoScene, gizmoCamera);
  renderer.setScissorTest(false);
  renderer.setViewport(0, 0, size.x, size.y);
  renderer.autoClear = true;
}

// Front, right and top as Blender's numpad 1, 3 and 7 show them (the file's
// +y up, its +z towards the viewer in front), Ctrl for the opposite side.
const VIEWS = {
  1: { name: 'front', direction: [0, 0, 1], up: [0, 1, 0] },
  3: { name: 'right', direction: [1, 0, 0], up: [0, 1, 0] },
  7: { name: 'top', direction: [0, 1, 0], up: [0, 0, -1] },
};
let currentView = null; // the last aligned view, until the user turns it
controls.addEventListener('start', () => { currentView = null; $('view-name').textContent = 'user'; });
function alignView(key, opposite) {
  if (!model) return;
  const view = VIEWS[key];
  const direction = new THREE.Vector3(...view.direction).multiplyScalar(opposite ? -1 : 1);
  const distance = camera.position.distanceTo(controls.target);
  // straight along y the orbit has no azimuth: a hair off it keeps the screen's up
  if (key === 7) direction.addScaledVector(new THREE.Vector3(...view.up), -1e-4).normalize();
  camera.position.copy(controls.target).addScaledVector(direction, distance);
  camera.up.set(0, 1, 0);
  camera.lookAt(controls.target);
  controls.update();
  $('view-name').textContent = (opposite ? { front: 'back', right: 'left', top: 'bottom' }[view.name] : view.name);
  currentView = { key, opposite };
  baseDirty = true;
  requestRender();
}

// Flat: each face one tone; smooth: normals averaged at the vertices.
let smooth = false;
function setShading(on) {
  smooth = on;
  for (const m of [baseMaterial, mirroredMaterial, ...(model?.lookMaterials ?? [])]) {
    m.flatShading = !on;
    m.needsUpdate = true;
  }
  if (on && model && !model.geometry.getAttribute('normal')) {
    model.geometry.computeVertexNormals();
    if (model.lookGeometry) spreadNormals(model);
  }
  document.querySelector(`input[name=shading][value=${on ? 'smooth' : 'flat'}]`).checked = true;
  baseDirty = true;
  requestRender();
}

// ---- geometry --------------------------------------------------------------------

function decodeGeometry(buffer) {
  const head = new Uint32Array(buffer, 0, 6);
  if (new TextDecoder().decode(new Uint8Array(buffer, 0, 4)) !== 'PVG1') throw new Error('not a geometry buffer');
  const [, vertexCount, faceCount, triangleCount, edgeCount, firstMirrored] = head;
  let at = 24;
  const take = (Type, count) => { const a = new Type(buffer, at, count); at += count * Type.BYTES_PER_ELEMENT; return a; };
  const positions = take(Float32Array, vertexCount * 3);
  const triangles = take(Uint32Array, triangleCount * 3);
  const triangleFaces = take(Uint32Array, triangleCount);
  const edges = take(Uint32Array, edgeCount * 2);
  const planes = take(Float32Array, faceCount);
  const axes = take(Uint8Array, faceCount);
  at = (at + 3) & ~3;
  // the colours and textures of the file, when it has them
  let look = null;
  if (buffer.byteLength >= at + 12 && new TextDecoder().decode(new Uint8Array(buffer, at, 4)) === 'LOOK') {
    const [flags, textureCount] = new Uint32Array(buffer, at + 4, 2);
    at += 12;
    look = { textureCount };
    if (flags & LOOK_COLOURS) look.colours = take(Uint8Array, triangleCount * 12);
    at = (at + 3) & ~3;
    if (flags & LOOK_UVS) look.uvs = take(Float32Array, triangleCount * 6);
    if (textureCount > 0) look.faceTextures = take(Uint32Array, faceCount);
  }
  // the first triangle of each face (triangleFaces is non-decreasing)
  const faceStart = new Uint32Array(faceCount + 1);
  let t = 0;
  for (let f = 0; f <= faceCount; ++f) {
    faceStart[f] = t;
    while (t < triangleCount && triangleFaces[t] === f) ++t;
  }
  return { vertexCount, faceCount, triangleCount, firstMirrored, positions, triangles, triangleFaces, edges,
    planes, axes, faceStart, look };
}

// The file's look, drawn apart from the indexed geometry that hovers and
// picks use: each triangle corner its own colour and texture coordinates,
// the triangles grouped by half (source, mirrored) and texture.
const LOOK_COLOURS = 1, LOOK_UVS = 2, NO_TEXTURE = 0xffffffff;
const textures = new Map(); // texture index: THREE.Texture, or null while it loads or when it failed
const textureFailed = new Set();
function textureOf(index) {
  if (textures.has(index)) return textures.get(index);
  textures.set(index, null);
  api('texture?index=' + index, { binary: true })
    .then((bytes) => createImageBitmap(new Blob([bytes]), { imageOrientation: 'none' }))
    .then((image) => {
      const texture = new THREE.Texture(image);
      // texture coordinates as glTF has them: v runs down the image
      texture.flipY = false;
      texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
      texture.needsUpdate = true;
      textures.set(index, texture);
      if (model?.lookMaterials) {
        for (const m of model.lookMaterials) if (m.userData.texture === index) { m.map = texture; m.needsUpdate = true; }
        baseDirty = true;
        requestRender();
      }
    })
    .catch((e) => { textureFailed.add(index); showError(e.message); });
  return null;
}

function buildLook(g, position) {
  const { look } = g;
  const texturesOf = look.uvs && look.faceTextures ? look.textureCount + 1 : 1;
  const slot = (t) => {
    const f = g.triangleFaces[t];
    const texture = look.uvs && look.faceTextures ? look.faceTextures[f] : NO_TEXTURE;
    return (f >= g.firstMirrored ? texturesOf : 0) + (texture === NO_TEXTURE ? 0 : texture + 1);
  };
  // the triangles in order of their slot, by counting
  const counts = new Uint32Array(texturesOf * 2 + 1);
  for (let t = 0; t < g.triangleCount; ++t) ++counts[slot(t) + 1];
  const starts = counts.slice();
  for (let k = 1; k < starts.length; ++k) starts[k] += starts[k - 1];
  const order = new Uint32Array(g.triangleCount), fill = starts.slice(0, -1);
  for (let t = 0; t < g.triangleCount; ++t) order[fill[slot(t)]++] = t;
  const corners = g.triangleCount * 3;
  const positions = new Float32Array(corners * 3);
  const colours = look.colours ? new Uint8Array(corners * 4) : null;
  const uvs = look.uvs ? new Float32Array(corners * 2) : null;
  for (let i = 0; i < g.triangleCount; ++i) {
    const t = order[i];
    for (let c = 0; c < 3; ++c) {
      const from = t * 3 + c, to = i * 3 + c, v = g.triangles[from];
      positions.set(position.array.subarray(v * 3, v * 3 + 3), to * 3);
      if (colours) colours.set(look.colours.subarray(from * 4, from * 4 + 4), to * 4);
      if (uvs) { uvs[to * 2] = look.uvs[from * 2]; uvs[to * 2 + 1] = look.uvs[from * 2 + 1]; }
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  if (colours) geometry.setAttribute('color', new THREE.BufferAttribute(colours, 4, true));
  if (uvs) geometry.setAttribute('uv', new THREE.BufferAttribute(uvs, 2));
  const materials = [];
  for (let k = 0; k + 1 < starts.length; ++k) {
    if (starts[k + 1] === starts[k]) continue;
    const mirrored = k >= texturesOf, texture = (k % texturesOf) - 1;
    // the file's colours as they are; the mirrored half a little tinted
    const m = baseMaterial.clone();
    m.color.set(mirrored ? 0xbcd6f5 : 0xffffff);
    m.vertexColors = !!colours;
    m.userData.texture = texture;
    if (texture >= 0) m.map = textureOf(texture);
    geometry.addGroup(starts[k] * 3, (starts[k + 1] - starts[k]) * 3, materials.length);
    materials.push(m);
  }
  geometry.boundingBox = null;
  geometry.computeBoundingSphere();
  return { geometry, materials, order };
}

// The indexed geometry's vertex normals, corner by corner onto the look's.
function spreadNormals(m) {
  const from = m.geometry.getAttribute('normal').array;
  const normals = new Float32Array(m.lookOrder.length * 9);
  for (let i = 0; i < m.lookOrder.length; ++i)
    for (let c = 0; c < 3; ++c) {
      const v = m.triangles[m.lookOrder[i] * 3 + c];
      normals.set(from.subarray(v * 3, v * 3 + 3), (i * 3 + c) * 3);
    }
  m.lookGeometry.setAttribute('normal', new THREE.BufferAttribute(normals, 3));
}

function disposeModel() {
  if (!model) return;
  scene.remove(model.mesh, model.lines);
  if (model.lookGeometry) {
    model.lookGeometry.dispose();
    for (const m of model.lookMaterials) m.dispose();
  }
  if (model.refused) { scene.remove(model.refused); model.refused.geometry.dispose(); }
  // the highlight's geometries share the positions: they go with the model
  highlight.visible = false;
  highlight.geometry = emptyGeometry;
  highlightShown = null;
  highlightBox = null;
  model.listGeometry.dispose();
  model.sideGroups?.geometry.dispose();
  baseDirty = true;
  model.geometry.dispose();
  model.lineGeometry.dispose();
  model = null;
}

function buildModel(g) {
  // the picker of the object before, which the new one may start with (picking.js)
  const previous = model && model.picker ? { picker: model.picker, vertexCount: model.vertexCount, faceCount: model.faceCount,
    positions: model.positions, triangles: model.triangles, faceStart: model.faceStart } : null;
  disposeModel();
  const geometry = new THREE.BufferGeometry();
  const position = new THREE.BufferAttribute(g.positions, 3);
  geometry.setAttribute('position', position);
  geometry.setIndex(new THREE.BufferAttribute(g.triangles, 1));
  const split = g.faceStart[Math.min(g.firstMirrored, g.faceCount)] * 3;
  geometry.addGroup(0, split, 0);
  if (split < g.triangles.length) geometry.addGroup(split, g.triangles.length - split, 1);
  geometry.computeBoundingBox();
  geometry.computeBoundingSphere();
  const look = g.look ? buildLook(g, position) : null;
  const mesh = look ? new THREE.Mesh(look.geometry, look.materials) : new THREE.Mesh(geometry, [baseMaterial, mirroredMaterial]);
  // the faces a pick cannot take, drawn apart: over their own triangles, hatched red
  const unpickable = [];
  for (let f = 0; f < g.faceCount; ++f) if (g.axes[f] === NOT_PICKABLE) unpickable.push(f);
  let refused = null;
  if (unpickable.length) {
    const refusedGeometry = new THREE.BufferGeometry();
    refusedGeometry.setAttribute('position', position);
    refusedGeometry.setIndex(new THREE.BufferAttribute(trianglesOfFaces(g, unpickable), 1));
    refused = new THREE.Mesh(refusedGeometry, unpickableMaterial);
    refused.renderOrder = 1;
    scene.add(refused);
  }
  const lineGeometry = new THREE.BufferGeometry();
  lineGeometry.setAttribute('position', position);
  lineGeometry.setIndex(new THREE.BufferAttribute(g.edges, 1));
  const lines = new THREE.LineSegments(lineGeometry, edgeMaterial);
  lines.visible = edgesWanted ?? g.edges.length / 2 <= MAX_EDGES_SHOWN;
  $('view-edges').checked = lines.visible;
  scene.add(mesh, lines);
  baseDirty = true;
  // the highlight of a list of faces the page has no range for
  const listGeometry = new THREE.BufferGeometry();
  listGeometry.setAttribute('position', position);
  model = { ...g, geometry, lineGeometry, mesh, lines, refused, unpickableCount: unpickable.length, picker: null, previous,
    lookGeometry: look?.geometry, lookMaterials: look?.materials, lookOrder: look?.order, listGeometry,
    sideGroups: null };
  if (look) for (const m of look.materials) m.flatShading = !smooth;
  if (smooth) {
    geometry.computeVertexNormals();
    if (look) spreadNormals(model);
  }
  buildGrid();
  hovered = -1;
  descriptions.clear();
  sides.clear();
  sidesOfGroups.clear();
  hoveredSeam = -1;
  showHover();
}

// Picking waits for the BVH; drawing does not: it is built once the object's
// first frame is drawn (frame), so that a large object shows before its
// seconds of building.
function buildBvh() {
  const current = model;
  if (!current || current.triangleCount === 0) return;
  setTimeout(() => {
    if (model !== current) return;
    const start = performance.now();
    current.picker = buildPicker(current, current.geometry, current.previous);
    current.previous = null;
    window.parviluneTimes.bvhMs = performance.now() - start;
    performance.mark('parvilune-bvh-ready');
    if (lastPointer) hoverAtPointer();
    showHover();
    // then the sides, when the page is idle again
    setTimeout(() => {
      if (model !== current) return;
      const startSides = performance.now();
      current.sideGroups = buildSideGroups(current);
      window.parviluneTimes.sidesMs = performance.now() - startSides;
      if (hovered >= 0) { setHighlight(highlightFor(hovered)); requestRender(); }
    }, 0);
  }, 0);
}

// Each face's flat side as the page can tell it from the geometry buffer, so
// that a hover shows a side in the frame it moves in, before the engine's
// answer: the faces of one pick code (axis and sign) whose corners all lie
// within the command's default tolerance of their mirror plane, joined where
// they share a vertex (two such faces on one axis sharing a vertex lie in one
// plane). The engine's answer decides: where it names other faces, they are
// drawn instead. The triangles are laid out side by side in one index buffer,
// so that a side's or a face's highlight is a draw range of it. Linear in the
// triangles.
function buildSideGroups(m) {
  const F = m.faceCount, T = m.triangleCount, tri = m.triangles, p = m.positions, start = m.faceStart, axes = m.axes;
  const box = m.geometry.boundingBox;
  const size = Math.max(box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z,
    Math.abs(box.min.x), Math.abs(box.max.x), Math.abs(box.min.y), Math.abs(box.max.y),
    Math.abs(box.min.z), Math.abs(box.max.z));
  const tolerance = 1e-5 * (Number.isFinite(size) ? size : 0);
  const flat = new Uint8Array(F);
  for (let f = 0; f < F; ++f) {
    const code = axes[f];
    if (code === NOT_PICKABLE || start[f + 1] === start[f]) continue;
    const axis = code >> 1, plane = m.planes[f];
    let inPlane = true;
    for (let i = start[f] * 3, end = start[f + 1] * 3; i < end && inPlane; ++i)
      inPlane = Math.abs(p[tri[i] * 3 + axis] - plane) <= tolerance;
    flat[f] = inPlane ? 1 : 0;
  }
  const parent = new Int32Array(F);
  for (let f = 0; f < F; ++f) parent[f] = f;
  const find = (f) => {
    while (parent[f] !== f) { parent[f] = parent[parent[f]]; f = parent[f]; }
    return f;
  };
  // per pick code, the first flat face at each vertex, joined with the others there
  const first = new Int32Array(m.vertexCount * 6).fill(-1);
  for (let f = 0; f < F; ++f) {
    if (!flat[f]) continue;
    const code = axes[f];
    for (let i = start[f] * 3, end = start[f + 1] * 3; i < end; ++i) {
      const slot = tri[i] * 6 + code, g = first[slot];
      if (g < 0) { first[slot] = f; continue; }
      const a = find(f), b = find(g);
      if (a !== b) parent[Math.max(a, b)] = Math.min(a, b);
    }
  }
  // dense group numbers, in order of each group's lowest face
  const group = new Int32Array(F);
  let groups = 0;
  for (let f = 0; f < F; ++f) {
    const r = find(f);
    group[f] = r === f ? groups++ : group[r];
  }
  const faceCount = new Uint32Array(groups), triangleStart = new Uint32Array(groups + 1);
  for (let f = 0; f < F; ++f) { ++faceCount[group[f]]; triangleStart[group[f] + 1] += start[f + 1] - start[f]; }
  for (let k = 0; k < groups; ++k) triangleStart[k + 1] += triangleStart[k];
  // the outlines' triangles go after the sides' own
  const outline = sideOutlines(m, group, groups, triangleStart);
  const fill = triangleStart.slice(0, groups), faceTriangle = new Uint32Array(F);
  const index = new Uint32Array(T * 3 + outline.index.length);
  index.set(outline.index, T * 3);
  for (let k = 0; k <= groups; ++k) outline.start[k] += T;
  for (let f = 0; f < F; ++f) {
    const at = fill[group[f]];
    faceTriangle[f] = at;
    for (let i = start[f] * 3, j = at * 3, end = start[f + 1] * 3; i < end; ++i, ++j) index[j] = tri[i];
    fill[group[f]] = at + start[f + 1] - start[f];
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', m.geometry.getAttribute('position'));
  geometry.setIndex(new THREE.BufferAttribute(index, 1));
  const seams = seamLoops(m, outline.open, tolerance);
  return { group, faceCount, triangleStart, faceTriangle, index, geometry, boxes: new Map(), outline, seams };
}

// The loops of the mesh's open boundary that lie in an axis-aligned plane
// (within the tolerance): a half model's seam, which a pick at that plane
// closes. Pointing at one of their edges offers that pick. Up to
// MAX_SEAM_EDGES edges are looked at per hover; a mesh with more has none.
const MAX_SEAM_EDGES = 50000;
function seamLoops(m, open, tolerance) {
  const E = open.length / 2, p = m.positions;
  // a mesh open nearly everywhere (a soup of loose faces) has no seam to point at
  if (E > 4 * MAX_SEAM_EDGES) return { loops: [], edges: new Uint32Array(0) };
  const from = new Map();
  for (let e = 0; e < E; ++e) if (!from.has(open[2 * e])) from.set(open[2 * e], e);
  const loopOf = new Int32Array(E).fill(-1);
  const loops = [], edges = [];
  for (let e0 = 0; e0 < E; ++e0) {
    if (loopOf[e0] >= 0) continue;
    const loop = [];
    for (let e = e0; e !== undefined && loopOf[e] < 0; e = from.get(open[2 * e + 1])) {
      loopOf[e] = loops.length;
      loop.push(e);
    }
    // the axis on which every corner of the loop lies in one plane
    let axis = -1;
    const v0 = open[2 * loop[0]];
    for (let k = 0; k < 3 && axis < 0; ++k) {
      const value = p[v0 * 3 + k];
      if (loop.every((e) => Math.abs(p[open[2 * e] * 3 + k] - value) <= tolerance &&
          Math.abs(p[open[2 * e + 1] * 3 + k] - value) <= tolerance)) axis = k;
    }
    const pairs = new Uint32Array(loop.length * 2);
    loop.forEach((e, i) => { pairs[2 * i] = open[2 * e]; pairs[2 * i + 1] = open[2 * e + 1]; });
    loops.push({ axis, value: axis >= 0 ? p[v0 * 3 + axis] : 0, pairs, answer: undefined });
    if (axis >= 0) for (const e of loop) edges.push(open[2 * e], open[2 * e + 1], loops.length - 1);
  }
  return { loops, edges: edges.length / 3 <= MAX_SEAM_EDGES ? Uint32Array.from(edges) : new Uint32Array(0) };
}

// A side of many faces drawn as its outline filled: the loop of its edges
// that no other face of the side shares, in the side's plane, in a few
// triangles (drawing its own triangles costs as many as it has where WebGL
// runs on the CPU). Only for a side of one loop (a disc); the others keep
// their triangles. Each group's triangles in start[k] .. start[k + 1] (0
// triangles: none made). Linear in the corners, besides the filling.
const OUTLINED_TRIANGLES = 64;
function sideOutlines(m, group, groups, triangleStart) {
  const F = m.faceCount, V = m.vertexCount, tri = m.triangles, start = m.faceStart, p = m.positions;
  const wantedGroup = (g) => triangleStart[g + 1] - triangleStart[g] > OUTLINED_TRIANGLES;
  const wanted = (f) => wantedGroup(group[f]);
  const axisOf = new Uint8Array(groups);
  const axes = m.axes;
  for (let f = 0; f < F; ++f) if (wanted(f)) axisOf[group[f]] = axes[f] >> 1;
  // each directed triangle edge a -> b by a, with its group
  const count = new Uint32Array(V + 1);
  for (let i = 0; i < tri.length; ++i) ++count[tri[i] + 1];
  for (let v = 0; v < V; ++v) count[v + 1] += count[v];
  const to = new Uint32Array(count[V]), of = new Int32Array(count[V]), at = count.slice(0, V);
  for (let f = 0; f < F; ++f) {
    for (let t = start[f]; t < start[f + 1]; ++t)
      for (let c = 0; c < 3; ++c) {
        const a = tri[t * 3 + c], b = tri[t * 3 + (c + 1) % 3], k = at[a]++;
        to[k] = b;
        of[k] = group[f];
      }
  }
  // an edge whose reverse the group lacks is on its boundary: the next
  // corner of its loop after a; a group where a corner starts two is left as
  // it is. One whose reverse no triangle has is on the mesh's open boundary.
  const next = new Map(), broken = new Set(), boundary = new Map(), open = [];
  for (let a = 0; a < V; ++a) {
    for (let k = count[a]; k < count[a + 1]; ++k) {
      const b = to[k], g = of[k];
      let shared = false, reversed = false;
      for (let j = count[b]; j < count[b + 1] && !shared; ++j) {
        reversed ||= to[j] === a;
        shared = to[j] === a && of[j] === g;
      }
      if (!reversed) open.push(a, b);
      if (shared || !wantedGroup(g) || broken.has(g)) continue;
      let links = next.get(g);
      if (!links) { links = new Map(); next.set(g, links); }
      if (links.has(a)) { broken.add(g); continue; }
      links.set(a, b);
      if (!boundary.has(g)) boundary.set(g, a);
    }
  }
  const out = [], ranges = new Uint32Array(groups + 1), made = new Map();
  for (const [g, links] of next) {
    if (broken.has(g)) continue;
    // one loop through every boundary corner, or none
    const loop = [];
    let v = boundary.get(g);
    do { loop.push(v); v = links.get(v); } while (v !== undefined && v !== loop[0] && loop.length <= links.size);
    if (v !== loop[0] || loop.length !== links.size) continue;
    const u = (axisOf[g] + 1) % 3, w = (axisOf[g] + 2) % 3;
    const contour = loop.map((c) => new THREE.Vector2(p[c * 3 + u], p[c * 3 + w]));
    const triangles = THREE.ShapeUtils.triangulateShape(contour, []);
    if (!triangles.length) continue;
    made.set(g, triangles.map((t) => t.map((i) => loop[i])));
  }
  // laid out by group, after the sides' own triangles
  for (let g = 0; g < groups; ++g) {
    ranges[g] = out.length / 3;
    for (const t of made.get(g) ?? []) out.push(t[0], t[1], t[2]);
  }
  ranges[groups] = out.length / 3;
  return { index: Uint32Array.from(out), start: ranges, open };
}

// The whole object in view: from the usual corner, or along the current
// line of sight when the user has turned the view (after a pick).
function fitView({ keepDirection = false } = {}) {
  if (!model) return;
  const sphere = model.geometry.boundingSphere;
  const radius = Math.max(sphere.radius, 1e-6);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(Math.min(camera.fov, camera.fov * camera.aspect) / 2)) * 1.1;
  const direction = keepDirection ? camera.position.clone().sub(controls.target).normalize()
    : new THREE.Vector3(0.55, 0.45, 0.7).normalize();
  controls.target.copy(sphere.center);
  camera.position.copy(sphere.center).addScaledVector(direction, distance);
  camera.near = distance / 1000;
  camera.far = distance * 10;
  camera.updateProjectionMatrix();
  controls.update();
  baseDirty = true;
  requestRender();
}

// ---- hover -------------------------------------------------------------------------

const raycaster = new THREE.Raycaster();
const pointer = new THREE.Vector2();
let lastPointer = null;

function faceAt(clientX, clientY) {
  const hit = hitAt(clientX, clientY);
  return hit ? hit.face : -1;
}
function hitAt(clientX, clientY) {
  if (!model || !model.picker) return null;
  const rect = canvas.getBoundingClientRect();
  pointer.set(((clientX - rect.left) / rect.width) * 2 - 1, -((clientY - rect.top) / rect.height) * 2 + 1);
  raycaster.setFromCamera(pointer, camera);
  return model.picker.first(raycaster.ray);
}

// The seam loop with an edge within SEAM_PIXELS of the pointer and in
// sight (not behind the surface the pointer is on); -1 for none.
const SEAM_PIXELS = 6;
const seamA = new THREE.Vector3(), seamB = new THREE.Vector3(), seamPoint = new THREE.Vector3();
function seamAt(clientX, clientY, hit) {
  const seams = model && model.picker && model.sideGroups && model.sideGroups.seams;
  if (!seams || !seams.edges.length) return -1;
  const rect = canvas.getBoundingClientRect(), p = model.positions, edges = seams.edges;
  const x = clientX - rect.left, y = clientY - rect.top;
  const toScreen = (v, out) => {
    out.set(p[v * 3], p[v * 3 + 1], p[v * 3 + 2]).project(camera);
    return out.z <= 1 && out.z >= -1;
  };
  let best = -1, bestDistance = SEAM_PIXELS;
  for (let i = 0; i < edges.length; i += 3) {
    if (!toScreen(edges[i], seamA) || !toScreen(edges[i + 1], seamB)) continue;
    const ax = (seamA.x + 1) / 2 * rect.width, ay = (1 - seamA.y) / 2 * rect.height;
    const bx = (seamB.x + 1) / 2 * rect.width, by = (1 - seamB.y) / 2 * rect.height;
    const dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    const t = length2 > 0 ? Math.min(1, Math.max(0, ((x - ax) * dx + (y - ay) * dy) / length2)) : 0;
    const distance = Math.hypot(ax + t * dx - x, ay + t * dy - y);
    if (distance >= bestDistance) continue;
    // in sight: not farther than the surface the pointer is on
    if (hit) {
      const a = edges[i] * 3, b = edges[i + 1] * 3;
      seamPoint.set(p[a] + t * (p[b] - p[a]), p[a + 1] + t * (p[b + 1] - p[a + 1]), p[a + 2] + t * (p[b + 2] - p[a + 2]));
      if (seamPoint.distanceTo(camera.position) > hit.distance * 1.002 + 1e-9) continue;
    }
    best = edges[i + 2];
    bestDistance = distance;
  }
  return best;
}

function trianglesOfFaces(g, faces) {
  let count = 0;
  for (const f of faces) count += g.faceStart[f + 1] - g.faceStart[f];
  const index = new Uint32Array(count * 3);
  let at = 0;
  for (const f of faces) {
    const a = g.faceStart[f] * 3, b = g.faceStart[f + 1] * 3;
    index.set(g.triangles.subarray(a, b), at);
    at += b - a;
  }
  return index;
}

function trianglesOf(faces) {
  let count = 0;
  for (const f of faces) count += model.faceStart[f + 1] - model.faceStart[f];
  const index = new Uint32Array(count * 3);
  let at = 0;
  for (const f of faces) {
    const a = model.faceStart[f] * 3, b = model.faceStart[f + 1] * 3;
    index.set(model.triangles.subarray(a, b), at);
    at += b - a;
  }
  return index;
}

// What the highlight shows: { face }, { group } (a side as the page tells
// it) or { faces } (a list the engine gave), or null; and the bounds of it.
const emptyGeometry = new THREE.BufferGeometry();
let highlightShown = null;
let highlightBox = null;
let highlightVersion = 0; // counts the highlight's changes, so that a frame redraws only a changed one
const sameHighlight = (a, b) => (!a && !b) ||
  (!!a && !!b && a.face === b.face && a.group === b.group && a.faces === b.faces && a.seam === b.seam);

// The bounds of index[from .. to) of the positions.
function boundsOf(index, from, to) {
  const p = model.positions;
  const lo = new THREE.Vector3(Infinity, Infinity, Infinity), hi = new THREE.Vector3(-Infinity, -Infinity, -Infinity);
  for (let i = from; i < to; ++i) {
    const v = index[i] * 3;
    lo.x = Math.min(lo.x, p[v]); lo.y = Math.min(lo.y, p[v + 1]); lo.z = Math.min(lo.z, p[v + 2]);
    hi.x = Math.max(hi.x, p[v]); hi.y = Math.max(hi.y, p[v + 1]); hi.z = Math.max(hi.z, p[v + 2]);
  }
  return { lo, hi };
}

// The list geometry's index made `index`: written into the index buffer it
// has where that has room (only that part uploaded), else into a new one
// twice the size. Disposing a geometry would delete the buffers of every
// attribute it holds, the mesh's positions among them.
function setListIndex(geometry, index) {
  let attribute = geometry.index;
  if (!attribute || attribute.array.length < index.length) {
    attribute = new THREE.BufferAttribute(new Uint32Array(Math.max(index.length, 2 * (attribute?.array.length ?? 0), 192)), 1);
    geometry.setIndex(attribute);
  } else {
    attribute.clearUpdateRanges();
    attribute.addUpdateRange(0, index.length);
  }
  attribute.array.set(index);
  attribute.needsUpdate = true;
  geometry.setDrawRange(0, index.length);
}

function setHighlight(what) {
  if (!model || !what) what = null;
  if (sameHighlight(what, highlightShown)) return;
  highlightShown = what;
  highlightVersion += 1;
  window.parviluneTimes.highlightSetAt = performance.now();
  seamLines.visible = false;
  if (!what) {
    highlight.visible = false;
    highlightBox = null;
    return;
  }
  const groups = model.sideGroups;
  if (what.seam !== undefined) {
    const pairs = groups.seams.loops[what.seam].pairs;
    seamLines.geometry.dispose();
    const geometry = new THREE.BufferGeometry();
    const positions = new Float32Array(pairs.length * 3);
    for (let i = 0; i < pairs.length; ++i) positions.set(model.positions.subarray(pairs[i] * 3, pairs[i] * 3 + 3), i * 3);
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    seamLines.geometry = geometry;
    seamLines.visible = true;
    highlight.visible = false;
    highlightBox = boundsOf(pairs, 0, pairs.length);
    return;
  }
  if (what.group !== undefined || (what.face !== undefined && groups)) {
    // a range of the index buffer laid out side by side, made once
    // a side by its outline where it has one, else by its triangles
    const g = what.group, outlined = g !== undefined && groups.outline.start[g + 1] > groups.outline.start[g];
    const from = g === undefined ? groups.faceTriangle[what.face] : outlined ? groups.outline.start[g] : groups.triangleStart[g];
    const count = g === undefined ? model.faceStart[what.face + 1] - model.faceStart[what.face]
      : (outlined ? groups.outline.start[g + 1] : groups.triangleStart[g + 1]) - from;
    highlight.geometry = groups.geometry;
    groups.geometry.setDrawRange(from * 3, count * 3);
    if (what.group === undefined) highlightBox = boundsOf(groups.index, from * 3, (from + count) * 3);
    else {
      if (!groups.boxes.has(what.group)) groups.boxes.set(what.group, boundsOf(groups.index, from * 3, (from + count) * 3));
      highlightBox = groups.boxes.get(what.group);
    }
  } else {
    const index = trianglesOf(what.faces ?? [what.face]);
    setListIndex(model.listGeometry, index);
    highlight.geometry = model.listGeometry;
    highlightBox = boundsOf(index, 0, index.length);
  }
  // a face a pick cannot take is pointed out in red, not in the colour of a pick
  highlightMaterial.color.set(what.face !== undefined && model.axes[what.face] === NOT_PICKABLE ? 0xe0573f : 0xf0b429);
  highlight.visible = true;
}

// The plane a pick of the face would mirror across, as a quad a little larger
// than the object's bounds.
function setPlane(face) {
  const code = face >= 0 && model ? model.axes[face] : NOT_PICKABLE;
  if (code === NOT_PICKABLE) {
    planeQuad.visible = false;
    return;
  }
  setPlaneAt(code >> 1, model.planes[face]);
}
function setPlaneAt(axis, value) {
  const box = model.geometry.boundingBox;
  const size = new THREE.Vector3().subVectors(box.max, box.min).multiplyScalar(1.3).addScalar(1e-3);
  const center = box.getCenter(new THREE.Vector3());
  center.setComponent(axis, value);
  planeQuad.position.copy(center);
  planeQuad.rotation.set(0, 0, 0);
  if (axis === 0) { planeQuad.rotation.y = Math.PI / 2; planeQuad.scale.set(size.z, size.y, 1); }
  else if (axis === 1) { planeQuad.rotation.x = Math.PI / 2; planeQuad.scale.set(size.x, size.z, 1); }
  else planeQuad.scale.set(size.x, size.y, 1);
  planeQuad.visible = true;
}

function floatText(value) {
  // the shortest digits that read back as the same float32
  for (let p = 1; p <= 9; ++p) {
    const t = Number(value.toPrecision(p));
    if (Math.fround(t) === value) return String(t);
  }
  return String(value);
}

// Says at once what the buffer knows, then what the command says of the face.
function showHover() {
  const box = $('hover');
  if (!model || hovered < 0) showList($('hover-warnings'), []);
  if (!model) { box.textContent = ''; return; }
  if (hoveredSeam >= 0 && model.sideGroups) {
    const seam = model.sideGroups.seams.loops[hoveredSeam], answer = seam.answer;
    const plane = 'plane ' + axisName(seam.axis) + ' = ' + floatText(seam.value);
    box.textContent = 'open seam, ' + plane + '\n' + (!answer ? '…' : answer.pickable
      ? (answer.text || plane) + '\na click mirrors at this plane' : 'cannot be picked: ' + (answer.reason || answer.error));
    box.classList.toggle('bad', !!answer && !answer.pickable);
    showList($('hover-warnings'), warningList(answer && answer.warnings));
    return;
  }
  if (hovered < 0) {
    box.textContent = model.picker || model.triangleCount === 0 ? 'Point at a face.' : 'Preparing picking…';
    return;
  }
  const code = model.axes[hovered];
  const quick = code === NOT_PICKABLE ? 'cannot be picked'
    : ((code & 1) ? '-' : '+') + AXES[code >> 1] + ' side, plane ' + AXES[code >> 1] + ' = ' + floatText(model.planes[hovered]);
  const description = descriptions.get(hovered);
  const side = sideMode() ? knownSide(hovered) : null;
  let text = 'face ' + hovered + (description ? ', ' + description.corners + ' corners' : '') + '\n' +
    (description ? description.text : quick);
  if (sideMode()) {
    text += '\n' + (side ? side.text : 'side: …');
    if (pickMode === 'auto' && side && code !== NOT_PICKABLE)
      text += '\n' + (usesSide(hovered) ? 'a click mirrors the whole side' : 'a click mirrors this face');
  }
  box.textContent = text;
  box.classList.toggle('bad', (description && !description.pickable) || (side && !side.pickable && pickMode === 'side') || false);
  // what the command would warn of a click here: the side's pick or the face's
  // in "side or face", a face the page takes for part of a side waits for
  // the side's answer: its own warnings (the wall) may not be the click's
  const groups = model.sideGroups;
  const waiting = pickMode === 'auto' && !side && !!groups && groups.faceCount[groups.group[hovered]] > 1;
  showList($('hover-warnings'), waiting ? []
    : warningList(usesSide(hovered) ? side && side.warnings : description && description.warnings));
}

async function describe(face) {
  if (descriptions.has(face)) return;
  descriptions.set(face, null);
  try {
    descriptions.set(face, await api('face?index=' + face));
  } catch (e) {
    descriptions.delete(face);
    return;
  }
  if (face === hovered) showHover();
}

const sidesAsked = new Map();
function describeSide(face) {
  if (!sidesAsked.has(face)) sidesAsked.set(face, askSide(face).finally(() => sidesAsked.delete(face)));
  return sidesAsked.get(face);
}
async function askSide(face) {
  if (knownSide(face)) return;
  const current = model;
  try {
    const side = await api('side?index=' + face);
    side.faces = side.pickable && side.faceCount > 1 ? new Uint32Array(await api('side/faces?index=' + face, { binary: true })) : null;
    if (model !== current) return;
    sides.set(face, side);
    // the same side for each of its faces, where the page's group is it
    const group = groupOfSide(face, side);
    if (group >= 0) sidesOfGroups.set(group, side);
  } catch (e) {
    return;
  }
  if (face === hovered) {
    showHover();
    setHighlight(highlightFor(face));
    requestRender();
  }
}

// The engine's side of the face: asked for it, or for another face of the
// page's group that the answer showed to be that side.
const sidesOfGroups = new Map();
function knownSide(face) {
  const side = sides.get(face);
  if (side || !model || !model.sideGroups) return side;
  return sidesOfGroups.get(model.sideGroups.group[face]);
}
// The page's group of the face when it holds the side's faces and no others; else -1.
function groupOfSide(face, side) {
  const groups = model && model.sideGroups;
  if (!groups) return -1;
  const group = groups.group[face];
  const faces = side.faces ?? (side.faceCount <= 1 ? [face] : null);
  if (!faces || faces.length !== groups.faceCount[group]) return -1;
  for (const f of faces) if (groups.group[f] !== group) return -1;
  return group;
}
const sideFaces = (face) => sideMode() && knownSide(face) && knownSide(face).faces;
// whether a pick of the face takes its side, as the mode and what is known of the side say
const usesSide = (face) => pickMode === 'side' || (pickMode === 'auto' && !!sideFaces(face));

// What a hover of the face highlights: its side in the side modes (the
// engine's, else the page's guess of it), else the face.
function highlightFor(face) {
  if (face < 0 || !model) return null;
  if (!sideMode()) return { face };
  const side = knownSide(face), groups = model.sideGroups;
  if (side) {
    if (!side.faces) return { face };
    const group = groupOfSide(face, side);
    return group >= 0 ? { group } : { faces: side.faces };
  }
  return groups && groups.faceCount[groups.group[face]] > 1 ? { group: groups.group[face] } : { face };
}

function setHovered(face) {
  if (face >= 0) hoveredSeam = -1;
  if (face === hovered) return;
  hovered = face;
  setHighlight(highlightFor(face));
  setPlane(face);
  showHover();
  if (face >= 0) {
    describe(face);
    if (sideMode()) describeSide(face);
    $('face-index').value = face;
  }
  requestRender();
}

function hoverAtPointer() {
  const start = performance.now();
  const hit = hitAt(lastPointer.x, lastPointer.y);
  const seam = seamAt(lastPointer.x, lastPointer.y, hit);
  if (seam >= 0) setHoveredSeam(seam);
  else {
    setHoveredSeam(-1);
    setHovered(hit ? hit.face : -1);
  }
  window.parviluneTimes.lastHoverMs = performance.now() - start;
}

// An open seam pointed at: its edges drawn, the plane it lies in shown, and
// what a pick at that plane would do, as the engine says it.
let hoveredSeam = -1;
const axisName = (axis) => AXES[axis];
function setHoveredSeam(loop) {
  if (loop === hoveredSeam) return;
  hoveredSeam = loop;
  if (loop < 0) {
    if (highlightShown && highlightShown.seam !== undefined) { setHighlight(null); planeQuad.visible = false; showHover(); }
    requestRender();
    return;
  }
  const seam = model.sideGroups.seams.loops[loop];
  hovered = -1;
  setHighlight({ seam: loop });
  setPlaneAt(seam.axis, seam.value);
  showHover();
  if (seam.answer === undefined) {
    seam.answer = null;
    const current = model;
    api('plane?axis=' + axisName(seam.axis) + '&value=' + floatText(seam.value))
      .then((answer) => { seam.answer = answer; }, (e) => { seam.answer = { pickable: false, reason: e.message }; })
      .then(() => { if (model === current && hoveredSeam === loop) showHover(); });
  }
  requestRender();
}

// ---- rendering -----------------------------------------------------------------------

let renderQueued = false;
function requestRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(frame);
}
function frame() {
  renderQueued = false;
  if (!renderer) return;
  if (lastPointer && lastPointer.moved) {
    lastPointer.moved = false;
    hoverAtPointer();
  }
  resize();
  const start = performance.now();
  drawFrame();
  // a benchmark waits for the drawing itself, not only for its submission
  if (window.parviluneWaitForDrawing) {
    const gl = renderer.getContext();
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  }
  const times = window.parviluneTimes;
  times.lastRenderMs = performance.now() - start;
  times.lastFrameAt = performance.now();
  times.frames += 1;
  if (model && !model.shown) {
    model.shown = true;
    times.firstRenderMs = times.lastRenderMs;
    times.shownMs = performance.now();
    performance.mark('parvilune-geometry-shown');
    buildBvh();
  }
}
function resize() {
  if (!renderer) return;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.floor(width * renderer.getPixelRatio()) ||
      canvas.height !== Math.floor(height * renderer.getPixelRatio())) {
    renderer.setSize(width, height, false);
    baseDirty = true;
    camera.aspect = width / Math.max(height, 1);
    camera.updateProjectionMatrix();
  }
}
window.addEventListener('resize', requestRender);

// ---- state and actions ------------------------------------------------------------

// The warnings of an answer as a list of texts: a list as the session gives
// it, or lines of the command's stderr ("parvilune: warning: ...").
function warningList(value) {
  if (Array.isArray(value)) return value.map(String);
  if (typeof value !== 'string') return [];
  return value.split('\n').map((line) => line.replace(/^parvilune: /, '').replace(/^warning: /, '')).filter((line) => line);
}

// What the command would have warned of the current object: its picks'
// warnings (the state's), and those of the last action that the state does
// not keep (a Save's or a download's: what the format did not keep).
let actionWarnings = [];
function showWarnings() {
  showList($('warnings'), [...new Set([...warningList(state && state.warnings), ...actionWarnings])]);
}
// A list's items, made again only when the texts change.
function showList(list, texts) {
  const key = texts.join('\n');
  if (list.dataset.shown === key && list.children.length === texts.length) return;
  list.dataset.shown = key;
  list.replaceChildren(...texts.map((text) => {
    const li = document.createElement('li');
    li.textContent = text;
    return li;
  }));
}
function setActionWarnings(list) {
  actionWarnings = warningList(list);
  showWarnings();
}

function showState(s) {
  state = s;
  // a page that opens its own files and has none open yet
  const idle = engine().canOpen && !s.input;
  $('file').textContent = idle ? 'no file open: open one or drop it here' : s.input || '';
  // the summary's line as mirror prints it ("closed, but 2 faces lie on others")
  $('counts').textContent = s.error ? '' : s.vertices + ' vertices, ' + s.faces + ' faces, ' +
    (s.closedText || (s.closed ? 'closed' : 'open'));
  if (!engine().canSave) $('output').textContent = '';
  else $('output').textContent = s.output ? 'Save writes ' + s.output : 'No OUTPUT given: Save downloads the result.';
  $('download-format').options[0].textContent = 'as the input' + (s.input ? ' (' + formatOfName(s.input) + ')' : '');
  const picks = $('picks');
  picks.replaceChildren(...(s.picks || []).map((p) => {
    const li = document.createElement('li');
    li.textContent = p;
    return li;
  }));
  $('revert').disabled = !s.canRevert;
  $('undo').disabled = !s.canUndo;
  $('redo').disabled = !s.canRedo;
  for (const id of ['pick-button', 'save', 'opt-ok', 'download']) $(id).disabled = !!s.error;
  showError(idle ? '' : s.error || '');
  showWarnings();
}

// The format a download in the input's format gets, as the view names it.
const EXTENSION_FORMATS = { obj: 'obj', off: 'off', ply: 'ply', stl: 'stl', glb: 'glb', gltf: 'gltf' };
function formatOfName(name) {
  const m = /\.([^./\\]+)$/.exec(name);
  return (m && EXTENSION_FORMATS[m[1].toLowerCase()]) || 'obj';
}

async function loadGeometry(pending) {
  const start = performance.now();
  const buffer = await (pending || api('geometry', { binary: true }));
  window.parviluneTimes.fetchMs = performance.now() - start;
  buildModel(decodeGeometry(buffer));
  window.parviluneTimes.decodeMs = performance.now() - start - window.parviluneTimes.fetchMs;
  requestRender();
  // no frame to wait for: the view's first frame builds it (frame)
  if (!renderer) buildBvh();
}

async function refresh({ fit = false } = {}) {
  // the geometry is asked for at once, alongside the state
  const geometry = api('geometry', { binary: true });
  geometry.catch(() => {});
  const s = await api('state');
  ensureRenderer(s.faces || 0);
  window.parviluneTimes.stateMs = window.parviluneTimes.stateMs ?? performance.now();
  showState(s);
  if (s.error) {
    disposeModel();
    requestRender();
    return;
  }
  await loadGeometry(geometry);
  if (fit) fitView();
}

async function act(work) {
  if (busy) return;
  busy = true;
  document.body.classList.add('busy');
  try {
    await work();
  } catch (e) {
    await showMessages(e.answer && e.answer.messages);
    if (e.answer && e.answer.warnings) setActionWarnings(e.answer.warnings);
    // what the server holds now is drawn (a pick refused for memory leaves the object as it was)
    if (e.answer && e.answer.state) await resync(e.answer.state);
    showError(e.message);
  } finally {
    busy = false;
    document.body.classList.remove('busy');
  }
}

// Draws the object again when the server's differs from the one drawn.
async function resync(s) {
  const drawn = state;
  showState(s);
  if (!s.error && model && (!drawn || drawn.faces !== s.faces || drawn.vertices !== s.vertices ||
      (drawn.picks || []).length !== (s.picks || []).length)) {
    await loadGeometry();
  }
}

// Undo and redo of single picks: the object before the newest pick current again, or the pick made again.
function undoOrRedo(which) {
  return act(async () => {
    const answer = await api(which, { method: 'POST', body: {} });
    if (answer.undone || answer.created) {
      await loadGeometry();
      fitView({ keepDirection: true });
    }
    actionWarnings = warningList(answer.warnings);
    showState(answer.state);
    setHovered(-1);
    await showMessages(answer.messages);
    if (which === 'redo' && !answer.created) showError(answer.reason || 'Nothing was created.');
  });
}
$('undo').addEventListener('click', () => undoOrRedo('undo'));
$('redo').addEventListener('click', () => undoOrRedo('redo'));

function pick(face) {
  return act(async () => {
    if (pickMode === 'auto') await describeSide(face);
    await picked(await api('pick', { method: 'POST', body: { face, side: usesSide(face) } }));
  });
}
// A pick at the plane of an open seam, as mirror --plane.
function pickSeam(loop) {
  const seam = model.sideGroups.seams.loops[loop];
  return act(async () => {
    await picked(await api('pick', { method: 'POST', body: { plane: { axis: axisName(seam.axis), value: seam.value } } }));
  });
}
async function picked(answer) {
  // the counts change with the drawing
  if (answer.created) {
    await loadGeometry();
    fitView({ keepDirection: true });
  }
  actionWarnings = warningList(answer.warnings);
  showState(answer.state);
  setHoveredSeam(-1);
  setHovered(-1);
  await showMessages(answer.messages);
  if (!answer.created) showError(answer.reason || 'Nothing was created.');
}

async function loadOptions() {
  const o = await api('options');
  $('opt-selected').checked = o.selected;
  $('opt-erase').checked = o.erase;
  $('opt-dir').value = o.tempDirectory;
  if (o.labels) {
    $('label-selected').textContent = o.labels.selected;
    $('label-erase').textContent = o.labels.erase;
    $('label-dir').textContent = o.labels.directory;
    $('revert').textContent = o.labels.revert;
    $('opt-ok').textContent = o.labels.ok;
  }
}

// ---- input ---------------------------------------------------------------------------

let pressed = null;
canvas.addEventListener('pointerdown', (e) => { pressed = { x: e.clientX, y: e.clientY, button: e.button }; });
canvas.addEventListener('pointerup', (e) => {
  const p = pressed;
  pressed = null;
  if (!p || p.button !== 0 || e.shiftKey || Math.hypot(e.clientX - p.x, e.clientY - p.y) > 4) return;
  const hit = hitAt(e.clientX, e.clientY);
  const seam = seamAt(e.clientX, e.clientY, hit);
  if (seam >= 0) pickSeam(seam);
  else if (hit) pick(hit.face);
});
canvas.addEventListener('pointermove', (e) => {
  lastPointer = { x: e.clientX, y: e.clientY, moved: true };
  requestRender();
});
canvas.addEventListener('pointerleave', () => { lastPointer = null; setHoveredSeam(-1); setHovered(-1); });
canvas.addEventListener('contextmenu', (e) => e.preventDefault());

function stepFace(delta) {
  if (!model || model.faceCount === 0) return;
  const n = model.faceCount;
  setHovered(hovered < 0 ? (delta > 0 ? 0 : n - 1) : (hovered + delta + n) % n);
}

$('viewport').addEventListener('keydown', (e) => {
  if (e.key === 'f' || e.key === 'F') fitView();
  else if (e.key === 's' || e.key === 'S') setMode({ auto: 'face', face: 'side', side: 'auto' }[pickMode]);
  else if ((e.key === 'e' || e.key === 'E') && model) {
    setEdges(!model.lines.visible);
  }
  else if (/^(Numpad|Digit)[137]$/.test(e.code) && !e.altKey) alignView(Number(e.code.slice(-1)), e.ctrlKey || e.metaKey);
  else if (/^(Numpad|Digit)9$/.test(e.code) && currentView) alignView(currentView.key, !currentView.opposite);
  else if (e.key === ']') stepFace(1);
  else if (e.key === '[') stepFace(-1);
  else if (e.key === 'Enter' && hovered >= 0) pick(hovered);
  else return;
  e.preventDefault();
});

// Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) anywhere but in a text field, as modellers have them.
document.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  const target = e.target;
  if (target && (target.tagName === 'INPUT' && target.type !== 'checkbox' && target.type !== 'radio')) return;
  const key = e.key.toLowerCase();
  if (key === 'z' && !e.shiftKey) undoOrRedo('undo');
  else if ((key === 'z' && e.shiftKey) || key === 'y') undoOrRedo('redo');
  else return;
  e.preventDefault();
});

function setEdges(on) {
  edgesWanted = on;
  if (model) model.lines.visible = on;
  $('view-edges').checked = on;
  baseDirty = true;
  requestRender();
}
$('view-edges').addEventListener('change', () => setEdges($('view-edges').checked));
$('view-grid').addEventListener('change', () => setGrid($('view-grid').checked));
for (const radio of document.querySelectorAll('input[name=shading]'))
  radio.addEventListener('change', () => setShading(radio.value === 'smooth'));
for (const button of document.querySelectorAll('[data-view]'))
  button.addEventListener('click', () => alignView(Number(button.dataset.view), button.dataset.opposite === '1'));

function setMode(mode) {
  pickMode = mode;
  document.querySelector(`input[name=mode][value=${mode}]`).checked = true;
  const face = hovered;
  hovered = -1;
  setHovered(face);
}
for (const radio of document.querySelectorAll('input[name=mode]'))
  radio.addEventListener('change', () => setMode(radio.value));

$('fit').addEventListener('click', () => fitView());
$('pick-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const face = Number($('face-index').value);
  if (Number.isInteger(face) && face >= 0) pick(face);
});
$('face-index').addEventListener('input', () => {
  const face = Number($('face-index').value);
  if (model && Number.isInteger(face) && face >= 0 && face < model.faceCount) setHovered(face);
});

$('options').addEventListener('submit', (e) => {
  e.preventDefault();
  act(async () => {
    const answer = await api('options', { method: 'POST', body: {
      selected: $('opt-selected').checked, erase: $('opt-erase').checked, tempDirectory: $('opt-dir').value,
    } });
    await showMessages(answer.messages);
    await loadOptions();
    showError(answer.error || '');
  });
});

$('revert').addEventListener('click', () => act(async () => {
  const answer = await api('revert', { method: 'POST', body: {} });
  if (answer.reverted) {
    await loadGeometry();
    fitView({ keepDirection: true });
  }
  actionWarnings = warningList(answer.warnings);
  showState(answer.state);
  await showMessages(answer.messages);
}));

$('save').addEventListener('click', () => act(async () => {
  if (state && state.output) {
    const answer = await api('save', { method: 'POST', body: {} });
    actionWarnings = warningList(answer.warnings);
    if (answer.state) showState(answer.state);
    else showWarnings();
    await showMessages(answer.messages);
    $('output').textContent = 'Saved ' + answer.saved + ': ' + answer.vertices + ' vertices, ' + answer.faces + ' faces';
    return;
  }
  await download('');
}));

// The current object as a file, through a link the browser downloads.
async function download(format) {
  const file = await engine().download(format);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(file.blob);
  link.download = file.fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  actionWarnings = warningList(file.warnings);
  showState(await api('state'));
  $('output').textContent = ['Downloaded ' + file.fileName, ...(file.warnings || []).map((w) => 'warning: ' + w)].join('\n');
}

$('download').addEventListener('click', () => act(() => download($('download-format').value)));

// Files opened in the page (the module engine): the picker, or dropped on it.
function openFiles(files) {
  if (!engine().canOpen || !files || !files.length) return;
  act(async () => {
    const opened = await engine().open([...files]);
    await refresh({ fit: true });
    // what the reading said (warnings), under the file
    $('output').textContent = opened.log || '';
    await loadOptions();
  });
}
$('open-file').addEventListener('change', () => { openFiles($('open-file').files); $('open-file').value = ''; });
document.addEventListener('dragover', (e) => {
  if (!engine().canOpen) return;
  e.preventDefault();
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', (e) => {
  if (e.relatedTarget === null) document.body.classList.remove('dropping');
});
document.addEventListener('drop', (e) => {
  if (!engine().canOpen) return;
  e.preventDefault();
  document.body.classList.remove('dropping');
  openFiles(e.dataTransfer.files);
});

// Picks not saved are asked about before they are lost.
const unsaved = () => !!(state && state.unsaved && !document.body.classList.contains('ended'));
function unsavedText() {
  const n = (state.picks || []).length;
  return n + (n === 1 ? ' pick is' : ' picks are') + ' not saved.';
}
window.addEventListener('beforeunload', (e) => {
  if (!unsaved()) return;
  e.preventDefault();
  e.returnValue = unsavedText();
});

$('quit').addEventListener('click', () => act(async () => {
  if (unsaved() && !window.confirm(unsavedText() + ' Quit and lose them?')) return;
  await engine().quit();
  disposeModel();
  requestRender();
  document.body.classList.add('ended');
  showError('The session has ended: the tool is off and its backups are gone. You can close this tab.');
  for (const b of document.querySelectorAll('button, input')) b.disabled = true;
}));

// ---- start -------------------------------------------------------------------------------

window.parviluneTimes = { frames: 0, scriptMs: performance.now() };
// for scripts that drive the page: where a face is on screen, and whether picking is ready
window.parviluneView = {
  get ready() { return !!(model && model.picker); },
  // the sides and seams worked out too (they come after picking is ready)
  get sidesReady() { return !!(model && model.sideGroups); },
  // the page's engine, as the page calls it (the view's API, or the module's)
  api: (path, options) => engine().api(path, options),
  async download(format) {
    const file = await engine().download(format);
    return { fileName: file.fileName, warnings: file.warnings, bytes: Array.from(new Uint8Array(await file.blob.arrayBuffer())) };
  },
  get hovered() { return hovered; },
  // the open seam loop pointed at, -1 for none
  get hoveredSeam() { return hoveredSeam; },
  // the client coordinates of the middle of seam edge `edge` (of those a hover looks at), or null
  screenPointOfSeam(edge = 0) {
    const edges = model?.sideGroups?.seams.edges;
    if (!edges || edge * 3 >= edges.length) return null;
    const p = model.positions, a = edges[edge * 3] * 3, b = edges[edge * 3 + 1] * 3;
    const c = new THREE.Vector3((p[a] + p[b]) / 2, (p[a + 1] + p[b + 1]) / 2, (p[a + 2] + p[b + 2]) / 2).project(camera);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + (c.x + 1) / 2 * rect.width, y: rect.top + (1 - c.y) / 2 * rect.height };
  },
  // the faces the page takes for the face's side before the engine answers (null until it has worked them out)
  sideGuess(face) {
    const groups = model?.sideGroups;
    if (!groups || face < 0 || face >= model.faceCount) return null;
    const faces = [];
    for (let f = 0; f < model.faceCount; ++f) if (groups.group[f] === groups.group[face]) faces.push(f);
    return faces;
  },
  // the triangles the hover's highlight draws
  get highlightedTriangles() {
    if (!highlight.visible) return 0;
    const g = highlight.geometry;
    return (g.index ? Math.min(g.drawRange.count, g.index.count) : 0) / 3;
  },
  get faceCount() { return model ? model.faceCount : 0; },
  get firstMirroredFace() { return model ? model.firstMirrored : 0; },
  // every texture the drawn object names has loaded (or failed)
  get texturesLoaded() {
    return !!model && (model.lookMaterials ?? []).every((m) => m.userData.texture < 0 || m.map || textureFailed.has(m.userData.texture));
  },
  faceAt: (x, y) => faceAt(x, y),
  // how many mirrors back the picker reaches (0: a BVH over the whole object,
  // picking.js), and the face a BVH over the whole object finds, for the tests
  get pickerDepth() { return model && model.picker ? model.picker.depth : -1; },
  wholeFaceAt(x, y) {
    if (!model) return -1;
    model.wholePicker ??= buildPicker(model, model.geometry, null);
    const rect = canvas.getBoundingClientRect();
    pointer.set(((x - rect.left) / rect.width) * 2 - 1, -((y - rect.top) / rect.height) * 2 + 1);
    raycaster.setFromCamera(pointer, camera);
    const hit = model.wholePicker.first(raycaster.ray);
    return hit ? hit.face : -1;
  },
  // the colour drawn at a client point (r, g, b), after a frame drawn now
  pixelAt(x, y) {
    drawFrame();
    const gl = renderer.getContext(), rect = canvas.getBoundingClientRect(), ratio = renderer.getPixelRatio();
    const out = new Uint8Array(4);
    gl.readPixels(Math.floor((x - rect.left) * ratio), Math.floor((rect.bottom - y) * ratio), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
    return [out[0], out[1], out[2]];
  },
  // from the target to the eye, as a unit vector
  get viewDirection() { return camera.position.clone().sub(controls.target).normalize().toArray(); },
  // the client coordinates of the centre of the face's first triangle (or another of its triangles)
  screenPointOfFace(face, triangle = 0) {
    if (!model || face < 0 || face >= model.faceCount || model.faceStart[face] + triangle >= model.faceStart[face + 1]) return null;
    const t = (model.faceStart[face] + triangle) * 3, p = model.positions, c = new THREE.Vector3();
    for (let k = 0; k < 3; ++k) {
      const v = model.triangles[t + k] * 3;
      c.x += p[v] / 3; c.y += p[v + 1] / 3; c.z += p[v + 2] / 3;
    }
    c.project(camera);
    const rect = canvas.getBoundingClientRect();
    return { x: rect.left + (c.x + 1) / 2 * rect.width, y: rect.top + (1 - c.y) / 2 * rect.height };
  },
};
for (const element of document.querySelectorAll('.open-only')) element.hidden = !engine().canOpen;
for (const element of document.querySelectorAll('.save-only')) element.hidden = !engine().canSave;
resize();
refresh({ fit: true }).then(() => (state && state.input ? loadOptions() : null)).catch((e) => showError(e.message));
