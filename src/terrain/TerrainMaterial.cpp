#include "terrain/TerrainMaterial.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/PassState.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/BoundingSphere.h"
#include "scenegraph/Shape.h"
#include "shader/Shader.h"
#include "shader/ShaderBuilder.h"

#include <algorithm>
#include <cstring>

namespace talven {

namespace {

// Process-wide terrain state; see the header.
bool gVertexLightingConfig = false;
bool gVertexLighting = false;
int gCodeCache[(TerrainMaterialDesc::kMaxLayers + 1) * 2] = {};
uint64_t gCodeBuilder = 0;  // serial of the builder the cached code sets belong to

void addTextureReference(Texture* texture) {
    if (texture) texture->addRef();
}

void releaseTexture(Texture* texture) {
    if (texture) ResourceManager::instance().releaseResource(texture);
}

ITextureObject* objectOf(Texture* texture) { return texture ? texture->textureObject() : nullptr; }

// The code pairs of one set, every pair present even when its code is empty, so all sets list the
// same points in the same order.
std::vector<CodeInjection> buildInjections(int n, int mode, bool vertexLighting) {
    const auto index = [](int i) { return std::to_string(i); };
    std::vector<CodeInjection> pairs;

    std::string code;
    for (int i = 0; i < n; ++i) code += "#defeval TERRAINLAYER" + index(i) + "_TEXCOORD NEXT_TEXCOORD\n";
    if (n > 0) code += "#defeval TERRAINBLENDWEIGHTS_TEXCOORD NEXT_TEXCOORD\n";
    if (vertexLighting) code += "#defeval VERTEXLIGHTING_TEXCOORD NEXT_I_TEXCOORD(NUM_DIRECTIONAL_LIGHTS)\n";
    pairs.push_back({"NUM_TEXCOORDS", code});

    pairs.push_back({"VS_INPUT",
                     "uniform float4 terrainLayerRepeat;\n"
                     "uniform float4 terrainLayerPlanes;\n"
                     "uniform float4 terrainLodBlendInfosWorldOffsetInvScale;\n"});

    pairs.push_back({"VS_OUTPUT", "float terrainLodMapWeight;"});

    code = "float3 albedoTexCoords = (float3(position.xz, In.normal.w)+In.terrainLodBlendInfosWorldOffsetInvScale.z)"
           "*In.terrainLodBlendInfosWorldOffsetInvScale.w;\n"
           "setTexCoords(Out.texCoords[ALBEDOMAP_TEXCOORD/2], ALBEDOMAP_TEXCOORD, albedoTexCoords.xy);\n";
    for (int i = 0; i < n; ++i)
        code += "setTexCoords(Out.texCoords[TERRAINLAYER" + index(i) + "_TEXCOORD/2], TERRAINLAYER" + index(i) +
                "_TEXCOORD, albedoTexCoords.xy*In.terrainLayerRepeat[" + index(i) + "]);\n";
    if (n > 0) {
        code += "float2 blendWeightTexCoord = getTexCoords(In, ALBEDOMAP_INPUT_TEXCOORD)/32767.0;\n";
        code += "setTexCoords(Out.texCoords[TERRAINBLENDWEIGHTS_TEXCOORD/2], TERRAINBLENDWEIGHTS_TEXCOORD, "
                "blendWeightTexCoord);\n";
    }
    if (vertexLighting) {
        code += "#if (NUM_DIRECTIONAL_LIGHTS > 0)\n"
                "for (int i=0; i < NUM_DIRECTIONAL_LIGHTS; i++) {\n"
                "    float3 lightDir = normalize(-In.lights.dirLightDirections[i].xyz);\n"
                "    float lighting = saturate(dot(lightDir, worldNormal));\n"
                "    setTexCoords(Out.texCoords[(VERTEXLIGHTING_TEXCOORD+i)/2], (VERTEXLIGHTING_TEXCOORD+i), lighting);\n"
                "}\n"
                "#endif\n";
    }
    pairs.push_back({"POST_SET_TEXCOORDS_VS", code});

    if (n > 0 && mode == 1)
        pairs.push_back({"VS_END",
                         "Out.terrainLodMapWeight = saturate((length(viewDir)-In.terrainLodBlendInfosWorldOffsetInvScale.x)"
                         "/(In.terrainLodBlendInfosWorldOffsetInvScale.y-In.terrainLodBlendInfosWorldOffsetInvScale.x));"});
    else
        pairs.push_back({"", ""});

    // Samplers are globals of the fragment program (the compile layer cannot keep them in the In
    // struct); the device reports them as "In.samplers.<name>".
    code.clear();
    for (int i = 0; i < n; ++i) code += "uniform sampler2D   layer" + index(i) + "Map    : TEXUNITN;\n";
    if (n > 0) code += "uniform sampler2D   weightsMap   : TEXUNITN;\n";
    if (mode == 1) code += "uniform sampler2D   lodMap       : TEXUNITN;\n";
    pairs.push_back({"SAMPLERS", code});

    code.clear();
    if (n > 0) {
        code += "float4 terrainBlendWeights = tex2D(weightsMap, getTexCoords(In, globals, "
                "TERRAINBLENDWEIGHTS_TEXCOORD).xy);\n"
                "float3 layersColor = float3(0, 0, 0);\n";
        for (int i = 0; i < n; ++i)
            code += "layersColor += tex2D(layer" + index(i) + "Map, getTexCoords(In, globals, TERRAINLAYER" + index(i) +
                    "_TEXCOORD).xy).xyz * terrainBlendWeights[" + index(i) + "];\n";
    }
    if (mode == 1 && n > 0)
        code += "albedo.xyz = lerp(layersColor, tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).xyz, "
                "In.vs.terrainLodMapWeight);\n";
    else if (mode == 1)
        code += "albedo.xyz = tex2D(lodMap, getTexCoords(In, globals, ALBEDOMAP_TEXCOORD)).xyz;\n";
    else
        code += "albedo.xyz = layersColor;\n";
    pairs.push_back({"POST_ALBEDO_FS", code});

    pairs.push_back({"DIFFUSE_LIGHTING_DIR_FS",
                     vertexLighting ? "return (lightColor.xyz*getTexCoords(In, globals, (VERTEXLIGHTING_TEXCOORD+dirLightI)).x);\n"
                                    : ""});

    pairs.push_back({"HAS_TEXTURES", "#define _HAS_TEXTURES"});
    return pairs;
}

} // namespace

// --- lighting state ---

void setTerrainVertexLightingConfig(bool vertexLighting) { gVertexLightingConfig = vertexLighting; }
bool terrainVertexLightingConfig() { return gVertexLightingConfig; }
bool terrainVertexLightingFromKey(const char* value) { return value && std::strcmp(value, "true") != 0; }
void applyTerrainVertexLightingConfig() { gVertexLighting = gVertexLightingConfig; }
bool terrainVertexLighting() { return gVertexLighting; }
void setTerrainVertexLighting(bool vertexLighting) { gVertexLighting = vertexLighting; }

// --- code sets ---

std::vector<CodeInjection> terrainCodeInjections(int layerCount, int mode, bool vertexLighting) {
    return buildInjections(std::clamp(layerCount, 0, TerrainMaterialDesc::kMaxLayers), mode != 0 ? 1 : 0,
                           vertexLighting);
}

int terrainCode(int layerCount, int mode) {
    const int n = std::clamp(layerCount, 0, TerrainMaterialDesc::kMaxLayers);
    mode = mode != 0 ? 1 : 0;
    if (n == 0 && mode == 0) return 0;
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    if (!builder) return 0;
    if (gCodeBuilder != builder->serial()) {
        // Indices of an earlier builder mean nothing to this one.
        std::fill(std::begin(gCodeCache), std::end(gCodeCache), 0);
        gCodeBuilder = builder->serial();
    }
    int& cached = gCodeCache[n * 2 + mode];
    if (cached) return cached;
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("layer" + std::to_string(i) + "Map");
    if (n > 0) names.push_back("weightsMap");
    if (mode == 1) names.push_back("lodMap");
    cached = builder->registerCodeSet(buildInjections(n, mode, gVertexLighting), std::move(names));
    return cached;
}

void resetTerrainCodes() {
    std::fill(std::begin(gCodeCache), std::end(gCodeCache), 0);
    gCodeBuilder = 0;
}

// --- patch material descriptions ---

void fillTerrainMaterialDesc(TerrainMaterialDesc& desc, const TerrainPatchMaterialInput& input) {
    desc.reset();
    desc.name = input.shapeName + "_material";
    desc.entityFlag = 0;
    desc.allowVolumeFog = true;
    desc.cosPower = 0.0f;
    desc.specularColor[0] = desc.specularColor[1] = desc.specularColor[2] = 0.0f;
    int n = 0;
    const int wanted = std::clamp(input.layerCount, 0, TerrainMaterialDesc::kMaxLayers);
    // The binding stops at the first missing texture, so the code must not count past it either.
    while (n < wanted && input.layers[n].detailTexture) {
        desc.layerTextures[n] = input.layers[n].detailTexture;
        desc.layerRepeats[n] = input.layers[n].repeat;
        desc.layerPlanes[n] = input.layers[n].plane;
        ++n;
    }
    if (n < wanted)
        logWrite("Warning: terrain layer " + std::to_string(n) + " of '" + input.shapeName +
                 "' has no detail texture, the patch uses the layers before it\n");
    desc.weightsTexture = input.weightsTexture;
    desc.lodMapTexture = input.colorTexture;
    desc.codes[TERRAIN_LOD_NEAR] = terrainCode(n, 0);
    desc.codes[TERRAIN_LOD_BLEND] = terrainCode(n, 1);
    desc.codes[TERRAIN_LOD_FAR] = terrainCode(0, 1);
    desc.lodBlendStart = input.lodBlendStart;
    desc.lodBlendEnd = input.lodBlendEnd;
    desc.terrainSize = input.unitsPerPixel * float(input.heightmapSize - 1);
}

TerrainMaterial* createTerrainPatchMaterial(const TerrainPatchMaterialInput& input) {
    TerrainMaterialDesc desc;
    fillTerrainMaterialDesc(desc, input);
    auto* material = new TerrainMaterial(desc);
    material->addRef();
    return material;
}

// --- material ---

TerrainMaterial::TerrainMaterial(const TerrainMaterialDesc& desc) : Material(desc) {
    std::copy(std::begin(desc.codes), std::end(desc.codes), codes_);
    lodBlendInfos_[0] = desc.lodBlendStart;
    lodBlendInfos_[1] = desc.lodBlendEnd;
    lodBlendInfos_[2] = desc.terrainSize * 0.5f;
    lodBlendInfos_[3] = desc.terrainSize != 0.0f ? 1.0f / desc.terrainSize : 0.0f;
    for (int i = 0; i < TerrainMaterialDesc::kMaxLayers; ++i) {
        layerTextures_[i] = desc.layerTextures[i];
        addTextureReference(layerTextures_[i]);
        layerRepeats_[i] = desc.layerRepeats[i];
        layerPlanes_[i] = desc.layerPlanes[i];
    }
    weightsTexture_ = desc.weightsTexture;
    lodMapTexture_ = desc.lodMapTexture;
    addTextureReference(weightsTexture_);
    addTextureReference(lodMapTexture_);
    // The base constructor filled the table with the plain material's levels.
    computeVariants();
}

TerrainMaterial::~TerrainMaterial() {
    for (Texture* texture : layerTextures_) releaseTexture(texture);
    releaseTexture(weightsTexture_);
    releaseTexture(lodMapTexture_);
}

int TerrainMaterial::layerCount() const {
    int n = 0;
    while (n < TerrainMaterialDesc::kMaxLayers && layerTextures_[n]) ++n;
    return n;
}

int TerrainMaterial::lodClass(float distance, float radius) const {
    // The distance reaches the nearest point of the patch's bounds, the farthest lies 2R further.
    if (distance + 2.0f * radius < lodBlendInfos_[0]) return TERRAIN_LOD_NEAR;
    if (distance > lodBlendInfos_[1]) return TERRAIN_LOD_FAR;
    return TERRAIN_LOD_BLEND;
}

int TerrainMaterial::selectLod(float distance, const Shape* shape) const {
    float radius = 0.0f;
    if (shape) radius = const_cast<Shape*>(shape)->getWorldBounds(BOUNDS_GEOMETRY).radius;
    return lodClass(distance, radius);
}

bool TerrainMaterial::lodFeatures(int lod, int row, uint32_t& features) const {
    if (lod < 0 || lod >= TERRAIN_LOD_CLASSES) return false;
    if (row < 0 || row >= ROW_COUNT) return false;
    // The code shades the surface: it has no place where only depth or coverage is written.
    const RowMaterialSwitches& s = kRowMaterialSwitches[row];
    const bool shading = s.colorRow && !s.shadowRow && !s.sceneCopyRow;
    if (shading) features |= uint32_t(codes_[lod]) << 25;
    return true;
}

bool TerrainMaterial::bind(const MaterialBindParameters& p, bool apply) {
    if (!Material::bind(p, false)) return false;
    IRenderDevice* device = getRenderDevice();
    const int lod = std::clamp(p.lod, 0, TERRAIN_LOD_CLASSES - 1);
    // Rows that only write depth or coverage run the plain programs: nothing of the terrain's.
    if (p.key && variantCodeSet(p.key->variantId()) == 0) {
        if (apply) applyBinding(p);
        return true;
    }
    if (p.vertex != parameterProgram_) {
        IShaderObject* program = p.vertex->program();
        repeatIndex_ = program->getParameterIndex("In.terrainLayerRepeat");
        planesIndex_ = program->getParameterIndex("In.terrainLayerPlanes");
        blendInfoIndex_ = program->getParameterIndex("In.terrainLodBlendInfosWorldOffsetInvScale");
        parameterProgram_ = p.vertex;
    }
    // Units in the order the code declares its samplers: layers, weights, LOD map.
    int unit = unitsInUse();
    if (lod != TERRAIN_LOD_FAR) {
        const int layers = layerCount();
        for (int i = 0; i < layers; ++i) device->setTexture(unit++, objectOf(layerTextures_[i]));
        if (layers > 0) {
            device->setTexture(unit++, objectOf(weightsTexture_));
            if (repeatIndex_ >= 0) vertexBlock()->setParameter(repeatIndex_, layerRepeats_);
            if (planesIndex_ >= 0) vertexBlock()->setParameter(planesIndex_, layerPlanes_);
        }
    }
    if (blendInfoIndex_ >= 0) vertexBlock()->setParameter(blendInfoIndex_, lodBlendInfos_);
    // The LOD map's sampler is declared whether or not the terrain has a colour map; its unit is
    // taken either way so the shadow map after it lands where the program reads it.
    if (lod != TERRAIN_LOD_NEAR && codes_[lod] != 0) device->setTexture(unit++, objectOf(lodMapTexture_));
    setUnitsInUse(unit);
    if (apply) applyBinding(p);
    return true;
}

} // namespace talven
