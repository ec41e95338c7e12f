// The vertical ray test, and casting a batch of rays at once.
//
// The test is the definition used everywhere the footprint is projected:
// single-precision barycentric coordinates with a -1e-6 tolerance, so a ray
// through a shared edge hits both triangles. A batch is a few hundred rays
// (one per pad) against up to some hundred thousand triangles, so the rays,
// not the triangles, are binned in a small grid, and the triangles are
// streamed once in order: each is tested against the rays in the cells that
// its XY box, grown by a margin, covers. The batch must return exactly the
// hits of the plain scan (ray_reference.h, which the tests hold it to). The
// margin covers both the tolerance and the float rounding of the
// barycentric terms: for a triangle whose doubled area d is
// not tiny next to its extent L (q = |d| / L^2), an accepted point lies at
// most a small multiple of L * (1e-6 + 1e-6 / q + 1e-6 / q^2) outside its box.
// Triangles the test always skips (edge-on in float) are tested by no ray.
// Slivers (q < 1e-3) and triangles with non-finite corners cannot be bounded
// tightly and are tested by every ray; rays at non-finite points cannot be
// binned and test every triangle. Streaming the triangles in order keeps each
// ray's hits in the plain scan's order.
#include "raycast/raycast.h"

#include "raycast/ray_query.h"

namespace vexil {

using namespace ray_query;

std::vector<std::vector<Hit>> cast_rays(const TriList& tris, const std::vector<std::array<double, 2>>& points) {
    return cast_filed(tris, points, [&](uint32_t k, Box2& box) { return grown_box(tris[k], box); });
}

}  // namespace vexil
