#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets in the byte layouts their
readers take (see mirror_fuzz.cpp, registry_fuzz.cpp, mesh_fuzz.cpp, gltf_fuzz.cpp).
Usage: fuzz/make_seeds.py  (from anywhere; rewrites fuzz/corpus/*, keeping the finding-* files)"""
import base64
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CUBE_VERTICES = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0),
                 (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_FACES = [[0, 3, 7, 4], [5, 6, 2, 1], [4, 5, 1, 0],
              [3, 2, 6, 7], [0, 1, 2, 3], [7, 6, 5, 4]]


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# ---- mirror: a polyhedron record and how the run goes ---------------------------

def face(vertices, attributes=None, normal=(0, 1, 2), material=0):
    out = struct.pack("<B", len(vertices) + 2)
    for i, v in enumerate(vertices):
        out += struct.pack("<BI", v, attributes[i] if attributes else 0)
    return out + struct.pack("<BBBB", *normal, material)


def polyhedron(vertices, faces, flags=0, matrix=None, vertex_lie=None, face_lie=None,
               failing=None, pick=1, second=0):
    out = struct.pack("<BB", len(vertices), len(faces) - 1)
    for v in vertices:
        out += struct.pack("<fff", *v)
    for f in faces:
        out += f
    if matrix:
        flags |= 1
    if vertex_lie is not None:
        flags |= 0x10
    if face_lie is not None:
        flags |= 0x20
    if failing is not None:
        flags |= 0x40
    out += struct.pack("<B", flags)
    if matrix:
        out += struct.pack("<16f", *matrix)
    for extra in (vertex_lie, face_lie, failing):
        if extra is not None:
            out += struct.pack("<B", extra)
    return out + struct.pack("<BB", pick, second)


def mirror_seeds():
    cube = [face(f) for f in CUBE_FACES]
    write("mirror", "cube-face1", polyhedron(CUBE_VERTICES, cube))
    write("mirror", "cube-face1-erase-selected", polyhedron(CUBE_VERTICES, cube, flags=(1 << 1) | (1 << 3)))
    reversed_normal = list(cube)
    reversed_normal[3] = face(CUBE_FACES[3], normal=(2, 1, 0))
    write("mirror", "cube-face3-nc210", polyhedron(CUBE_VERTICES, reversed_normal, pick=3))
    painted = [face(f, [0x00000012 if i % 2 else 0xFF000001, 7, 8, 9], material=i % 3)
               for i, f in enumerate(CUBE_FACES)]
    scaled = [2, 0, 0, 1, 0, 2, 0, -1, 0, 0, 2, 0.5, 0, 0, 0, 1]
    write("mirror", "cube-materials-matrix", polyhedron(CUBE_VERTICES, painted, matrix=scaled))
    triangles = []
    for a, b, c, d in CUBE_FACES:
        triangles += [face([a, b, c]), face([a, c, d])]
    write("mirror", "cube-triangulated-face2", polyhedron(CUBE_VERTICES, triangles, pick=2))
    repeated = [face([0, 3, 7, 4, 3])] + cube[1:]
    write("mirror", "cube-repeated-corner", polyhedron(CUBE_VERTICES, repeated))
    write("mirror", "cube-failing-allocation-10", polyhedron(CUBE_VERTICES, cube, failing=10))
    write("mirror", "cube-count-lies", polyhedron(CUBE_VERTICES, cube, vertex_lie=1, face_lie=1))
    write("mirror", "cube-two-mirrors-revert", polyhedron(CUBE_VERTICES, cube, flags=0x80 | (1 << 1)))
    # the 25th allocation of the pick is its history entry: the object it
    # made must not outlive the revert
    for name, selected in (("cube-entry-failing-revert", 0), ("cube-entry-failing-selected-revert", 1 << 3)):
        write("mirror", name, polyhedron(CUBE_VERTICES, cube, flags=0x80 | selected, failing=25))
    unused = CUBE_VERTICES + [(5, 5, 5)]
    write("mirror", "cube-unused-vertex", polyhedron(unused, cube))


# ---- glTF: the cube's triangles with a normal per corner ------------------------

def gltf_cube():
    triangles = [(f[0], f[k], f[k + 1]) for f in CUBE_FACES for k in (1, 2)]
    positions = b"".join(struct.pack("<3f", *CUBE_VERTICES[i]) for t in triangles for i in t)
    normals = struct.pack("<3f", 0, 0, 1) * (3 * len(triangles))
    indices = struct.pack("<%dH" % (3 * len(triangles)), *range(3 * len(triangles)))
    buffer = positions + normals + indices + b"\0" * (-len(indices) % 4)
    count = 3 * len(triangles)
    doc = {"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
           "nodes": [{"mesh": 0, "translation": [1, 0, 0]}],
           "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1}, "indices": 2, "material": 0}]}],
           "materials": [{"name": "red", "pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}}],
           "accessors": [{"bufferView": 0, "componentType": 5126, "type": "VEC3", "count": count},
                         {"bufferView": 1, "componentType": 5126, "type": "VEC3", "count": count},
                         {"bufferView": 2, "componentType": 5123, "type": "SCALAR", "count": count}],
           "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": len(positions)},
                           {"buffer": 0, "byteOffset": len(positions), "byteLength": len(normals)},
                           {"buffer": 0, "byteOffset": 2 * len(positions), "byteLength": len(indices)}],
           "buffers": [{"byteLength": len(buffer)}]}
    return doc, buffer


def glb_of(doc, buffer):
    text = json.dumps(doc).encode()
    text += b" " * (-len(text) % 4)
    return (b"glTF" + struct.pack("<II", 2, 12 + 8 + len(text) + 8 + len(buffer)) +
            struct.pack("<I", len(text)) + b"JSON" + text + struct.pack("<I", len(buffer)) + b"BIN\0" + buffer)


def data_uri(data):
    return "data:application/octet-stream;base64," + base64.b64encode(data).decode()


# ---- gltf: the main file (JSON or GLB) and the file "b.bin" beside it -----------

def gltf_input(main, beside=b"", binary=False):
    return struct.pack("<BH", 1 if binary else 0, len(main)) + main + beside


def gltf_seeds():
    doc, buffer = gltf_cube()
    write("gltf", "cube.glb", gltf_input(glb_of(doc, buffer), binary=True))
    external = json.loads(json.dumps(doc))
    external["buffers"][0]["uri"] = "b.bin"
    write("gltf", "cube-buffer-beside.gltf", gltf_input(json.dumps(external).encode(), buffer))
    embedded = json.loads(json.dumps(doc))
    embedded["buffers"][0]["uri"] = data_uri(buffer)
    write("gltf", "cube-data-uri.gltf", gltf_input(json.dumps(embedded).encode()))
    # URIs that lead out of the directory: by a link, by "..", absolute, with controls
    for name, uri in (("link-out", "out.bin"), ("parent", "../secret.bin"), ("absolute", "/etc/passwd"),
                      ("controls", "\x1b]0;title\x07\x1b[2J.bin"), ("percent", "%2e%2e/secret.bin")):
        leading = json.loads(json.dumps(doc))
        leading["buffers"][0]["uri"] = uri
        write("gltf", "uri-" + name + ".gltf", gltf_input(json.dumps(leading).encode(), buffer))
    # a textured material whose image is the file beside it
    textured = json.loads(json.dumps(external))
    textured["images"] = [{"uri": "b.bin"}]
    textured["textures"] = [{"source": 0}]
    textured["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"] = {"index": 0}
    textured["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_0"] = 1
    write("gltf", "cube-textured.gltf", gltf_input(json.dumps(textured).encode(), buffer))
    # a GLB whose buffer is the file beside it rather than its own chunk
    write("gltf", "cube-buffer-beside.glb", gltf_input(glb_of(external, b""), buffer, binary=True))


# ---- registry: which values the key holds, their types and bytes ----------------

REG_SZ, REG_DWORD, REG_BINARY = 1, 4, 3


def value(kind, data):
    return struct.pack("<BH", kind, len(data)) + data


def registry_seeds():
    dword = lambda v: struct.pack("<I", v)
    write("registry", "no-key", b"\x00\x00")
    write("registry", "defaults", b"\x87" + value(REG_DWORD, dword(0)) + value(REG_DWORD, dword(0)) +
          value(REG_SZ, b"C:\\Windows\\Temp\x00") + b"\x00")
    write("registry", "flags-two-and-one", b"\x87" + value(REG_DWORD, dword(2)) + value(REG_DWORD, dword(1)) +
          value(REG_SZ, b"D:\\Backups\x00") + b"\xff")
    write("registry", "short-selected", b"\x87" + value(REG_BINARY, b"\x01\x00") + value(REG_DWORD, dword(1)) +
          value(REG_SZ, b"C:\\T\x00") + b"\x00")
    write("registry", "dir-256-no-nul", b"\x87" + value(REG_DWORD, dword(1)) + value(REG_DWORD, dword(1)) +
          value(REG_SZ, b"A" * 256) + b"\x41")
    write("registry", "dir-257", b"\x87" + value(REG_DWORD, dword(1)) + value(REG_DWORD, dword(1)) +
          value(REG_SZ, b"B" * 257) + b"\x00")
    write("registry", "without-selected", b"\x86" + value(REG_DWORD, dword(1)) + value(REG_SZ, b"C:\\\x00") + b"\x00")
    write("registry", "empty-key", b"\x80\x00")
    write("registry", "second-write-fails", b"\x40\x02\x00")
    write("registry", "create-fails", b"\xc7" + value(REG_DWORD, dword(0)) + value(REG_DWORD, dword(0)) +
          value(REG_SZ, b"C:\\x\x00") + b"\x80\x00")


# ---- mesh files: a reader byte, then the file -----------------------------------

def binary_ply(big_endian=False):
    order = ">" if big_endian else "<"
    header = ("ply\nformat binary_%s_endian 1.0\nelement vertex 8\n"
              "property float x\nproperty float y\nproperty float z\n"
              "element face 6\nproperty list uchar int vertex_indices\nend_header\n"
              % ("big" if big_endian else "little")).encode()
    body = b"".join(struct.pack(order + "fff", *v) for v in CUBE_VERTICES)
    body += b"".join(struct.pack(order + "B4i", 4, *f) for f in CUBE_FACES)
    return header + body


def mesh_seeds():
    examples = os.path.join(ROOT, "examples")
    for name, selector in (("cube.obj", b"o"), ("octahedron.obj", b"o"), ("prism.off", b"f"),
                           ("l-shape.ply", b"p")):
        with open(os.path.join(examples, name), "rb") as f:
            write("mesh", name, selector + f.read())
    write("mesh", "cube-binary.ply", b"b" + binary_ply())
    write("mesh", "relative-materials.obj", b"o" + (
        "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
        "usemtl red\nf -4/1/1 -3/2/2 -2/3/3\nusemtl blue\nf 1//1 3//3 4//4\n").encode())
    write("mesh", "cr-line-ends.obj", b"o" + b"v 0 0 0\rv 1 0 0\rv 1 1 0\rv 0 1 0\rf 1 2 3 4\rf 1 3 2\r")
    write("mesh", "records-of-nothing.ply", b"p" + (
        "ply\nformat ascii 1.0\nelement nothing 1000000000000000\nelement vertex 3\n"
        "property float x\nproperty float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n").encode())
    write("mesh", "cube-big-endian.ply", b"b" + binary_ply(big_endian=True))
    write("mesh", "comments.off", b"f" + b"OFF # header\n4 2 0\n0 0 0\n1 0 0 # v1\n1 1 0\n0 1 0\n"
                                        b"3 0 1 2\n3 0 2 3 255 0 0\n")
    # STL: the cube's quads as triangles, binary and text
    triangles = [(f[0], f[k], f[k + 1]) for f in CUBE_FACES for k in (1, 2)]
    stl = b"binary cube".ljust(80, b" ") + struct.pack("<I", len(triangles))
    for t in triangles:
        stl += struct.pack("<3f", 0, 0, 0) + b"".join(struct.pack("<3f", *CUBE_VERTICES[i]) for i in t) + b"\0\0"
    write("mesh", "cube-binary.stl", b"t" + stl)
    text = "solid cube\n" + "".join(
        "facet normal 0 0 0\nouter loop\n" + "".join("vertex %g %g %g\n" % CUBE_VERTICES[i] for i in t) +
        "endloop\nendfacet\n" for t in triangles) + "endsolid cube\n"
    write("mesh", "cube-text.stl", b"s" + text.encode())
    # glTF: the same triangles with a normal per corner, as GLB and as JSON with a data: URI
    doc, buffer = gltf_cube()
    write("mesh", "cube.glb", b"g" + glb_of(doc, buffer))
    doc["buffers"][0]["uri"] = data_uri(buffer)
    write("mesh", "cube.gltf", b"j" + json.dumps(doc).encode())
    write("mesh", "attributes.obj", b"o" + (
        "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nvt 0 0\nvt 1 0\nvn 0 0 1\n"
        "o thing\ng side\ns 1\nf 1/1/1 2/2/1 3/1/1\n").encode())
    write("mesh", "attributes.ply", b"p" + (
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\n"
        "property uchar blue\nproperty float s\nproperty float t\nelement face 1\n"
        "property list uchar int vertex_indices\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
        "end_header\n0 0 0 0 0 1 255 0 0 0 0\n1 0 0 0 0 1 0 255 0 1 0\n0 1 0 0 0 1 0 0 255 0 1\n3 0 1 2 9 9 9\n"
    ).encode())


# ---- http: requests as a client sends them ----------------------------------------

def http_seeds():
    write("http", "get.txt", b"GET /a?q=1 HTTP/1.1\r\nHost: 127.0.0.1:8000\r\n\r\n")
    write("http", "post-length.txt", b"POST /api/pick HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
          b"Content-Length: 10\r\n\r\n{\"face\":1}")
    write("http", "post-chunked.txt", b"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
          b"5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n")
    write("http", "pipelined.txt", b"GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
          b"GET /3 HTTP/1.1\r\nX-Refuse: 1\r\n\r\n")
    write("http", "expect.txt", b"PUT /u HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n")


if __name__ == "__main__":
    # the seeds made here are made anew; what a fuzz run found ("finding-*") stays
    for folder in ("mirror", "registry", "mesh", "http", "gltf"):
        path = os.path.join(HERE, "corpus", folder)
        if os.path.isdir(path):
            for name in os.listdir(path):
                if not name.startswith("finding-"):
                    os.remove(os.path.join(path, name))
    mirror_seeds()
    registry_seeds()
    mesh_seeds()
    http_seeds()
    gltf_seeds()
