// Stand-in for the flat-side search until the command has one: a side is the face alone.
#ifndef PARVILUNE_CLI_VIEW_SIDE_STUB_H
#define PARVILUNE_CLI_VIEW_SIDE_STUB_H

#include "face_rules.h"
#include "sim_host.h"

#include <string>
#include <vector>

namespace cli {

struct Side {
    int axis = -1;
    float plane = 0;
    std::vector<int32_t> faces;
    bool disc = false;
    std::string problem;
};

inline Side sideOfFace(const sim::MeshDesc& mesh, const std::vector<Vec3f>& world, int32_t face) {
    Side side;
    const FaceVerdict v = judgeFace(mesh, world, static_cast<size_t>(face));
    side.axis = v.pickable ? v.axis : -1;
    side.plane = v.plane;
    side.faces = {face};
    return side;
}

} // namespace cli

#endif
