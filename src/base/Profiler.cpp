#include "base/Profiler.h"

#include "base/FileAccess.h"
#include "base/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace talven {

namespace {

constexpr const char* kRootName = "profiler_root";

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename Visit>
void preOrder(const ProfiledSection& section, int depth, Visit&& visit) {
    visit(section, depth);
    for (const auto& child : section.children) preOrder(*child, depth + 1, visit);
}

template <typename Visit>
void preOrderMutable(ProfiledSection& section, Visit&& visit) {
    visit(section);
    for (auto& child : section.children) preOrderMutable(*child, visit);
}

// A share in percent; a parent without time gives 0 rather than inf or nan.
double percentOf(double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 0.0; }

} // namespace

ProfiledSection* ProfiledSection::findChild(const char* name) const {
    for (const auto& child : children)
        if (child->nameKey == name) return child.get();
    return nullptr;
}

ProfilerManager& ProfilerManager::instance() {
    static ProfilerManager manager;
    return manager;
}

ProfilerManager::ProfilerManager() : root_(kRootName, nullptr), current_(&root_), clock_(nowNs) {}

void ProfilerManager::setClock(Clock clock) { clock_ = clock ? clock : nowNs; }

void ProfilerManager::reset() {
    enabled_ = startRequest_ = stopRequest_ = historyValue_ = historyChangeRequest_ = saveRequest_ = false;
    root_.children.clear();
    root_.historyValues.clear();
    root_.historyFrames.clear();
    root_.frameTimeMs = root_.totalTimeMs = 0.0;
    root_.frameCount = root_.totalCount = 0;
    root_.historyEnabled = false;
    current_ = &root_;
    frameNumber_ = 0;
    historyFramesRecorded_ = 0;
    namesReport_.clear();
    valuesReport_.clear();
}

void ProfilerManager::setHistory(bool enabled) {
    preOrderMutable(root_, [enabled](ProfiledSection& s) { s.historyEnabled = enabled; });
    if (enabled) historyFramesRecorded_ = 0;
}

void ProfilerManager::beginFrame() {
    if (startRequest_) {
        enabled_ = true;
        startRequest_ = false;
    } else if (stopRequest_) {
        enabled_ = false;
        stopRequest_ = false;
    }
    if (historyChangeRequest_) {
        setHistory(historyValue_);
        historyChangeRequest_ = false;
    }
    if (saveRequest_) {
        saveHistory();
        saveRequest_ = false;
    }
    if (root_.historyEnabled && enabled_) {
        if (historyFramesRecorded_ >= kMaxHistoryFrames) {
            setHistory(false);
            logPrintf("Profiler history recording stopped after %u frames; F12 saves what was recorded\n",
                      kMaxHistoryFrames);
        } else {
            ++historyFramesRecorded_;
        }
    }
    if (!enabled_) return;
    const uint32_t frame = frameNumber_;
    preOrderMutable(root_, [frame](ProfiledSection& s) {
        s.frameTimeMs = 0.0;
        s.frameCount = 0;
        s.frameNumber = frame;
    });
    current_ = &root_;
    root_.startNs = clock_();
}

void ProfilerManager::enterSection(const char* name) {
    if (!enabled_) return;
    ProfiledSection* section = current_->findChild(name);
    if (!section) {
        current_->children.push_back(std::make_unique<ProfiledSection>(name, current_));
        section = current_->children.back().get();
        // A section found later in the run records history like its parent.
        section->historyEnabled = current_->historyEnabled;
    }
    current_ = section;
    section->startNs = clock_();
}

void ProfilerManager::leave(ProfiledSection& section, int64_t now) {
    const double elapsedMs = double(uint64_t(now - section.startNs)) / 1.0e6;
    ++section.totalCount;
    ++section.frameCount;
    section.frameTimeMs += elapsedMs;
    section.totalTimeMs += elapsedMs;
    if (section.historyEnabled) {
        section.historyValues.push_back(elapsedMs);
        section.historyFrames.push_back(frameNumber_);
    }
}

void ProfilerManager::leaveSection() {
    if (!enabled_) return;
    leave(*current_, clock_());
    if (current_->parent) current_ = current_->parent;
}

void ProfilerManager::endFrame() {
    if (!enabled_) return;
    leave(root_, clock_());
    if (current_ != &root_) {
        logWrite("Error: ProfilerManager wrong ENTER_SECTION/LEAVE_SECTION nesting. Check MACROS.\n");
        enabled_ = false;
        return;
    }
    buildReports();
}

void ProfilerManager::buildReports() {
    // Rebuilt into the same strings every frame: once their capacity has grown, no allocation.
    namesReport_.clear();
    valuesReport_.clear();
    char line[64];
    preOrder(root_, 0, [&](const ProfiledSection& s, int depth) {
        namesReport_.append(size_t(depth) * 2, ' ');
        namesReport_.append(s.nameKey);
        namesReport_.push_back('\n');
        const double parentMs = s.parent ? s.parent->frameTimeMs : s.frameTimeMs;
        int n = std::snprintf(line, sizeof line, "%5d   %8.0f", s.frameCount, s.frameTimeMs * 1000.0);
        if (parentMs > 0.0)
            n += std::snprintf(line + n, sizeof line - size_t(n), "   %3.0f\n", 100.0 * s.frameTimeMs / parentMs);
        else
            n += std::snprintf(line + n, sizeof line - size_t(n), "     0\n");
        valuesReport_.append(line, size_t(std::min<int>(n, int(sizeof line) - 1)));
    });
}

std::string ProfilerManager::outputPath() const {
    if (outputFolder_.empty()) return kFileName;
    const char last = outputFolder_.back();
    return outputFolder_ + (last == '/' || last == '\\' ? "" : "/") + kFileName;
}

std::string ProfilerManager::historyText() const {
    struct Entry {
        const ProfiledSection* section;
        int depth;
    };
    std::vector<Entry> sections;
    preOrder(root_, 0, [&](const ProfiledSection& s, int depth) { sections.push_back({&s, depth}); });

    std::ostringstream out;
    out << "1;2;3;4;5;6;;total count;total microsecs;% hier.\n";
    for (const Entry& e : sections) {
        const ProfiledSection& s = *e.section;
        out << std::string(size_t(e.depth), ';') << s.nameKey;
        if (6 - e.depth > 0) out << std::string(size_t(6 - e.depth), ';');
        const double parentMs = s.parent ? s.parent->totalTimeMs : s.totalTimeMs;
        out << ';' << s.totalCount << ';' << int64_t(s.totalTimeMs * 1000.0) << ';'
            << percentOf(s.totalTimeMs, parentMs) << ";\n";
    }
    out << "\nframe;";
    for (const Entry& e : sections) out << e.section->nameKey << ';';
    out << "\n";

    // Each section's column runs from frame 0 to its newest recorded frame; frames without a visit
    // count 0. Rows start at the first frame where anything took time.
    uint32_t firstRow = UINT32_MAX;
    uint32_t rowsEnd = 0;
    for (const Entry& e : sections) {
        const ProfiledSection& s = *e.section;
        if (s.historyFrames.empty()) continue;
        rowsEnd = std::max(rowsEnd, s.historyFrames.back() + 1);
        for (size_t i = 0; i < s.historyValues.size(); ++i)
            if (s.historyValues[i] > 0.0) {
                firstRow = std::min(firstRow, s.historyFrames[i]);
                break;
            }
    }
    if (firstRow == UINT32_MAX) firstRow = frameNumber_;
    std::vector<size_t> cursor(sections.size(), 0);
    for (size_t k = 0; k < sections.size(); ++k) {
        const std::vector<uint32_t>& frames = sections[k].section->historyFrames;
        cursor[k] = size_t(std::lower_bound(frames.begin(), frames.end(), firstRow) - frames.begin());
    }
    for (uint32_t frame = firstRow; frame < rowsEnd; ++frame) {
        out << frame;
        for (size_t k = 0; k < sections.size(); ++k) {
            const ProfiledSection& s = *sections[k].section;
            out << ';';
            if (s.historyFrames.empty() || frame > s.historyFrames.back()) continue;
            double sum = 0.0;
            size_t& i = cursor[k];
            while (i < s.historyFrames.size() && s.historyFrames[i] == frame) sum += s.historyValues[i++];
            out << int64_t(sum * 1000.0);
        }
        out << "\n";
    }
    return out.str();
}

bool ProfilerManager::saveHistory() {
    const std::string path = outputPath();
    const std::string text = historyText();
    // Replaced whole: a kill while writing must not leave an empty file where the last one was.
    const FileReplaceResult result = replaceFileContents(path, text.data(), text.size());
    if (result == FileReplaceResult::CannotCreate) {
        logWrite("Error: could not open '" + path + "' to save the profile results\n");
        return false;
    }
    if (result != FileReplaceResult::Replaced) {
        logWrite("Error: could not write the profile results to '" + path + "'\n");
        return false;
    }
    logWrite("Saved profile results to: " + path + "\n");
    return true;
}

} // namespace talven
