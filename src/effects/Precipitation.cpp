#include "effects/Precipitation.h"

#include "base/Log.h"
#include "base/Random.h"
#include "device/IRenderDevice.h"
#include "effects/QuadBatch.h"
#include "render/RenderContext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talven {

namespace {

bool finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Brings value into [low, high] (high = low + size) by whole steps of size, in one step whatever
// the distance. False when it cannot: no finite number, or so far out that float steps of this
// size no longer land inside.
bool wrapInto(float& value, float low, float high, float size) {
    if (value >= low && value <= high) return true;
    if (!std::isfinite(value)) return false;
    const double offset = double(value) - double(low);
    const float wrapped = float(double(low) + (offset - std::floor(offset / double(size)) * double(size)));
    if (!(wrapped >= low && wrapped <= high)) return false;
    value = wrapped;
    return true;
}

// normalize() for the per-drop loop: the common case inline with the hardware square root, the
// rare ones (zero, overflowing or denormal lengths) through the general function.
inline Vector3 unit(const Vector3& v) {
    const float squared = lengthSquared(v);
    if (squared >= std::numeric_limits<float>::min() && squared <= std::numeric_limits<float>::max())
        return v * (1.0f / std::sqrt(squared));
    return normalize(v);
}

// A random place in [low, high]; the clamp keeps float rounding of huge coordinates inside.
float randomWithin(float low, float high, float size) {
    return std::clamp(low + size * engineRandom().nextUnit(), low, high);
}

bool inside(const Vector3& p, const Vector3& low, const Vector3& high) {
    return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && p.z >= low.z && p.z <= high.z;
}

// What every quad of an update shares.
struct QuadFrame {
    Vector3 camera, cameraDelta, right, up;
    float halfWidth = 0.0f, halfHeight = 0.0f, inverseAtlas = 1.0f;
    bool aligned = true, tilt = false;
};

// The six vertices of a drop's quad, two triangles: facing the camera, or along the drop's motion
// of this frame (tilted against the camera's own motion when asked).
inline void writeQuad(const PrecipitationDrop& drop, Vector3 motion, const QuadFrame& f, PrecipitationVertex* out) {
    const Vector3 p = drop.position;
    Vector3 right = f.right, up = f.up;
    if (f.aligned) {
        Vector3 toCamera = f.camera - p;
        // Less for distant drops; the distance counts as at least 2.
        if (f.tilt) motion = motion - f.cameraDelta * (0.3f / std::max(length(toCamera), 2.0f));
        // A drop that did not move (a paused frame) is drawn as falling straight down.
        if (lengthSquared(motion) == 0.0f) motion = Vector3(0.0f, -1.0f, 0.0f);
        motion = unit(motion);
        toCamera = unit(toCamera);
        right = unit(cross(toCamera, motion));
        up = unit(cross(toCamera, right) * 0.5f - motion * 0.5f);
    }
    const Vector3 R = right * f.halfWidth, U = up * f.halfHeight;
    const float u0 = float(drop.atlasIndex) * f.inverseAtlas, u1 = float(drop.atlasIndex + 1) * f.inverseAtlas;
    const Vector3 corners[6] = {p + R + U, p - R + U, p - R - U, p + R + U, p - R - U, p + R - U};
    const float us[6] = {u1, u0, u0, u1, u0, u1};
    const float vs[6] = {1, 1, 0, 1, 0, 0};
    for (int k = 0; k < 6; ++k) {
        out[k].position[0] = corners[k].x;
        out[k].position[1] = corners[k].y;
        out[k].position[2] = corners[k].z;
        out[k].texCoord[0] = us[k];
        out[k].texCoord[1] = vs[k];
    }
}

std::string refusal(const PrecipitationDesc& d) {
    if (d.maxNumDrops < 0 || d.maxNumDrops > Precipitation::kMaxDrops)
        return "maxNumDrops " + std::to_string(d.maxNumDrops) + " is not within 0 ... " +
               std::to_string(Precipitation::kMaxDrops);
    const float values[] = {d.boundsWidth, d.boundsHeight, d.dropWidth, d.dropHeight, d.dropMinVelocity,
                            d.dropMaxVelocity, d.dropMinMass, d.dropMaxMass};
    for (float value : values)
        if (!std::isfinite(value)) return "one of its values is no finite number";
    if (!finite(d.windVelocity)) return "its windVelocity is no finite vector";
    if (!(d.boundsWidth > 0.0f) || !(d.boundsHeight > 0.0f)) return "its bounds are not positive";
    if (d.dropAtlasSize < 1) return "dropAtlasSize " + std::to_string(d.dropAtlasSize) + " is below 1";
    if (!(d.dropMinMass > 0.0f) || !(d.dropMaxMass > 0.0f)) return "its drop masses are not positive";
    return "";
}

} // namespace

Precipitation* Precipitation::create(const PrecipitationDesc& desc, IRenderDevice* device) {
    const std::string why = refusal(desc);
    if (!why.empty()) {
        logWrite("Error: precipitation " + desc.name + " not created: " + why + "\n");
        return nullptr;
    }
    return new Precipitation(desc, device);
}

Precipitation::Precipitation(const PrecipitationDesc& desc, IRenderDevice* device)
    : Geometry(desc.name, true), desc_(desc), maxNumDrops_(uint32_t(desc.maxNumDrops)), numDrops_(maxNumDrops_) {
    kind_ = KIND_PRECIPITATION;
    drops_.reset(new PrecipitationDrop[maxNumDrops_]);
    vertices_.reset(new PrecipitationVertex[size_t(maxNumDrops_) * 6]);
    if (device && maxNumDrops_ > 0) {
        const VertexElement elements[] = {
            {0, 0, VET_FLOAT3, VEU_POSITION, 0},
            {0, 12, VET_FLOAT2, VEU_TEXCOORD, 0},
        };
        declaration_.reset(device->createVertexDeclaration(elements, 2));
        vertexBuffer_.reset(device->createVertexBuffer(size_t(maxNumDrops_) * 6 * sizeof(PrecipitationVertex),
                                                       BUFFER_STREAM, nullptr));
    }
    bounds_ = BoundingSphere(Vector3(), std::sqrt(desc_.boundsWidth * desc_.boundsWidth +
                                                  desc_.boundsHeight * desc_.boundsHeight));
}

Precipitation::~Precipitation() {
    vertexBuffer_.reset();
    declaration_.reset();
}

void Precipitation::setDropCountScale(float scale) {
    if (std::isnan(scale)) scale = 0.0f;
    scale = std::clamp(scale, 0.0f, 1.0f);
    numDrops_ = std::min(maxNumDrops_, uint32_t(double(scale) * double(maxNumDrops_)));
}

bool Precipitation::setWindVelocity(const Vector3& wind) {
    if (!finite(wind)) {
        logWrite("Error: setWindVelocity, the wind must be three finite numbers\n");
        return false;
    }
    desc_.windVelocity = wind;
    return true;
}

void Precipitation::createDrop(PrecipitationDrop& drop) {
    EngineRandom& random = engineRandom();
    drop.position.x = randomWithin(boxMin_.x, boxMax_.x, desc_.boundsWidth);
    drop.position.z = randomWithin(boxMin_.z, boxMax_.z, desc_.boundsWidth);
    drop.fallSpeed = desc_.dropMinVelocity + (desc_.dropMaxVelocity - desc_.dropMinVelocity) * random.nextUnit();
    drop.atlasIndex = uint32_t(random.next()) % uint32_t(desc_.dropAtlasSize);
    drop.inverseMass = 1.0f / (desc_.dropMinMass + (desc_.dropMaxMass - desc_.dropMinMass) * random.nextUnit());
}

bool Precipitation::keepInBox(PrecipitationDrop& drop) {
    Vector3& p = drop.position;
    const float width = desc_.boundsWidth, height = desc_.boundsHeight;
    if (!wrapInto(p.x, boxMin_.x, boxMax_.x, width)) p.x = randomWithin(boxMin_.x, boxMax_.x, width);
    if (!wrapInto(p.z, boxMin_.z, boxMax_.z, width)) p.z = randomWithin(boxMin_.z, boxMax_.z, width);
    if (!(p.y >= boxMin_.y)) {
        // Out of the bottom (or lost): surplus drops go, the others start again near the top, as
        // far below it as they fell through the bottom.
        if (count_ > numDrops_) {
            drop.inverseMass = 0.0f;
            return false;
        }
        createDrop(drop);
    }
    if (!wrapInto(p.y, boxMin_.y, boxMax_.y, height)) p.y = randomWithin(boxMin_.y, boxMax_.y, height);
    return true;
}

void Precipitation::update(const PrecipitationCamera& camera, float frameMs) {
    builtCount_ = 0;
    if (!finite(camera.position) || !finite(camera.axisZ)) return;
    const float dt = std::isfinite(frameMs) && frameMs > 0.0f ? frameMs : 0.0f;
    const Vector3 c = camera.position;
    // The first update has no earlier camera: it did not move.
    const Vector3 cameraDelta = haveLastCamera_ ? c - lastCameraPosition_ : Vector3();
    lastCameraPosition_ = c;
    haveLastCamera_ = true;

    // The box reaches ahead of the camera by a quarter of its size along the view.
    const float width = desc_.boundsWidth, height = desc_.boundsHeight;
    const Vector3 centre(c.x - 0.25f * width * camera.axisZ.x, c.y - 0.25f * height * camera.axisZ.y,
                         c.z - 0.25f * width * camera.axisZ.z);
    const Vector3 half(width * 0.5f, height * 0.5f, width * 0.5f);
    boxMin_ = centre - half;
    boxMax_ = centre + half;

    while (count_ < numDrops_) {
        PrecipitationDrop& drop = drops_[count_++];
        createDrop(drop);
        drop.position.y = randomWithin(boxMin_.y, boxMax_.y, height);
    }
    if (count_ == 0) return;

    // Everything the loop reads besides the drops is copied into locals: stores through the vertex
    // pointer could otherwise alias the members and force them to be read again for every drop.
    const Vector3 wind = desc_.windVelocity, boxMin = boxMin_, boxMax = boxMax_;
    QuadFrame frame;
    frame.camera = c;
    frame.cameraDelta = cameraDelta;
    frame.right = camera.right;
    frame.up = camera.up;
    frame.halfWidth = desc_.dropWidth * 0.5f;
    frame.halfHeight = desc_.dropHeight * 0.5f;
    frame.inverseAtlas = 1.0f / float(desc_.dropAtlasSize);
    frame.aligned = desc_.useVelocityAlignedBillboards;
    frame.tilt = desc_.rotateWithCameraVelocity;
    PrecipitationDrop* const drops = drops_.get();
    PrecipitationVertex* const vertices = vertices_.get();
    uint32_t count = count_;
    for (uint32_t i = 0; i < count;) {
        PrecipitationDrop& drop = drops[i];
        const Vector3 motion =
            Vector3(wind.x * drop.inverseMass, wind.y * drop.inverseMass - drop.fallSpeed, wind.z * drop.inverseMass) * dt;
        drop.position = drop.position + motion;
        if (!inside(drop.position, boxMin, boxMax)) {
            count_ = count;
            const bool kept = keepInBox(drop);
            if (!kept) {
                // The last drop takes the gap and is handled in this same slot.
                drop = drops[--count];
                continue;
            }
        }
        writeQuad(drop, motion, frame, vertices + size_t(i) * 6);
        ++i;
    }
    count_ = count;
    builtCount_ = count;
}

void Precipitation::actionPerformed(Entity*, int event, int, int) {
    RenderContext* context = visit_.begin(event);
    if (!context) return;
    PrecipitationCamera camera;
    camera.position = context->cameraPosition;
    camera.right = context->cameraRight;
    camera.up = context->cameraUp;
    camera.axisZ = context->cameraZ;
    update(camera, context->settings->frameTimeMs);
    if (vertexBuffer_ && builtCount_ > 0)
        vertexBuffer_->write(0, size_t(builtCount_) * 6 * sizeof(PrecipitationVertex), vertices_.get(), true);
}

void Precipitation::draw(const GeometryDrawInfo& info) {
    drawQuads(info, vertexBuffer_.get(), declaration_.get(), uint32_t(builtCount_));
}

} // namespace talven
