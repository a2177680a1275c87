#pragma once
// The material of one terrain patch: an ordinary generated material whose programs carry extra code
// that samples the patch's detail layers (at most four), weights them with the patch's weights
// texture and fades to the terrain's colour (LOD) map with distance. Each patch material has three
// classes, chosen per frame from the patch's distance and size:
//   near  (0): the whole patch is nearer than lodBlendStart: layers only;
//   blend (1): in between: layers faded towards the LOD map per vertex;
//   far   (2): the whole patch is beyond lodBlendEnd: the LOD map only.
// The extra code comes in code sets shared by every patch with the same layer count (terrainCode),
// spliced into the shader sources by the shader builder at their "customPos_" markers.

#include "render/Material.h"
#include "shader/ShaderBuilder.h"

#include <string>
#include <vector>

namespace talven {

class Shape;
class Texture;

enum TerrainLodClass : int { TERRAIN_LOD_NEAR = 0, TERRAIN_LOD_BLEND = 1, TERRAIN_LOD_FAR = 2, TERRAIN_LOD_CLASSES = 3 };

struct TerrainMaterialDesc : MaterialDesc {
    static constexpr int kMaxLayers = 4;

    // Borrowed: the material takes its own references.
    Texture* layerTextures[kMaxLayers] = {};
    float layerRepeats[kMaxLayers] = {64.0f, 64.0f, 64.0f, 64.0f};
    float layerPlanes[kMaxLayers] = {};
    Texture* weightsTexture = nullptr;
    Texture* lodMapTexture = nullptr;
    // Code-set index of the near, blend and far class (terrainCode); 0 injects nothing.
    int codes[TERRAIN_LOD_CLASSES] = {};
    float lodBlendStart = 100.0f;
    float lodBlendEnd = 220.0f;
    float terrainSize = 512.0f;

    // Every field, the base's included, back to its default.
    void reset() { *this = TerrainMaterialDesc(); }
};

class TerrainMaterial final : public Material {
public:
    // Takes its own references to the description's textures; they are released through the
    // resource manager when the material is destroyed.
    explicit TerrainMaterial(const TerrainMaterialDesc& desc);
    ~TerrainMaterial() override;

    // After the base binding: the layers (up to the first missing one) and the weights texture in
    // the near and blend classes, the LOD map in the blend and far classes, on the units after the
    // base material's, in the order the generated samplers are declared; the layer repeats and
    // planes and the LOD blend vector as vertex-program parameters.
    bool bind(const MaterialBindParameters& parameters, bool apply) override;
    // The class for the render queues' distance (camera to the nearest point of the shape's
    // bounding sphere) and the shape's bounding radius; with no shape the radius is 0.
    int selectLod(float distance, const Shape* shape = nullptr) const override;
    // The class for a nearest-point distance and a bounding radius.
    int lodClass(float distance, float radius) const;
    // The class's code set in rows that shade the surface, none in depth, shadow and scene-copy
    // rows; false for a class above 2.
    bool lodFeatures(int lod, int row, uint32_t& features) const override;

    const int* codes() const { return codes_; }
    // (lodBlendStart, lodBlendEnd, terrainSize / 2, 1 / terrainSize).
    const float* lodBlendInfos() const { return lodBlendInfos_; }
    const float* layerRepeats() const { return layerRepeats_; }
    const float* layerPlanes() const { return layerPlanes_; }
    Texture* layerTexture(int layer) const {
        return layer >= 0 && layer < TerrainMaterialDesc::kMaxLayers ? layerTextures_[layer] : nullptr;
    }
    // The layers bound in the near and blend classes: those before the first missing one.
    int layerCount() const;
    Texture* weightsTexture() const { return weightsTexture_; }
    Texture* lodMapTexture() const { return lodMapTexture_; }

private:
    int codes_[TERRAIN_LOD_CLASSES] = {};
    float lodBlendInfos_[4] = {};
    Texture* layerTextures_[TerrainMaterialDesc::kMaxLayers] = {};
    float layerRepeats_[4] = {};
    float layerPlanes_[4] = {};
    Texture* weightsTexture_ = nullptr;
    Texture* lodMapTexture_ = nullptr;
    // Parameter registers of the last bound vertex program (-1 when it lacks them).
    const void* parameterProgram_ = nullptr;
    int repeatIndex_ = -1, planesIndex_ = -1, blendInfoIndex_ = -1;
};

// The code-set index for that many layers (0-4; more count as 4) and mode (0 layers only, 1 with
// the LOD map), generated and registered with the material manager's shader builder on first use
// and kept for the process (a new builder gets sets of its own); 0 for no layers without the LOD
// map.
int terrainCode(int layerCount, int mode);
// The (injection point, code) pairs of the set for that many layers, mode and lighting, in their
// order; a pair without a point is skipped by the builder.
std::vector<CodeInjection> terrainCodeInjections(int layerCount, int mode, bool vertexLighting);
// Forgets the generated code sets, so the next requests generate new ones (with the lighting in use
// then). The builder keeps the old sets: programs built from them stay valid under their indices.
// For tests.
void resetTerrainCodes();

// Terrain lighting. Start-up sets the configuration (per-vertex lighting when the key
// "game.graphic.scalability.terrain.perPixelLighting" is present and not exactly "true"); every
// terrain copies it into the lighting in use at the end of its initialisation. Code sets are
// generated with the lighting in use at their first request and never again.
void setTerrainVertexLightingConfig(bool vertexLighting);
bool terrainVertexLightingConfig();
// Per-vertex lighting for a value of the key (null: absent).
bool terrainVertexLightingFromKey(const char* perPixelLightingValue);
void applyTerrainVertexLightingConfig();
bool terrainVertexLighting();
void setTerrainVertexLighting(bool vertexLighting);

// What a patch's material is made of.
struct TerrainPatchMaterialInput {
    std::string shapeName;
    int layerCount = 0;  // the patch's selected layers, at most four
    struct Layer {
        Texture* detailTexture = nullptr;
        float repeat = 64.0f;
        float plane = 0.0f;
    } layers[TerrainMaterialDesc::kMaxLayers];
    Texture* weightsTexture = nullptr;
    Texture* colorTexture = nullptr;  // the terrain's LOD map
    float lodBlendStart = 100.0f;
    float lodBlendEnd = 220.0f;
    float unitsPerPixel = 1.6f;
    int heightmapSize = 513;  // samples per side
};

// The description of a patch material: name shape name + "_material", not script-visible, volume
// fog allowed, no specular term, the selected layers up to the first without a texture, the codes
// of the three classes and the terrain size unitsPerPixel * (size - 1). Textures are borrowed.
void fillTerrainMaterialDesc(TerrainMaterialDesc& desc, const TerrainPatchMaterialInput& input);
// A new patch material from that description with one reference for the caller (who hands it to
// Shape::addMaterial, which also makes the renderer rebuild the shape's records).
TerrainMaterial* createTerrainPatchMaterial(const TerrainPatchMaterialInput& input);

} // namespace talven
