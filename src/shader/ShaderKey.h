#pragma once
// The four words that name one generated program pair: the material's variant id, 0, the shape's
// low five render bits with the low 27 bits of the light code, and the light code's high 5 bits with
// the fog mode, the volume fog mode and the depth-blend-map rendering flag.

#include <cstdint>
#include <functional>

namespace talven {

// The shape render flags a program depends on: the low five, of which the builder reads these. They
// are the scene graph's shape flags of the same values (SHAPE_SKINNED, SHAPE_VERTEX_COLORS), which
// the renderer passes on unchanged.
enum ShaderRenderBits : uint32_t {
    SHADER_RENDER_LIGHT_MAP = 0x01,
    SHADER_RENDER_SKINNED = 0x08,
    SHADER_RENDER_VERTEX_COLORS = 0x10,
    SHADER_RENDER_BITS = 0x1F,  // all the key keeps
};

struct ShaderKey {
    uint32_t words[4] = {0, 0, 0, 0};

    static ShaderKey make(uint32_t variantId, uint32_t renderBits, uint32_t lightCode, int fogMode, int volumeFogMode,
                          bool depthBlendMapRendering) {
        ShaderKey key;
        key.words[0] = variantId;
        key.words[2] = (renderBits & SHADER_RENDER_BITS) | (lightCode << kLightCodeShift);
        key.words[3] = (lightCode >> (32 - kLightCodeShift)) | (uint32_t(fogMode & kFogModeMask) << kFogModeShift) |
                       (uint32_t(volumeFogMode & kFogModeMask) << kVolumeFogModeShift) |
                       (depthBlendMapRendering ? kDepthBlendMapRenderingBit : 0u);
        return key;
    }

    uint32_t variantId() const { return words[0]; }
    uint32_t renderBits() const { return words[2] & SHADER_RENDER_BITS; }
    uint32_t lightCode() const { return (words[2] >> kLightCodeShift) | (words[3] << (32 - kLightCodeShift)); }
    int fogMode() const { return int((words[3] >> kFogModeShift) & kFogModeMask); }
    int volumeFogMode() const { return int((words[3] >> kVolumeFogModeShift) & kFogModeMask); }
    bool depthBlendMapRendering() const { return (words[3] & kDepthBlendMapRenderingBit) != 0; }

    bool operator==(const ShaderKey& o) const {
        return words[0] == o.words[0] && words[1] == o.words[1] && words[2] == o.words[2] && words[3] == o.words[3];
    }
    bool operator<(const ShaderKey& o) const {
        for (int i = 0; i < 4; ++i)
            if (words[i] != o.words[i]) return words[i] < o.words[i];
        return false;
    }

private:
    // Word 2: the render bits, then the light code's low 27 bits. Word 3: the light code's high 5
    // bits, the fog mode, the volume fog mode (2 bits each) and the depth-blend-map rendering flag.
    static constexpr uint32_t kLightCodeShift = 5;
    static constexpr uint32_t kFogModeMask = 3;
    static constexpr uint32_t kFogModeShift = 5;
    static constexpr uint32_t kVolumeFogModeShift = 7;
    static constexpr uint32_t kDepthBlendMapRenderingBit = 1u << 9;
};

// Bits of a material's variant id (the features the shader sources see).
enum VariantBits : uint32_t {
    VARIANT_ALPHA_BLENDED = 1u << 0,
    VARIANT_ALPHA_TESTED = 1u << 1,
    VARIANT_BASE_MAP = 1u << 2,
    VARIANT_NORMAL_MAP = 1u << 3,
    VARIANT_NORMAL_MAP_ALPHA = 1u << 4,
    VARIANT_GLOSS_MAP = 1u << 5,
    VARIANT_EMISSIVE_MAP = 1u << 6,
    VARIANT_PLANAR_REFLECTION = 1u << 7,
    VARIANT_CUBE_REFLECTION = 1u << 8,
    VARIANT_REFRACTION = 1u << 9,
    VARIANT_DEPTH_BLEND_MAP = 1u << 10,
    VARIANT_VOLUME_FOG = 1u << 11,
    VARIANT_FOG = 1u << 12,
    VARIANT_AMBIENT = 1u << 13,
    VARIANT_LIGHT = 1u << 14,
    VARIANT_SPECULAR = 1u << 15,
    VARIANT_SHADOW_MAP_RENDERING = 1u << 16,
    VARIANT_DEPTH_SHADOW_MAP = 1u << 17,
    VARIANT_SCENE_COPY_RENDERING = 1u << 18,
    VARIANT_ALWAYS = 1u << 19,
};
inline uint32_t variantDefineSet(uint32_t variant) { return (variant >> 21) & 0xF; }
inline uint32_t variantCodeSet(uint32_t variant) { return variant >> 25; }

// Light code fields.
inline uint32_t lightCodeShadowed(uint32_t code) { return (code >> 1) & 1; }
inline uint32_t lightCodeSpotSpecularOnly(uint32_t code) { return (code >> 8) & 7; }
inline uint32_t lightCodePointSpecularOnly(uint32_t code) { return (code >> 11) & 7; }
inline uint32_t lightCodeDirectionalSpecularOnly(uint32_t code) { return (code >> 14) & 7; }
inline uint32_t lightCodeSpots(uint32_t code) { return (code >> 23) & 7; }
inline uint32_t lightCodePoints(uint32_t code) { return (code >> 26) & 7; }
inline uint32_t lightCodeDirectionals(uint32_t code) { return (code >> 29) & 7; }

} // namespace talven
