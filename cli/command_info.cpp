// parvilune info: counts, closedness and how each face would be picked.
#include "command_common.h"

#include "mesh_convert.h"

#include <algorithm>

namespace cli {
namespace {

constexpr size_t kFacesListed = 10;

std::string infoHelp() {
    return "Usage: parvilune info INPUT [--all] [--input-format F]\n"
           "\n"
           "Prints the vertex and face counts of a mesh, whether it is closed (every edge\n"
           "used exactly twice, in opposite directions), and for each face the axis its\n"
           "normal snaps to and the mirror plane a pick would give, or why the face cannot\n"
           "be picked. The first 10 faces are listed unless --all is given.\n"
           "\n"
           "Options:\n"
           "  --all               list every face\n"
           "  --input-format F    the input's format (also --format F); without it the\n"
           "                      extension decides, or for standard input ('-') and\n"
           "                      unknown extensions the content: " +
           formatNameList() +
           "\n"
           "  -h, --help          this text\n"
           "\n";
}

} // namespace

int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string input;
    Format format = Format::Unknown;
    bool all = false;
    while (a.more()) {
        const std::string& arg = a.take();
        if (arg == "-h" || arg == "--help") {
            out << infoHelp() << kExitCodes;
            return kExitOk;
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--input-format" || arg == "--format") {
            if (!parseFormat(a, &format)) return kExitUsage;
        } else if (a.isOption()) {
            return a.usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return a.usage("unexpected argument '" + arg + "'");
        }
    }
    if (input.empty()) return a.usage("no INPUT file");
    Mesh mesh;
    if (int code = loadMesh(input, format, in, err, &mesh); code != kExitOk) return code;
    const sim::MeshDesc desc = toMeshDesc(mesh);

    // counts, unused vertices, closedness
    std::vector<bool> used(desc.vertices.size(), false);
    for (const sim::FaceDesc& f : desc.faces)
        for (int32_t v : f.vertices) used[static_cast<size_t>(v)] = true;
    const size_t unused = static_cast<size_t>(std::count(used.begin(), used.end(), false));
    out << displayName(input) << ": " << countsText(desc);
    if (unused) out << " (" << unused << " vertices used by no face)";
    out << ", " << (isClosed(mesh) ? "closed" : "open") << "\n";
    if (mesh.weldedCorners)
        out << "welded: " << mesh.weldedCorners << " of " << mesh.corners.size()
            << " corners joined a vertex at the same position\n";

    // how each face would be picked
    const std::vector<Vec3f> world = worldVertices(desc);
    const size_t listed = all ? desc.faces.size() : std::min(desc.faces.size(), kFacesListed);
    for (size_t i = 0; i < listed; ++i) {
        const FaceVerdict v = judgeFace(desc, world, i);
        out << "face " << i << ": " << desc.faces[i].vertices.size() << " corners, "
            << (v.pickable ? planeText(v) : "cannot be picked: " + v.reason) << "\n";
    }
    if (listed < desc.faces.size())
        out << "(" << desc.faces.size() - listed << " more faces; --all lists every one)\n";
    return kExitOk;
}

} // namespace cli
