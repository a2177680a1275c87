#pragma once
// One generated program (vertex or fragment) with what it uses: which of the engine's named
// parameters and samplers it has, found once after compiling or loading, so binding a material never
// looks names up.

#include "base/RefCounted.h"
#include "shader/ShaderKey.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class IShaderObject;

// The global parameters (uploaded when a material binds) and the per-object ones, by name index.
enum ShaderParameterName : int {
    SP_VIEW_MATRIX = 0, SP_INV_VIEW_MATRIX, SP_PROJ_MATRIX, SP_VIEW_PROJ_MATRIX, SP_CAMERA_POSITION, SP_TIME,
    SP_TIME_0_1, SP_TIME_COS_0_1, SP_TIME_SIN_0_1, SP_TIME_TAN_0_1, SP_VIEWPORT_WIDTH, SP_VIEWPORT_HEIGHT,
    SP_VOLUME_FOG_PARAMS, SP_VOLUME_FOG_COLOR, SP_FOG_PARAMS, SP_FOG_COLOR, SP_DEPTH_BLEND_INFO,
    SP_MAT_COSPOWER, SP_MAT_DEPTHBIAS_OPACITY, SP_MAT_REFLECTION,
    SP_FIRST_OBJECT_PARAMETER,
    SP_MODEL_MATRIX = SP_FIRST_OBJECT_PARAMETER, SP_MODEL_VIEW_MATRIX, SP_MODEL_VIEW_PROJ_MATRIX,
    SP_MODEL_CAMERA_POSITION, SP_AMBIENT_COLOR,
    SP_COUNT
};
const char* shaderParameterName(int nameIndex);

enum ShaderSampler : int { SS_BASE = 0, SS_NORMAL, SS_GLOSS, SS_EMISSIVE, SS_REFLECTION, SS_REFRACTION, SS_DEPTH_BLEND,
                           SS_DEPTH_SHADOW, SS_COUNT };
const char* shaderSamplerName(int sampler);

// Light parameter names, one array of four slots each ("In.lights.diffuseColors[i]").
enum ShaderLightParameter : int {
    SL_DIR_DIRECTIONS = 0, SL_DIR_MVPS, SL_DIR_POSITIONS, SL_POINT_POSITIONS, SL_POINT_MVPS, SL_SPOT_POSITIONS,
    SL_SPOT_DIRECTIONS, SL_SPOT_CONE_PARAMS, SL_SPOT_MVPS, SL_PROJ_POINT_POSITIONS, SL_PROJ_POINT_MVPS,
    SL_PROJ_SPOT_POSITIONS, SL_PROJ_SPOT_MVPS, SL_DIFFUSE_COLORS, SL_SPECULAR_COLORS, SL_COUNT
};
const char* shaderLightParameterName(int parameter);  // without the "[i]"

// Light counts per type, from a group's light code.
struct LightCounts {
    int directional = 0, point = 0, spot = 0, projectivePoint = 0, projectiveSpot = 0;
    static LightCounts fromCode(uint32_t lightCode);
    int total() const { return directional + point + spot + projectivePoint + projectiveSpot; }
};

class Shader final : public RefCounted {
public:
    struct Parameter {
        int nameIndex;
        int index;  // register of the program
    };
    // Register of each light parameter for one slot (-1 when absent).
    struct LightSlot {
        int index[SL_COUNT];
    };

    Shader(const ShaderKey& key, int stage) : key_(key), stage_(stage) {}
    ~Shader() override;

    // Takes ownership of the program and finds what it uses.
    void setProgram(IShaderObject* program, const LightCounts& lights, const std::vector<std::string>& customSamplers);
    IShaderObject* program() const { return program_.get(); }
    bool isCompiled() const { return program_ != nullptr; }
    const ShaderKey& key() const { return key_; }
    int stage() const { return stage_; }

    const std::vector<Parameter>& globalParameters() const { return global_; }
    const std::vector<Parameter>& objectParameters() const { return object_; }
    const LightSlot* lightSlot(int slot) const { return slot >= 0 && slot < lightSlotCount_ ? &lightSlots_[slot] : nullptr; }
    int lightSlotCount() const { return lightSlotCount_; }
    int shadowDepthBiasIndex() const { return shadowDepthBias_; }  // 0xFFFF when absent
    int blendMatricesIndex() const { return blendMatrices_; }      // first bone row; -1 when not skinned
    bool usesSampler(int sampler) const { return sampler >= 0 && sampler < SS_COUNT && samplerUsed_[sampler]; }
    // Custom sampler names (without prefix) the program samples, in the custom shader's order.
    const std::vector<std::string>& customSamplers() const { return customSamplers_; }
    // Names a custom shader may use with this program.
    std::vector<std::string> customNames;

private:
    ShaderKey key_;
    int stage_;
    std::unique_ptr<IShaderObject> program_;
    std::vector<Parameter> global_;
    std::vector<Parameter> object_;
    LightSlot lightSlots_[4] = {};
    int lightSlotCount_ = 0;
    int shadowDepthBias_ = 0xFFFF;
    int blendMatrices_ = -1;
    bool samplerUsed_[SS_COUNT] = {};
    std::vector<std::string> customSamplers_;
};

} // namespace talven
