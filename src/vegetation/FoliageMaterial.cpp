#include "vegetation/FoliageMaterial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace talven {

namespace {

// Code sets by view distance (negative: the set without the fade), for the builder with that serial.
std::map<float, int> gCodes;
uint64_t gCodeBuilder = 0;

std::string number(float value) {
    // Fixed notation: the shader sources read "1e+02" differently on some compilers.
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", double(value));
    return text;
}

} // namespace

float foliageFadeStart(float viewDistance) { return viewDistance * 0.75f; }

std::vector<CodeInjection> foliageCodeInjections(float viewDistance, bool fade) {
    const float end = std::max(viewDistance, 0.001f);
    const float start = foliageFadeStart(end);
    std::vector<CodeInjection> pairs;
    // The declaration has no normal: the attribute would read whatever was last left in it.
    pairs.push_back({"vertexPosition", "normal = float3(0.0, 1.0, 0.0);\n"});
    // Atlas coordinates arrive as integers 0..32767.
    pairs.push_back({"POST_SET_TEXCOORDS_VS",
                     "setTexCoords(Out.texCoords[ALBEDOMAP_TEXCOORD/2], ALBEDOMAP_TEXCOORD, "
                     "getTexCoords(In, ALBEDOMAP_INPUT_TEXCOORD)/32767.0);\n"});
    if (!fade) return pairs;
    pairs.push_back({"POST_ALBEDO_FS", "albedo.a *= saturate((" + number(end) + " - globals.viewDistance) * " +
                                           number(1.0f / (end - start)) + ");\n"
                                           "#ifndef ALPHA_TESTED\n"
                                           "clip(albedo.a - 0.5);\n"
                                           "#endif\n"});
    return pairs;
}

int foliageCode(float viewDistance, bool fade) {
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    if (!builder || !std::isfinite(viewDistance)) return 0;
    if (gCodeBuilder != builder->serial()) {
        gCodes.clear();
        gCodeBuilder = builder->serial();
    }
    const float key = fade ? std::max(viewDistance, 0.0f) : -1.0f;
    auto found = gCodes.find(key);
    if (found != gCodes.end()) return found->second;
    const int code = builder->registerCodeSet(foliageCodeInjections(viewDistance, fade), {});
    gCodes[key] = code;
    return code;
}

FoliageMaterial::FoliageMaterial(const MaterialDesc& desc, float viewDistance)
    : Material(desc), code_(foliageCode(viewDistance, true)), shadowCode_(foliageCode(viewDistance, false)),
      viewDistance_(viewDistance) {
    computeVariants();
}

bool FoliageMaterial::lodFeatures(int lod, int row, uint32_t& features) const {
    if (lod != 0 || row < 0 || row >= ROW_COUNT) return false;
    // Every row needs the coordinates and the normal. Shadow rows measure their distance from the
    // light, not from the viewer: they draw every plant of the ring, unfaded.
    features |= uint32_t(kRowMaterialSwitches[row].shadowRow ? shadowCode_ : code_) << 25;
    return true;
}

Material* createFoliageCellMaterial(Material* layerMaterial, float viewDistance) {
    if (!layerMaterial) return nullptr;
    if (layerMaterial->description().customShader) {
        layerMaterial->addRef();
        return layerMaterial;
    }
    MaterialDesc desc = layerMaterial->description();
    desc.name = layerMaterial->getName() + "_foliage";
    desc.entityFlag = 0;
    auto* material = new FoliageMaterial(desc, viewDistance);
    material->addRef();
    return material;
}

} // namespace talven
