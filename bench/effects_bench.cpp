// Particle systems and precipitation per frame, each beside a bare loop doing the same arithmetic
// into plain arrays in the same run, so the systems' own share shows as a ratio:
//   - 10 000 particles in their steady state (as many expire as are born each 16 ms frame): motion
//     with gravity and air, expiry, emission on a two-triangle emitter and the six vertices of every
//     quad, with and without depth sorting; time per particle;
//   - 20 000 drops falling with wind around a camera that walks: the box, wrapping, respawning and
//     the six vertices of every velocity-aligned quad; time per drop.
// Every benchmark reports heap allocations per frame (aim: 0).
#include "base/Random.h"
#include "effects/ParticleSystem.h"
#include "effects/Precipitation.h"
#include "scenegraph/IndexedFaceSetGeometry.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace talven {
namespace {

constexpr float kFrameMs = 16.0f;
// Caps both the system (maxCount) and the bare loop, whose vertex array holds six vertices for
// each of these particles.
constexpr uint32_t kParticles = 10000;
constexpr int kDrops = 20000;

// Seconds per item, shown by the library with an SI prefix ("12.3n" is 12.3 ns).
void perItem(benchmark::State& state, const char* name, double itemsPerIteration) {
    // The counter is items per iteration times iterations; kIsRate divides it by the elapsed
    // seconds and kInvert turns the rate into seconds per item. For example, 10 000 particles over
    // 100 iterations in 0.5 s gives 2e6 per second, shown as 500n.
    state.counters[name] =
        benchmark::Counter(itemsPerIteration * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void allocationsPerFrame(benchmark::State& state, long allocations) {
    // The max with 1 keeps a run of zero iterations from dividing by zero.
    state.counters["allocs_per_frame"] = double(allocations) / double(std::max<int64_t>(state.iterations(), 1));
}

// Two triangles over the 2 x 2 square at y = 0, each vertex with an upward normal. One reference
// is added here, so every caller must release the geometry.
IndexedFaceSetGeometry* emitterMesh() {
    MeshData mesh;
    mesh.positions = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    for (const auto& corners : {std::array<uint32_t, 3>{0, 3, 2}, std::array<uint32_t, 3>{0, 2, 1}}) {
        MeshTriangle triangle;
        for (int k = 0; k < 3; ++k) triangle.vertex[k] = corners[size_t(k)];
        triangle.flags = MeshTriangle::HAS_NORMALS;
        // Each triangle's attributes start at the float count before its normals go in. Triangle 0
        // starts at 0 and triangle 1 at 9, since three normals of three floats each come first.
        triangle.attributes = uint32_t(mesh.attributes.size());
        for (int k = 0; k < 3; ++k) mesh.attributes.insert(mesh.attributes.end(), {0.0f, 1.0f, 0.0f});
        mesh.triangles.push_back(triangle);
    }
    auto* geometry = new IndexedFaceSetGeometry("vent", std::move(mesh), 0, nullptr);
    geometry->addRef();
    return geometry;
}

ParticleSystemDesc smokeDesc(Geometry* emitter, bool sort) {
    ParticleSystemDesc d;
    d.name = "bench";
    d.emitter = emitter;
    d.maxCount = kParticles;
    // At 16 ms frames this makes 192 births per frame, or 12 000 over one 1000 ms lifespan, which
    // is above the 10 000 cap.
    d.rate = 12.0f;  // more than expire: the system stays full
    d.lifespan = 1000.0f;
    d.speed = 0.002f;
    d.tangentSpeed = 0.3f;
    d.gravity = Vector3(0.0f, 0.5f, 0.0f);
    d.air = Vector3(40.0f, 0.0f, 0.0f);
    d.spriteScaleXGain = d.spriteScaleYGain = 0.001f;
    d.depthSort = sort;
    return d;
}

// Tilts right out of the xz axes, keeps up at its default and derives axisZ from the two, so
// sorting and quad facing are not axis-aligned.
ParticleCamera benchCamera() {
    ParticleCamera camera;
    camera.right = normalize(Vector3(1.0f, 0.0f, -0.3f));
    camera.axisZ = normalize(cross(camera.right, camera.up));
    return camera;
}

void BM_ParticleSystemUpdate(benchmark::State& state) {
    const bool sort = state.range(0) != 0;
    // Seeding the shared generator gives this benchmark and BM_BareParticleLoop the same random
    // sequence.
    engineRandom().seed(1);
    IndexedFaceSetGeometry* emitter = emitterMesh();
    ParticleSystem* system = ParticleSystem::create(smokeDesc(emitter, sort), nullptr);
    system->addRef();
    const ParticleCamera camera = benchCamera();
    // The 100 warm-up frames bring the system to its full steady state before anything is timed or
    // allocations are counted.
    for (int i = 0; i < 100; ++i) system->update(kFrameMs, camera);
    size_t particles = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        system->update(kFrameMs, camera);
        // Summing the particles built each frame gives the per-iteration item count for
        // s_per_particle.
        particles += system->builtParticles();
        benchmark::DoNotOptimize(system->vertices());
    }
    allocationsPerFrame(state, g_allocations.load() - before);
    perItem(state, "s_per_particle", double(particles) / double(std::max<int64_t>(state.iterations(), 1)));
    state.counters["particles"] = double(system->count());
    system->release();
    emitter->release();
}
BENCHMARK(BM_ParticleSystemUpdate)->Arg(0)->Arg(1)->ArgName("sort")->Unit(benchmark::kMicrosecond);

// The same work without the class: the steps of an update over plain arrays.
struct BareParticles {
    std::vector<Particle> particles;
    // Preallocated to the cap, so step never allocates for vertices.
    std::unique_ptr<ParticleVertex[]> vertices{new ParticleVertex[kParticles * 6]};
    // The same corners as emitterMesh, used to place new particles without reading the mesh.
    std::vector<Vector3> corners{{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};
    float time = 0.0f, carry = 0.0f;

    // Reserving the cap keeps push_back from reallocating, because emission never grows the vector
    // past kParticles.
    BareParticles() { particles.reserve(kParticles); }

    void step(const ParticleSystemDesc& d, const ParticleCamera& camera, bool sort) {
        const float dt = kFrameMs;
        time += dt;
        // Scales the forces per frame. With dt = 16, gravity becomes (0, 0.00008, 0) and air
        // becomes (3.84e-5, 0, 0).
        const Vector3 gravity = d.gravity * (dt / 100000.0f), air = d.air * (0.000001f * dt * 60.0f / 1000.0f);
        for (Particle& p : particles) {
            // The position moves with the velocity from before this frame's forces are added.
            p.position = p.position + p.velocity * dt;
            p.velocity = p.velocity + gravity + air;
            p.scaleX += d.spriteScaleXGain * dt;
            p.scaleY += d.spriteScaleYGain * dt;
        }
        // An expired particle is replaced by the last one and i is not advanced, so the moved
        // particle is checked too. The order is not kept, which is why sorting happens only after
        // emission.
        for (size_t i = 0; i < particles.size();) {
            if (time - particles[i].birthTime > d.lifespan) {
                particles[i] = particles.back();
                particles.pop_back();
            } else {
                ++i;
            }
        }
        // carry holds the fractional births left over between frames. n is limited to the free
        // room, so the size never exceeds kParticles and room cannot underflow.
        carry += d.rate * dt;
        const uint32_t room = kParticles - uint32_t(particles.size());
        const uint32_t n = std::min(room, uint32_t(carry));
        carry = std::min(carry - float(n), float(kParticles) * d.rate * d.lifespan);
        EngineRandom& random = engineRandom();
        for (uint32_t i = 0; i < n; ++i) {
            // The first half of the new particles go on triangle 0 and the rest on triangle 1.
            // With n = 1, n / 2 is 0, so the single particle goes on triangle 1.
            const uint32_t t = i < n / 2 ? 0 : 1;
            // Triangle 0 uses corners 0, 3, 2 and triangle 1 uses 0, 2, 1, the same as
            // emitterMesh.
            const Vector3 v0 = corners[0], v1 = corners[t ? 2 : 3], v2 = corners[t ? 1 : 2];
            const float r1 = random.nextUnit(), r2 = random.nextUnit();
            // These barycentric weights sum to 1. For example, r1 = 0.5 and r2 = 0.5 give w1 =
            // 0.5, w2 = 0.25 and w0 = 0.25.
            const float w1 = r1, w2 = r2 * (1.0f - r1), w0 = (1.0f - r1) - w2;
            Particle p;
            p.position = v0 * w0 + v1 * w1 + v2 * w2;
            // The weights sum to 1, so this is the interpolated normal (0, 1, 0).
            const Vector3 normal = normalize(Vector3(0, 1, 0) * (w0 + w1 + w2));
            const Vector3 edge = normalize(v0 - v1);
            const float a = random.nextUnit() * 2 - 1, b = random.nextUnit() * 2 - 1;
            const Vector3 direction = normal * d.normalSpeed + normalize(edge * a + cross(normal, edge) * b) * d.tangentSpeed;
            p.velocity = direction * (d.speed + d.speedVariance * random.nextUnit());
            p.scaleX = d.spriteScaleX;
            p.scaleY = d.spriteScaleY;
            p.birthTime = time;
            particles.push_back(p);
        }
        if (sort) {
            // Particles are ordered by descending key, the negated depth along axisZ, using the
            // same key the class fills.
            for (Particle& p : particles) p.sortKey = -dot(p.position, camera.axisZ);
            std::sort(particles.begin(), particles.end(), [](const Particle& x, const Particle& y) { return x.sortKey > y.sortKey; });
        }
        // Each row gives the x sign, y sign, u and v for one of the six corners of the quad's two
        // triangles.
        const float signs[6][4] = {{1, 1, 1, 1}, {-1, 1, 0, 1}, {1, -1, 1, 0}, {-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
        ParticleVertex* out = vertices.get();
        const float blendIn = d.blendInFactor * d.lifespan, blendOut = d.blendOutFactor * d.lifespan;
        for (const Particle& p : particles) {
            const float age = time - p.birthTime;
            // Fade rises from 0 to 1 over the blend-in span, stays at 1, then falls to 0 between
            // blendOut and the end of the lifespan. It is clamped before it is used.
            float fade = age <= blendIn ? age / blendIn : age > blendOut ? (d.lifespan - age) / (d.lifespan - blendOut) : 1.0f;
            // Alpha goes in the top byte and the colour bits are all white.
            const uint32_t color = (uint32_t(std::clamp(d.blendFactor * std::clamp(fade, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f)) << 24) | 0xFFFFFFu;
            const Vector3 rx = camera.right * (p.scaleX * 0.5f), uy = camera.up * (p.scaleY * 0.5f);
            for (int k = 0; k < 6; ++k, ++out) {
                const Vector3 position = p.position + rx * signs[k][0] + uy * signs[k][1];
                // The constant is 1/sqrt(3), which gives unit length to the sum of three
                // orthogonal unit vectors.
                const Vector3 normal = (camera.right * signs[k][0] + camera.up * signs[k][1] + camera.axisZ) * 0.57735026f;
                out->position[0] = position.x, out->position[1] = position.y, out->position[2] = position.z;
                out->normal[0] = normal.x, out->normal[1] = normal.y, out->normal[2] = normal.z;
                out->color = color;
                out->texCoord[0] = signs[k][2], out->texCoord[1] = signs[k][3];
            }
        }
    }
};

void BM_BareParticleLoop(benchmark::State& state) {
    const bool sort = state.range(0) != 0;
    engineRandom().seed(1);
    IndexedFaceSetGeometry* emitter = emitterMesh();
    const ParticleSystemDesc d = smokeDesc(emitter, sort);
    BareParticles bare;
    const ParticleCamera camera = benchCamera();
    // Uses the same seed and the same 100 warm-up frames as the class benchmark, so both loops
    // measure the same steady state.
    for (int i = 0; i < 100; ++i) bare.step(d, camera, sort);
    size_t particles = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        bare.step(d, camera, sort);
        particles += bare.particles.size();
        benchmark::DoNotOptimize(bare.vertices.get());
    }
    allocationsPerFrame(state, g_allocations.load() - before);
    perItem(state, "s_per_particle", double(particles) / double(std::max<int64_t>(state.iterations(), 1)));
    state.counters["particles"] = double(bare.particles.size());
    emitter->release();
}
BENCHMARK(BM_BareParticleLoop)->Arg(0)->Arg(1)->ArgName("sort")->Unit(benchmark::kMicrosecond);

PrecipitationDesc rainDesc() {
    PrecipitationDesc d;
    d.name = "bench";
    d.maxNumDrops = kDrops;
    // Four atlas cells, matching the % 4 and / 4 the bare drop loop uses.
    d.dropAtlasSize = 4;
    d.windVelocity = Vector3(0.004f, 0.0f, 0.001f);
    d.rotateWithCameraVelocity = true;
    return d;
}

// The eye stays 1.8 high and moves 0.05 in x and -0.02 in z each frame. Frame 100, for example, is
// at (5, 1.8, -2).
PrecipitationCamera walkingCamera(int frame) {
    PrecipitationCamera camera;
    camera.position = Vector3(0.05f * float(frame), 1.8f, -0.02f * float(frame));
    camera.right = normalize(Vector3(1.0f, 0.0f, 0.4f));
    camera.axisZ = normalize(cross(camera.right, camera.up));
    return camera;
}

void BM_PrecipitationUpdate(benchmark::State& state) {
    engineRandom().seed(1);
    Precipitation* rain = Precipitation::create(rainDesc(), nullptr);
    rain->addRef();
    // frame continues past the warm-up, so the camera keeps walking and drops keep wrapping and
    // respawning during timing.
    int frame = 0;
    for (; frame < 100; ++frame) rain->update(walkingCamera(frame), kFrameMs);
    const long before = g_allocations.load();
    for (auto _ : state) {
        rain->update(walkingCamera(frame++), kFrameMs);
        benchmark::DoNotOptimize(rain->vertices());
    }
    allocationsPerFrame(state, g_allocations.load() - before);
    // Uses the drops built in the last frame as the item count per iteration.
    perItem(state, "s_per_drop", double(rain->builtDrops()));
    rain->release();
}
BENCHMARK(BM_PrecipitationUpdate)->Unit(benchmark::kMicrosecond);

// Unit vectors with the hardware square root, as the precipitation's per-drop loop makes them.
inline Vector3 unit(const Vector3& v) {
    const float squared = lengthSquared(v);
    // A zero-length vector stays zero instead of dividing by zero.
    return squared > 0.0f ? v * (1.0f / std::sqrt(squared)) : Vector3();
}

// The same drops without the class: fall, wrap by comparison, respawn at the top, quads.
void BM_BareDropLoop(benchmark::State& state) {
    engineRandom().seed(1);
    const PrecipitationDesc d = rainDesc();
    std::vector<PrecipitationDrop> drops(kDrops);
    std::unique_ptr<PrecipitationVertex[]> vertices(new PrecipitationVertex[size_t(kDrops) * 6]);
    EngineRandom& random = engineRandom();
    for (PrecipitationDrop& drop : drops) {
        // Drops start spread over an 80 x 50 x 80 box around the origin.
        drop.position = Vector3(random.nextUnit() * 80 - 40, random.nextUnit() * 50 - 25, random.nextUnit() * 80 - 40);
        drop.fallSpeed = 0.05f + 0.05f * random.nextUnit();
        drop.atlasIndex = uint32_t(random.next()) % 4;
        drop.inverseMass = 1.0f / (0.05f + 0.05f * random.nextUnit());
    }
    int frame = 100;
    // Starting from the previous frame's position makes the first delta one normal step of the
    // walk.
    Vector3 last = walkingCamera(frame - 1).position;
    const long before = g_allocations.load();
    for (auto _ : state) {
        const PrecipitationCamera camera = walkingCamera(frame++);
        const Vector3 c = camera.position, delta = c - last;
        last = c;
        // The box's lower corner sits half a box below the camera, shifted by axisZ scaled to 20,
        // 12.5 and 20. M adds the full 80 x 50 x 80 extent.
        const Vector3 m(c.x - 40 - 20 * camera.axisZ.x, c.y - 25 - 12.5f * camera.axisZ.y, c.z - 40 - 20 * camera.axisZ.z);
        const Vector3 M = m + Vector3(80, 50, 80);
        PrecipitationVertex* out = vertices.get();
        for (PrecipitationDrop& drop : drops) {
            // Wind is scaled by each drop's inverse mass, so lighter drops drift further in the
            // same 16 ms.
            const Vector3 motion = Vector3(d.windVelocity.x * drop.inverseMass, -drop.fallSpeed, d.windVelocity.z * drop.inverseMass) * kFrameMs;
            Vector3& p = drop.position;
            p = p + motion;
            // Each axis wraps by at most one box width per frame.
            if (p.x < m.x) p.x += 80;
            else if (p.x > M.x) p.x -= 80;
            if (p.z < m.z) p.z += 80;
            else if (p.z > M.z) p.z -= 80;
            // A drop that falls below the box respawns at a random x and z with new speed, cell
            // and mass, 50 units higher. A drop above the box is only moved down.
            if (p.y < m.y) {
                p.x = m.x + 80 * random.nextUnit();
                p.z = m.z + 80 * random.nextUnit();
                drop.fallSpeed = 0.05f + 0.05f * random.nextUnit();
                drop.atlasIndex = uint32_t(random.next()) % 4;
                drop.inverseMass = 1.0f / (0.05f + 0.05f * random.nextUnit());
                p.y += 50;
            } else if (p.y > M.y) {
                p.y -= 50;
            }
            Vector3 toCamera = c - p;
            // The streak tilts against the camera's step, weighted by 0.3 over the distance. The
            // distance is floored at 2, so no drop takes more than 0.15 of the step.
            const Vector3 tilted = unit(motion - delta * (0.3f / std::max(length(toCamera), 2.0f)));
            toCamera = unit(toCamera);
            const Vector3 right = unit(cross(toCamera, tilted));
            const Vector3 up = unit(cross(toCamera, right) * 0.5f - tilted * 0.5f);
            // Each quad is 0.5 wide and 1 tall.
            const Vector3 R = right * 0.25f, U = up * 0.5f;
            // The drop's atlas column. Index 2, for example, spans u from 0.5 to 0.75.
            const float u0 = float(drop.atlasIndex) / 4.0f, u1 = float(drop.atlasIndex + 1) / 4.0f;
            const Vector3 corners[6] = {p + R + U, p - R + U, p - R - U, p + R + U, p - R - U, p + R - U};
            const float us[6] = {u1, u0, u0, u1, u0, u1}, vs[6] = {1, 1, 0, 1, 0, 0};
            for (int k = 0; k < 6; ++k, ++out) {
                out->position[0] = corners[k].x, out->position[1] = corners[k].y, out->position[2] = corners[k].z;
                out->texCoord[0] = us[k], out->texCoord[1] = vs[k];
            }
        }
        benchmark::DoNotOptimize(vertices.get());
    }
    allocationsPerFrame(state, g_allocations.load() - before);
    // Every drop is built every frame, so kDrops is the item count per iteration.
    perItem(state, "s_per_drop", double(kDrops));
}
BENCHMARK(BM_BareDropLoop)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace talven

BENCHMARK_MAIN();
