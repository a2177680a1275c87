#pragma once
// Mass, centre of mass and inertia of solid shapes of uniform density. Bullet takes a body's mass and
// diagonal inertia as given; objects here only know a density and their collision shapes, so the mass
// properties are integrated from the shape's geometry and summed over the shapes of a body.
//
// Pure functions, callable from any thread. They log nothing: the caller knows which object the
// refused input belongs to and names it in its own message.

#include <LinearMath/btMatrix3x3.h>
#include <LinearMath/btTransform.h>
#include <LinearMath/btVector3.h>

namespace talven {

struct MassProperties {
    float mass = 0;
    btVector3 centre{0, 0, 0};
    // About the centre, in the frame of the input points (or of the combined parts).
    btMatrix3x3 inertia{0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Solid convex hull of the points (btConvexHullComputer) with uniform density. False for degenerate
// input: fewer than 4 points, points that span no volume (all coplanar, collinear or equal),
// non-finite coordinates, or a density that is not a finite positive number. On false nothing is
// written to *out.
bool convexHullMass(const btVector3* points, int count, float density, MassProperties* out);

// Sum of parts, part i placed by poses[i] (its frame to the result's frame). Parts of zero mass add
// nothing; with no mass at all the result is all zeros.
MassProperties combineMass(const MassProperties* parts, const btTransform* poses, int count);

// The principal frame: origin at the centre, basis columns along the principal axes (a proper
// rotation), and the inertia about each of those axes in the same order.
void principalAxes(const MassProperties& mass, btTransform* frame, btVector3* diagonalInertia);

} // namespace talven
