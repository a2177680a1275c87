#pragma once
// Cameras of the texture sub-pass: the mirrored camera of a planar reflection with its oblique
// near plane, and the top-down camera of a depth-blend map.

#include "base/Math.h"

namespace talven {

class ITextureObject;
class Material;
class Shape;

// Closer to the mirror plane than this, a camera has no side to reflect and no reflection is drawn.
constexpr float kMirrorPlaneEpsilon = 1.0e-4f;
// How far above a shape the depth-blend camera looks down from.
constexpr float kDepthBlendCameraHeight = 10.0f;

// The camera reflected in the plane through planePoint with normal planeNormal, and the projection
// whose near plane is the mirror plane. False, leaving the outputs alone, for a camera on the plane,
// a zero normal or a projection that cannot be clipped.
bool mirrorCamera(const Matrix4x4& cameraWorld, const Matrix4x4& projection, const Vector3& planePoint,
                  const Vector3& planeNormal, Matrix4x4* mirroredWorld, Matrix4x4* obliqueProjection);

// The camera looking straight down on a shape from kDepthBlendCameraHeight above it along its up
// axis, with an orthographic square of half size sqrt(radius^2 / 2). False for a zero, negative or
// non-finite radius or a degenerate shape frame.
bool depthBlendCamera(const Matrix4x4& shapeWorld, float boundingRadius, Matrix4x4* cameraWorld,
                      Matrix4x4* projection);

// The shape's reflection (depthBlend false) or depth-blend texture for a material, or null.
ITextureObject* shapeTextureMap(Shape& shape, const Material* material, bool depthBlend);

} // namespace talven
