#pragma once
// Shared test helpers: temporary folders, files, and staged test games run through the real
// executable headless.

#include "base/Log.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talven::test {

// Everything logged while it lives.
class LogCapture final : public ILogSink {
public:
    LogCapture() { LogManager::instance().addSink(this); }
    ~LogCapture() override { LogManager::instance().removeSink(this); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    void log(const char* text) override { text_ += text; }
    const std::string& text() const { return text_; }
    // Forgets the text so far, keeping the memory it took (for tests that watch the heap).
    void clear() { text_.clear(); }
    // The text so far, leaving the capture empty.
    std::string take() {
        std::string text;
        text.swap(text_);
        return text;
    }
    int count(const std::string& needle) const {
        int n = 0;
        for (size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++n;
        return n;
    }

private:
    std::string text_;
};

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& contents);  // creates parent folders
std::string readFile(const std::string& path);                          // empty when missing
bool fileExists(const std::string& path);
// The names in a folder, sorted (none when it does not exist).
std::vector<std::string> folderNames(const std::string& path);

// Runs body in a child process in which no file can grow past limitBytes: the write that would go
// beyond fails, as on a full disk, so a writer fails halfway through its file. What body returned,
// or nothing when the child did not end normally (a crash).
std::optional<bool> runWithFileSizeLimit(size_t limitBytes, const std::function<bool()>& body);

// How long a run may take before it counts as hung and is killed: a backstop, not a measure. Under
// AddressSanitizer a run costs several times as much (the shipped demo takes over 20 s on a loaded
// machine), so the backstop grows with it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kEngineRunTimeoutMs = 60000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kEngineRunTimeoutMs = 60000;
#else
inline constexpr int kEngineRunTimeoutMs = 20000;
#endif
#else
inline constexpr int kEngineRunTimeoutMs = 20000;
#endif

struct EngineRun {
    int exitCode = -1;
    bool timedOut = false;
    std::string stdoutText;
    std::string stderrText;
    std::string log;  // the engine's log file, when the game enables it
};

// A game folder holding a copy of the engine executable (the engine finds its data next to the
// binary, resolving symbolic links), the shipped data, and whatever files a test adds. The user
// profile folder lives in the same temporary tree.
class TestGame {
public:
    // copyShippedData: start from data/ of the repository (game.xml, physics.xml, shared/...).
    explicit TestGame(bool copyShippedData = true);

    const std::string& gameDir() const { return gameDir_; }
    const std::string& dataHome() const { return dataHome_; }
    // The profile folder the engine uses for an application name.
    std::string profileDir(const std::string& appName = "TALVEN Engine 0.4.0") const;
    void addFile(const std::string& relativePath, const std::string& contents);
    // game.xml with logging to "log.txt" enabled and the frame limiter's defaults.
    void writeGameXml(const std::string& contents);
    static std::string defaultGameXml();

    struct Options {
        std::vector<std::string> args;                // after argv[0]
        std::map<std::string, std::string> env;       // added to the headless defaults
        int timeoutMs = kEngineRunTimeoutMs;
        int sigtermAfterMs = -1;                      // send SIGTERM after this delay
        // Send SIGTERM sigtermDelayMs after this text first appears on standard output.
        std::string sigtermAfterOutput;
        int sigtermDelayMs = 0;
        std::string logFile = "log.txt";              // read from the profile folder afterwards
        std::string appName = "TALVEN Engine 0.4.0";
    };
    EngineRun run(const Options& options) const;
    // Writes the script as main.lua and runs it with "-script main.lua"; maxFrames is a backstop for
    // scripts that end themselves, env adds to the headless defaults.
    EngineRun runMainScript(const std::string& script, int maxFrames, std::map<std::string, std::string> env = {});

private:
    TempDir root_;
    std::string gameDir_;
    std::string dataHome_;
};

bool haveProgram(const char* name);
// Runs a shell command and returns what it printed.
std::string runCommand(const std::string& command);

// A private Xvfb for tests that need a real X11 window. The server picks a free display itself, so
// parallel tests never collide; display() is empty when it did not start.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }

private:
    int pid_ = -1;
    std::string display_;
};

// Index of needle in haystack at or after from; npos when absent. For ordered-log checks.
size_t findAfter(const std::string& haystack, const std::string& needle, size_t from);
// What a script printed after a label, up to the end of that line: empty when the label is missing.
std::string lineAfter(const std::string& log, const std::string& label);
// The same line split at blanks: "ids 12 13" gives {"12", "13"} for the label "ids ".
std::vector<std::string> wordsAfter(const std::string& log, const std::string& label);
// How often needle occurs in text.
int countOf(const std::string& text, const std::string& needle);

// A game that loads one scene, looks at it from a fixed camera and saves "shot.png" at a given frame.
struct SceneShot {
    std::string sceneFile;
    float fov = 55.0f, nearClip = 0.25f, farClip = 300.0f;
    float position[3] = {0, 0, 0};
    float pitch = 0.0f;  // radians, negative looks down
    float ambient[3] = {0.3f, 0.3f, 0.35f};
    int shotFrame = 3;   // the game ends the frame after
};
std::string sceneShotScript(const SceneShot& shot);
// game.xml for a 320 x 240 window with the log file on; extraGraphic goes into <graphic>.
std::string smallWindowGameXml(const std::string& extraGraphic = "");
// Runs main.lua at a fixed 16 ms frame, with a frame backstop.
EngineRun runShotGame(const TestGame& game);

// An i3d IndexedFaceSet element for a box of the given half extent around the origin: six faces of
// four corners with texture coordinates and normals, all with material index 0, optionally with
// vertex colours.
std::string i3dBoxMesh(const std::string& name, const std::string& material, float halfExtent,
                       bool vertexColors = false);

} // namespace talven::test
