#pragma once
// Hierarchical frame profiler. Code brackets timed steps with enterSection/leaveSection (strictly
// nested, names are string constants compared by address, so the same text at two places may give
// two sibling sections). The frame loop calls beginFrame and endFrame and counts frames whether or
// not the profiler runs. The last frame's tree is kept as two text columns for the overlay; on
// request a per-frame history is recorded and written as a semicolon-separated file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class ProfiledSection {
public:
    ProfiledSection(const char* nameKey, ProfiledSection* parent) : nameKey(nameKey), parent(parent) {}

    const char* nameKey;                 // compared by address
    ProfiledSection* parent;
    std::vector<std::unique_ptr<ProfiledSection>> children;
    int64_t startNs = 0;
    double frameTimeMs = 0.0;
    double totalTimeMs = 0.0;
    int32_t frameCount = 0;
    int32_t totalCount = 0;
    uint32_t frameNumber = 0;
    bool historyEnabled = false;
    // One entry per visit while recording: the visit's own time and the frame it fell in, so a
    // frame's value is the sum of its visits.
    std::vector<double> historyValues;
    std::vector<uint32_t> historyFrames;

    // The first child created for this name constant, or null.
    ProfiledSection* findChild(const char* name) const;
};

class ProfilerManager {
public:
    // Recording stops by itself after this many frames (five minutes at 60 frames per second), so
    // a forgotten F11 does not eat the memory.
    static constexpr uint32_t kMaxHistoryFrames = 18000;
    static constexpr const char* kFileName = "profiler.csv";

    static ProfilerManager& instance();

    void beginFrame();
    void enterSection(const char* name);
    void leaveSection();
    // Closes the frame root itself (an unmatched enter is still found), checks the nesting and
    // rebuilds the reports; only while enabled.
    void endFrame();

    bool isEnabled() const { return enabled_; }
    uint32_t frameNumber() const { return frameNumber_; }
    void incrementFrameNumber() { ++frameNumber_; }

    // Requests applied at the next beginFrame.
    void requestStart() { startRequest_ = true; }
    void requestStop() { stopRequest_ = true; }
    void requestHistory(bool enabled) {
        historyValue_ = enabled;
        historyChangeRequest_ = true;
    }
    void requestSave() { saveRequest_ = true; }
    bool historyEnabled() const { return root_.historyEnabled; }
    // What recording will be after the next beginFrame: a toggle key must start from this, not from
    // its own memory, because the cap stops recording behind its back.
    bool historyRequested() const { return historyChangeRequest_ ? historyValue_ : root_.historyEnabled; }

    // Where the history file goes: the user's profile folder (the game folder may be read-only).
    void setOutputFolder(std::string folder) { outputFolder_ = std::move(folder); }
    std::string outputPath() const;

    const ProfiledSection& root() const { return root_; }
    const ProfiledSection* current() const { return current_; }
    // The last frame's section tree, one indented name per line, and its numbers line by line.
    const std::string& namesReport() const { return namesReport_; }
    const std::string& valuesReport() const { return valuesReport_; }
    // The history file's text as it would be written now.
    std::string historyText() const;
    // Writes the history file, replacing the previous one whole; false (logged) when it cannot be
    // written, and then the previous file stays as it was.
    bool saveHistory();

    // Back to the state of a fresh process: no sections, nothing requested, frame 0.
    void reset();
    // The clock in nanoseconds; null restores the steady clock. Tests use a clock of their own to
    // get known times.
    using Clock = int64_t (*)();
    void setClock(Clock clock);

private:
    ProfilerManager();
    void leave(ProfiledSection& section, int64_t nowNs);
    void setHistory(bool enabled);
    void buildReports();

    bool enabled_ = false;
    bool startRequest_ = false;
    bool stopRequest_ = false;
    bool historyValue_ = false;
    bool historyChangeRequest_ = false;
    bool saveRequest_ = false;
    ProfiledSection root_;
    ProfiledSection* current_;
    uint32_t frameNumber_ = 0;
    uint32_t historyFramesRecorded_ = 0;
    std::string namesReport_;
    std::string valuesReport_;
    std::string outputFolder_;
    Clock clock_;
};

// Opens a section for the lifetime of the scope.
class ProfileScope {
public:
    explicit ProfileScope(const char* name) { ProfilerManager::instance().enterSection(name); }
    ~ProfileScope() { ProfilerManager::instance().leaveSection(); }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;
};

} // namespace talven
