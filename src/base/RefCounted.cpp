#include "base/RefCounted.h"

namespace talven {

// Out of line: destruction goes through the virtual destructor of the most derived type.
bool RefCounted::release() {
    if (--refCount_ > 0) return false;
    delete this;
    return true;
}

} // namespace talven
