// Meshes for the browser tests: a unit cube as glTF with texture
// coordinates and one textured material per triangle, as PLY with vertex
// colours, and a solid-colour PNG to texture it with; the unit cube with
// each side as two triangles, and the unit cube open at x = 0 (a half model
// with its seam there).
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// A size × size RGB image of one colour.
export function solidPng([r, g, b], size = 4) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const row = Buffer.from([0, ...Array.from({ length: size }, () => [r, g, b]).flat()]);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(Array(size).fill(row)))), chunk('IEND', Buffer.alloc(0))]);
}

// The cube's six sides, each as four corners looking out.
const SIDES = [
  [[0, 0, 0], [0, 0, 1], [0, 1, 1], [0, 1, 0]], [[1, 0, 0], [1, 1, 0], [1, 1, 1], [1, 0, 1]],
  [[0, 0, 0], [1, 0, 0], [1, 0, 1], [0, 0, 1]], [[0, 1, 0], [0, 1, 1], [1, 1, 1], [1, 1, 0]],
  [[0, 0, 0], [0, 1, 0], [1, 1, 0], [1, 0, 0]], [[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]],
];

// The cube as glTF triangles: triangle t in its own primitive with material
// t % images.length, whose base colour texture is images[...] (a URI);
// every corner has texture coordinates.
export function texturedCubeGltf(images) {
  const positions = [], uvs = [], indices = [];
  for (const side of SIDES) {
    const base = positions.length / 3;
    side.forEach((p, k) => { positions.push(...p); uvs.push(k === 1 || k === 2 ? 1 : 0, k >= 2 ? 1 : 0); });
    indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
  }
  const buffer = Buffer.concat([Buffer.from(new Float32Array(positions).buffer), Buffer.from(new Float32Array(uvs).buffer),
    Buffer.from(new Uint16Array(indices).buffer)]);
  const p = positions.length * 4, u = uvs.length * 4;
  const gltf = {
    asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0] }], nodes: [{ mesh: 0 }],
    buffers: [{ byteLength: buffer.length, uri: 'data:application/octet-stream;base64,' + buffer.toString('base64') }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: p }, { buffer: 0, byteOffset: p, byteLength: u },
      { buffer: 0, byteOffset: p + u, byteLength: indices.length * 2 }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 24, type: 'VEC3', min: [0, 0, 0], max: [1, 1, 1] },
      { bufferView: 1, componentType: 5126, count: 24, type: 'VEC2' },
      ...Array.from({ length: 12 }, (_, t) => ({ bufferView: 2, byteOffset: t * 6, componentType: 5123, count: 3, type: 'SCALAR' })),
    ],
    materials: images.map((_, k) => ({ name: 'look' + k, pbrMetallicRoughness: { baseColorTexture: { index: k } } })),
    textures: images.map((_, k) => ({ source: k })),
    images: images.map((uri) => ({ uri })),
    meshes: [{ primitives: Array.from({ length: 12 }, (_, t) => ({
      attributes: { POSITION: 0, TEXCOORD_0: 1 }, indices: 2 + t, material: t % images.length })) }],
  };
  return JSON.stringify(gltf);
}

// The cube as PLY with every vertex of one colour.
export function colouredCubePly([r, g, b]) {
  const corners = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1]];
  const key = (p) => corners.findIndex((c) => c.every((x, i) => x === p[i]));
  return ['ply', 'format ascii 1.0', 'element vertex 8', 'property float x', 'property float y', 'property float z',
    'property uchar red', 'property uchar green', 'property uchar blue', 'element face 6',
    'property list uchar int vertex_indices', 'end_header',
    ...corners.map((c) => `${c.join(' ')} ${r} ${g} ${b}`),
    ...SIDES.map((s) => `4 ${s.map(key).join(' ')}`), ''].join('\n');
}

const cubeCorners = ['0 0 0', '1 0 0', '1 1 0', '0 1 0', '0 0 1', '1 0 1', '1 1 1', '0 1 1'];
const objOf = (faces) => cubeCorners.map((c) => `v ${c}\n`).join('') +
  faces.map((f) => `f ${f.map((v) => v + 1).join(' ')}\n`).join('');

// Faces 0, 1: x = 0; 2, 3: x = 1; 4, 5: y = 0; 6, 7: y = 1; 8, 9: z = 0; 10, 11: z = 1.
export const triangulatedCube = objOf([[0, 3, 7], [0, 7, 4], [5, 6, 2], [5, 2, 1], [4, 5, 1], [4, 1, 0],
  [3, 2, 6], [3, 6, 7], [0, 1, 2], [0, 2, 3], [7, 6, 5], [7, 5, 4]]);

// The cube's five quads other than x = 0: its open boundary runs around x = 0.
export const cubeOpenAtX0 = objOf([[5, 6, 2, 1], [4, 5, 1, 0], [3, 2, 6, 7], [0, 1, 2, 3], [7, 6, 5, 4]]);
