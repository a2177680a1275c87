#include "base/Random.h"

namespace talven {

EngineRandom& engineRandom() {
    static EngineRandom generator;
    return generator;
}

} // namespace talven
