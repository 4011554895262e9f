// What a hover asks of the drawn object: the face under a ray. A picker has
//   first(ray)  { face, distance } of the nearest face the ray meets, or null
//   all(ray)    every { face, distance } the ray meets, in no order
// over the decoded geometry buffer (its triangles, the face of each, the
// first triangle of each face).
//
// A BVH of two million triangles takes seconds to build in a page. A mirror's
// result is mostly the object before it: its first faces are the earlier
// object's faces, the same triangles over the same vertices, less the faces
// the mirror glued (the picked face, or a merged side). When the buffers show
// that, the earlier object's picker answers for those faces and a BVH is
// built over the mirrored half alone; otherwise over the whole object.
import * as THREE from 'three';
import { MeshBVH, CENTER } from 'three-mesh-bvh';

// Pickers kept inside one another, at most this deep: each holds the arrays
// of the object it was built on.
const MAX_REUSE_DEPTH = 4;

function bvhPicker(geometry, triangleFaces, range) {
  const bvh = new MeshBVH(geometry, { indirect: true, strategy: CENTER, maxLeafSize: 10, ...(range ? { range } : {}) });
  const hitOf = (h) => ({ face: triangleFaces[h.faceIndex], distance: h.distance });
  return {
    depth: 0,
    first(ray) {
      const hit = bvh.raycastFirst(ray, THREE.DoubleSide);
      return hit ? hitOf(hit) : null;
    },
    all: (ray) => bvh.raycast(ray, THREE.DoubleSide).map(hitOf),
  };
}

// The earlier object's picker, its faces renumbered as the new object's
// (newFace[f] < 0: the face is gone).
function renumbered(inner, newFace) {
  const all = (ray) => {
    const hits = [];
    for (const h of inner.all(ray)) if (newFace[h.face] >= 0) hits.push({ face: newFace[h.face], distance: h.distance });
    return hits;
  };
  return {
    depth: inner.depth + 1,
    first(ray) {
      let best = null;
      for (const h of all(ray)) if (!best || h.distance < best.distance) best = h;
      return best;
    },
    all,
  };
}

function united(a, b) {
  return {
    depth: Math.max(a.depth, b.depth),
    first(ray) {
      const x = a.first(ray), y = b.first(ray);
      return !x ? y : !y ? x : y.distance < x.distance ? y : x;
    },
    all: (ray) => a.all(ray).concat(b.all(ray)),
  };
}

const sameBits = (a, b, count) => {
  const x = new Uint32Array(a.buffer, a.byteOffset, count), y = new Uint32Array(b.buffer, b.byteOffset, count);
  for (let k = 0; k < count; ++k) if (x[k] !== y[k]) return false;
  return true;
};

// For each of the earlier object's faces, its number among the new object's
// first `faces` faces (-1: gone), when those are the earlier faces in their
// order, each with the same triangles over the same vertices; else null.
export function facesKept(before, after, faces) {
  if (after.vertexCount < before.vertexCount || faces > before.faceCount) return null;
  if (!sameBits(before.positions, after.positions, before.vertexCount * 3)) return null;
  const newFace = new Int32Array(before.faceCount).fill(-1);
  const bt = before.triangles, at = after.triangles, bs = before.faceStart, as = after.faceStart;
  let f = 0;
  for (let k = 0; k < faces; ++k) {
    const count = (as[k + 1] - as[k]) * 3, from = as[k] * 3;
    // the earlier faces up to the one that is this face: those between are gone
    for (;; ++f) {
      if (f >= before.faceCount) return null;
      if ((bs[f + 1] - bs[f]) * 3 !== count) continue;
      const start = bs[f] * 3;
      let same = true;
      for (let i = 0; i < count && same; ++i) same = bt[start + i] === at[from + i];
      if (same) break;
    }
    newFace[f++] = k;
  }
  return newFace;
}

// The picker of the new object `g` (drawn by `geometry`), from `previous`
// ({ picker, and the decoded buffer it was built on }) when the new object
// starts with it.
export function buildPicker(g, geometry, previous) {
  const mirrored = Math.min(g.firstMirrored, g.faceCount);
  if (previous && previous.picker && previous.picker.depth < MAX_REUSE_DEPTH && mirrored > 0 && mirrored < g.faceCount) {
    const newFace = facesKept(previous, g, mirrored);
    if (newFace) {
      const split = g.faceStart[mirrored] * 3;
      const rest = bvhPicker(geometry, g.triangleFaces, { start: split, count: g.triangles.length - split });
      return united(renumbered(previous.picker, newFace), rest);
    }
  }
  return bvhPicker(geometry, g.triangleFaces, null);
}
