#include "render/CustomShader.h"

#include "base/Log.h"
#include "base/XMLConfigFile.h"

#include <algorithm>

namespace talven {

CustomShader::CustomShader(const std::string& fileName, ShaderBuilder* builder)
    : fileName_(fileName), builder_(builder) {
    XMLConfigFile file(fileName, "TempConfig", false);
    if (!file.isLoaded()) return;
    float previous = -1.0f;
    for (int i = 0;; ++i) {
        const std::string level = "CustomShader.LodLevel(" + std::to_string(i) + ")";
        float start = 0.0f;
        if (!file.getFloat((level + "#startDistance").c_str(), &start)) break;
        if (!(start > previous)) logWrite("Error: CustomShader, lod distances have to be sorted\n");
        previous = start;
        // Distances below the first given start use the plain generated shading.
        if (levels_.empty() && start != 0.0f) levels_.push_back(Level{});
        Level entry;
        entry.startDistance = start;
        for (int j = 0;; ++j) {
            const char* name =
                file.getString((level + ".Textures.Texture(" + std::to_string(j) + ")#name").c_str());
            if (!name) break;
            entry.textures.push_back(name);
        }
        for (int j = 0;; ++j) {
            const std::string key = level + ".Parameters.Parameter(" + std::to_string(j) + ")";
            const char* name = file.getString((key + "#name").c_str());
            const char* target = file.getString((key + "#target").c_str());
            if (!name || !target) break;
            entry.parameters.emplace_back(name, target);
        }
        for (int j = 0;; ++j) {
            const std::string key = level + ".CodeInjections.CodeInjection(" + std::to_string(j) + ")";
            const char* position = file.getString((key + "#position").c_str());
            if (!position || !*position) break;
            const char* code = file.getString(key.c_str());
            if (!code || !*code) continue;
            std::string text = code;
            replaceCarriageReturns(text);
            entry.injections.push_back({position, text});
        }
        if (!entry.injections.empty() && builder_) {
            std::vector<std::string> names = entry.textures;
            for (const auto& parameter : entry.parameters) names.push_back(parameter.second);
            entry.codeSetIndex = builder_->registerCodeSet(entry.injections, names);
        }
        levels_.push_back(std::move(entry));
    }
}

CustomShader::~CustomShader() {
    if (!builder_) return;
    for (const Level& level : levels_)
        if (level.codeSetIndex) builder_->releaseCodeSet(level.codeSetIndex);
}

int CustomShader::selectLod(float distance) const {
    int selected = 0;
    for (size_t i = 0; i < levels_.size(); ++i) {
        if (levels_[i].startDistance > distance) break;
        selected = static_cast<int>(i);
    }
    return selected;
}

} // namespace talven
