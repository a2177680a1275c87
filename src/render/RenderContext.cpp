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
    for (int i = 0; i < 4; ++i) {
        f.planes[0][i] = w[i] - x[i];  // right
        f.planes[1][i] = w[i] + x[i];  // left
        f.planes[2][i] = w[i] + y[i];  // bottom
        f.planes[3][i] = w[i] - y[i];  // top
        f.planes[4][i] = w[i] - z[i];  // far
        f.planes[5][i] = w[i] + z[i];  // near
    }
    for (auto& p : f.planes) {
        const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (length > 0.0f)
            for (float& v : p) v /= length;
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
