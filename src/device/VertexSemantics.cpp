/*
 * Maps vertex element usages and semantic names onto fixed attribute and varying locations. A
 * semantic string is split into an upper-cased base and a trailing index. The base then picks a
 * usage, and the numeric switch gives that usage's location. Varyings use a separate layout:
 * texture sets first, then colours and fog.
 */
#include "device/VertexSemantics.h"

#include "device/IRenderDevice.h"

#include <cctype>
#include <cstdlib>

namespace talven {

namespace {

// Splits "TEXCOORD3" into "TEXCOORD" and 3 (no digits: 0), upper-cased.
std::string splitSemantic(std::string_view semantic, int* index) {
    // Walks back over trailing digits; for "TEXCOORD3" digits stops at 8, so the base is
    // "TEXCOORD" and the index is 3.
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    std::string base(semantic.substr(0, digits));
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *index = digits < semantic.size() ? std::atoi(std::string(semantic.substr(digits)).c_str()) : 0;
    return base;
}

} // namespace

int vertexAttributeLocation(int usage, int usageIndex) {
    switch (usage) {
    case VEU_POSITION: return usageIndex == 0 ? 0 : -1;
    case VEU_BLENDWEIGHT: return 1;
    case VEU_NORMAL: return 2;
    // Only two colour sets exist: index 0 sits at 3 and index 1 at 4.
    case VEU_COLOR: return usageIndex == 0 ? 3 : (usageIndex == 1 ? 4 : -1);
    case VEU_BINORMAL: return 5;
    case VEU_TANGENT: return 6;
    case VEU_BLENDINDICES: return 7;
    // Texture sets 0–7 take locations 8–15; TEXCOORD3 gives 11.
    case VEU_TEXCOORD: return (usageIndex >= 0 && usageIndex < 8) ? 8 + usageIndex : -1;
    default: return -1;
    }
}

int vertexAttributeLocation(std::string_view semantic) {
    int index = 0;
    const std::string base = splitSemantic(semantic, &index);
    if (base == "POSITION" || base == "SV_POSITION") return vertexAttributeLocation(VEU_POSITION, index);
    if (base == "BLENDWEIGHT") return vertexAttributeLocation(VEU_BLENDWEIGHT, index);
    if (base == "NORMAL") return vertexAttributeLocation(VEU_NORMAL, index);
    if (base == "COLOR" || base == "DIFFUSE") return vertexAttributeLocation(VEU_COLOR, index);
    // SPECULAR ignores its own index and always maps to the second colour set, location 4.
    if (base == "SPECULAR") return vertexAttributeLocation(VEU_COLOR, 1);
    if (base == "BINORMAL") return vertexAttributeLocation(VEU_BINORMAL, index);
    if (base == "TANGENT") return vertexAttributeLocation(VEU_TANGENT, index);
    if (base == "BLENDINDICES") return vertexAttributeLocation(VEU_BLENDINDICES, index);
    if (base == "TEXCOORD") return vertexAttributeLocation(VEU_TEXCOORD, index);
    return -1;
}

int varyingLocation(std::string_view semantic) {
    int index = 0;
    const std::string base = splitSemantic(semantic, &index);
    // TEXCOORD0–15 map to 0–15, COLOR0–1 to 16–17 and FOG to 18; TEXCOORD16–23 then take 19–26, so
    // TEXCOORD20 gives 23.
    if (base == "TEXCOORD" && index < 16) return index;
    if (base == "COLOR" && index < 2) return 16 + index;
    if (base == "FOG") return 18;
    // Sets past the classic sixteen (the generated programs' light vectors and shadow-map
    // coordinates) follow the others.
    if (base == "TEXCOORD" && index < 24) return 19 + index - 16;
    return -1;
}

} // namespace talven
