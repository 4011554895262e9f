// A program of another project that uses the parvilune library: it reads a
// mesh file and prints, for each face, the plane a pick of it would mirror
// across, as the Parvilune tool works it out.
#include "face_rules.h"
#include "mesh_convert.h"
#include "mesh_files.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer MESH_FILE\n";
        return 2;
    }
    cli::Mesh mesh;
    if (cli::loadMesh(argv[1], cli::Format::Unknown, std::cin, std::cerr, &mesh) != 0) return 1;
    const bool closed = cli::isClosed(mesh);
    const sim::MeshDesc desc = cli::toMeshDesc(mesh);
    const std::vector<Vec3f> world = cli::worldVertices(desc);
    std::cout << desc.vertices.size() << " vertices, " << desc.faces.size() << " faces"
              << (closed ? ", closed" : "") << "\n";
    for (size_t f = 0; f < desc.faces.size(); ++f) {
        const cli::FaceVerdict v = cli::judgeFace(desc, world, f);
        std::cout << "face " << f << ": "
                  << (v.pickable ? std::string(1, "xyz"[v.axis]) + " = " + cli::floatText(v.plane) : v.reason)
                  << "\n";
    }
    return 0;
}
