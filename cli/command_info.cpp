// parvilune info: counts, closedness and how each face would be picked.
#include "command_common.h"

#include "mesh_convert.h"
#include "side_pick.h"

#include <algorithm>
#include <new>
#include <optional>

namespace cli {
namespace {

// Reports on one mesh without changing it. The argument walk fills a few locals, then the mesh is
// loaded and turned into a sim::MeshDesc, and the counts, the flat sides and the face verdicts are
// taken from that description and its world positions. One outward rule is worked out for the
// whole mesh and used for each label, so the signs agree with each other. With --sides the run
// ends after the list of sides; otherwise the faces are judged in order.
constexpr size_t kFacesListed = 10;
constexpr size_t kSidesListed = 10;

} // namespace

int runInfo(Arguments& a, std::istream& in, std::ostream& out, std::ostream& err) {
    std::string input;
    Format format = Format::Unknown;
    bool all = false, sides = false;
    unsigned threadOption = 0;
    std::optional<double> tolerance;
    // Called by walkArguments for each option it has looked up. kExitOk lets the walk go on;
    // another code ends it and becomes the result of the walk.
    const auto option = [&](const OptionRecord& r, const std::string& v) -> int {
        switch (r.id) {
        case Opt::All:
            all = true;
            break;
        case Opt::Sides:
            sides = true;
            break;
        case Opt::Tolerance: {
            std::string why;
            double d = 0;
            if (!parseDistance(v, &d, &why))
                return a.usage("--tolerance takes a distance, not '" + v + "': " + why);
            // Stays empty when the option is absent, so that an explicit 0, which compares
            // exactly, differs from the default worked out from the mesh.
            tolerance = d;
            break;
        }
        case Opt::InputFormat:
            if (!parseFormat(a, v, &format)) return kExitUsage;
            break;
        case Opt::Threads:
            if (!parseThreads(a, v, &threadOption)) return kExitUsage;
            break;
        default:
            return a.usage("unexpected option " + a.current);
        }
        return kExitOk;
    };
    // kParsedAnswered means that help or the version has been printed: the run is over, and it
    // went well.
    if (int code = walkArguments(a, kInfo, out, option, inputOperand(a, &input)); code != kExitOk)
        return code == kParsedAnswered ? kExitOk : code;
    if (input.empty()) return a.usage("no INPUT file");
    unsigned threads = 0;
    if (!runThreads(a, threadOption, &threads)) return kExitUsage;
    // A named object, so that it lives until the function returns and spans the loading and both
    // listings.
    const ThreadsFor runOn(threads);
    const std::string inputName = displayName(input); // for a failed allocation's message
    try {
        Mesh mesh;
        if (int code = loadMesh(input, format, in, err, &mesh); code != kExitOk) return code;
        const sim::MeshDesc desc = toMeshDesc(mesh);

        // counts, unused vertices, closedness
        std::vector<bool> used(desc.vertices.size(), false);
        // Each corner index is used directly as a subscript, so the description must hold indices
        // within its own vertex array.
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
        // Needs the closedness, since a closed mesh is judged by the sign of its volume and an
        // open one by its winding.
        const Outward outward = outwardRule(desc, world, isClosed(mesh));
        out << "outward: +x names a face that looks out towards +x, " << outward.text << "\n";

        if (sides) {
            // the flat sides, largest first
            const std::vector<Side> found = flatSides(desc, world,
                                                      tolerance ? *tolerance : defaultPlaneTolerance(world));
            if (found.empty())
                out << "no flat sides: no face lies in an axis-aligned plane\n";
            else
                out << found.size() << " flat side" << (found.size() == 1 ? "" : "s") << ", largest first:\n";
            // With 14 sides and no --all this lists 10, and the line after the loop says that 4
            // more exist.
            const size_t listed = all ? found.size() : std::min(found.size(), kSidesListed);
            for (size_t k = 0; k < listed; ++k) {
                const Side& side = found[k];
                // The seed face speaks for the whole side: its verdict gives the sign of the
                // label, and its number is the one to pass to --face.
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
            // The verdict holds either the mirror plane or the reason for a refusal, so a face
            // that cannot be picked still gets its line.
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
        // Covers the whole report, not just the loading: lines already printed stay, and the exit
        // code still says that the input failed.
        err << "parvilune: " << inputName << ": not enough memory to read it" << memoryLimitText() << "\n";
        return kExitInput;
    }
}

} // namespace cli
