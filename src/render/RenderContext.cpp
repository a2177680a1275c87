#include "render/RenderContext.h"

#include <cmath>

namespace talven {

Frustum extractFrustum(const Matrix4x4& m) {
    // Column j of the row-vector matrix is the clip coordinate j as a plane in world space.
    auto column = [&](int j, float out[4]) {
        for (int i = 0; i < 4; ++i) out[i] = m.at(i, j);
    };
    float x[4], y[4], z[4], w[4];
    column(0, x);
    column(1, y);
    column(2, z);
    column(3, w);
    Frustum f;
    const float signs[6][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}, {-1, 2}, {1, 2}};  // right .. near
    const float* axes[3] = {x, y, z};
    for (int i = 0; i < 6; ++i) {
        const float* axis = axes[int(signs[i][1])];
        const float s = signs[i][0];
        float p[4];
        for (int k = 0; k < 4; ++k) p[k] = w[k] + s * axis[k];
        const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
        f.planes[i].normal = {p[0] * inverse, p[1] * inverse, p[2] * inverse};
        f.planes[i].d = p[3] * inverse;
    }
    return f;
}

void RenderContext::setCamera(const Matrix4x4& cameraWorldMatrix, const Matrix4x4& projectionMatrix) {
    cameraWorld = cameraWorldMatrix;
    inverseAffine(cameraWorld, &view);
    projection = projectionMatrix;
    viewProjection = view * projection;
    frustum = extractFrustum(viewProjection);
    cameraRight = row(cameraWorld, 0);
    cameraUp = row(cameraWorld, 1);
    cameraZ = row(cameraWorld, 2);
    cameraPosition = row(cameraWorld, 3);
}

} // namespace talven
