#pragma once
// Meshes from scene files. A mesh is a list of vertex positions (optionally with skin weights) and
// a list of triangles; each triangle names three vertices, a material index, and may carry per
// corner texture coordinates (two sets), colours and normals. The geometry draws it as one
// non-indexed triangle list per run of consecutive triangles with the same material index: run i
// is batch i, drawn with the shape's material i. Every triangle corner is its own vertex.
//
// The geometry keeps the mesh it was built from: emitters, subdivision and tools read it.
// Without a render device only the batch layouts are made (tools and tests); with one, each batch
// gets a static vertex buffer and declaration.

#include "base/Math.h"
#include "device/IRenderDevice.h"
#include "scenegraph/VertexBufferGeometry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace talven {

struct MeshTriangle {
    enum Flags : uint8_t { HAS_TEXCOORDS0 = 0x1, HAS_TEXCOORDS1 = 0x2, HAS_COLORS = 0x4, HAS_NORMALS = 0x8 };
    uint32_t vertex[3] = {};
    uint32_t materialIndex = 0;
    // First float of the triangle's corner attributes in MeshData::attributes. They follow in this
    // order, each only when its flag is set: texture coordinates 0 (u v per corner), texture
    // coordinates 1 (u v per corner), colours (r g b per corner), normals (x y z per corner).
    uint32_t attributes = 0;
    uint8_t flags = 0;
};

struct MeshData {
    std::vector<Vector3> positions;
    // Per vertex, parallel to positions; empty for a mesh without skinning.
    std::vector<std::array<float, 4>> skinWeights;
    std::vector<uint32_t> boneIndices;  // four bone indices per vertex, index k in byte k
    std::vector<MeshTriangle> triangles;
    std::vector<float> attributes;

    bool isSkinned() const { return !skinWeights.empty(); }
    // Six floats (u v for corners 0-2), or null when the triangle lacks them.
    const float* texCoords(const MeshTriangle& triangle, int set) const;
    const float* colors(const MeshTriangle& triangle) const;   // nine floats or null
    const float* normals(const MeshTriangle& triangle) const;  // nine floats or null
    // How many attribute floats a triangle with these flags has.
    static size_t attributeFloats(uint8_t flags);
};

// What the materials of a mesh need beyond the file's attributes.
enum MeshRequirements : uint32_t { MESH_NEEDS_TANGENTS = 0x1, MESH_NEEDS_BINORMALS = 0x2 };

// One batch: its triangles and the vertex format its first triangle decided.
struct MeshBatchLayout {
    uint32_t firstTriangle = 0;
    uint32_t triangleCount = 0;
    uint32_t materialIndex = 0;  // the file's material index of its triangles
    bool blendWeights = false;
    bool normals = false;
    bool colors = false;
    bool texCoords[2] = {false, false};
    bool tangents = false;
    bool binormals = false;
    int stride = 0;  // bytes per vertex
    std::vector<VertexElement> elements;

    int vertexCount() const { return int(triangleCount * 3); }
};

// Splits the triangles into runs and decides each run's vertex format.
std::vector<MeshBatchLayout> planMeshBatches(const MeshData& mesh, uint32_t requirements);
// The vertices of one batch, stride bytes each, in its triangles' corner order. Attributes a later
// triangle lacks are written as zeros; ones the first triangle lacked are left out.
void writeBatchVertices(const MeshData& mesh, const MeshBatchLayout& layout, std::vector<uint8_t>& out);
// Corners (stride bytes each) as distinct vertices in order of first use and one index per corner:
// corners equal byte for byte share a vertex.
void indexBatchVertices(const std::vector<uint8_t>& corners, int stride, std::vector<uint8_t>& vertices,
                        std::vector<uint32_t>& indices);

// The smallest sphere holding every point, computed exactly in double precision (Welzl's
// move-to-front algorithm with pivoting). The float result still holds every point: the radius is
// taken from the distances to the rounded centre, one millionth larger and rounded up. Points with
// non-finite coordinates are left out. No points: centre 0, radius 0.
BoundingSphere minimalEnclosingSphere(const Vector3* points, size_t count);

class IndexedFaceSetGeometry final : public VertexBufferGeometry {
public:
    // Builds the batches at once. An empty mesh logs "Error: Mesh with zero triangles\n" and draws
    // nothing. device may be null: then no device objects are made.
    IndexedFaceSetGeometry(const std::string& name, MeshData mesh, uint32_t requirements, IRenderDevice* device);

    const MeshData& mesh() const { return mesh_; }
    const std::vector<MeshBatchLayout>& layouts() const { return layouts_; }
    // 1 + the highest bone index a vertex gives a weight to; 0 without skinning.
    int usedBoneCount() const { return usedBoneCount_; }

private:
    MeshData mesh_;
    std::vector<MeshBatchLayout> layouts_;
    int usedBoneCount_ = 0;
};

} // namespace talven
