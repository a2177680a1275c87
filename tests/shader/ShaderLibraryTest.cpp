// The engine's shader library (data/shared/shader) through the real builder, preprocessor and
// compile layer: the feature combinations materials ask for must compile, every sampler a program
// declares must survive compilation (materials assign units in declaration order), and the lighting
// path must light a surface.
#include "base/3d/PixelFormat.h"
#include "base/Math.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "shader/Preprocessor.h"
#include "shader/ShaderBuilder.h"
#include "shader/ShaderKey.h"
#include "support/OffscreenDevice.h"
#include "support/TestSupport.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace talven;

namespace {

// ---------------------------------------------------------------------------------------------
// Keys as the render queues form them: a material's variant for a pass row, the light group's
// code, the shape's render bits and the frame's fog settings.

struct KeySpec {
    uint32_t variant = VARIANT_ALWAYS;
    uint32_t lightCode = 0;
    int fogMode = 0;
    int volumeFogMode = 0;
    bool skinned = false;
    bool vertexColor = false;
    bool lightMap = false;
    bool colorShadowMaps = false;  // the device has no depth shadow maps
    bool depthBlendRendering = false;

    ShaderKey key() const {
        const uint32_t renderBits = (lightMap ? 0x01u : 0u) | (skinned ? 0x08u : 0u) | (vertexColor ? 0x10u : 0u);
        return ShaderKey::make(variant, renderBits, lightCode, fogMode, volumeFogMode, depthBlendRendering);
    }
};

uint32_t makeLightCode(int directional, int point, int spot, int directionalSpecularOnly = 0,
                       int pointSpecularOnly = 0, int spotSpecularOnly = 0, bool shadowed = false) {
    return uint32_t(directional) << 29 | uint32_t(point) << 26 | uint32_t(spot) << 23 |
           uint32_t(directionalSpecularOnly) << 14 | uint32_t(pointSpecularOnly) << 11 |
           uint32_t(spotSpecularOnly) << 8 | (shadowed ? 2u : 0u);
}

// The feature lines the builder writes for a key, less the ones that never change (versions, vendor,
// PERPIXEL, the projective counts). They name keys in failure messages and are the units of the
// coverage below; every selected key checks them against the builder's own text.
std::vector<std::string> featureLines(const KeySpec& keySpec) {
    std::vector<std::string> lines;
    const uint32_t v = keySpec.variant, code = keySpec.lightCode;
    auto has = [v](uint32_t bit) { return (v & bit) != 0; };
    auto count = [&lines](const char* name, uint32_t n) { lines.push_back(std::string(name) + " " + std::to_string(n)); };
    count("NUM_DIRECTIONAL_LIGHTS", lightCodeDirectionals(code));
    count("NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY", lightCodeDirectionalSpecularOnly(code));
    count("NUM_POINT_LIGHTS", lightCodePoints(code));
    count("NUM_POINT_LIGHTS_SPECULAR_ONLY", lightCodePointSpecularOnly(code));
    count("NUM_SPOT_LIGHTS", lightCodeSpots(code));
    count("NUM_SPOT_LIGHTS_SPECULAR_ONLY", lightCodeSpotSpecularOnly(code));
    if (has(VARIANT_AMBIENT)) lines.push_back("AMBIENT");
    if (has(VARIANT_LIGHT)) lines.push_back("DIFFUSE");
    if (has(VARIANT_SPECULAR)) lines.push_back("SPECULAR");
    if (has(VARIANT_ALPHA_BLENDED)) lines.push_back("ALPHA_BLENDED");
    else if (has(VARIANT_ALPHA_TESTED)) lines.push_back("ALPHA_TESTED");
    if (has(VARIANT_BASE_MAP)) lines.push_back("ALBEDO_MAP");
    if (has(VARIANT_NORMAL_MAP)) lines.push_back("NORMAL_MAP");
    if (has(VARIANT_NORMAL_MAP_ALPHA)) lines.push_back("PARALLAX_MAP");
    if (has(VARIANT_GLOSS_MAP)) lines.push_back("GLOSS_MAP");
    if (lightCodeShadowed(code)) lines.push_back("DEPTH_SHADOW_MAP");
    if (has(VARIANT_EMISSIVE_MAP)) lines.push_back("EMISSIVE_MAP");
    if (has(VARIANT_PLANAR_REFLECTION)) lines.push_back("REFLECTION_MAP_2D");
    else if (has(VARIANT_CUBE_REFLECTION)) lines.push_back("REFLECTION_MAP_CUBE");
    if (has(VARIANT_REFRACTION)) lines.push_back("REFRACTION_MAP");
    if (has(VARIANT_DEPTH_BLEND_MAP)) lines.push_back("DEPTH_BLEND_MAP");
    if (keySpec.lightMap) lines.push_back("LIGHT_MAP");
    if (keySpec.vertexColor) lines.push_back("VERTEX_COLOR");
    if (keySpec.colorShadowMaps) lines.push_back("USE_COLOR_SHADOW_MAPS");
    if (has(VARIANT_SHADOW_MAP_RENDERING)) {
        lines.push_back("DEPTH_VIS");
        if (has(VARIANT_DEPTH_SHADOW_MAP)) lines.push_back("PROJ_DEPTH_VIS");
    }
    if (keySpec.skinned) lines.push_back("SKINNING");
    count("NUM_BONES", keySpec.skinned ? 40 : 2);
    count("FOG_MODE", has(VARIANT_FOG) ? uint32_t(keySpec.fogMode) : 0);
    count("VOLUME_FOG_MODE", has(VARIANT_VOLUME_FOG) ? uint32_t(keySpec.volumeFogMode) : 0);
    if (keySpec.depthBlendRendering) lines.push_back("DEPTH_BLEND_MAP_RENDERING");
    return lines;
}

std::string describe(const KeySpec& keySpec) {
    std::string text;
    for (const std::string& line : featureLines(keySpec)) text += (text.empty() ? "" : ", ") + line;
    return text;
}

// ---------------------------------------------------------------------------------------------
// Which variants materials produce: the material's features adjusted for each of the eight pass
// rows, as the material does it.

enum RowLighting { ROW_UNLIT, ROW_LIGHTS_REQUIRED, ROW_LIT_WHEN_LIGHTS };

struct PassRow {
    bool alphaTestAllowed, blendedOnly, ambient, light, specular, normalMap, volumeFog, fog, shadowRow, depthShadow,
        sceneCopyRow;
    bool colourRow;      // all four colour channels written
    bool extraLights;    // light-group selection 1
    RowLighting lighting;
};

constexpr PassRow kRows[8] = {
    {true, false, false, false, false, false, false, false, false, false, false, false, false, ROW_UNLIT},
    {false, false, true, true, true, true, true, true, false, false, false, true, false, ROW_LIT_WHEN_LIGHTS},
    {true, false, false, false, false, false, false, false, true, true, false, false, false, ROW_UNLIT},
    {true, false, false, false, false, false, false, false, true, false, false, false, false, ROW_UNLIT},
    {true, false, true, true, true, true, true, true, false, false, false, true, false, ROW_LIT_WHEN_LIGHTS},
    {true, false, false, true, true, true, true, true, false, false, false, true, true, ROW_LIGHTS_REQUIRED},
    {true, false, false, false, false, false, false, false, false, false, true, false, false, ROW_UNLIT},
    {false, true, true, true, true, true, true, true, false, false, false, true, false, ROW_LIT_WHEN_LIGHTS},
};

struct MaterialFeatures {
    int baseMap = 0;      // 0 none, 1 without alpha, 2 with alpha
    int emissiveMap = 0;  // likewise
    int normalMap = 0;    // likewise (alpha: parallax height)
    bool alphaBlending = false;
    bool glossMap = false;
    int reflection = 0;   // 0 none, 1 planar, 2 cube
    bool refraction = false, depthBlend = false, fog = false, volumeFog = false, specularColor = false;
};

uint32_t initialFeatures(const MaterialFeatures& m) {
    uint32_t f = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT;
    // The alpha comes from the base map, or without one from the emissive map.
    const bool alpha = m.baseMap ? m.baseMap == 2 : m.emissiveMap == 2;
    if (alpha) f |= m.alphaBlending ? VARIANT_ALPHA_BLENDED : VARIANT_ALPHA_TESTED;
    if (m.baseMap) f |= VARIANT_BASE_MAP;
    if (m.normalMap) f |= VARIANT_NORMAL_MAP;
    if (m.normalMap == 2) f |= VARIANT_NORMAL_MAP_ALPHA;
    if (m.glossMap) f |= VARIANT_GLOSS_MAP;
    if (m.emissiveMap) f |= VARIANT_EMISSIVE_MAP;
    if (m.reflection == 1) f |= VARIANT_PLANAR_REFLECTION;
    if (m.reflection == 2) f |= VARIANT_CUBE_REFLECTION;
    if (m.refraction) f |= VARIANT_REFRACTION;
    if (m.depthBlend) f |= VARIANT_DEPTH_BLEND_MAP;
    if (m.volumeFog) f |= VARIANT_VOLUME_FOG;
    if (m.fog) f |= VARIANT_FOG;
    if (m.glossMap || m.specularColor) f |= VARIANT_SPECULAR;
    return f;
}

std::optional<uint32_t> adjustForRow(uint32_t f, const PassRow& row) {
    auto set = [&f](uint32_t bit, bool on) { f = on ? (f | bit) : (f & ~bit); };
    const bool blended = f & VARIANT_ALPHA_BLENDED, tested = f & VARIANT_ALPHA_TESTED;
    if (blended != row.blendedOnly) return std::nullopt;
    if (tested && !row.alphaTestAllowed) return std::nullopt;
    if (!(f & VARIANT_REFRACTION) && row.sceneCopyRow) return std::nullopt;
    if (row.colourRow) {
        set(VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP, false);
        if (!row.volumeFog) set(VARIANT_VOLUME_FOG, false);
        if (!row.fog) set(VARIANT_FOG, false);
        set(VARIANT_AMBIENT, row.ambient);
        set(VARIANT_LIGHT, row.light);
        if (!row.specular) set(VARIANT_SPECULAR, false);
        if (!row.normalMap) set(VARIANT_NORMAL_MAP | VARIANT_NORMAL_MAP_ALPHA, false);
        if (!(f & VARIANT_SPECULAR)) set(VARIANT_GLOSS_MAP, false);
        if (row.extraLights)
            set(VARIANT_EMISSIVE_MAP | VARIANT_PLANAR_REFLECTION | VARIANT_CUBE_REFLECTION | VARIANT_REFRACTION, false);
    } else {
        if (row.shadowRow) {
            set(VARIANT_SHADOW_MAP_RENDERING, true);
            set(VARIANT_DEPTH_SHADOW_MAP, row.depthShadow);
        } else {
            set(VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP, false);
            if (row.sceneCopyRow) set(VARIANT_SCENE_COPY_RENDERING, true);
        }
        if (!tested) set(VARIANT_BASE_MAP | VARIANT_EMISSIVE_MAP, false);
        else if (f & VARIANT_BASE_MAP) set(VARIANT_EMISSIVE_MAP, false);
        set(VARIANT_NORMAL_MAP | VARIANT_NORMAL_MAP_ALPHA | VARIANT_GLOSS_MAP | VARIANT_PLANAR_REFLECTION |
                VARIANT_CUBE_REFLECTION | VARIANT_REFRACTION | VARIANT_VOLUME_FOG | VARIANT_FOG | VARIANT_AMBIENT |
                VARIANT_LIGHT | VARIANT_SPECULAR,
            false);
    }
    return f;
}

struct RowVariant {
    int row;
    uint32_t variant;
    bool operator<(const RowVariant& o) const { return row != o.row ? row < o.row : variant < o.variant; }
};

// Every (row, variant) pair any material description produces.
std::vector<RowVariant> materialRowVariants() {
    std::set<RowVariant> found;
    MaterialFeatures m;
    for (m.baseMap = 0; m.baseMap < 3; ++m.baseMap)
        for (m.emissiveMap = 0; m.emissiveMap < 3; ++m.emissiveMap)
            for (m.normalMap = 0; m.normalMap < 3; ++m.normalMap)
                for (int bits = 0; bits < 1 << 7; ++bits)
                    for (m.reflection = 0; m.reflection < 3; ++m.reflection) {
                        m.alphaBlending = bits & 1;
                        m.glossMap = bits & 2;
                        m.refraction = bits & 4;
                        m.depthBlend = bits & 8;
                        m.fog = bits & 16;
                        m.volumeFog = bits & 32;
                        m.specularColor = bits & 64;
                        const uint32_t features = initialFeatures(m);
                        for (int row = 0; row < 8; ++row)
                            if (std::optional<uint32_t> variant = adjustForRow(features, kRows[row]))
                                found.insert({row, *variant});
                    }
    return {found.begin(), found.end()};
}

// The codes of the groups a shape's lights form: one plain group of one to four lights of any types
// (any of them may lack diffuse light), or a single shadowed light.
std::vector<uint32_t> groupLightCodes() {
    std::vector<uint32_t> codes;
    for (int d = 0; d <= 4; ++d)
        for (int p = 0; d + p <= 4; ++p)
            for (int s = 0; d + p + s <= 4; ++s) {
                if (d + p + s == 0) continue;
                for (int ds = 0; ds <= d; ++ds)
                    for (int ps = 0; ps <= p; ++ps)
                        for (int ss = 0; ss <= s; ++ss) codes.push_back(makeLightCode(d, p, s, ds, ps, ss));
            }
    for (int type = 0; type < 3; ++type)
        for (int specularOnly = 0; specularOnly < 2; ++specularOnly)
            codes.push_back(makeLightCode(type == 0, type == 1, type == 2, type == 0 ? specularOnly : 0,
                                          type == 1 ? specularOnly : 0, type == 2 ? specularOnly : 0, true));
    return codes;
}

// The light codes a row's entries carry: none in unlit rows; a group's code, or none for a shape
// without lights, in rows lit when there are lights; a group's code in rows that need lights.
std::vector<uint32_t> rowLightCodes(RowLighting lighting) {
    std::vector<uint32_t> codes;
    if (lighting != ROW_LIGHTS_REQUIRED) codes.push_back(0);
    if (lighting != ROW_UNLIT) {
        const std::vector<uint32_t> groups = groupLightCodes();
        codes.insert(codes.end(), groups.begin(), groups.end());
    }
    return codes;
}

// ---------------------------------------------------------------------------------------------
// Covering sets. A key is a choice per factor: the (row, variant), the light code (from the codes
// the row's lighting allows), the fog and volume fog modes (they only show when the variant lets
// fog in), and five independent switches. The full product is far too large to compile (about 10^8
// distinct define headers), so the tests compile a t-wise covering set: every combination of t
// feature lines that some key produces appears in at least one selected key.

enum Factor { F_VARIANT, F_LIGHT, F_FOG, F_VOLUME_FOG, F_SKINNING, F_LIGHT_MAP, F_VERTEX_COLOR, F_COLOR_SHADOWS,
              F_DEPTH_BLEND_RENDERING };

Factor factorOf(const std::string& line) {
    if (line.rfind("NUM_", 0) == 0 && line.find("LIGHTS") != std::string::npos) return F_LIGHT;
    if (line == "DEPTH_SHADOW_MAP") return F_LIGHT;
    if (line.rfind("FOG_MODE", 0) == 0) return F_FOG;
    if (line.rfind("VOLUME_FOG_MODE", 0) == 0) return F_VOLUME_FOG;
    if (line == "SKINNING" || line.rfind("NUM_BONES", 0) == 0) return F_SKINNING;
    if (line == "LIGHT_MAP") return F_LIGHT_MAP;
    if (line == "VERTEX_COLOR") return F_VERTEX_COLOR;
    if (line == "USE_COLOR_SHADOW_MAPS") return F_COLOR_SHADOWS;
    if (line == "DEPTH_BLEND_MAP_RENDERING") return F_DEPTH_BLEND_RENDERING;
    return F_VARIANT;
}

class Coverage {
public:
    Coverage(int strength, uint32_t seed) : strength_(strength), random_(seed) {
        for (const RowVariant& rv : materialRowVariants()) {
            KeySpec keySpec;
            keySpec.variant = rv.variant;
            Variant v;
            v.row = rv.row;
            v.variant = rv.variant;
            for (const std::string& line : featureLines(keySpec))
                if (factorOf(line) == F_VARIANT) v.tokens.push_back(token(line));
            std::sort(v.tokens.begin(), v.tokens.end());
            variants_.push_back(v);
        }
        for (int lighting = 0; lighting < 3; ++lighting) classCodes_[lighting] = rowLightCodes(RowLighting(lighting));
        buildUniverse();
    }

    size_t universeSize() const { return universe_.size(); }

    // Greedy: for the first combination not yet covered, make a few keys that contain it and keep
    // the one that covers the most combinations still open.
    std::vector<KeySpec> select() {
        std::vector<KeySpec> chosen;
        std::unordered_set<uint64_t> covered;
        for (uint64_t target : universeOrder_) {
            if (covered.count(target)) continue;
            std::vector<int> required = unpack(target);
            std::optional<KeySpec> best;
            size_t bestGain = 0;
            for (int attempt = 0; attempt < 6; ++attempt) {
                std::optional<KeySpec> candidate = keyContaining(required);
                if (!candidate) break;
                size_t gain = 0;
                forEachCombination(tokensOf(*candidate), [&](uint64_t combination) {
                    if (!covered.count(combination)) ++gain;
                });
                if (!best || gain > bestGain) best = candidate, bestGain = gain;
            }
            if (!best) {
                missing_.push_back(target);
                continue;
            }
            forEachCombination(tokensOf(*best), [&](uint64_t combination) { covered.insert(combination); });
            chosen.push_back(*best);
        }
        for (uint64_t combination : universe_)
            if (!covered.count(combination)) uncovered_.push_back(combination);
        return chosen;
    }

    // Combinations the universe claims but no key could be made for, and ones left uncovered.
    std::vector<std::string> problems() const {
        std::vector<std::string> text;
        for (uint64_t c : missing_) text.push_back("no key for: " + name(c));
        for (uint64_t c : uncovered_) text.push_back("not covered: " + name(c));
        return text;
    }

private:
    struct Variant {
        int row;
        uint32_t variant;
        std::vector<int> tokens;  // sorted
    };

    int token(const std::string& line) {
        auto found = ids_.find(line);
        if (found != ids_.end()) return found->second;
        const int id = int(names_.size());
        ids_.emplace(line, id);
        names_.push_back(line);
        factors_.push_back(factorOf(line));
        return id;
    }

    std::vector<int> tokensOf(const KeySpec& keySpec) {
        std::vector<int> tokens;
        for (const std::string& line : featureLines(keySpec)) tokens.push_back(token(line));
        std::sort(tokens.begin(), tokens.end());
        return tokens;
    }

    // Up to three token ids of 20 bits each, sorted, in one word.
    static uint64_t pack(std::vector<int> tokens) {
        std::sort(tokens.begin(), tokens.end());
        uint64_t packed = 0;
        for (int t : tokens) packed = packed << 20 | uint64_t(t + 1);
        return packed;
    }
    static std::vector<int> unpack(uint64_t packed) {
        std::vector<int> tokens;
        for (; packed; packed >>= 20) tokens.push_back(int(packed & 0xFFFFF) - 1);
        return tokens;
    }
    std::string name(uint64_t combination) const {
        std::string text;
        for (int t : unpack(combination)) text += (text.empty() ? "" : " + ") + names_[size_t(t)];
        return text;
    }

    template <typename Visit> void forEachCombination(const std::vector<int>& tokens, Visit visit) const {
        const size_t n = tokens.size();
        if (strength_ == 2) {
            for (size_t a = 0; a < n; ++a)
                for (size_t b = a + 1; b < n; ++b) visit(pack({tokens[a], tokens[b]}));
        } else {
            for (size_t a = 0; a < n; ++a)
                for (size_t b = a + 1; b < n; ++b)
                    for (size_t c = b + 1; c < n; ++c) visit(pack({tokens[a], tokens[b], tokens[c]}));
        }
    }

    void addToUniverse(uint64_t combination) {
        if (universe_.insert(combination).second) universeOrder_.push_back(combination);
    }

    // Every combination of `strength` lines that some key produces. A key's lines are the variant's,
    // one light code's, and one value of each other factor; the factors combine freely except that
    // the fog modes only show for variants that let fog in and the light codes depend on the row.
    void buildUniverse() {
        // The other factors' values as line sets, for a variant with and without fog.
        auto valuesOf = [this](const KeySpec& base, auto apply, int count) {
            std::vector<std::vector<int>> values;
            for (int i = 0; i < count; ++i) {
                KeySpec keySpec = base;
                apply(keySpec, i);
                std::vector<int> lines;
                for (int t : tokensOf(keySpec))
                    if (factors_[size_t(t)] != F_VARIANT && factors_[size_t(t)] != F_LIGHT) lines.push_back(t);
                values.push_back(lines);
            }
            return values;
        };
        std::set<std::pair<std::vector<int>, int>> seen;  // (variant lines + fog bits, lighting class)
        for (const Variant& v : variants_) {
            const int lighting = kRows[v.row].lighting;
            const uint32_t fogBits = v.variant & (VARIANT_FOG | VARIANT_VOLUME_FOG);
            std::vector<int> signature = v.tokens;
            signature.push_back(-int(fogBits));
            if (!seen.insert({signature, lighting}).second) continue;
            KeySpec base;
            base.variant = v.variant;
            // Each factor contributes the lines of one of its values; the pool entries remember
            // which factor and value they came from so no combination mixes two values of one factor.
            struct Entry {
                int token;
                int factor;
                int value;
            };
            std::vector<Entry> pool;
            for (int t : v.tokens) pool.push_back({t, F_VARIANT, 0});
            const std::vector<std::vector<std::vector<int>>> factorValues = {
                valuesOf(base, [](KeySpec& s, int i) { s.fogMode = i; }, 4),
                valuesOf(base, [](KeySpec& s, int i) { s.volumeFogMode = i; }, 4),
                valuesOf(base, [](KeySpec& s, int i) { s.skinned = i; }, 2),
                valuesOf(base, [](KeySpec& s, int i) { s.lightMap = i; }, 2),
                valuesOf(base, [](KeySpec& s, int i) { s.vertexColor = i; }, 2),
                valuesOf(base, [](KeySpec& s, int i) { s.colorShadowMaps = i; }, 2),
                valuesOf(base, [](KeySpec& s, int i) { s.depthBlendRendering = i; }, 2),
            };
            // The lines every value shares (the base key's) would repeat; keep each factor's own.
            for (size_t f = 0; f < factorValues.size(); ++f)
                for (size_t value = 0; value < factorValues[f].size(); ++value)
                    for (int t : factorValues[f][value]) {
                        if (factorOf(names_[size_t(t)]) != Factor(F_FOG + f)) continue;
                        bool dup = false;
                        for (const Entry& e : pool) dup = dup || (e.token == t && e.factor == int(F_FOG + f));
                        if (!dup) pool.push_back({t, int(F_FOG + f), int(value)});
                    }
            // Light lines in groups of up to `strength` that one code of the row's class shows.
            std::set<std::vector<int>> lightGroups;
            for (uint32_t code : classCodes_[lighting]) {
                KeySpec keySpec;
                keySpec.lightCode = code;
                std::vector<int> lines;
                for (int t : tokensOf(keySpec))
                    if (factors_[size_t(t)] == F_LIGHT) lines.push_back(t);
                for (size_t a = 0; a < lines.size(); ++a) {
                    lightGroups.insert({lines[a]});
                    for (size_t b = a + 1; b < lines.size(); ++b) {
                        lightGroups.insert({lines[a], lines[b]});
                        if (strength_ == 3)
                            for (size_t c = b + 1; c < lines.size(); ++c) lightGroups.insert({lines[a], lines[b], lines[c]});
                    }
                }
            }
            auto compatible = [](const Entry& a, const Entry& b) {
                return a.factor != b.factor || a.factor == F_VARIANT || a.value == b.value;
            };
            // Pool subsets of size k, combined with light groups of size strength - k.
            const size_t n = pool.size();
            for (const std::vector<int>& group : lightGroups) {
                const int k = strength_ - int(group.size());
                if (k == 0) {
                    addToUniverse(pack(group));
                } else if (k == 1) {
                    for (size_t a = 0; a < n; ++a) {
                        std::vector<int> c = group;
                        c.push_back(pool[a].token);
                        addToUniverse(pack(c));
                    }
                } else {
                    for (size_t a = 0; a < n; ++a)
                        for (size_t b = a + 1; b < n; ++b)
                            if (compatible(pool[a], pool[b]))
                                addToUniverse(pack({group[0], pool[a].token, pool[b].token}));
                }
            }
            for (size_t a = 0; a < n; ++a)
                for (size_t b = a + 1; b < n; ++b) {
                    if (!compatible(pool[a], pool[b])) continue;
                    if (strength_ == 2) {
                        addToUniverse(pack({pool[a].token, pool[b].token}));
                        continue;
                    }
                    for (size_t c = b + 1; c < n; ++c)
                        if (compatible(pool[a], pool[c]) && compatible(pool[b], pool[c]))
                            addToUniverse(pack({pool[a].token, pool[b].token, pool[c].token}));
                }
        }
    }

    // A key whose lines include all of `required`, the rest chosen at random.
    std::optional<KeySpec> keyContaining(const std::vector<int>& required) {
        std::vector<size_t> order(variants_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random_);
        for (size_t index : order) {
            const Variant& v = variants_[index];
            KeySpec keySpec;
            keySpec.variant = v.variant;
            keySpec.fogMode = int(random_() % 4);
            keySpec.volumeFogMode = int(random_() % 4);
            keySpec.skinned = random_() & 1;
            keySpec.lightMap = random_() & 1;
            keySpec.vertexColor = random_() & 1;
            keySpec.colorShadowMaps = random_() & 1;
            keySpec.depthBlendRendering = random_() & 1;
            bool possible = true;
            std::vector<int> lightLines;
            for (int t : required) {
                const std::string& line = names_[size_t(t)];
                const int value = std::atoi(line.c_str() + line.rfind(' ') + 1);
                switch (factors_[size_t(t)]) {
                case F_VARIANT: possible = possible && std::binary_search(v.tokens.begin(), v.tokens.end(), t); break;
                case F_LIGHT: lightLines.push_back(t); break;
                case F_FOG: keySpec.fogMode = value; break;
                case F_VOLUME_FOG: keySpec.volumeFogMode = value; break;
                case F_SKINNING: keySpec.skinned = line != "NUM_BONES 2"; break;
                case F_LIGHT_MAP: keySpec.lightMap = true; break;
                case F_VERTEX_COLOR: keySpec.vertexColor = true; break;
                case F_COLOR_SHADOWS: keySpec.colorShadowMaps = true; break;
                case F_DEPTH_BLEND_RENDERING: keySpec.depthBlendRendering = true; break;
                }
            }
            if (!possible) continue;
            std::vector<uint32_t> codes = classCodes_[kRows[v.row].lighting];
            std::shuffle(codes.begin(), codes.end(), random_);
            for (uint32_t code : codes) {
                keySpec.lightCode = code;
                const std::vector<int> tokens = tokensOf(keySpec);
                if (std::all_of(required.begin(), required.end(),
                                [&](int t) { return std::binary_search(tokens.begin(), tokens.end(), t); }))
                    return keySpec;
                if (lightLines.empty()) break;  // the code was not the obstacle
            }
        }
        return std::nullopt;
    }

    int strength_;
    std::mt19937 random_;
    std::vector<uint32_t> classCodes_[3];
    std::vector<Variant> variants_;
    std::unordered_map<std::string, int> ids_;
    std::vector<std::string> names_;
    std::vector<Factor> factors_;
    std::unordered_set<uint64_t> universe_;
    std::vector<uint64_t> universeOrder_;
    std::vector<uint64_t> missing_, uncovered_;
};

// ---------------------------------------------------------------------------------------------
// The library through the builder and the device.

// Sampler declarations of a preprocessed text in unit order ("In.samplers.<name>").
std::vector<std::string> declaredSamplers(const std::string& text) {
    static const std::regex declaration(R"(sampler\w*\s+(\w+)\s*:\s*TEXUNIT(\d+))");
    std::map<int, std::string> byUnit;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it)
        byUnit[std::stoi((*it)[2])] = "In.samplers." + (*it)[1].str();
    std::vector<std::string> names;
    for (auto& [unit, name] : byUnit) names.push_back(name);
    return names;
}

class ShaderLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = test::openOffscreenWindow(32, 32);
        device_ = getRenderDevice();
        FileSystem::instance().clear();
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>(std::string(TALVEN_SOURCE_DIR) + "/data/", 10));
        profile_ = new test::TempDir();
        builder_ = new ShaderBuilder(device_, profile_->path());
    }
    static void TearDownTestSuite() {
        delete builder_;
        builder_ = nullptr;
        delete profile_;
        profile_ = nullptr;
        FileSystem::instance().clear();
        destroyRenderDevice();
    }
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(builder_->hasSharedSources());
    }

    static std::string assemble(const KeySpec& keySpec) {
        builder_->setDepthShadowMapsAvailable(!keySpec.colorShadowMaps);
        return builder_->assembleSource(keySpec.key());
    }

    static bool preprocess(const std::string& source, std::string& output) {
        PreprocessorJob job;
        job.setInput(source);
        job.fileName = "shared/shader/tempFile.cg";
        job.outputText = &output;
        return job.run();
    }

    static std::unique_ptr<IShaderObject> compile(const std::string& text, int stage) {
        ProgramDesc desc;
        desc.stage = stage;
        desc.source = text;
        desc.entryPoint = stage == PROGRAM_VERTEX ? "main_vp" : "main_fp";
        desc.level = stage == PROGRAM_VERTEX ? device_->getVertexProgramLevel() : device_->getFragmentProgramLevel();
        return std::unique_ptr<IShaderObject>(device_->createProgram(desc));
    }

    // Compiles every key's text once; returns the failures, each with its define set and listing.
    static std::vector<std::string> compileAll(const std::vector<KeySpec>& keys, size_t* uniqueTexts) {
        std::vector<std::string> failures;
        std::unordered_set<size_t> done;  // hashes of the texts compiled so far
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 0; k < keys.size(); ++k) {
            const KeySpec& keySpec = keys[k];
            if (k > 0 && k % 50000 == 0) {  // long runs show that they move
                std::printf("[ matrix   ] %zu of %zu keys, %zu unique texts, %.0f s\n", k, keys.size(), done.size(),
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                std::fflush(stdout);
            }
            const std::string source = assemble(keySpec);
            const std::string_view header(source.data(), std::min<size_t>(source.size(), 4096));
            for (const std::string& line : featureLines(keySpec))
                if (header.find("\n#define " + line + "\n") == std::string_view::npos)
                    failures.push_back(describe(keySpec) + ": the builder did not write \"#define " + line + "\"");
            std::string text;
            if (!preprocess(source, text)) {
                failures.push_back(describe(keySpec) + ": preprocessing failed");
                continue;
            }
            if (!done.insert(std::hash<std::string>()(text)).second) continue;
            const std::unique_ptr<IShaderObject> vertex = compile(text, PROGRAM_VERTEX);
            if (!vertex) failures.push_back(describe(keySpec) + ": vertex program:\n" + device_->getLastCompilerListing());
            const std::unique_ptr<IShaderObject> fragment = compile(text, PROGRAM_FRAGMENT);
            if (!fragment) {
                failures.push_back(describe(keySpec) + ": fragment program:\n" + device_->getLastCompilerListing());
                continue;
            }
            // A declared sampler the compiler dropped would shift the units of the ones after it.
            const std::vector<std::string> declared = declaredSamplers(text);
            if (fragment->samplerNames() != declared) {
                std::string message = describe(keySpec) + ": samplers declared";
                for (const std::string& name : declared) message += " " + name;
                message += ", compiled";
                for (const std::string& name : fragment->samplerNames()) message += " " + name;
                failures.push_back(message);
            }
            if (vertex && vertex->getParameterIndex("In.modelViewProjMatrix") < 0)
                failures.push_back(describe(keySpec) + ": the vertex program does not transform by In.modelViewProjMatrix");
        }
        *uniqueTexts = done.size();
        return failures;
    }

    static void compileAndReport(const std::vector<KeySpec>& keys, const std::string& what) {
        const auto start = std::chrono::steady_clock::now();
        size_t uniqueTexts = 0;
        const std::vector<std::string> failures = compileAll(keys, &uniqueTexts);
        std::printf("[ matrix   ] %s: %zu keys, %zu unique texts, compiled in %.1f s\n", what.c_str(), keys.size(),
                    uniqueTexts, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_FALSE(keys.empty());
        for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
        EXPECT_EQ(failures.size(), 0u);
    }

    // Two quads side by side in clip space (every matrix is an identity), at z 0 and seen from +z:
    // the left one faces +z, the right one +z or, with rightFacesAway, -z. The base map (unit 0) is
    // mid grey; one directional light shines along -z with white diffuse light over an ambient of
    // 0.2. `extra` uploads more parameters and binds more textures. Returns the RGB at the centres
    // of the left and the right quad; empty when a program does not compile.
    std::vector<std::vector<int>> drawQuads(const KeySpec& keySpec, bool rightFacesAway,
                                            const std::function<void(IShaderObject* fragment)>& extra = {}) {
        std::string text;
        if (!preprocess(assemble(keySpec), text)) return {};
        const std::unique_ptr<IShaderObject> vertex = compile(text, PROGRAM_VERTEX);
        EXPECT_NE(vertex, nullptr) << device_->getLastCompilerListing();
        const std::unique_ptr<IShaderObject> fragment = compile(text, PROGRAM_FRAGMENT);
        EXPECT_NE(fragment, nullptr) << device_->getLastCompilerListing();
        if (!vertex || !fragment) return {};

        const uint8_t grey[4] = {128, 128, 128, 255};
        TextureDesc desc;
        desc.data = grey;
        desc.dataSize = sizeof grey;
        desc.width = desc.height = 1;
        desc.format = PF_BYTE_RGBA32;
        desc.highestMipLevel = 0;
        desc.minFilter = desc.magFilter = FILTER_POINT;
        const std::unique_ptr<ITextureObject> base(device_->createTexture(desc));

        struct Vertex {
            float x, y, z, nx, ny, nz, u, v;
        };
        const float away = rightFacesAway ? -1.0f : 1.0f;
        const Vertex vertices[12] = {
            {-1, -1, 0, 0, 0, 1, 0, 0}, {0, -1, 0, 0, 0, 1, 1, 0},    {0, 1, 0, 0, 0, 1, 1, 1},
            {-1, -1, 0, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 0, 1, 1, 1},     {-1, 1, 0, 0, 0, 1, 0, 1},
            {0, -1, 0, 0, 0, away, 0, 0}, {1, -1, 0, 0, 0, away, 1, 0}, {1, 1, 0, 0, 0, away, 1, 1},
            {0, -1, 0, 0, 0, away, 0, 0}, {1, 1, 0, 0, 0, away, 1, 1},  {0, 1, 0, 0, 0, away, 0, 1}};
        const std::unique_ptr<IVertexBuffer> buffer(device_->createVertexBuffer(sizeof vertices, BUFFER_STATIC, vertices));
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
                                          {0, 24, VET_FLOAT2, VEU_TEXCOORD, 0}};
        const std::unique_ptr<IVertexDeclaration> declaration(device_->createVertexDeclaration(elements, 3));

        device_->bindVertexProgram(vertex.get());
        device_->bindFragmentProgram(fragment.get());
        const Matrix4x4 identity;
        device_->setMatrixByName(PROGRAM_VERTEX, "In.modelViewProjMatrix", identity);
        device_->setParameterRowsByName(PROGRAM_VERTEX, "In.modelMatrix", transpose(identity), 3);
        device_->setParameterRowsByName(PROGRAM_VERTEX, "In.modelViewMatrix", transpose(identity), 3);
        for (int stage : {PROGRAM_VERTEX, PROGRAM_FRAGMENT}) {
            device_->setParameterByName(stage, "In.cameraPosition", 0, 0, 5, 1);
            device_->setParameterByName(stage, "In.lights.ambientColor", 0.2f, 0.2f, 0.2f, 1);
            device_->setParameterByName(stage, "In.lights.dirLightDirections[0]", 0, 0, -1, 0);
            device_->setParameterByName(stage, "In.lights.diffuseColors[0]", 1, 1, 1, 1);
            device_->setParameterByName(stage, "In.mat.cosPower_EmissiveCoeff_ScaleBias", 20, 1, 0.07f, -0.035f);
            device_->setParameterByName(stage, "In.mat.depthBias_Opacity", 0.005f, 1, 0, 0);
        }
        device_->setTexture(0, base.get());
        if (extra) extra(fragment.get());

        const float black[4] = {0, 0, 0, 1};
        device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 1.0f, 0);
        device_->setCullMode(CULL_NONE);
        device_->disableDepthTest();
        device_->setVertexBuffer(0, buffer.get());
        device_->setVertexDeclaration(declaration.get());
        device_->draw(12, 0, PRIM_TRIANGLES);
        device_->clearVertexDeclaration();
        device_->setVertexBuffer(0, nullptr);
        device_->unbindVertexProgram();
        device_->unbindFragmentProgram();
        for (int unit = 0; unit < 4; ++unit) device_->setTexture(unit, nullptr);

        std::vector<uint8_t> pixels(window_->getReadBufferSize());
        window_->readPixels(pixels.data());
        auto at = [&](int x, int y) {
            const size_t i = (size_t(y) * size_t(window_->getWidth()) + size_t(x)) * 3;
            return std::vector<int>{pixels[i], pixels[i + 1], pixels[i + 2]};
        };
        const int w = window_->getWidth(), h = window_->getHeight();
        return {at(w / 4, h / 2), at(w * 3 / 4, h / 2)};
    }

    static void expectColor(const std::vector<int>& actual, const std::vector<int>& expected, const char* what) {
        ASSERT_EQ(actual.size(), 3u) << what;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[size_t(c)], expected[size_t(c)], 2) << what << ", channel " << c;
    }

    static IRenderDevice* device_;
    static IRenderWindow* window_;
    static test::TempDir* profile_;
    static ShaderBuilder* builder_;
};
IRenderDevice* ShaderLibraryTest::device_ = nullptr;
IRenderWindow* ShaderLibraryTest::window_ = nullptr;
test::TempDir* ShaderLibraryTest::profile_ = nullptr;
ShaderBuilder* ShaderLibraryTest::builder_ = nullptr;

// Every triple of feature lines that materials, lights, shapes and fog settings can bring together
// appears in some compiled key (pairs and single lines with it).
TEST_F(ShaderLibraryTest, EveryTripleOfFeaturesCompiles) {
    const auto start = std::chrono::steady_clock::now();
    Coverage coverage(3, 20240613u);
    const std::vector<KeySpec> keys = coverage.select();
    for (const std::string& problem : coverage.problems()) ADD_FAILURE() << problem;
    std::printf("[ matrix   ] %zu feature triples covered by %zu keys, chosen in %.1f s\n", coverage.universeSize(),
                keys.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    compileAndReport(keys, "triples");
}

// A grey base map lit by one directional light: the surface facing the light gets ambient and
// diffuse light (0.5 x 1.2), the one facing away only the ambient part (0.5 x 0.2).
TEST_F(ShaderLibraryTest, DirectionalLightLightsTheSurfaceFacingIt) {
    KeySpec keySpec;
    keySpec.variant = VARIANT_ALWAYS | VARIANT_BASE_MAP | VARIANT_AMBIENT | VARIANT_LIGHT;
    keySpec.lightCode = makeLightCode(1, 0, 0);
    const std::vector<std::vector<int>> rgb = drawQuads(keySpec, true);
    ASSERT_EQ(rgb.size(), 2u);
    expectColor(rgb[0], {154, 154, 154}, "facing the light");
    expectColor(rgb[1], {26, 26, 26}, "facing away");
    EXPECT_GT(rgb[0][0], rgb[1][0] + 100);
}

TEST_F(ShaderLibraryTest, PointLightFallsOffLinearlyToItsRange) {
    // A point light above the left quad's sampled point (x -0.5 on the plane z 0, facing +z):
    // grey 128 lit by ambient 0.2 plus the white light's cosine times 1 - distance / range.
    struct Case {
        const char* what;
        float height, range;  // range 0: the light has none and never fades
    };
    const Case cases[] = {
        {"inside the range", 1.0f, 4.0f},
        {"beyond the range", 1.0f, 1.0f},
        {"no range, near", 1.0f, 0.0f},
        {"no range, far away", 1000.0f, 0.0f},
        {"a long range, far away", 1000.0f, 1.0e5f},
    };
    KeySpec keySpec;
    keySpec.variant = VARIANT_ALWAYS | VARIANT_BASE_MAP | VARIANT_AMBIENT | VARIANT_LIGHT;
    keySpec.lightCode = makeLightCode(0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::vector<int>> rgb = drawQuads(keySpec, true, [&](IShaderObject*) {
            for (int stage : {PROGRAM_VERTEX, PROGRAM_FRAGMENT})
                device_->setParameterByName(stage, "In.lights.pointLightPositions[0]", 0, 0, c.height,
                                            c.range > 0.0f ? 1.0f / c.range : 0.0f);
        });
        ASSERT_EQ(rgb.size(), 2u);
        const float distance = std::sqrt(0.25f + c.height * c.height);
        const float falloff = c.range > 0.0f ? std::clamp(1.0f - distance / c.range, 0.0f, 1.0f) : 1.0f;
        const int expected = int(std::lround(128.0f * (0.2f + c.height / distance * falloff)));
        expectColor(rgb[0], {expected, expected, expected}, "lit");
        expectColor(rgb[1], {26, 26, 26}, "facing away: ambient only");
    }
}

// Custom shaders and generated material code splice code in before the markers; each marker must
// sit where code of its kind runs and can change the result.
TEST_F(ShaderLibraryTest, CodeInjectedAtMarkersTakesEffect) {
    struct Case {
        const char* position;
        const char* code;
        std::vector<int> left, right;
    };
    const Case cases[] = {
        // Replacing the directional diffuse term leaves only the ambient light.
        {"DIFFUSE_LIGHTING_DIR_FS", "return float3(0.0, 0.0, 0.0);", {26, 26, 26}, {26, 26, 26}},
        {"albedo", "albedo.rgb = float3(1.0, 0.0, 0.0);", {255, 0, 0}, {51, 0, 0}},
        {"POST_ALBEDO_FS", "albedo.g = 0.0;", {154, 0, 154}, {26, 0, 26}},
        {"lighting", "color = float3(0.0, 0.0, 1.0);", {0, 0, 255}, {0, 0, 255}},
        {"fragmentEnd", "result = float4(0.0, 1.0, 0.0, 1.0);", {0, 255, 0}, {0, 255, 0}},
        // Moving every vertex out of view leaves the cleared frame.
        {"VS_END", "Out.position.y += 10.0 * Out.position.w;", {0, 0, 0}, {0, 0, 0}},
        {"vertexPosition", "position.y += 10.0;", {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const int codeSet = builder_->registerCodeSet({{c.position, c.code}}, {});
        KeySpec keySpec;
        keySpec.variant = VARIANT_ALWAYS | VARIANT_BASE_MAP | VARIANT_AMBIENT | VARIANT_LIGHT | uint32_t(codeSet) << 25;
        keySpec.lightCode = makeLightCode(1, 0, 0);
        ASSERT_NE(assemble(keySpec).find(c.code), std::string::npos) << "the marker is missing";
        const std::vector<std::vector<int>> rgb = drawQuads(keySpec, true);
        builder_->releaseCodeSet(codeSet);
        ASSERT_EQ(rgb.size(), 2u);
        expectColor(rgb[0], c.left, "left");
        expectColor(rgb[1], c.right, "right");
    }
}

// The first light's shadow map covers the quads with a depth of about 0.5; the shadow-map matrix
// maps x -1..1 to depths 0.1..0.9, so the left quad lies in front of the map and the right one
// behind it. Depth textures go through the hardware comparison, colour maps through the decoder.
TEST_F(ShaderLibraryTest, ShadowOfTheFirstLightDarkensWhatLiesBehindTheMap) {
    for (const bool colorMaps : {false, true}) {
        SCOPED_TRACE(colorMaps ? "colour-encoded map" : "depth texture");
        std::unique_ptr<ITextureObject> shadow;
        TextureDesc desc;
        desc.width = desc.height = 1;
        desc.highestMipLevel = 0;
        desc.minFilter = desc.magFilter = FILTER_POINT;
        desc.addressS = desc.addressT = ADDRESS_CLAMP;
        const uint8_t encoded[4] = {128, 0, 0, 255};  // decodes to 128 / 255
        if (colorMaps) {
            desc.format = PF_BYTE_RGBA32;
            desc.data = encoded;
            desc.dataSize = sizeof encoded;
            shadow.reset(device_->createTexture(desc));
        } else {
            desc.format = PF_DEPTH32;
            shadow.reset(device_->createTexture(desc));
            ASSERT_NE(shadow, nullptr);
            const float black[4] = {0, 0, 0, 1};
            device_->clear(CLEAR_COLOR | CLEAR_DEPTH, black, 0.5f, 0);
            device_->setTexture(0, shadow.get());
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, 1, 1);
            device_->setTexture(0, nullptr);
        }
        ASSERT_NE(shadow, nullptr);
        KeySpec keySpec;
        keySpec.variant = VARIANT_ALWAYS | VARIANT_BASE_MAP | VARIANT_AMBIENT | VARIANT_LIGHT;
        keySpec.lightCode = makeLightCode(1, 0, 0, 0, 0, 0, true);
        keySpec.colorShadowMaps = colorMaps;
        Matrix4x4 toShadowMap;
        for (float& value : toShadowMap.m) value = 0.0f;
        toShadowMap.at(0, 2) = 0.4f;  // depth grows with x
        toShadowMap.at(3, 0) = toShadowMap.at(3, 1) = toShadowMap.at(3, 2) = 0.5f;
        toShadowMap.at(3, 3) = 1.0f;
        const std::vector<std::vector<int>> rgb = drawQuads(keySpec, false, [&](IShaderObject* fragment) {
            EXPECT_EQ(fragment->samplerNames(),
                      (std::vector<std::string>{"In.samplers.baseMap", "In.samplers.depthShadowMap"}));
            // Whichever stage reads the matrix gets it, as the engine's binding does.
            for (int stage : {PROGRAM_VERTEX, PROGRAM_FRAGMENT})
                device_->setMatrixByName(stage, "In.lights.dirLightMvps[0]", toShadowMap);
            device_->setParameterByName(PROGRAM_FRAGMENT, "In.lights.shadowDepthBias", 0.01f, 0, 0, 0);
            device_->setTexture(1, shadow.get());
        });
        ASSERT_EQ(rgb.size(), 2u);
        expectColor(rgb[0], {154, 154, 154}, "in front of the map: lit");
        expectColor(rgb[1], {26, 26, 26}, "behind the map: ambient only");
    }
}

// Every distinct variant define set with every light code its row can carry, the fog modes and
// shape switches cycling through their values. Tens of minutes, so only on request.
TEST_F(ShaderLibraryTest, EveryVariantWithEveryLightCodeCompiles) {
    const char* full = std::getenv("TALVEN_FULL_SHADER_MATRIX");
    if (!full || std::strcmp(full, "1") != 0) GTEST_SKIP() << "set TALVEN_FULL_SHADER_MATRIX=1";
    std::set<std::pair<uint32_t, int>> variants;  // the scene-copy bit writes no define
    for (const RowVariant& rv : materialRowVariants())
        variants.insert({rv.variant & ~VARIANT_SCENE_COPY_RENDERING, int(kRows[rv.row].lighting)});
    std::vector<KeySpec> keys;
    uint32_t cycle = 0;
    for (const auto& [variant, lighting] : variants) {
        // One setting of the other factors per variant: varying them per key as well would make
        // nearly every text unique and multiply the compile time.
        KeySpec keySpec;
        keySpec.variant = variant;
        keySpec.fogMode = int(cycle % 4);
        keySpec.volumeFogMode = int(cycle / 4 % 4);
        keySpec.skinned = cycle >> 4 & 1;
        keySpec.lightMap = cycle >> 5 & 1;
        keySpec.vertexColor = cycle >> 6 & 1;
        keySpec.colorShadowMaps = cycle >> 7 & 1;
        keySpec.depthBlendRendering = cycle >> 8 & 1;
        cycle = (cycle * 5 + 1) % 512;  // a full-period walk, so neighbouring variants differ widely
        for (uint32_t code : rowLightCodes(RowLighting(lighting))) {
            keySpec.lightCode = code;
            keys.push_back(keySpec);
        }
    }
    compileAndReport(keys, "variants x light codes");
}

} // namespace
