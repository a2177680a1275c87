// Shader building headless on llvmpipe, per program pair, over a set of typical keys:
//   BM_ColdBuild   preprocess + Cg compile (glslang, SPIRV-Cross, GL) + cache file write, into an
//                  empty user cache folder;
//   BM_WarmBuild   a fresh builder (a new run) finding every pair in the cache files;
//   BM_SourceOnly  assembling, preprocessing and naming alone, the floor of any build.
// Mesa's own on-disk shader cache is switched off, or it would serve the GL part of a "cold" compile
// from an earlier run. The warm figure still contains the driver's GLSL compile and link: a cache
// file saves the Cg translation, not the driver. "cold_over_warm" on BM_WarmBuild is the speed-up.
// With MESA_SHADER_CACHE_DISABLE=false in the environment the driver's part comes from Mesa's cache
// after the first iteration, which leaves the engine's own share of both figures.
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "shader/Preprocessor.h"
#include "shader/ShaderBuilder.h"
#include "shader/ShaderKey.h"

#include "support/OffscreenDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

using namespace talven;

namespace {

// A cut-down version of what a game ships: per-pixel lights by type, normal and gloss maps, fog,
// skinning and the shadow-map depth pass, all selected by the builder's defines. Samplers are
// parameters of main_fp: inside the uniform struct they crash the compile layer's glslang/SPIRV-Cross.
constexpr const char* kSharedCg = R"(
struct VsIn {
  float4 position : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float4 tangent : TANGENT;
#ifdef SKINNING
  float4 weights : BLENDWEIGHT; float4 indices : BLENDINDICES;
#endif
};
struct VsOut {
  float4 position : POSITION; float2 uv : TEXCOORD0; float3 worldPos : TEXCOORD1; float3 normal : TEXCOORD2;
  float3 tangent : TEXCOORD3; float fogDepth : TEXCOORD4;
};
struct FsIn {
  float2 uv : TEXCOORD0; float3 worldPos : TEXCOORD1; float3 normal : TEXCOORD2; float3 tangent : TEXCOORD3;
  float fogDepth : TEXCOORD4;
};
struct Lights {
  float4 dirLightDirections[4]; float4 pointLightPositions[4]; float4 spotLightPositions[4];
  float4 spotLightDirections[4]; float4 spotLightConeParams[4]; float4 diffuseColors[4];
  float4 specularColors[4]; float4 ambientColor;
};
struct Params {
  float4x4 modelViewProjMatrix; float4x3 modelMatrix; float4 cameraPosition; float4 fogColor;
  float4 fogStartOrDensityAndEnd; float4 mat_cosPower; Lights lights;
#ifdef SKINNING
  float4x3 blendMatrices[NUM_BONES];
#endif
};

VsOut main_vp(VsIn i, uniform Params In) {
  VsOut o;
  float4 position = i.position;
  float3 normal = i.normal;
#ifdef SKINNING
  float3 skinned = float3(0, 0, 0);
  float3 skinnedNormal = float3(0, 0, 0);
  for (int b = 0; b < 4; ++b) {
    skinned += mul(position, In.blendMatrices[(int)i.indices[b]]) * i.weights[b];
    skinnedNormal += mul(normal, (float3x3)In.blendMatrices[(int)i.indices[b]]) * i.weights[b];
  }
  position = float4(skinned, 1);
  normal = skinnedNormal;
#endif
  o.position = mul(position, In.modelViewProjMatrix);
  o.worldPos = mul(position, In.modelMatrix);
  o.normal = mul(normal, (float3x3)In.modelMatrix);
  o.tangent = mul(i.tangent.xyz, (float3x3)In.modelMatrix);
  o.uv = i.uv;
  o.fogDepth = o.position.z;
  //customPos_vertex
  return o;
}

float3 shade(float3 n, float3 toLight, float3 toEye, float4 diffuse, float4 specular, float power, float gloss) {
  float3 color = float3(0, 0, 0);
#ifdef DIFFUSE
  color += saturate(dot(n, toLight)) * diffuse.rgb;
#endif
#ifdef SPECULAR
  float3 h = normalize(toLight + toEye);
  color += pow(saturate(dot(n, h)), power) * specular.rgb * gloss;
#endif
  return color;
}

float4 main_fp(FsIn i, uniform Params In
               , uniform sampler2D baseMap : TEXUNITN
#ifdef NORMAL_MAP
               , uniform sampler2D normalMap : TEXUNITN
#endif
#ifdef GLOSS_MAP
               , uniform sampler2D glossMap : TEXUNITN
#endif
               ) : COLOR {
  float3 n = normalize(i.normal);
#ifdef NORMAL_MAP
  float3 t = normalize(i.tangent);
  float3 bump = tex2D(normalMap, i.uv).xyz * 2 - 1;
  n = normalize(bump.x * t + bump.y * cross(n, t) + bump.z * n);
#endif
  float gloss = 1;
#ifdef GLOSS_MAP
  gloss = tex2D(glossMap, i.uv).r;
#endif
  float3 toEye = normalize(In.cameraPosition.xyz - i.worldPos);
  float3 light = float3(0, 0, 0);
#ifdef AMBIENT
  light += In.lights.ambientColor.rgb;
#endif
  int slot = 0;
  for (int d = 0; d < NUM_DIRECTIONAL_LIGHTS; ++d, ++slot)
    light += shade(n, In.lights.dirLightDirections[d].xyz, toEye, In.lights.diffuseColors[slot],
                   In.lights.specularColors[slot], In.mat_cosPower.x, gloss);
  for (int p = 0; p < NUM_POINT_LIGHTS; ++p, ++slot) {
    float3 toLight = In.lights.pointLightPositions[p].xyz - i.worldPos;
    float fade = saturate(1 - length(toLight) * In.lights.pointLightPositions[p].w);
    light += fade * shade(n, normalize(toLight), toEye, In.lights.diffuseColors[slot],
                          In.lights.specularColors[slot], In.mat_cosPower.x, gloss);
  }
  for (int s = 0; s < NUM_SPOT_LIGHTS; ++s, ++slot) {
    float3 toLight = normalize(In.lights.spotLightPositions[s].xyz - i.worldPos);
    float cone = smoothstep(In.lights.spotLightConeParams[s].y, In.lights.spotLightConeParams[s].x,
                            dot(-toLight, In.lights.spotLightDirections[s].xyz));
    light += cone * shade(n, toLight, toEye, In.lights.diffuseColors[slot], In.lights.specularColors[slot],
                          In.mat_cosPower.x, gloss);
  }
  float4 color = float4(light, 1);
#ifdef ALBEDO_MAP
  color *= tex2D(baseMap, i.uv);
#endif
#ifdef ALPHA_TESTED
  clip(color.a - 0.5);
#endif
#ifdef DEPTH_VIS
  color = float4(i.fogDepth, i.fogDepth, i.fogDepth, 1);
#endif
#if FOG_MODE == 1
  float fog = saturate((In.fogStartOrDensityAndEnd.y - i.fogDepth) /
                       (In.fogStartOrDensityAndEnd.y - In.fogStartOrDensityAndEnd.x));
  color.rgb = lerp(In.fogColor.rgb, color.rgb, fog);
#elif FOG_MODE == 2
  color.rgb = lerp(In.fogColor.rgb, color.rgb, exp(-In.fogStartOrDensityAndEnd.x * i.fogDepth));
#endif
  /*customPos_fragment*/
  return color;
}
)";

// Light counts are packed into one code: directional counts start at bit 29, point counts at bit
// 26 and spot counts at bit 23, which leaves three bits each for point and spot. For example,
// key(…, 1, 2, 0, …) gives 1 << 29 | 2 << 26 = 0x20000000 | 0x08000000 = 0x28000000. Fog is passed
// through unchanged, and the last two arguments of make are fixed at 0 and false.
ShaderKey key(uint32_t variant, uint32_t renderBits, uint32_t directional, uint32_t point, uint32_t spot, int fog) {
    const uint32_t lightCode = directional << 29 | point << 26 | spot << 23;
    return ShaderKey::make(variant, renderBits, lightCode, fog, 0, false);
}

// Six keys, each built into a vertex and fragment program pair. "pairs" is therefore 6, and a cold
// build expects 12 compiles.
std::vector<ShaderKey> typicalKeys() {
    const uint32_t lit = VARIANT_ALWAYS | VARIANT_AMBIENT | VARIANT_LIGHT | VARIANT_BASE_MAP;
    return {
        key(lit, 0, 1, 0, 0, 0),                                                          // plain, sun
        key(lit | VARIANT_FOG, 0, 1, 2, 0, 1),                                            // sun, 2 points, fog
        key(lit | VARIANT_NORMAL_MAP | VARIANT_GLOSS_MAP | VARIANT_SPECULAR, 0, 1, 1, 1, 0),  // bumped, glossy
        key(lit | VARIANT_SPECULAR, 0x08, 1, 0, 0, 0),                                    // skinned character
        key(lit | VARIANT_ALPHA_TESTED | VARIANT_FOG, 0, 2, 0, 0, 2),                     // foliage
        key(VARIANT_ALWAYS | VARIANT_SHADOW_MAP_RENDERING | VARIANT_DEPTH_SHADOW_MAP, 0, 0, 0, 0, 0),  // depth
    };
}

// Sets up the shared state of all benchmarks. It creates a temporary game tree holding the Cg
// source and three empty companion files, registers a loader over it, and opens a 64x64 offscreen
// window with its device. The destructor takes these down in reverse order.
struct Environment {
    Environment() {
        // Set before the driver loads; MESA_SHADER_CACHE_DISABLE=false from outside measures with it.
        ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        // The process id in the folder name keeps concurrent runs apart.
        root = std::filesystem::temp_directory_path() / ("talven-shader-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "game/shared/shader");
        std::ofstream(root / "game/shared/shader/shared.cg") << kSharedCg;
        // These files are written empty, so they exist but contribute no source.
        for (const char* name : {"functions_vs.cg", "functions_fs.cg", "shaderbuilder.cg"})
            std::ofstream(root / "game/shared/shader" / name) << "";
        // The loader's root is the game folder with a trailing slash. Relative paths such as
        // "shared/shader/…" therefore resolve inside the temporary tree.
        FileSystem::instance().addLoader(std::make_unique<NativeFileLoader>((root / "game").string() + "/", 10));
        // The window stays null when no offscreen device can be opened, and main checks for that
        // before running anything.
        window = test::openOffscreenWindow(64, 64);
        device = getRenderDevice();
    }
    // The error_code overload of remove_all reports a failed removal through the code instead of
    // throwing from a destructor.
    ~Environment() {
        destroyRenderDevice();
        FileSystem::instance().clear();
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    // A profile folder of its own for every use.
    std::string freshProfile() {
        // The counter makes each call return a new, empty folder (profile0, profile1, …). That is
        // why every cold iteration starts with no cache files.
        const std::filesystem::path profile = root / ("profile" + std::to_string(profiles++));
        std::filesystem::create_directories(profile);
        return profile.string();
    }

    std::filesystem::path root;
    int profiles = 0;
    IRenderWindow* window = nullptr;
    IRenderDevice* device = nullptr;
};

// Set by main only while the benchmarks run, and null before and after.
Environment* environment = nullptr;
// Written by BM_ColdBuild and read by BM_WarmBuild for "cold_over_warm". If the cold benchmark was
// filtered out, it stays 0 and the ratio is not reported.
double coldMsPerPair = 0;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A key that yields no vertex or no fragment program marks the benchmark with an error, but the
// remaining keys are still built.
void buildAll(ShaderBuilder& builder, const std::vector<ShaderKey>& keys, benchmark::State& state) {
    for (const ShaderKey& k : keys) {
        auto programs = builder.build(k);
        if (!programs.first || !programs.second) state.SkipWithError("a typical key failed to build");
    }
}

void BM_ColdBuild(benchmark::State& state) {
    const std::vector<ShaderKey> keys = typicalKeys();
    double totalMs = 0;
    for (auto _ : state) {
        // Creating the profile folder is kept out of both the Time column and totalMs.
        state.PauseTiming();
        const std::string profile = environment->freshProfile();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // The builder is constructed inside the measured span, so its set-up counts as part of a
        // build run.
        ShaderBuilder builder(environment->device, profile);
        buildAll(builder, keys, state);
        totalMs += msSince(start);
        // Six keys times two programs gives 12 compiles. Any fewer means some program was found in
        // a cache, and the figure would no longer be cold.
        if (builder.compileCount() != int(keys.size()) * 2) state.SkipWithError("expected every pair compiled");
    }
    const double pairs = double(keys.size());
    // Milliseconds per pair over all iterations. For example, 3 iterations totalling 900 ms give
    // 900 / (6 * 3) = 50 ms.
    coldMsPerPair = totalMs / (pairs * double(state.iterations()));
    state.counters["pairs"] = pairs;
    state.counters["ms_per_pair"] = coldMsPerPair;
}
// Real time: the driver compiles on threads of its own.
BENCHMARK(BM_ColdBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_WarmBuild(benchmark::State& state) {
    const std::vector<ShaderKey> keys = typicalKeys();
    const std::string profile = environment->freshProfile();
    {
        // The filler fills this profile's cache files outside the timing. Its scope ends before
        // the loop, so each timed builder starts fresh on an already filled profile.
        ShaderBuilder filler(environment->device, profile);
        buildAll(filler, keys, state);
    }
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ShaderBuilder builder(environment->device, profile);
        buildAll(builder, keys, state);
        totalMs += msSince(start);
        // A compile count of zero shows that every pair came from the cache files.
        if (builder.compileCount() != 0) state.SkipWithError("expected every pair from the cache");
    }
    const double pairs = double(keys.size());
    const double warmMsPerPair = totalMs / (pairs * double(state.iterations()));
    // Reported only when both figures are positive. For example, 50 ms cold over 10 ms warm gives
    // 5.
    if (coldMsPerPair > 0 && warmMsPerPair > 0) state.counters["cold_over_warm"] = coldMsPerPair / warmMsPerPair;
    state.counters["pairs"] = pairs;
    state.counters["ms_per_pair"] = warmMsPerPair;
}
BENCHMARK(BM_WarmBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SourceOnly(benchmark::State& state) {
    const std::vector<ShaderKey> keys = typicalKeys();
    // One builder serves every iteration, because only source assembly, preprocessing and naming
    // are timed and no program is built.
    ShaderBuilder builder(environment->device, environment->freshProfile());
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const ShaderKey& k : keys) {
            const std::string source = builder.assembleSource(k);
            std::string preprocessed;
            PreprocessorJob job;
            job.setInput(source);
            // The file name lies under shared/shader, inside the loader's root.
            job.fileName = "shared/shader/tempFile.cg";
            job.outputText = &preprocessed;
            if (!job.run()) state.SkipWithError("preprocessing failed");
            // Keeping the cache name observed stops the naming step from being dropped from the
            // measurement.
            benchmark::DoNotOptimize(builder.cacheBaseName(preprocessed));
        }
        totalMs += msSince(start);
    }
    state.counters["ms_per_pair"] = totalMs / (double(keys.size()) * double(state.iterations()));
}
BENCHMARK(BM_SourceOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The environment is created only after the arguments are checked, so bad arguments return before
// any device is opened. Its destructor runs when main returns, after Shutdown.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Environment env;
    // Without a window the run ends with status 1. env is still destroyed, which removes its
    // temporary folder.
    if (!env.window) {
        std::fprintf(stderr, "no offscreen device\n");
        return 1;
    }
    // The global pointer lets the registered benchmark functions reach the environment. It is
    // cleared before env goes out of scope.
    environment = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    environment = nullptr;
    return 0;
}
