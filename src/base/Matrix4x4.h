#pragma once
// 4x4 float matrix in column-major memory layout, used with row vectors: p' = p * M, rows 0-2 hold
// the axes, row 3 the translation; World = Local * ParentWorld. m[row * 4 + column] addresses the
// element in row "row" (the same bytes OpenGL reads as a column-major matrix for column vectors).

namespace talven {

struct Matrix4x4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Matrix4x4 identity() { return {}; }
    float& at(int row, int column) { return m[row * 4 + column]; }
    float at(int row, int column) const { return m[row * 4 + column]; }

    // Row-vector product: applying a then b.
    friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
        Matrix4x4 r;
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) sum += a.at(row, k) * b.at(k, column);
                r.at(row, column) = sum;
            }
        return r;
    }
};

} // namespace talven
