/*
 * Builds a camera node and moves it with aim. Aim pulls the camera towards a target by a fraction
 * that depends on the squared distance, then pushes it along its own Z axis. The result goes back
 * as local Euler rotation and translation, going through the parent's world matrix when the parent
 * is a RawTransformGroup.
 */
#include "scenegraph/Camera.h"

namespace talven {

Camera::Camera(const std::string& name, float fovDegrees, float nearValue, float farValue)
    : TransformGroup(name, true), fov(fovDegrees), nearClip(nearValue), farClip(farValue) {
    addTypeFlags(kCameraBit);
}

void Camera::aim(const Vector3& target, float offset, float factor, float coefficient) {
    const Matrix4x4& world = getWorldMatrix();
    Vector3 position = row(world, 3);
    const Vector3 toCamera = position - target;
    const float m = dot(toCamera, toCamera);
    // Closer than about 0.0316 units (squared 0.001), the pull is skipped, which avoids dividing
    // by a near-zero m.
    if (m > 0.001f) {
        // Each step rounded to float, as the approach speed depends on it close to the target.
        const float a = m * coefficient;
        const float b = 0.00065f / m;
        // The pull fraction is (m * coefficient + 0.00065 / m) / m * factor. With m = 1,
        // coefficient 0.1 and factor 1, the camera moves 0.10065 of the way.
        const float c = (a + b) / m;
        const float o = c * factor;
        position = position - toCamera * o;
    }
    position = position + normalize(row(world, 2)) * offset;
    Matrix4x4 pose = world;
    setRow(pose, 3, position);
    Matrix4x4 local = pose;
    if (isRawTransformGroup(parent_)) {
        Matrix4x4 parentInverse;
        inverseAffine(static_cast<RawTransformGroup*>(parent_)->getWorldMatrix(), &parentInverse);
        local = multiplyAffine(pose, parentInverse);
    }
    Matrix4x4 axes = local;
    // Rows are normalised to strip scale before the Euler angles are extracted.
    for (int i = 0; i < 3; ++i) setRow(axes, i, normalize(row(local, i)));
    setRotation(extractEuler(axes));
    setTranslation(row(local, 3));
}

} // namespace talven
