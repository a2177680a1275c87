#include "effects/ParticleSystem.h"

#include "base/Log.h"
#include "base/Random.h"
#include "device/IRenderDevice.h"
#include "effects/QuadBatch.h"
#include "render/RenderContext.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Node.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace talven {

namespace {

// The file gives air in millionths of a unit per millisecond per frame of the engine's default
// 60 Hz; it is applied per millisecond of that frame, so a file looks as tuned at 60 Hz and the
// same at any other rate, and a frozen system (time scale 0) gains nothing.
constexpr float kAirScale = 0.000001f;
constexpr float kAirReferenceFrameMs = 1000.0f / 60.0f;
// 1/sqrt(3): each corner's normal leans equally along right, up and towards the camera, so that
// lighting rounds the sprite.
constexpr float kCornerNormalWeight = 0.57735026f;
// About 17 minutes: where float milliseconds still step by 1/16 ms.
constexpr float kTimeRebaseMs = 1000000.0f;

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vector3 cornerPosition(const MeshData& mesh, const MeshTriangle& triangle, int corner) {
    const uint32_t index = triangle.vertex[corner];
    return index < mesh.positions.size() ? mesh.positions[index] : Vector3();
}

// Why a description cannot make a system; empty when it can.
std::string refusal(const ParticleSystemDesc& d) {
    // A curve, or a prototype of a kind that builds nothing, has no surface to emit from.
    if (!d.emitter || d.emitter->kind() != Geometry::KIND_INDEXED_FACE_SET) return "its emitter has no triangles";
    if (d.maxCount > ParticleSystem::kMaxCount)
        return "maxCount " + std::to_string(d.maxCount) + " is above " + std::to_string(ParticleSystem::kMaxCount);
    const float values[] = {d.rate, d.lifespan, d.spriteScaleX, d.spriteScaleY, d.speed, d.speedVariance,
                            d.normalSpeed, d.tangentSpeed, d.blendFactor, d.blendInFactor, d.blendOutFactor,
                            d.spriteScaleXGain, d.spriteScaleYGain};
    for (float value : values)
        if (!std::isfinite(value)) return "one of its values is no finite number";
    if (!finite(d.gravity) || !finite(d.air)) return "its gravity or air is no finite vector";
    if (d.rate < 0.0f) return "its rate is negative";
    if (!(d.lifespan > 0.0f) && !d.lifespanInfinite) return "its lifespan is not positive";
    return "";
}

} // namespace

ParticleSystem* ParticleSystem::create(const ParticleSystemDesc& desc, IRenderDevice* device) {
    std::string why = refusal(desc);
    if (why.empty()) {
        // The emitter must have area: particles are spread over its triangles in proportion to it.
        const MeshData& mesh = static_cast<const IndexedFaceSetGeometry*>(desc.emitter)->mesh();
        double total = 0.0;
        for (const MeshTriangle& triangle : mesh.triangles) {
            const Vector3 v0 = cornerPosition(mesh, triangle, 0);
            total += 0.5 * double(length(cross(cornerPosition(mesh, triangle, 1) - v0, cornerPosition(mesh, triangle, 2) - v0)));
        }
        if (mesh.triangles.empty()) why = "its emitter has no triangles";
        else if (!(total > 0.0) || !std::isfinite(float(total))) why = "its emitter's triangles have no area";
    }
    if (!why.empty()) {
        logWrite("Error: particle system " + desc.name + " not created: " + why + "\n");
        return nullptr;
    }
    return new ParticleSystem(desc, *static_cast<const IndexedFaceSetGeometry*>(desc.emitter), device);
}

ParticleSystem::ParticleSystem(const ParticleSystemDesc& desc, const IndexedFaceSetGeometry& emitter,
                               IRenderDevice* device)
    : Geometry(desc.name, true), desc_(desc), emitter_(emitter), device_(device) {
    addTypeFlags(kParticleSystemBit);
    kind_ = KIND_PARTICLE_SYSTEM;
    desc_.emitter->addRef();
    scaledAir_ = desc_.air * kAirScale;
    blendInTime_ = desc_.blendInFactor * desc_.lifespan;
    blendOutTime_ = desc_.blendOutFactor * desc_.lifespan;

    const MeshData& mesh = emitter_.mesh();
    areas_.reserve(mesh.triangles.size());
    double total = 0.0;
    for (const MeshTriangle& triangle : mesh.triangles) {
        const Vector3 v0 = cornerPosition(mesh, triangle, 0);
        const float area =
            0.5f * length(cross(cornerPosition(mesh, triangle, 1) - v0, cornerPosition(mesh, triangle, 2) - v0));
        areas_.push_back(std::isfinite(area) ? area : 0.0f);
        total += double(areas_.back());
    }
    totalArea_ = float(total);

    const float reach = std::max(desc_.spriteScaleX * desc_.spriteScaleXGain, desc_.spriteScaleY * desc_.spriteScaleYGain);
    const float drift = length(desc_.gravity) + length(scaledAir_) + desc_.speed + desc_.speedVariance + reach;
    const float radius = emitter_.boundingSphere().radius + desc_.lifespan * drift;
    bounds_ = BoundingSphere(emitter_.boundingSphere().center, std::isfinite(radius) ? std::min(radius, 1e30f) : 1e30f);

    particles_.reserve(desc_.maxCount);
    vertices_.reset(new ParticleVertex[size_t(desc_.maxCount) * 6]);
    if (device_ && desc_.maxCount > 0) {
        const VertexElement elements[] = {
            {0, 0, VET_FLOAT3, VEU_POSITION, 0},
            {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
            {0, 24, VET_COLOR_UBYTE4, VEU_COLOR, 0},
            {0, 28, VET_FLOAT2, VEU_TEXCOORD, 0},
        };
        declaration_.reset(device_->createVertexDeclaration(elements, 4));
        vertexBuffer_.reset(
            device_->createVertexBuffer(size_t(desc_.maxCount) * 6 * sizeof(ParticleVertex), BUFFER_STREAM, nullptr));
    }
    // The vertex colour carries the fade; shapes tell the shaders to use it.
    geometryFlags_ |= GEOMETRY_VERTEX_COLORS;
}

ParticleSystem::~ParticleSystem() {
    vertexBuffer_.reset();
    declaration_.reset();
    desc_.emitter->release();
}

Geometry* ParticleSystem::geometryForInstance() { return new ParticleSystem(desc_, emitter_, device_); }

bool ParticleSystem::setTimeScale(float scale) {
    if (!(scale >= 0.0f) || !std::isfinite(scale)) {
        logWrite("Error: setTimeScale, the scale must be a finite number of at least 0\n");
        return false;
    }
    timeScale_ = scale;
    return true;
}

std::string ParticleSystem::getName() const {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Particles: " << particles_.size() << "/" << desc_.maxCount << " Rate: " << desc_.rate
        << " (particles/ms) LifeSpan: ";
    if (desc_.lifespanInfinite) out << "Infinite";
    else out << desc_.lifespan << " ms";
    out << " Z-Sorting: " << (desc_.depthSort ? "true" : "false") << "\n";
    out << "Speed: " << desc_.speed << " NormalSpeed: " << desc_.normalSpeed << " TangentSpeed: " << desc_.tangentSpeed
        << " Gravity: " << desc_.gravity.x << " " << desc_.gravity.y << " " << desc_.gravity.z << " Air: " << scaledAir_.x
        << " " << scaledAir_.y << " " << scaledAir_.z << "\n";
    return out.str();
}

void ParticleSystem::update(float frameMs, const ParticleCamera& camera) {
    simulate(frameMs);
    buildVertices(camera);
}

void ParticleSystem::simulate(float frameMs) {
    const float dt = (std::isfinite(frameMs) && frameMs > 0.0f ? frameMs : 0.0f) * timeScale_;
    time_ += dt;
    if (time_ > kTimeRebaseMs) {
        // Float milliseconds lose whole frames after some hours: the clock starts again from 0 and
        // the births move with it (exactly for every particle younger than half the clock).
        for (Particle& p : particles_) p.birthTime -= time_;
        time_ = 0.0f;
    }

    const bool hasGravity = !(desc_.gravity == Vector3());
    const bool hasAir = !(scaledAir_ == Vector3());
    const bool hasGain = desc_.spriteScaleXGain != 0.0f || desc_.spriteScaleYGain != 0.0f;
    const Vector3 gravityStep = desc_.gravity * (dt / 100000.0f);
    const Vector3 airStep = scaledAir_ * (dt / kAirReferenceFrameMs);
    const float gainX = desc_.spriteScaleXGain * dt, gainY = desc_.spriteScaleYGain * dt;
    for (Particle& p : particles_) {
        p.position = p.position + p.velocity * dt;
        if (hasGravity) p.velocity = p.velocity + gravityStep;
        if (hasAir) p.velocity = p.velocity + airStep;
        if (hasGain) {
            p.scaleX += gainX;
            p.scaleY += gainY;
        }
    }

    if (!desc_.lifespanInfinite) {
        for (size_t i = 0; i < particles_.size();) {
            if (time_ - particles_[i].birthTime > desc_.lifespan) {
                particles_[i] = particles_.back();
                particles_.pop_back();
            } else {
                ++i;
            }
        }
    }

    if (!emitting_) return;
    emissionCarry_ += desc_.rate * dt;
    const uint32_t room = desc_.maxCount - uint32_t(particles_.size());
    // The carry is at most maxCount * rate * lifespan (below); beyond 2^32 it is capped by room anyway.
    const uint32_t due = emissionCarry_ >= float(room) ? room : uint32_t(emissionCarry_);
    emissionCarry_ -= float(due);
    emissionCarry_ = std::min(emissionCarry_, float(desc_.maxCount) * desc_.rate * desc_.lifespan);
    if (!(emissionCarry_ >= 0.0f)) emissionCarry_ = 0.0f;
    if (due > 0) emit(due);
}

void ParticleSystem::emit(uint32_t n) {
    // The walk over the triangles starts at a random one, so that rounding does not always favour
    // the first triangles; triangle i brings the count emitted up to n * (area walked) / total.
    const uint32_t triangles = uint32_t(areas_.size());
    const uint32_t start = uint32_t(float(triangles - 1) * engineRandom().nextUnit());
    double walked = 0.0;
    uint32_t emitted = 0;
    for (uint32_t step = 0; step < triangles && emitted < n; ++step) {
        const uint32_t triangle = (start + step) % triangles;
        walked += double(areas_[triangle]);
        // The last triangle takes whatever rounding left over.
        const uint32_t target =
            step + 1 == triangles ? n : std::min(n, uint32_t(double(n) * walked / double(totalArea_)));
        for (; emitted < target; ++emitted) emitOn(triangle);
    }
}

void ParticleSystem::emitOn(uint32_t index) {
    const MeshData& mesh = emitter_.mesh();
    const MeshTriangle& triangle = mesh.triangles[index];
    const Vector3 v0 = cornerPosition(mesh, triangle, 0), v1 = cornerPosition(mesh, triangle, 1),
                  v2 = cornerPosition(mesh, triangle, 2);
    EngineRandom& random = engineRandom();
    const float r1 = random.nextUnit(), r2 = random.nextUnit();
    const float w1 = r1, w2 = r2 * (1.0f - r1), w0 = (1.0f - r1) - w2;
    Particle p;
    p.position = v0 * w0 + v1 * w1 + v2 * w2;
    Vector3 normal;
    if (const float* n = mesh.normals(triangle)) {
        normal = normalize(Vector3(n[0], n[1], n[2]) * w0 + Vector3(n[3], n[4], n[5]) * w1 + Vector3(n[6], n[7], n[8]) * w2);
    } else {
        normal = normalize(cross(v1 - v0, v2 - v0));  // a mesh without normals: its face's
    }
    Vector3 direction = normal * desc_.normalSpeed;
    if (desc_.tangentSpeed != 0.0f) {
        const Vector3 edge = normalize(v0 - v1);
        const Vector3 across = cross(normal, edge);
        const float a = random.nextUnit() * 2.0f - 1.0f, b = random.nextUnit() * 2.0f - 1.0f;
        direction = direction + normalize(edge * a + across * b) * desc_.tangentSpeed;
    }
    p.velocity = direction * (desc_.speed + desc_.speedVariance * random.nextUnit());
    p.scaleX = desc_.spriteScaleX;
    p.scaleY = desc_.spriteScaleY;
    p.birthTime = time_;
    particles_.push_back(p);
}

uint32_t ParticleSystem::alphaAt(float age) const {
    float fade = 1.0f;
    if (age <= blendInTime_) {
        fade = blendInTime_ > 0.0f ? age / blendInTime_ : 1.0f;
    } else if (age > blendOutTime_ && !desc_.lifespanInfinite) {
        // A particle that lives for ever never fades out; the others reach 0 at their lifespan.
        const float span = desc_.lifespan - blendOutTime_;
        fade = span > 0.0f ? (desc_.lifespan - age) / span : 0.0f;
    }
    const float alpha = desc_.blendFactor * std::clamp(fade, 0.0f, 1.0f) * 255.0f;
    return uint32_t(std::clamp(alpha, 0.0f, 255.0f));
}

void ParticleSystem::buildVertices(const ParticleCamera& camera) {
    builtCount_ = particles_.size();
    if (particles_.empty()) return;
    if (desc_.depthSort) {
        // Farthest first, so that alpha blending layers the nearer sprites over the farther ones.
        const Vector3 view = -camera.axisZ;
        for (Particle& p : particles_) p.sortKey = dot(p.position, view);
        std::sort(particles_.begin(), particles_.end(),
                  [](const Particle& a, const Particle& b) { return a.sortKey > b.sortKey; });
    }
    const Vector3& R = camera.right;
    const Vector3& U = camera.up;
    const Vector3 Z = camera.axisZ;
    struct Corner {
        float sx, sy, u, v;
    };
    // A, B, C and B, D, C: A = +R +U, B = -R +U, C = +R -U, D = -R -U.
    static constexpr Corner kCorners[6] = {{1, 1, 1, 1}, {-1, 1, 0, 1}, {1, -1, 1, 0},
                                           {-1, 1, 0, 1}, {-1, -1, 0, 0}, {1, -1, 1, 0}};
    Vector3 normals[6];
    for (int k = 0; k < 6; ++k)
        normals[k] = (R * kCorners[k].sx + U * kCorners[k].sy + Z) * kCornerNormalWeight;
    ParticleVertex* out = vertices_.get();
    for (const Particle& p : particles_) {
        const Vector3 rx = R * (p.scaleX * 0.5f), uy = U * (p.scaleY * 0.5f);
        const uint32_t color = (alphaAt(time_ - p.birthTime) << 24) | 0x00FFFFFFu;
        for (int k = 0; k < 6; ++k, ++out) {
            const Corner& c = kCorners[k];
            const Vector3 position = p.position + rx * c.sx + uy * c.sy;
            out->position[0] = position.x;
            out->position[1] = position.y;
            out->position[2] = position.z;
            out->normal[0] = normals[k].x;
            out->normal[1] = normals[k].y;
            out->normal[2] = normals[k].z;
            out->color = color;
            out->texCoord[0] = c.u;
            out->texCoord[1] = c.v;
        }
    }
}

void ParticleSystem::actionPerformed(Entity* source, int event, int, int) {
    RenderContext* context = visit_.begin(event);
    if (!context) return;
    // The camera's axes in the system's space: the shape's world transform carries the particles.
    ParticleCamera camera;
    camera.right = context->cameraRight;
    camera.up = context->cameraUp;
    camera.axisZ = context->cameraZ;
    if (source && (source->getTypeFlags() & kRawTransformGroupBit)) {
        Matrix4x4 inverse;
        if (inverseAffine(static_cast<RawTransformGroup*>(source)->getWorldMatrix(), &inverse)) {
            camera.right = transformDirection(camera.right, inverse);
            camera.up = transformDirection(camera.up, inverse);
            camera.axisZ = transformDirection(camera.axisZ, inverse);
        }
    }
    update(context->settings->frameTimeMs, camera);
    if (vertexBuffer_ && builtCount_ > 0)
        vertexBuffer_->write(0, builtCount_ * 6 * sizeof(ParticleVertex), vertices_.get(), true);
}

void ParticleSystem::draw(const GeometryDrawInfo& info) {
    drawQuads(info, vertexBuffer_.get(), declaration_.get(), uint32_t(builtCount_));
}

} // namespace talven
