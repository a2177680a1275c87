#include "shader/Shader.h"

#include "device/IRenderDevice.h"

#include <iterator>

namespace talven {

namespace {
constexpr const char* kParameterNames[] = {
    "In.viewMatrix", "In.invViewMatrix", "In.projMatrix", "In.viewProjMatrix", "In.cameraPosition", "In.time",
    "In.time_0_1", "In.time_cos_0_1", "In.time_sin_0_1", "In.time_tan_0_1", "In.viewportWidth",
    "In.viewportHeight", "In.volumeFogStartOrDensityAndEndAndYPlane", "In.volumeFogColor",
    "In.fogStartOrDensityAndEnd", "In.fogColor", "In.depthBlendMapRenderingInfo",
    "In.mat.cosPower_EmissiveCoeff_ScaleBias", "In.mat.depthBias_Opacity", "In.mat.reflectionRefractionCoeffScale",
    "In.modelMatrix", "In.modelViewMatrix", "In.modelViewProjMatrix", "In.modelCameraPosition",
    "In.lights.ambientColor",
};
static_assert(std::size(kParameterNames) == SP_COUNT);

constexpr const char* kSamplerNames[] = {
    "In.samplers.baseMap",       "In.samplers.normalMap",     "In.samplers.glossMap",
    "In.samplers.emissiveMap",   "In.samplers.reflectionMap", "In.samplers.refractionMap",
    "In.samplers.depthBlendMap", "In.samplers.depthShadowMap",
};
static_assert(std::size(kSamplerNames) == SS_COUNT);

constexpr const char* kLightNames[] = {
    "In.lights.dirLightDirections",  "In.lights.dirLightMvps",         "In.lights.dirLightPositions",
    "In.lights.pointLightPositions", "In.lights.pointLightMvps",       "In.lights.spotLightPositions",
    "In.lights.spotLightDirections", "In.lights.spotLightConeParams",  "In.lights.spotLightMvps",
    "In.lights.projectivePointLightPositions", "In.lights.projectivePointLightMvps",
    "In.lights.projectiveSpotLightPositions",  "In.lights.projectiveSpotLightMvps",
    "In.lights.diffuseColors",       "In.lights.specularColors",
};
static_assert(std::size(kLightNames) == SL_COUNT);
} // namespace

const char* shaderParameterName(int nameIndex) {
    return (nameIndex >= 0 && nameIndex < SP_COUNT) ? kParameterNames[nameIndex] : "";
}
const char* shaderSamplerName(int sampler) { return (sampler >= 0 && sampler < SS_COUNT) ? kSamplerNames[sampler] : ""; }
const char* shaderLightParameterName(int parameter) {
    return (parameter >= 0 && parameter < SL_COUNT) ? kLightNames[parameter] : "";
}

LightCounts LightCounts::fromCode(uint32_t code) {
    LightCounts counts;
    counts.directional = int(lightCodeDirectionals(code));
    counts.point = int(lightCodePoints(code));
    counts.spot = int(lightCodeSpots(code));
    return counts;
}

Shader::~Shader() = default;

void Shader::setProgram(IShaderObject* program, const LightCounts& lights,
                        const std::vector<std::string>& customSamplers) {
    program_.reset(program);
    global_.clear();
    object_.clear();
    customSamplers_.clear();
    lightSlotCount_ = 0;
    shadowDepthBias_ = 0xFFFF;
    blendMatrices_ = -1;
    for (bool& used : samplerUsed_) used = false;
    if (!program_) return;
    for (int name = 0; name < SP_COUNT; ++name) {
        const int index = program_->getParameterIndex(kParameterNames[name]);
        if (index < 0) continue;
        (name < SP_FIRST_OBJECT_PARAMETER ? global_ : object_).push_back({name, index});
    }
    const std::vector<std::string>& samplers = program_->samplerNames();
    for (int sampler = 0; sampler < SS_COUNT; ++sampler)
        for (const std::string& name : samplers)
            if (name == kSamplerNames[sampler]) samplerUsed_[sampler] = true;
    for (const std::string& custom : customSamplers)
        for (const std::string& name : samplers)
            if (name == "In.samplers." + custom) customSamplers_.push_back(custom);
    // Slots follow the group's order, directional lights first, then point, then spot lights. The
    // per-type arrays count within the type; the colours count across all slots.
    lightSlotCount_ = lights.total() < 4 ? lights.total() : 4;
    for (int slot = 0; slot < lightSlotCount_; ++slot) {
        LightSlot& descriptor = lightSlots_[slot];
        for (int& index : descriptor.index) index = -1;
        int first = 0, last = 0, typeIndex = 0;
        if (slot < lights.directional) {
            first = SL_DIR_DIRECTIONS, last = SL_DIR_POSITIONS, typeIndex = slot;
        } else if (slot < lights.directional + lights.point) {
            first = SL_POINT_POSITIONS, last = SL_POINT_MVPS, typeIndex = slot - lights.directional;
        } else {
            first = SL_SPOT_POSITIONS, last = SL_SPOT_MVPS, typeIndex = slot - lights.directional - lights.point;
        }
        auto lookup = [&](int parameter, int element) {
            descriptor.index[parameter] = program_->getParameterIndex(std::string(kLightNames[parameter]) + "[" +
                                                                      std::to_string(element) + "]");
        };
        for (int parameter = first; parameter <= last; ++parameter) lookup(parameter, typeIndex);
        lookup(SL_DIFFUSE_COLORS, slot);
        lookup(SL_SPECULAR_COLORS, slot);
    }
    const int bias = program_->getParameterIndex("In.lights.shadowDepthBias");
    if (bias >= 0) shadowDepthBias_ = bias;
    blendMatrices_ = program_->getParameterIndex("In.blendMatrices[0]");
}

} // namespace talven
