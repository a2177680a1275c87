// glTF animations to one i3d character set. The engine interpolates keys linearly per component,
// Euler angles included, and every key of a track carries the same channels; glTF samples each
// channel on its own times, turns rotations along great circles and also steps and uses cubic
// splines. So the keys written are samples of glTF's exact curves: at every key time of any
// channel of the node, just before every step, and wherever the engine's straight interpolation
// between two samples would stray from glTF's curve by more than a small tolerance.

#include "ConvertInternal.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace talven::gltf {
namespace {

constexpr double kPi = 3.14159265358979323846;
// A step holds its value until this long (seconds) before the next key.
constexpr double kStepLead = 1e-4;
// No segment is split below this length (seconds).
constexpr double kMinSegment = 1e-3;
constexpr double kTranslationTolerance = 1e-4;  // relative to 1 + |value|
constexpr double kRotationTolerance = 0.02 * kPi / 180;

enum class Path { Translation, Rotation, Scale };
enum class Interpolation { Linear, Step, Cubic };

struct Channel {
    Path path;
    Interpolation interpolation;
    std::vector<float> times;   // seconds
    std::vector<float> values;  // 3 or 4 per key; three per key (in-tangent, value, out-tangent) for cubic
};

int width(Path path) { return path == Path::Rotation ? 4 : 3; }

// glTF's value of a channel at time t.
std::array<double, 4> sample(const Channel& c, double t) {
    const size_t n = c.times.size();
    const int w = width(c.path);
    const size_t stride = c.interpolation == Interpolation::Cubic ? size_t(3 * w) : size_t(w);
    const size_t valueOffset = c.interpolation == Interpolation::Cubic ? size_t(w) : 0;
    const auto value = [&](size_t k) {
        std::array<double, 4> v{0, 0, 0, 0};
        for (int i = 0; i < w; ++i) v[size_t(i)] = c.values[k * stride + valueOffset + size_t(i)];
        return v;
    };
    if (t <= c.times[0] || n == 1) return value(0);
    if (t >= c.times[n - 1]) return value(n - 1);
    const size_t k = size_t(std::upper_bound(c.times.begin(), c.times.end(), float(t)) - c.times.begin()) - 1;
    const double t0 = c.times[k], t1 = c.times[k + 1];
    const double span = t1 - t0;
    const double u = span > 0 ? (t - t0) / span : 0;
    std::array<double, 4> a = value(k), b = value(k + 1), r{};
    switch (c.interpolation) {
    case Interpolation::Step: return a;
    case Interpolation::Linear:
        if (c.path == Path::Rotation) {
            const Quat q = slerp(normalized({a[0], a[1], a[2], a[3]}), normalized({b[0], b[1], b[2], b[3]}), u);
            return {q[0], q[1], q[2], q[3]};
        }
        for (int i = 0; i < w; ++i) r[size_t(i)] = a[size_t(i)] + u * (b[size_t(i)] - a[size_t(i)]);
        return r;
    case Interpolation::Cubic: {
        const double u2 = u * u, u3 = u2 * u;
        for (int i = 0; i < w; ++i) {
            const double outTangent = c.values[k * stride + size_t(2 * w + i)];
            const double inTangent = c.values[(k + 1) * stride + size_t(i)];
            r[size_t(i)] = (2 * u3 - 3 * u2 + 1) * a[size_t(i)] + (u3 - 2 * u2 + u) * span * outTangent +
                           (-2 * u3 + 3 * u2) * b[size_t(i)] + (u3 - u2) * span * inTangent;
        }
        if (c.path == Path::Rotation) {
            const Quat q = normalized({r[0], r[1], r[2], r[3]});
            return {q[0], q[1], q[2], q[3]};
        }
        return r;
    }
    }
    return a;
}

struct Pose {
    Vec3 translation{};
    Vec3 euler{};  // the engine's angles, radians
    Mat4 rotation;
    Vec3 scale{1, 1, 1};
};

double wrapAngle(double a) {
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

// The engine turns each angle the shorter way round; of the two Euler triples of a rotation the
// one nearer the previous key keeps that path short.
Vec3 nearestEuler(const Vec3& e, const Vec3* previous) {
    if (!previous) return e;
    const Vec3 other{e[0] + kPi, kPi - e[1], e[2] + kPi};
    const auto distance = [&](const Vec3& candidate) {
        double d = 0;
        for (int i = 0; i < 3; ++i) d = std::fmax(d, std::fabs(wrapAngle(candidate[size_t(i)] - (*previous)[size_t(i)])));
        return d;
    };
    const Vec3& best = distance(other) < distance(e) - 1e-9 ? other : e;
    // Written near the previous angles, so the engine's difference never wraps.
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[size_t(i)] = (*previous)[size_t(i)] + wrapAngle(best[size_t(i)] - (*previous)[size_t(i)]);
    return r;
}

struct NodeTrack {
    const Channel* channel[3] = {nullptr, nullptr, nullptr};  // by Path
};

Pose poseAt(const NodeTrack& track, const RestPose& rest, double t, const Vec3* previousEuler) {
    Pose p;
    p.translation = rest.translation;
    p.scale = rest.scale;
    Quat q = rest.rotation;
    if (const Channel* c = track.channel[0]) {
        const auto v = sample(*c, t);
        p.translation = {v[0], v[1], v[2]};
    }
    if (const Channel* c = track.channel[1]) {
        const auto v = sample(*c, t);
        q = normalized({v[0], v[1], v[2], v[3]});
    }
    if (const Channel* c = track.channel[2]) {
        const auto v = sample(*c, t);
        p.scale = {v[0], v[1], v[2]};
    }
    p.rotation = rotationMatrix(q);
    p.euler = nearestEuler(engineEuler(p.rotation), previousEuler);
    return p;
}

// What the engine shows between two keys at weight u of the second.
bool closeEnough(const Pose& a, const Pose& b, double u, const Pose& exact) {
    for (int i = 0; i < 3; ++i) {
        const double t = a.translation[size_t(i)] + u * (b.translation[size_t(i)] - a.translation[size_t(i)]);
        if (std::fabs(t - exact.translation[size_t(i)]) > kTranslationTolerance * (1 + std::fabs(t))) return false;
        const double s = a.scale[size_t(i)] + u * (b.scale[size_t(i)] - a.scale[size_t(i)]);
        if (std::fabs(s - exact.scale[size_t(i)]) > kTranslationTolerance * (1 + std::fabs(s))) return false;
    }
    Vec3 e;
    for (int i = 0; i < 3; ++i) e[size_t(i)] = a.euler[size_t(i)] + u * (b.euler[size_t(i)] - a.euler[size_t(i)]);
    return rotationDistance(eulerMatrix(e), exact.rotation) <= kRotationTolerance;
}

struct Key {
    double time;
    Pose pose;
};

void refine(const NodeTrack& track, const RestPose& rest, const Key& a, const Key& b, int depth, std::vector<Key>& out) {
    const double span = b.time - a.time;
    if (depth < 12 && span > 2 * kMinSegment) {
        bool ok = true;
        for (double u : {0.25, 0.5, 0.75}) {
            const Pose exact = poseAt(track, rest, a.time + u * span, &a.pose.euler);
            if (!closeEnough(a.pose, b.pose, u, exact)) {
                ok = false;
                break;
            }
        }
        if (!ok) {
            const double mid = a.time + span / 2;
            const Key m{mid, poseAt(track, rest, mid, &a.pose.euler)};
            refine(track, rest, a, m, depth + 1, out);
            out.push_back(m);
            Key bb = b;
            bb.pose.euler = nearestEuler(engineEuler(b.pose.rotation), &m.pose.euler);
            refine(track, rest, m, bb, depth + 1, out);
            return;
        }
    }
}

void appendKey(std::string& out, double timeMs, const Pose& p, const bool channels[3]) {
    constexpr double kDegrees = 180.0 / kPi;
    out += "          <Keyframe time=\"";
    appendNumber(out, timeMs);
    out += "\"";
    if (channels[0]) {
        out += " translation=\"";
        appendNumbers(out, p.translation.data(), 3);
        out += "\" iptin=\"linear\" iptout=\"linear\"";
    }
    if (channels[1]) {
        const double degrees[3] = {p.euler[0] * kDegrees, p.euler[1] * kDegrees, p.euler[2] * kDegrees};
        out += " rotation=\"";
        appendNumbers(out, degrees, 3);
        out += "\" iprin=\"linear\" iprout=\"linear\"";
    }
    if (channels[2]) {
        out += " scale=\"";
        appendNumbers(out, p.scale.data(), 3);
        out += "\" ipsin=\"linear\" ipsout=\"linear\"";
    }
    out += "/>\n";
}

} // namespace

bool writeAnimations(const tinygltf::Model& model, const std::vector<std::string>& nodeNames,
                     const std::vector<RestPose>& restPose, const std::vector<bool>& nodeInScene,
                     const std::string& setName, AccessorReader& reader, Problems& problems, std::string& out) {
    if (model.animations.empty()) return true;
    // Read and check every channel first.
    std::vector<std::vector<Channel>> channels(model.animations.size());
    std::vector<std::vector<int>> channelNodes(model.animations.size());
    std::set<int> animatedNodes;
    for (size_t ai = 0; ai < model.animations.size(); ++ai) {
        const tinygltf::Animation& animation = model.animations[ai];
        for (size_t ci = 0; ci < animation.channels.size(); ++ci) {
            const tinygltf::AnimationChannel& ch = animation.channels[ci];
            const std::string what = "animation " + std::to_string(ai) + " channel " + std::to_string(ci);
            if (ch.target_path == "weights") {
                problems.warn("morph target weight animation");
                continue;
            }
            Path path;
            if (ch.target_path == "translation") path = Path::Translation;
            else if (ch.target_path == "rotation") path = Path::Rotation;
            else if (ch.target_path == "scale") path = Path::Scale;
            else {
                problems.warn("animation channels of path '" + ch.target_path + "'");
                continue;
            }
            if (ch.target_node < 0) {
                problems.warn("animation channels without a target node");
                continue;
            }
            if (size_t(ch.target_node) >= model.nodes.size())
                return problems.fail(what + " targets node " + std::to_string(ch.target_node) + ", which does not exist");
            if (ch.sampler < 0 || size_t(ch.sampler) >= animation.samplers.size())
                return problems.fail(what + " names a sampler that does not exist");
            if (!nodeInScene[size_t(ch.target_node)]) continue;
            const tinygltf::AnimationSampler& s = animation.samplers[size_t(ch.sampler)];
            Channel c;
            c.path = path;
            if (s.interpolation == "STEP") c.interpolation = Interpolation::Step;
            else if (s.interpolation == "CUBICSPLINE") c.interpolation = Interpolation::Cubic;
            else c.interpolation = Interpolation::Linear;
            if (!reader.readFloats(s.input, 1, c.times, what + " times")) return false;
            if (!reader.readFloats(s.output, width(path), c.values, what + " values")) return false;
            if (c.times.empty()) return problems.fail(what + " has no keys");
            for (size_t k = 0; k < c.times.size(); ++k)
                if (!std::isfinite(c.times[k]) || c.times[k] < 0 || (k > 0 && c.times[k] <= c.times[k - 1]))
                    return problems.fail(what + ": key times must be finite, not negative and increasing");
            const size_t perKey = size_t(width(path)) * (c.interpolation == Interpolation::Cubic ? 3 : 1);
            if (c.values.size() != c.times.size() * perKey)
                return problems.fail(what + " has " + std::to_string(c.values.size() / size_t(width(path))) +
                                     " values for " + std::to_string(c.times.size()) + " key times");
            channels[ai].push_back(std::move(c));
            channelNodes[ai].push_back(ch.target_node);
            animatedNodes.insert(ch.target_node);
        }
    }
    if (animatedNodes.empty()) return true;

    // Every clip holds a track for every node of the set, in the same order: the engine finds a
    // node's track by its position.
    out += "  <Animation>\n    <CharacterSets>\n      <CharacterSet name=\"" + xmlEscape(setName) + "\">\n";
    std::set<std::string> clipNames;
    for (size_t ai = 0; ai < model.animations.size(); ++ai) {
        std::string clipName = model.animations[ai].name.empty() ? "clip" + std::to_string(ai) : model.animations[ai].name;
        for (int i = 2; clipNames.count(clipName); ++i) clipName = model.animations[ai].name + "_" + std::to_string(i);
        clipNames.insert(clipName);
        double duration = 0;
        for (const Channel& c : channels[ai]) duration = std::max(duration, double(c.times.back()));
        std::string clip;
        for (int node : animatedNodes) {
            NodeTrack track;
            for (size_t k = 0; k < channels[ai].size(); ++k)
                if (channelNodes[ai][k] == node) track.channel[int(channels[ai][k].path)] = &channels[ai][k];
            const RestPose& rest = restPose[size_t(node)];
            clip += "        <Keyframes node=\"" + xmlEscape(nodeNames[size_t(node)]) + "\">\n";
            bool written[3] = {track.channel[0] != nullptr, track.channel[1] != nullptr, track.channel[2] != nullptr};
            if (!written[0] && !written[1] && !written[2]) {
                // Not moved by this clip: one key at the rest pose, which adds nothing to it.
                const bool onlyTranslation[3] = {true, false, false};
                appendKey(clip, 0, poseAt(track, rest, 0, nullptr), onlyTranslation);
                clip += "        </Keyframes>\n";
                continue;
            }
            std::set<double> times;
            for (const Channel* c : track.channel) {
                if (!c) continue;
                for (size_t k = 0; k < c->times.size(); ++k) {
                    times.insert(c->times[k]);
                    if (c->interpolation == Interpolation::Step && k > 0 &&
                        double(c->times[k]) - kStepLead > double(c->times[k - 1]))
                        times.insert(double(c->times[k]) - kStepLead);
                }
            }
            std::vector<Key> keys;
            for (double t : times) {
                const Vec3* previous = keys.empty() ? nullptr : &keys.back().pose.euler;
                Key key{t, poseAt(track, rest, t, previous)};
                if (!keys.empty()) refine(track, rest, keys.back(), key, 0, keys);
                if (!keys.empty()) key.pose.euler = nearestEuler(engineEuler(key.pose.rotation), &keys.back().pose.euler);
                keys.push_back(key);
            }
            float lastMs = -1;
            for (const Key& key : keys) {
                const float ms = float(key.time * 1000.0);
                if (ms <= lastMs) continue;  // the engine wants strictly increasing times
                lastMs = ms;
                appendKey(clip, ms, key.pose, written);
            }
            clip += "        </Keyframes>\n";
        }
        out += "        <Clip name=\"" + xmlEscape(clipName) + "\" duration=\"";
        appendNumber(out, duration * 1000.0);
        out += "\">\n" + clip + "        </Clip>\n";
    }
    out += "      </CharacterSet>\n    </CharacterSets>\n  </Animation>\n";
    return true;
}

} // namespace talven::gltf
