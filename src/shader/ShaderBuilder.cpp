#include "shader/ShaderBuilder.h"

#include "base/Log.h"
#include "base/Md5.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "shader/Preprocessor.h"
#include "shader/Shader.h"
#include "shader/ShaderCache.h"

#include <array>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace talven {

namespace {

constexpr const char* kSharedSources[] = {"shared.cg", "functions_vs.cg", "functions_fs.cg", "shaderbuilder.cg"};

// Define set 0: every map reads texture coordinate set 0 until generated code claims others.
constexpr const char kBaseDefineSet[] =
    "#define ALBEDOMAP_INPUT_TEXCOORD 0\n"
    "#define NORMALMAP_INPUT_TEXCOORD 0\n"
    "#define GLOSSMAP_INPUT_TEXCOORD 0\n"
    "#define LIGHTMAP_INPUT_TEXCOORD 0\n"
    "\n"
    "#define ALBEDOMAP_TEXCOORD 0\n"
    "#define NORMALMAP_TEXCOORD 0\n"
    "#define GLOSSMAP_TEXCOORD 0\n"
    "#define LIGHTMAP_TEXCOORD 0\n"
    "\n"
    "#define NUM_TEXCOORDS 1\n";

// Each TEXUNITN names the next texture unit, each NEXT_TEXCOORD the next coordinate set; once the
// sources are expanded NUM_TEXCOORDS holds the number of sets in use.
constexpr const char kCounterMacros[] =
    "#define curUnit 0\n"
    "#define IncrementCurUnit #defeval curUnit #eval curUnit+1\n"
    "#define TEXUNITN_(number) TEXUNIT#1\n"
    "#define TEXUNITN TEXUNITN_(curUnit) IncrementCurUnit\n"
    "#define INCREMENT_NUM_TEXCOORDS(step) #defeval NUM_TEXCOORDS #eval NUM_TEXCOORDS+step\n"
    "#define NEXT_TEXCOORD NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(1)\n"
    "#define NEXT_I_TEXCOORD(step) NUM_TEXCOORDS INCREMENT_NUM_TEXCOORDS(step)\n";

void appendLine(std::string& out, const char* text) {
    out += text;
    out += '\n';
}

void appendLine(std::string& out, const char* text, uint32_t value) {
    out += text;
    out += std::to_string(value);
    out += '\n';
}

} // namespace

void replaceCarriageReturns(std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') continue;
        if (i > 0 && text[i - 1] == '\\') {
            text[i - 1] = ' ';
            text[i] = '\\';
        } else {
            text[i] = ' ';
        }
    }
}

ShaderBuilder::ShaderBuilder(IRenderDevice* device, const std::string& profileFolder) : device_(device) {
    static uint64_t builders = 0;
    serial_ = ++builders;
    for (const char* name : kSharedSources) {
        const std::string path = std::string("shared/shader/") + name;
        std::string text;
        if (!FileSystem::instance().readWholeFile(path, text)) {
            logWrite("Error: ShaderBuilder, can't read " + path + "\n");
            ready_ = false;
            sharedText_.clear();
            break;
        }
        sharedText_ += text;
    }
    replaceCarriageReturns(sharedText_);
    userCacheFolder_ = profileFolder.empty() ? std::string("shader_cache/") : profileFolder + "/shader_cache/";
    ::mkdir(userCacheFolder_.c_str(), 0755);  // usually it exists already
}

ShaderBuilder::~ShaderBuilder() {
    for (auto& entry : vertexPrograms_) entry.second->release();
    for (auto& entry : fragmentPrograms_) entry.second->release();
}

const ShaderBuilder::CodeSet* ShaderBuilder::codeSet(uint32_t index) const {
    if (index == 0 || index > codeSets_.size() || !codeSets_[index - 1].used) return nullptr;
    return &codeSets_[index - 1];
}

const ShaderBuilder::DefineSet* ShaderBuilder::defineSet(const CodeSet& set, uint32_t index) const {
    if (index == 0 || index > set.defineSets.size() || !set.defineSets[index - 1].used) return nullptr;
    return &set.defineSets[index - 1];
}

void ShaderBuilder::appendFeatureDefines(std::string& out, const ShaderKey& key) const {
    const uint32_t variant = key.variantId();
    const uint32_t renderBits = key.renderBits();
    const uint32_t lightCode = key.lightCode();
    auto has = [variant](uint32_t bit) { return (variant & bit) != 0; };

    // The fragment define carries the vertex level too; the fragment level only reaches the cache
    // file name. The game's sources are written against that.
    appendLine(out, "#define VERTEXSHADER_VERSION ", uint32_t(device_->getVertexProgramLevel()));
    appendLine(out, "#define FRAGMENTSHADER_VERSION ", uint32_t(device_->getVertexProgramLevel()));
    switch (device_->getVendor()) {
    case VENDOR_ATI: appendLine(out, "#define VENDOR_ATI"); break;
    case VENDOR_NVIDIA: appendLine(out, "#define VENDOR_NVIDIA"); break;
    default: appendLine(out, "#define VENDOR_UNKNOWN"); break;
    }
    appendLine(out, "#define NUM_DIRECTIONAL_LIGHTS ", lightCodeDirectionals(lightCode));
    appendLine(out, "#define NUM_DIRECTIONAL_LIGHTS_SPECULAR_ONLY ", lightCodeDirectionalSpecularOnly(lightCode));
    appendLine(out, "#define NUM_POINT_LIGHTS ", lightCodePoints(lightCode));
    appendLine(out, "#define NUM_POINT_LIGHTS_SPECULAR_ONLY ", lightCodePointSpecularOnly(lightCode));
    appendLine(out, "#define NUM_SPOT_LIGHTS ", lightCodeSpots(lightCode));
    appendLine(out, "#define NUM_SPOT_LIGHTS_SPECULAR_ONLY ", lightCodeSpotSpecularOnly(lightCode));
    // The light code has no projective lights; the sources still expect the counts.
    appendLine(out, "#define NUM_PROJECTIVE_POINT_LIGHTS ", 0);
    appendLine(out, "#define NUM_PROJECTIVE_POINT_LIGHTS_SPECULAR_ONLY ", 0);
    appendLine(out, "#define NUM_PROJECTIVE_SPOT_LIGHTS ", 0);
    appendLine(out, "#define NUM_PROJECTIVE_SPOT_LIGHTS_SPECULAR_ONLY ", 0);
    appendLine(out, "#define PERPIXEL");
    if (has(VARIANT_AMBIENT)) appendLine(out, "#define AMBIENT");
    if (has(VARIANT_LIGHT)) appendLine(out, "#define DIFFUSE");
    if (has(VARIANT_SPECULAR)) appendLine(out, "#define SPECULAR");
    if (has(VARIANT_ALPHA_BLENDED)) appendLine(out, "#define ALPHA_BLENDED");
    else if (has(VARIANT_ALPHA_TESTED)) appendLine(out, "#define ALPHA_TESTED");
    if (has(VARIANT_BASE_MAP)) appendLine(out, "#define ALBEDO_MAP");
    if (has(VARIANT_NORMAL_MAP)) appendLine(out, "#define NORMAL_MAP");
    if (has(VARIANT_NORMAL_MAP_ALPHA)) appendLine(out, "#define PARALLAX_MAP");
    if (has(VARIANT_GLOSS_MAP)) appendLine(out, "#define GLOSS_MAP");
    if (lightCodeShadowed(lightCode)) appendLine(out, "#define DEPTH_SHADOW_MAP");
    if (has(VARIANT_EMISSIVE_MAP)) appendLine(out, "#define EMISSIVE_MAP");
    if (has(VARIANT_PLANAR_REFLECTION)) appendLine(out, "#define REFLECTION_MAP_2D");
    else if (has(VARIANT_CUBE_REFLECTION)) appendLine(out, "#define REFLECTION_MAP_CUBE");
    if (has(VARIANT_REFRACTION)) appendLine(out, "#define REFRACTION_MAP");
    if (has(VARIANT_DEPTH_BLEND_MAP)) appendLine(out, "#define DEPTH_BLEND_MAP");
    if (renderBits & SHADER_RENDER_LIGHT_MAP) appendLine(out, "#define LIGHT_MAP");
    if (renderBits & SHADER_RENDER_VERTEX_COLORS) appendLine(out, "#define VERTEX_COLOR");
    if (!depthShadowMaps_) appendLine(out, "#define USE_COLOR_SHADOW_MAPS");
    if (has(VARIANT_SHADOW_MAP_RENDERING)) {
        appendLine(out, "#define DEPTH_VIS");
        if (has(VARIANT_DEPTH_SHADOW_MAP)) appendLine(out, "#define PROJ_DEPTH_VIS");
    }
    if (renderBits & SHADER_RENDER_SKINNED) {
        appendLine(out, "#define SKINNING");
        appendLine(out, "#define NUM_BONES 40");
    } else {
        appendLine(out, "#define NUM_BONES 2");
    }
    appendLine(out, "#define FOG_MODE ", has(VARIANT_FOG) ? uint32_t(key.fogMode()) : 0u);
    appendLine(out, "#define VOLUME_FOG_MODE ", has(VARIANT_VOLUME_FOG) ? uint32_t(key.volumeFogMode()) : 0u);
    if (key.depthBlendMapRendering()) appendLine(out, "#define DEPTH_BLEND_MAP_RENDERING");
}

std::string ShaderBuilder::assembleSource(const ShaderKey& key) const {
    std::string out;
    out.reserve(sharedText_.size() + 4096);
    out += '\n';
    out += kBaseDefineSet;
    out += kCounterMacros;
    appendFeatureDefines(out, key);
    const CodeSet* set = codeSet(variantCodeSet(key.variantId()));
    if (set) {
        if (const DefineSet* defines = defineSet(*set, variantDefineSet(key.variantId()))) {
            out += '\n';
            out += defines->text;
            // A text without a final line break would glue its last define to the first line of
            // the shared sources.
            if (!defines->text.empty() && defines->text.back() != '\n') out += '\n';
        }
    }
    out += sharedText_;
    if (set) {
        for (const CodeInjection& injection : set->injections) {
            if (injection.position.empty()) continue;  // would match every marker
            size_t at = out.find("//customPos_" + injection.position);
            if (at == std::string::npos) at = out.find("/*customPos_" + injection.position);
            if (at == std::string::npos) continue;
            out.insert(at, "\n" + injection.code);
        }
    }
    return out;
}

std::string ShaderBuilder::cacheBaseName(const std::string& preprocessedText) const {
    const std::array<uint8_t, 16> digest = md5Digest(preprocessedText);
    std::string name;
    char word[16];
    for (int i = 0; i < 4; ++i) {
        const uint32_t value = uint32_t(digest[size_t(i) * 4]) | uint32_t(digest[size_t(i) * 4 + 1]) << 8 |
                               uint32_t(digest[size_t(i) * 4 + 2]) << 16 | uint32_t(digest[size_t(i) * 4 + 3]) << 24;
        std::snprintf(word, sizeof word, i == 0 ? "%x" : "_%x", value);
        name += word;
    }
    for (int value : {device_->getVertexProgramLevel(), device_->getFragmentProgramLevel(),
                      device_->getMaxVertexLocalParameters(), device_->getMaxFragmentLocalParameters(), 1}) {
        name += '_';
        name += std::to_string(value);
    }
    name += '_';
    name += kTranslatorVersion;
    return name;
}

void ShaderBuilder::writeErrorFile(const ShaderKey& key, bool vertex, const std::string& source) const {
    // Into the user's cache folder: the shared cache folder is game data, often read-only (an
    // archive, an installation folder) and not the place for one player's compile errors.
    const uint64_t lightWords = uint64_t(key.words[3]) << 32 | key.words[2];
    const uint32_t codeSetIndex = variantCodeSet(key.variantId());
    const std::string path = userCacheFolder_ + (vertex ? "error_vs_" : "error_fs_") +
                             std::to_string(key.variantId()) + "_" + std::to_string(lightWords) + "_" +
                             std::to_string(codeSetIndex) + ".txt";
    std::unique_ptr<File> file = FileSystem::instance().openFile(path, FILE_WRITE);
    if (!file) return;
    const std::string text = "Shader Cache:\nCustom shader index: " + std::to_string(codeSetIndex) + "\n" +
                             device_->getLastCompilerListing() + "\n\n\n------\n\n\n" + source;
    file->write(text.data(), int(text.size()));
}

Shader* ShaderBuilder::makeProgram(const ShaderKey& key, bool vertex, const std::string& source,
                                   const std::string& baseName, const std::vector<std::string>& customNames) {
    const std::string fileName = baseName + (vertex ? "_vs.xml" : "_fs.xml");
    const LightCounts lights = LightCounts::fromCode(key.lightCode());
    const std::vector<std::string> noNames;
    const std::vector<std::string>& customSamplers = vertex ? noNames : customNames;
    auto* shader = new Shader(key, vertex ? PROGRAM_VERTEX : PROGRAM_FRAGMENT);
    shader->addRef();

    std::string path = std::string(kSharedCacheFolder) + fileName;
    std::unique_ptr<File> file = FileSystem::instance().openFile(path, FILE_READ);
    if (!file) {
        path = userCacheFolder_ + fileName;
        file = FileSystem::instance().openFile(path, FILE_READ);
    }
    if (file) {
        // A bad file is not replaced by compiling: it is reported until someone removes it.
        if (!ShaderCache::loadProgram(*device_, file.get(), path, vertex, customSamplers, lights, *shader)) {
            logWrite("Error: Failed to load '" + path + "'\n");
            shader->release();
            return nullptr;
        }
    } else {
        ProgramDesc desc;
        desc.kind = PROGRAM_CG_SOURCE;
        desc.stage = vertex ? PROGRAM_VERTEX : PROGRAM_FRAGMENT;
        desc.source = source;
        desc.entryPoint = vertex ? "main_vp" : "main_fp";
        desc.level = vertex ? device_->getVertexProgramLevel() : device_->getFragmentProgramLevel();
        desc.keepText = true;
        ++compiles_;
        IShaderObject* program = device_->createProgram(desc);
        if (!program) {
            shader->release();
            writeErrorFile(key, vertex, source);
            return nullptr;
        }
        shader->setProgram(program, lights, customSamplers);
        ShaderCache::saveProgram(*shader, userCacheFolder_ + fileName, device_->getLastProgramText());
    }
    shader->customNames = customNames;
    return shader;
}

std::pair<Shader*, Shader*> ShaderBuilder::build(const ShaderKey& key) {
    auto vertexFound = vertexPrograms_.find(key);
    auto fragmentFound = fragmentPrograms_.find(key);
    Shader* vertex = vertexFound != vertexPrograms_.end() ? vertexFound->second : nullptr;
    Shader* fragment = fragmentFound != fragmentPrograms_.end() ? fragmentFound->second : nullptr;
    if ((vertex && fragment) || !ready_) return {vertex, fragment};
    ++builds_;

    const std::string source = assembleSource(key);
    std::string preprocessed;
    PreprocessorJob job;
    job.setInput(source);
    job.fileName = "shared/shader/tempFile.cg";
    job.outputText = &preprocessed;
    if (!job.run()) {
        logWrite("Preprocession failed, check log\n");
        return {vertex, fragment};
    }
    const std::string baseName = cacheBaseName(preprocessed);

    std::vector<std::string> customNames;
    if (const CodeSet* set = codeSet(variantCodeSet(key.variantId()))) {
        const DefineSet* defines = defineSet(*set, variantDefineSet(key.variantId()));
        customNames = defines && !defines->customNames.empty() ? defines->customNames : set->customNames;
    }
    if (!vertex) {
        vertex = makeProgram(key, true, preprocessed, baseName, customNames);
        if (vertex) vertexPrograms_.emplace(key, vertex);
    }
    if (!fragment) {
        fragment = makeProgram(key, false, preprocessed, baseName, customNames);
        if (fragment) fragmentPrograms_.emplace(key, fragment);
    }
    return {vertex, fragment};
}

int ShaderBuilder::registerCodeSet(std::vector<CodeInjection> injections, std::vector<std::string> customNames) {
    int index;
    if (!freeCodeSets_.empty()) {
        index = freeCodeSets_.back();
        freeCodeSets_.pop_back();
        codeSets_[size_t(index) - 1] = CodeSet();
    } else {
        codeSets_.emplace_back();
        index = int(codeSets_.size());
        if (index > kMaxCodeSets) logWrite("Error: too many custom defines\n");
    }
    CodeSet& set = codeSets_[size_t(index) - 1];
    set.used = true;
    set.injections = std::move(injections);
    set.customNames = std::move(customNames);
    return index;
}

void ShaderBuilder::releaseCodeSet(int codeSetIndex) {
    if (!codeSet(uint32_t(codeSetIndex < 0 ? 0 : codeSetIndex))) return;  // unknown or released already
    codeSets_[size_t(codeSetIndex) - 1] = CodeSet();
    freeCodeSets_.push_back(codeSetIndex);
}

int ShaderBuilder::addDefineSet(const std::string& text, int codeSetIndex, std::vector<std::string> customNames) {
    if (codeSetIndex <= 0 || !codeSet(uint32_t(codeSetIndex))) return 0;
    CodeSet& set = codeSets_[size_t(codeSetIndex) - 1];
    int index;
    if (!set.freeDefineSets.empty()) {
        index = set.freeDefineSets.back();
        set.freeDefineSets.pop_back();
    } else {
        set.defineSets.emplace_back();
        index = int(set.defineSets.size());
        if (index > kMaxDefineSets) logWrite("Error: too many custom defines\n");
    }
    set.defineSets[size_t(index) - 1] = {true, text, std::move(customNames)};
    return index;
}

void ShaderBuilder::releaseDefineSet(int codeSetIndex, int defineSetIndex) {
    if (codeSetIndex <= 0 || !codeSet(uint32_t(codeSetIndex))) return;
    CodeSet& set = codeSets_[size_t(codeSetIndex) - 1];
    if (!defineSet(set, uint32_t(defineSetIndex < 0 ? 0 : defineSetIndex))) return;  // unknown or released already
    set.defineSets[size_t(defineSetIndex) - 1] = DefineSet();
    set.freeDefineSets.push_back(defineSetIndex);
}

} // namespace talven
