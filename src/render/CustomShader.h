#pragma once
// A material's own shading extension, read from an XML file: LOD levels by camera distance, each
// with extra textures, parameters and code injected at marked places of the shader sources.

#include "base/RefCounted.h"
#include "shader/ShaderBuilder.h"

#include <string>
#include <utility>
#include <vector>

namespace talven {

class CustomShader : public RefCounted {
public:
    struct Level {
        float startDistance = 0.0f;
        std::vector<std::string> textures;
        std::vector<std::pair<std::string, std::string>> parameters;  // (name, target)
        std::vector<CodeInjection> injections;
        int codeSetIndex = 0;  // 0: the level injects no code
    };

    // Reads the file; a file that cannot be read yields a shader without levels. Levels with code
    // register it with the builder as code sets (released again with the shader).
    CustomShader(const std::string& fileName, ShaderBuilder* builder);
    ~CustomShader() override;

    // The last level whose start is not beyond the distance.
    int selectLod(float distance) const;
    const std::vector<Level>& levels() const { return levels_; }
    std::vector<Level>& levels() { return levels_; }
    const std::string& fileName() const { return fileName_; }

private:
    std::string fileName_;
    std::vector<Level> levels_;
    ShaderBuilder* builder_;
};

} // namespace talven
