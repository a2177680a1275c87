#pragma once
// The material foliage cells draw with: a copy of the layer's material whose generated programs
// carry a few lines of foliage code. Plant vertices have no normal (16 bytes: position and an
// atlas coordinate as 16-bit integers), so the code lights every plant as if it faced up, like the
// ground it stands on, scales the atlas coordinate to 0..1, and fades the plant's coverage out over
// the last quarter of the layer's view distance so plants do not pop at the edge of the cell ring.
// The fade works through the alpha test: with an atlas whose alpha thins towards the blade tips,
// plants shrink from the tips and vanish just before the view distance.

#include "render/Material.h"
#include "shader/ShaderBuilder.h"

#include <string>
#include <vector>

namespace talven {

class FoliageMaterial final : public Material {
public:
    // A copy of desc (its own texture references) adding the foliage code of viewDistance to every
    // row it takes part in (shadow rows without the fade). Without a shader builder (no render device) it is the plain material.
    FoliageMaterial(const MaterialDesc& desc, float viewDistance);
    bool lodFeatures(int lod, int row, uint32_t& features) const override;
    int code() const { return code_; }
    int shadowCode() const { return shadowCode_; }
    float viewDistance() const { return viewDistance_; }

private:
    int code_ = 0;
    int shadowCode_ = 0;
    float viewDistance_ = 0.0f;
};

// Distance from the camera at which plants start to fade, for a view distance.
float foliageFadeStart(float viewDistance);
// The (injection point, code) pairs of the foliage code for a view distance, with or without the
// fade.
std::vector<CodeInjection> foliageCodeInjections(float viewDistance, bool fade);
// The code-set index for a view distance, registered with the material manager's builder on first
// use (one set per distinct distance, one without the fade); 0 without a builder.
int foliageCode(float viewDistance, bool fade);

// The material a foliage layer's cells use for the layer's material: a new FoliageMaterial with one
// reference for the caller, or, for a material with a custom shader (which writes its own vertex
// code), the material itself with one more reference. Null for null.
Material* createFoliageCellMaterial(Material* layerMaterial, float viewDistance);

} // namespace talven
