// parvilune info: counts, closedness and how each face would be picked.
#include "command_common.h"

#include "mesh_convert.h"
#include "side_pick.h"

#include <algorithm>
#include <new>

namespace cli {
namespace {

constexpr size_t kFacesListed = 10;
constexpr size_t kSidesListed = 10;

std::string infoHelp() {
    return "Usage: parvilune info INPUT [--all] [--sides] [--input-format F]\n"
           "\n"
           "Prints the vertex and face counts of a mesh, whether it is closed (every edge\n"
           "used exactly twice, in opposite directions; faces lying on others with the\n"
           "opposite winding are counted), and for each face the side it looks out to, the\n"
           "mirror plane a pick would give, or why the face cannot be picked. \"+x\" is a\n"
           "face that looks out towards +x: for a closed mesh the sign of its volume tells\n"
           "outside from inside whatever the winding, otherwise the file convention\n"
           "(counter-clockwise seen from outside) does; the output says which rule it\n"
           "used. The first 10 faces are listed unless --all is given.\n"
           "\n"
           "Options:\n"
           "  --all               list every face, with its centroid (every side with --sides)\n"
           "  --sides             list the flat sides instead: the faces that lie together\n"
           "                      in one axis-aligned plane, largest area first, with the\n"
           "                      face to pick and whether --side can take the side whole\n"
           "  --input-format F    the input's format (also --format F); without it the\n"
           "                      extension decides, or for standard input ('-') and\n"
           "                      unknown extensions the content: " +
           formatNameList() + "\n" + threadsHelp(22) +
           "  -h, --help          this text\n"
           "\n";
}

} // namespace

int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string input;
    Format format = Format::Unknown;
    bool all = false, sides = false;
    unsigned threadOption = 0;
    while (a.more()) {
        const std::string& arg = a.take();
        if (arg == "-h" || arg == "--help") {
            out << infoHelp() << kExitCodes;
            return kExitOk;
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--sides") {
            sides = true;
        } else if (arg == "--input-format" || arg == "--format") {
            if (!parseFormat(a, &format)) return kExitUsage;
        } else if (arg == "--threads") {
            if (!parseThreads(a, &threadOption)) return kExitUsage;
        } else if (a.isOption()) {
            return a.usage("unknown option " + arg);
        } else if (input.empty()) {
            input = arg;
        } else {
            return a.usage("unexpected argument '" + arg + "'");
        }
    }
    if (input.empty()) return a.usage("no INPUT file");
    unsigned threads = 0;
    if (!runThreads(a, threadOption, &threads)) return kExitUsage;
    const ThreadsFor runOn(threads);
    const std::string inputName = displayName(input); // for a failed allocation's message
    try {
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
        out << ", " << closedText(mesh) << "\n";
        if (mesh.weldedCorners)
            out << "welded: " << mesh.weldedCorners << " of " << mesh.corners.size()
                << " corners joined a vertex at the same position\n";
        const std::vector<Vec3f> world = worldVertices(desc);
        const Outward outward = outwardRule(desc, world, isClosed(mesh));
        out << "outward: +x names a face that looks out towards +x, " << outward.text << "\n";

        if (sides) {
            // the flat sides, largest first
            const std::vector<Side> found = flatSides(desc, world);
            if (found.empty())
                out << "no flat sides: no face lies in an axis-aligned plane\n";
            else
                out << found.size() << " flat side" << (found.size() == 1 ? "" : "s") << ", largest first:\n";
            const size_t listed = all ? found.size() : std::min(found.size(), kSidesListed);
            for (size_t k = 0; k < listed; ++k) {
                const Side& side = found[k];
                const FaceVerdict v = judgeFace(desc, world, static_cast<size_t>(side.seed));
                out << "side " << k + 1 << ": "
                    << axisLabel(side.axis, outwardSign(desc, world, size_t(side.seed), v, outward))
                    << ", plane "
                    << "xyz"[side.axis] << " = " << floatText(side.plane) << ": " << side.faces.size()
                    << (side.faces.size() == 1 ? " face" : " faces") << " from face " << side.seed
                    << ", area " << floatText(static_cast<float>(side.area)) << ", "
                    << (side.disc ? "--side takes it (--face " + std::to_string(side.seed) + " --side)"
                                  : "--side refuses it: " + side.problem)
                    << "\n";
            }
            if (listed < found.size())
                out << "(" << found.size() - listed << " more sides; --all lists every one)\n";
            return kExitOk;
        }

        // how each face would be picked
        const size_t listed = all ? desc.faces.size() : std::min(desc.faces.size(), kFacesListed);
        for (size_t i = 0; i < listed; ++i) {
            const FaceVerdict v = judgeFace(desc, world, i);
            out << "face " << i << ": " << desc.faces[i].vertices.size() << " corners, ";
            if (all) {
                const Vec3f c = faceCentroid(desc, world, i);
                out << "centroid (" << floatText(c.x) << ", " << floatText(c.y) << ", " << floatText(c.z)
                    << "), ";
            }
            out << (v.pickable ? planeText(v, outwardSign(desc, world, i, v, outward))
                               : "cannot be picked: " + v.reason)
                << "\n";
        }
        if (listed < desc.faces.size())
            out << "(" << desc.faces.size() - listed << " more faces; --all lists every one)\n";
        return kExitOk;
    } catch (const std::bad_alloc&) {
        err << "parvilune: " << inputName << ": not enough memory to read it\n";
        return kExitInput;
    }
}

} // namespace cli
