#pragma once
// The process-wide physics configuration and the one physics world. The world is created on first
// use; the frame loop calls update(dt) once per frame after the script's update.

#include <string>

namespace talven {

struct PhysicsConfig {
    float skinWidth = 0.01f;
    float gravity[3] = {0.0f, -9.81f, 0.0f};
    float boundsMin[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    float boundsMax[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    bool vrdEnabled = false;
    std::string vrdHost = "localhost";
    int vrdPort = 5425;
    bool multithreading = false;
    int threadCount = 2;
    float timestep = 0.0166f;
    int maxIter = 2;
    bool memoryStats = false;
};

// Reads "physics.xml" through the file sources. False (logged) when the file is missing.
bool loadPhysicsConfig();
const PhysicsConfig& physicsConfig();
void releasePhysics();

class ScenegraphPhysicsContext;

// Creates the world on first call, from physicsConfig().
ScenegraphPhysicsContext* getPhysicsContext();
bool hasPhysicsContext();
void destroyPhysicsContext();

} // namespace talven
