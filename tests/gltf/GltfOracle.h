#pragma once
// What a glTF file means, computed straight from the file for the converter's tests: node world
// transforms by rotating points with quaternion products, and animation channels sampled by the
// interpolation rules of the format. Independent of the converter's matrix and Euler code, so a
// fault there cannot hide in both.

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace talven::test::gltf {

using V3 = std::array<double, 3>;
using Q = std::array<double, 4>;  // x y z w

inline Q qmul(const Q& a, const Q& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

inline Q qnorm(const Q& q) {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
}

inline V3 rotate(const Q& q, const V3& v) {
    const Q r = qmul(qmul(q, {v[0], v[1], v[2], 0}), {-q[0], -q[1], -q[2], q[3]});
    return {r[0], r[1], r[2]};
}

struct Trs {
    V3 t{0, 0, 0};
    Q r{0, 0, 0, 1};
    V3 s{1, 1, 1};
    V3 apply(const V3& p) const {
        const V3 scaled{p[0] * s[0], p[1] * s[1], p[2] * s[2]};
        const V3 turned = rotate(qnorm(r), scaled);
        return {turned[0] + t[0], turned[1] + t[1], turned[2] + t[2]};
    }
};

inline Trs restTrs(const tinygltf::Node& node) {
    Trs trs;
    if (node.translation.size() == 3) trs.t = {node.translation[0], node.translation[1], node.translation[2]};
    if (node.rotation.size() == 4) trs.r = {node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]};
    if (node.scale.size() == 3) trs.s = {node.scale[0], node.scale[1], node.scale[2]};
    return trs;
}

inline int parentOf(const tinygltf::Model& model, int node) {
    for (size_t i = 0; i < model.nodes.size(); ++i)
        for (int child : model.nodes[i].children)
            if (child == node) return int(i);
    return -1;
}

// A point of the node's space in world space; poses overrides the rest transform of some nodes.
inline V3 worldPoint(const tinygltf::Model& model, int node, V3 p, const std::vector<std::pair<int, Trs>>& poses = {}) {
    for (int at = node; at >= 0; at = parentOf(model, at)) {
        Trs trs = restTrs(model.nodes[size_t(at)]);
        for (const auto& [posed, pose] : poses)
            if (posed == at) trs = pose;
        p = trs.apply(p);
    }
    return p;
}

template <class T>
std::vector<T> accessorValues(const tinygltf::Model& model, int index, int components) {
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    const unsigned char* base = model.buffers[size_t(view.buffer)].data.data() + view.byteOffset + a.byteOffset;
    const size_t stride = view.byteStride ? view.byteStride : sizeof(T) * size_t(components);
    std::vector<T> out;
    for (size_t i = 0; i < a.count; ++i)
        for (int c = 0; c < components; ++c) {
            T v;
            std::memcpy(&v, base + i * stride + size_t(c) * sizeof(T), sizeof(T));
            out.push_back(v);
        }
    return out;
}

// glTF's value of one channel at time t (seconds): 3 values, or a quaternion.
inline std::array<double, 4> sampleChannel(const tinygltf::Model& model, const tinygltf::Animation& animation,
                                           const tinygltf::AnimationChannel& channel, double t) {
    const tinygltf::AnimationSampler& s = animation.samplers[size_t(channel.sampler)];
    const int w = channel.target_path == "rotation" ? 4 : 3;
    const std::vector<float> times = accessorValues<float>(model, s.input, 1);
    const std::vector<float> values = accessorValues<float>(model, s.output, w);
    const bool cubic = s.interpolation == "CUBICSPLINE";
    const auto value = [&](size_t k, int part) {  // part: 0 in-tangent, 1 value, 2 out-tangent
        std::array<double, 4> v{};
        const size_t at = cubic ? (k * 3 + size_t(part)) * size_t(w) : k * size_t(w);
        for (int i = 0; i < w; ++i) v[size_t(i)] = values[at + size_t(i)];
        return v;
    };
    if (t <= times.front()) return value(0, 1);
    if (t >= times.back()) return value(times.size() - 1, 1);
    size_t k = 0;
    while (times[k + 1] <= t) ++k;
    const double td = times[k + 1] - times[k], u = (t - times[k]) / td;
    const auto a = value(k, 1), b = value(k + 1, 1);
    std::array<double, 4> r{};
    if (s.interpolation == "STEP") return a;
    if (cubic) {
        const auto m0 = value(k, 2), m1 = value(k + 1, 0);
        for (int i = 0; i < w; ++i)
            r[size_t(i)] = (2 * u * u * u - 3 * u * u + 1) * a[size_t(i)] + (u * u * u - 2 * u * u + u) * td * m0[size_t(i)] +
                           (-2 * u * u * u + 3 * u * u) * b[size_t(i)] + (u * u * u - u * u) * td * m1[size_t(i)];
    } else if (w == 4) {
        double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
        std::array<double, 4> bb = b;
        if (dot < 0) {
            dot = -dot;
            for (double& c : bb) c = -c;
        }
        const double angle = std::acos(std::min(1.0, dot));
        const double wa = angle < 1e-9 ? 1 - u : std::sin((1 - u) * angle) / std::sin(angle);
        const double wb = angle < 1e-9 ? u : std::sin(u * angle) / std::sin(angle);
        for (int i = 0; i < 4; ++i) r[size_t(i)] = wa * a[size_t(i)] + wb * bb[size_t(i)];
    } else {
        for (int i = 0; i < w; ++i) r[size_t(i)] = a[size_t(i)] + u * (b[size_t(i)] - a[size_t(i)]);
    }
    if (w == 4) {
        const Q q = qnorm({r[0], r[1], r[2], r[3]});
        return {q[0], q[1], q[2], q[3]};
    }
    return r;
}

// The node's local transform at time t of an animation.
inline Trs animatedTrs(const tinygltf::Model& model, const tinygltf::Animation& animation, int node, double t) {
    Trs trs = restTrs(model.nodes[size_t(node)]);
    for (const auto& channel : animation.channels) {
        if (channel.target_node != node) continue;
        const auto v = sampleChannel(model, animation, channel, t);
        if (channel.target_path == "translation") trs.t = {v[0], v[1], v[2]};
        if (channel.target_path == "rotation") trs.r = {v[0], v[1], v[2], v[3]};
        if (channel.target_path == "scale") trs.s = {v[0], v[1], v[2]};
    }
    return trs;
}

} // namespace talven::test::gltf
