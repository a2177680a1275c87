#pragma once
// Intrusive reference count for resources, materials, geometry and character sets. The count starts
// at 0; the holder that drops it back to 0 destroys the object.

#include <cstdint>

namespace talven {

class RefCounted {
public:
    virtual ~RefCounted() = default;
    void addRef() { ++refCount_; }
    // Returns true when this call destroyed the object.
    bool release();
    int32_t getRefCount() const { return refCount_; }

private:
    int32_t refCount_ = 0;
};

} // namespace talven
