#include "device/gl/CgCompiler.h"

#include "device/VertexSemantics.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv_cross_c.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace talven {

namespace {

// Cg's fixed-point types have no HLSL equivalent; half is close enough on every target.
constexpr const char* kPrelude =
    "#define fixed half\n#define fixed2 half2\n#define fixed3 half3\n#define fixed4 half4\n"
    "#define fixed2x2 half2x2\n#define fixed3x3 half3x3\n#define fixed4x4 half4x4\n#line 1\n";

// Samplers under this name are depth shadow maps: sampled with a hardware depth comparison.
constexpr const char* kShadowSamplerName = "depthShadowMap";

struct GlslangProcess {
    GlslangProcess() { glslang::InitializeProcess(); }
    ~GlslangProcess() { glslang::FinalizeProcess(); }
};

void ensureGlslang() { static GlslangProcess process; }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool isPositionSemantic(const std::string& semantic) {
    const std::string s = upper(semantic);
    return s == "POSITION" || s == "POSITION0" || s == "SV_POSITION" || s == "HPOS";
}

bool isColorOutputSemantic(const std::string& semantic) {
    const std::string s = upper(semantic);
    return s == "COLOR" || s == "COLOR0" || s == "SV_TARGET" || s == "SV_TARGET0";
}

struct SpvcContext {
    spvc_context context = nullptr;
    ~SpvcContext() {
        if (context) spvc_context_destroy(context);
    }
};

const char* semanticOf(spvc_compiler compiler, spvc_variable_id id) {
    const char* semantic = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationHlslSemanticGOOGLE);
    return semantic ? semantic : "";
}

using ResourceList = std::pair<const spvc_reflected_resource*, size_t>;
ResourceList resources(spvc_resources set, spvc_resource_type type) {
    const spvc_reflected_resource* list = nullptr;
    size_t count = 0;
    spvc_resources_get_resource_list_for_type(set, type, &list, &count);
    return {list, count};
}

// A depth shadow map is sampled with a hardware depth comparison. The HLSL front end has no such
// 2D sampler and would drop the reference of a projective lookup, so the source carries the shadow
// sampler as a 3D one through the compiler (its three coordinates survive) and the GLSL is then
// given the shadow sampler type, whose lookups take (s, t, reference) and return the comparison.
constexpr const char* kShadowPrelude =
    "float4 talven_shadowProj(sampler3D depthShadowMap, float4 c) { return tex3D(depthShadowMap, c.xyz / c.w); }\n"
    "float4 talven_shadow2D(sampler3D depthShadowMap, float3 c) { return tex3D(depthShadowMap, c); }\n";

bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces whole-word occurrences of from (a word followed by optional blanks and the shadow
// sampler's name) and returns the count.
int replaceBefore(std::string& text, const std::string& from, const std::string& to) {
    int count = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        if (at > 0 && isIdentifierChar(text[at - 1])) {
            at += from.size();
            continue;
        }
        size_t next = at + from.size();
        while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
        if (text.compare(next, std::strlen(kShadowSamplerName), kShadowSamplerName) == 0) {
            text.replace(at, from.size(), to);
            at += to.size();
            ++count;
        } else {
            at += from.size();
        }
    }
    return count;
}

size_t skipBlanks(const std::string& text, size_t at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at;
}

// The scalar type name of a floating-point matrix type at "at" ("float" for "float3x4"), and the
// type's length; empty when there is none.
std::pair<std::string, size_t> floatMatrixTypeAt(const std::string& text, size_t at) {
    for (const char* scalar : {"float", "half", "fixed", "double"}) {
        const size_t length = std::strlen(scalar);
        if (text.compare(at, length, scalar) != 0) continue;
        const size_t end = at + length + 3;
        if (end > text.size()) return {};
        const char rows = text[at + length], cross = text[at + length + 1], columns = text[at + length + 2];
        if (rows < '1' || rows > '4' || cross != 'x' || columns < '1' || columns > '4') return {};
        if (end < text.size() && isIdentifierChar(text[end])) return {};
        return {scalar, length + 3};
    }
    return {};
}

// The end of an integer or bool literal, with its sign, starting at "at"; npos when there is none.
size_t integerLiteralEnd(const std::string& text, size_t at) {
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) at = skipBlanks(text, at + 1);
    size_t end = at;
    if (text.compare(at, 4, "true") == 0) end = at + 4;
    else if (text.compare(at, 5, "false") == 0) end = at + 5;
    else if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
        end = at + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at + 2) return std::string::npos;
    } else {
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == at) return std::string::npos;
    }
    while (end < text.size() && (text[end] == 'u' || text[end] == 'U' || text[end] == 'l' || text[end] == 'L')) ++end;
    if (end < text.size() && (text[end] == '.' || isIdentifierChar(text[end]))) return std::string::npos;
    return end;
}

// Whether the operand of a cast ending before "at" is an integer or bool literal, bare or in one
// pair of parentheses. A cast binds tighter than any binary operator, so a bare literal is the
// whole operand whatever follows it.
bool integerLiteralOperand(const std::string& text, size_t at) {
    at = skipBlanks(text, at);
    if (at == text.size()) return false;
    if (text[at] != '(') return integerLiteralEnd(text, at) != std::string::npos;
    const size_t end = integerLiteralEnd(text, skipBlanks(text, at + 1));
    if (end == std::string::npos) return false;
    const size_t close = skipBlanks(text, end);
    return close < text.size() && text[close] == ')';
}

} // namespace

// The HLSL front end folds a cast of an integer or bool constant to a floating-point matrix type,
// "(float4x4)0", into a matrix constant it never fills: the program gets whatever the compiler's
// memory held (often zeros, sometimes infinities), differently from run to run. A float constant
// folds correctly, so such casts get an inner scalar cast: "(float4x4)(float)0".
std::string castIntegerMatrixConstants(std::string source) {
    for (size_t at = source.find('('); at != std::string::npos; at = source.find('(', at + 1)) {
        const size_t typeAt = skipBlanks(source, at + 1);
        const auto [scalar, length] = floatMatrixTypeAt(source, typeAt);
        if (scalar.empty()) continue;
        const size_t close = skipBlanks(source, typeAt + length);
        if (close >= source.size() || source[close] != ')' || !integerLiteralOperand(source, close + 1)) continue;
        source.insert(close + 1, "(" + scalar + ")");
    }
    return source;
}

namespace {

std::string prepareShadowSampler(std::string source) {
    if (replaceBefore(source, "sampler2D", "sampler3D") == 0) return source;
    replaceBefore(source, "tex2Dproj(", "talven_shadowProj(");
    replaceBefore(source, "tex2D(", "talven_shadow2D(");
    return source;
}

void makeShadowSamplers(std::string& glsl) {
    // The uniform and every function parameter that passes it on ("depthShadowMap_1").
    const std::string type = "sampler3D ";
    bool found = false;
    for (size_t at = glsl.find(type); at != std::string::npos; at = glsl.find(type, at)) {
        if (glsl.compare(at + type.size(), std::strlen(kShadowSamplerName), kShadowSamplerName) == 0) {
            glsl.replace(at, type.size(), "sampler2DShadow ");
            found = true;
        }
        at += type.size();
    }
    if (!found) return;
    const std::string call = "texture(";
    for (size_t at = glsl.find(call); at != std::string::npos; at = glsl.find(call, at)) {
        if ((at > 0 && isIdentifierChar(glsl[at - 1])) ||
            glsl.compare(at + call.size(), std::strlen(kShadowSamplerName), kShadowSamplerName) != 0) {
            at += call.size();
            continue;
        }
        size_t end = at + call.size();
        int depth = 1;
        while (end < glsl.size() && depth > 0) {
            if (glsl[end] == '(') ++depth;
            else if (glsl[end] == ')') --depth;
            ++end;
        }
        glsl.insert(end, ")");
        glsl.insert(at, "vec4(");
        at = end + 6;
    }
}

// SPIRV-Cross wraps every read of a row-major struct in a function that returns its argument, which
// copies the whole parameter struct per member read and makes the driver's compile of the fragment
// programs many times slower. Plain uniforms have no memory layout, so the wrapper is dropped.
void removeRowMajorWorkaround(std::string& glsl) {
    const std::string name = "spvWorkaroundRowMajor";
    // The definitions: one line each, "T spvWorkaroundRowMajor(T wrap) { return wrap; }".
    for (size_t at = glsl.find(name + "("); at != std::string::npos; at = glsl.find(name + "(", at)) {
        const size_t lineStart = glsl.rfind('\n', at) + 1;
        const size_t lineEnd = glsl.find('\n', at);
        const std::string line = glsl.substr(lineStart, lineEnd - lineStart);
        if (line.find("{ return wrap; }") != std::string::npos) {
            glsl.erase(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart + 1);
            at = lineStart;
            continue;
        }
        // A call: keep what is inside the parentheses.
        size_t end = at + name.size() + 1;
        int depth = 1;
        while (end < glsl.size() && depth > 0) {
            if (glsl[end] == '(') ++depth;
            else if (glsl[end] == ')') --depth;
            ++end;
        }
        if (depth != 0) break;
        glsl.erase(end - 1, 1);
        glsl.erase(at, name.size() + 1);
    }
}

// The HLSL front end passes every struct parameter by value: the whole parameter struct "In", light
// arrays and matrices included, is copied from function to function. GLSL compilers keep such
// copies live, so every parameter stays active, the driver uploads them all whenever one changes,
// and the per-pixel code carries the copies. SPIRV-Tools' performance passes inline the functions
// and replace the copies by the members actually read, which also drops dead code. Then the members
// of the parameter struct that nothing reads are removed, so the driver's parameter storage (copied
// whole whenever one value changes) holds only what the program uses; the engine tolerates missing
// parameters. Loops the sources mark [unroll] (the per-light loops, whose counts are compile-time
// constants) are unrolled and simplified again, so each light reads its parameters directly.
// Outputs and the semantic decorations are kept, so varyings still match by location between the
// separately built stages.
// On failure the unoptimised module is used.
void optimizeSpirv(std::vector<unsigned int>& spirv) {
    spvtools::Optimizer optimizer(SPV_ENV_VULKAN_1_0);
    optimizer.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    optimizer.RegisterPerformancePasses();
    optimizer.RegisterPass(spvtools::CreateLoopUnrollPass(true));
    optimizer.RegisterPerformancePasses();
    optimizer.RegisterPass(spvtools::CreateEliminateDeadMembersPass());
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    std::vector<uint32_t> optimized;
    if (optimizer.Run(spirv.data(), spirv.size(), &optimized, options) && !optimized.empty()) spirv.swap(optimized);
}

} // namespace

const char* uniformInstanceName(bool vertex) { return vertex ? "vs_Global" : "fs_Global"; }

CompiledProgram compileCgProgram(const std::string& source, bool vertex, const std::string& entryPoint) {
    CompiledProgram result;
    ensureGlslang();
    const EShLanguage stage = vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(stage);
    const std::string prepared = prepareShadowSampler(castIntegerMatrixConstants(source));
    const std::string prelude = std::string(kShadowPrelude) + kPrelude;
    const char* strings[2] = {prelude.c_str(), prepared.c_str()};
    const int lengths[2] = {static_cast<int>(prelude.size()), static_cast<int>(prepared.size())};
    shader.setStringsWithLengths(strings, lengths, 2);
    shader.setEntryPoint(entryPoint.c_str());
    shader.setSourceEntryPoint(entryPoint.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();  // keeps the semantics as decorations
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                                   EShMsgHlslDX9Compatible | EShMsgHlslLegalization);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        result.listing = shader.getInfoLog();
        return result;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages)) {
        result.listing = program.getInfoLog();
        return result;
    }
    std::vector<unsigned int> spirv;
    glslang::SpvOptions options;
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &options);
    optimizeSpirv(spirv);

    SpvcContext holder;
    spvc_context_create(&holder.context);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    if (spvc_context_parse_spirv(holder.context, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(holder.context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                     &compiler) != SPVC_SUCCESS) {
        result.listing = spvc_context_get_last_error_string(holder.context);
        return result;
    }
    spvc_compiler_options compilerOptions = nullptr;
    spvc_compiler_create_compiler_options(compiler, &compilerOptions);
    spvc_compiler_options_set_uint(compilerOptions, SPVC_COMPILER_OPTION_GLSL_VERSION, 410);
    spvc_compiler_options_set_bool(compilerOptions, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    spvc_compiler_options_set_bool(compilerOptions, SPVC_COMPILER_OPTION_GLSL_VULKAN_SEMANTICS, SPVC_FALSE);
    spvc_compiler_options_set_bool(compilerOptions, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS,
                                   SPVC_TRUE);
    spvc_compiler_options_set_bool(compilerOptions, SPVC_COMPILER_OPTION_GLSL_SEPARATE_SHADER_OBJECTS, SPVC_TRUE);
    spvc_compiler_install_compiler_options(compiler, compilerOptions);

    spvc_resources set = nullptr;
    spvc_compiler_create_shader_resources(compiler, &set);
    std::string errors;

    auto [inputs, inputCount] = resources(set, SPVC_RESOURCE_TYPE_STAGE_INPUT);
    for (size_t i = 0; i < inputCount; ++i) {
        const std::string semantic = semanticOf(compiler, inputs[i].id);
        const int location = vertex ? vertexAttributeLocation(semantic) : varyingLocation(semantic);
        if (semantic.empty() || location < 0) {
            if (!vertex && isPositionSemantic(semantic)) {
                errors += std::string("error: fragment input ") + inputs[i].name + " : " + semantic +
                          " is not supported\n";
                continue;
            }
            errors += std::string("error: ") + (vertex ? "vertex" : "fragment") + " input " + inputs[i].name +
                      (semantic.empty() ? " has no semantic\n" : " has the unsupported semantic " + semantic + "\n");
            continue;
        }
        spvc_compiler_set_decoration(compiler, inputs[i].id, SpvDecorationLocation, static_cast<unsigned>(location));
        spvc_compiler_set_name(compiler, inputs[i].id, ((vertex ? "a_" : "v_") + upper(semantic)).c_str());
    }
    auto [outputs, outputCount] = resources(set, SPVC_RESOURCE_TYPE_STAGE_OUTPUT);
    for (size_t i = 0; i < outputCount; ++i) {
        const std::string semantic = semanticOf(compiler, outputs[i].id);
        if (vertex && isPositionSemantic(semantic)) {
            spvc_compiler_unset_decoration(compiler, outputs[i].id, SpvDecorationLocation);
            spvc_compiler_set_decoration(compiler, outputs[i].id, SpvDecorationBuiltIn, SpvBuiltInPosition);
            continue;
        }
        if (!vertex) {
            if (!isColorOutputSemantic(semantic)) {
                errors += std::string("error: fragment output ") + outputs[i].name + " : " + semantic +
                          " is not supported\n";
                continue;
            }
            spvc_compiler_set_decoration(compiler, outputs[i].id, SpvDecorationLocation, 0);
            spvc_compiler_set_name(compiler, outputs[i].id, "fragColor");
            continue;
        }
        const int location = varyingLocation(semantic);
        if (location < 0) {
            errors += std::string("error: vertex output ") + outputs[i].name +
                      (semantic.empty() ? " has no semantic\n" : " has the unsupported semantic " + semantic + "\n");
            continue;
        }
        spvc_compiler_set_decoration(compiler, outputs[i].id, SpvDecorationLocation, static_cast<unsigned>(location));
        spvc_compiler_set_name(compiler, outputs[i].id, ("v_" + upper(semantic)).c_str());
    }
    auto [samplers, samplerCount] = resources(set, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE);
    for (size_t i = 0; i < samplerCount; ++i) {
        const std::string semantic = upper(semanticOf(compiler, samplers[i].id));
        unsigned unit = 0;
        if (semantic.rfind("TEXUNIT", 0) == 0) unit = static_cast<unsigned>(std::atoi(semantic.c_str() + 7));
        spvc_compiler_unset_decoration(compiler, samplers[i].id, SpvDecorationDescriptorSet);
        spvc_compiler_set_decoration(compiler, samplers[i].id, SpvDecorationBinding, unit);
    }
    auto [blocks, blockCount] = resources(set, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER);
    for (size_t i = 0; i < blockCount; ++i)
        spvc_compiler_set_name(compiler, blocks[i].id, uniformInstanceName(vertex));
    if (!errors.empty()) {
        result.listing = errors;
        return result;
    }

    const char* glsl = nullptr;
    if (spvc_compiler_compile(compiler, &glsl) != SPVC_SUCCESS || !glsl) {
        result.listing = spvc_context_get_last_error_string(holder.context);
        return result;
    }
    result.glsl = glsl;
    removeRowMajorWorkaround(result.glsl);
    makeShadowSamplers(result.glsl);
    result.ok = true;
    return result;
}

} // namespace talven
