#pragma once
// Turns a ShaderKey into a vertex and a fragment program. The builder writes a Cg source of
// #define lines describing the key's features, the texture-unit and texture-coordinate counter
// macros, optional custom defines and the game's shared Cg sources (with custom code spliced in at
// marked places), runs it through the macro preprocessor, and names the result by the digest of the
// preprocessed text and the device's program capabilities. Programs come from a shader cache file
// when one exists ("shared/shader/cache/" shipped with the game first, then the user's cache
// folder) and are otherwise compiled and saved to the user's cache folder. Every program pair is
// kept for the life of the builder, keyed by the full ShaderKey; what each define means is up to
// the game's sources.

#include "shader/ShaderKey.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talven {

class IRenderDevice;
class Shader;

// Code spliced into the shared sources before the first "//customPos_<position>" (or, failing
// that, "/*customPos_<position>").
struct CodeInjection {
    std::string position;
    std::string code;
};

// Carriage returns become blanks, except that a backslash just before one moves onto its place, so
// a line ending in backslash-CR-LF still continues the line. For the shared sources and for code
// that custom shaders inject.
void replaceCarriageReturns(std::string& text);

class ShaderBuilder {
public:
    static constexpr const char* kSharedCacheFolder = "shared/shader/cache/";
    // Bumped whenever the compile layer's output changes: it is part of every cache file name, so
    // files written by an older translator are simply never found again.
    static constexpr const char* kTranslatorVersion = "glsl4";
    static constexpr int kMaxCodeSets = 127;   // the code-set index has 7 bits in a variant id
    static constexpr int kMaxDefineSets = 15;  // the define-set index has 4

    // Reads the shared sources once and creates "<profileFolder>/shader_cache/" ("shader_cache/"
    // without a profile folder). Without every shared source each build yields null programs. The
    // device must outlive the builder.
    ShaderBuilder(IRenderDevice* device, const std::string& profileFolder);
    ~ShaderBuilder();
    ShaderBuilder(const ShaderBuilder&) = delete;
    ShaderBuilder& operator=(const ShaderBuilder&) = delete;

    // (vertex, fragment); null where the program could not be made. The builder owns the Shaders.
    // A failed key is not remembered: asking again tries again.
    std::pair<Shader*, Shader*> build(const ShaderKey& key);

    // 1-based; reuses the most recently released index. customNames are the texture and parameter
    // names that programs of this code set may use.
    int registerCodeSet(std::vector<CodeInjection> injections, std::vector<std::string> customNames);
    void releaseCodeSet(int codeSetIndex);
    // 1-based index within the code set, or 0 when the code set does not exist. A define set with
    // names of its own gives those to its programs instead of the code set's.
    int addDefineSet(const std::string& text, int codeSetIndex, std::vector<std::string> customNames = {});
    void releaseDefineSet(int codeSetIndex, int defineSetIndex);

    // Set by the renderer; without depth shadow maps the sources shade from colour shadow maps.
    void setDepthShadowMapsAvailable(bool available) { depthShadowMaps_ = available; }
    bool depthShadowMapsAvailable() const { return depthShadowMaps_; }

    bool hasSharedSources() const { return ready_; }
    // Distinct for every builder the process makes: indices of code sets are only meaningful to
    // the builder that gave them out.
    uint64_t serial() const { return serial_; }
    // Builds that had something to make ("Shaders built:"), and actual compiles.
    int buildCount() const { return builds_; }
    int compileCount() const { return compiles_; }
    const std::string& userCacheFolder() const { return userCacheFolder_; }

    // The source a key compiles from, before preprocessing.
    std::string assembleSource(const ShaderKey& key) const;
    // The name shared by a program pair's cache files, without "_vs.xml" / "_fs.xml".
    std::string cacheBaseName(const std::string& preprocessedText) const;

private:
    struct DefineSet {
        bool used = false;
        std::string text;
        std::vector<std::string> customNames;
    };
    struct CodeSet {
        bool used = false;
        std::vector<CodeInjection> injections;
        std::vector<std::string> customNames;
        std::vector<DefineSet> defineSets;
        std::vector<int> freeDefineSets;
    };

    const CodeSet* codeSet(uint32_t index) const;
    const DefineSet* defineSet(const CodeSet& set, uint32_t index) const;
    void appendFeatureDefines(std::string& out, const ShaderKey& key) const;
    Shader* makeProgram(const ShaderKey& key, bool vertex, const std::string& source, const std::string& baseName,
                        const std::vector<std::string>& customNames);
    void writeErrorFile(const ShaderKey& key, bool vertex, const std::string& source) const;

    IRenderDevice* device_;
    uint64_t serial_;
    bool ready_ = true;
    bool depthShadowMaps_ = true;
    std::string sharedText_;
    std::string userCacheFolder_;
    std::map<ShaderKey, Shader*> vertexPrograms_;
    std::map<ShaderKey, Shader*> fragmentPrograms_;
    std::vector<CodeSet> codeSets_;
    std::vector<int> freeCodeSets_;
    int builds_ = 0;
    int compiles_ = 0;
};

} // namespace talven
