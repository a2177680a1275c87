#pragma once
// A view point with a perspective projection. It looks along its local -Z axis with +Y up.

#include "scenegraph/Node.h"

namespace talven {

class Camera final : public TransformGroup {
public:
    Camera(const std::string& name, float fovDegrees, float nearClip, float farClip);
    const char* getClassName() const override { return "Camera"; }

    // Moves the camera towards a target point and along its own Z axis; its world orientation
    // stays as it was.
    void aim(const Vector3& target, float offset, float factor, float coefficient);

    Matrix4x4 projection(float aspect) const { return perspective(fov, aspect, nearClip, farClip); }

    float fov;
    float nearClip;
    float farClip;
};

} // namespace talven
