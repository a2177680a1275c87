#include "base/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

namespace talven {

LogManager& LogManager::instance() {
    static LogManager manager;
    return manager;
}

bool LogManager::onMainThread() {
    // On Linux the main thread's id is the process id, whichever thread first touched the log.
    static thread_local const bool main = syscall(SYS_gettid) == getpid();
    return main;
}

void LogManager::addSink(ILogSink* sink) { sinks_.push_back(sink); }

void LogManager::removeSink(ILogSink* sink) {
    flushPending();
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it != sinks_.end()) sinks_.erase(it);
}

void LogManager::deliver(const char* text) {
    for (ILogSink* sink : sinks_) sink->log(text);
}

void LogManager::write(const char* text) {
    if (!text) return;
    if (!onMainThread()) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        if (pending_.size() < kMaxPending)
            pending_.emplace_back(text);
        else
            ++dropped_;
        hasPending_.store(true, std::memory_order_release);
        return;
    }
    flushPending();
    deliver(text);
}

void LogManager::flushPending() {
    if (!hasPending_.load(std::memory_order_acquire) || !onMainThread()) return;
    // A sink that logs while a batch is delivered lands here again: the batch in hand goes on
    // after it, and nothing is delivered twice.
    if (!delivering_.empty()) return;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        delivering_.swap(pending_);
        dropped = dropped_;
        dropped_ = 0;
        hasPending_.store(false, std::memory_order_relaxed);
    }
    for (const std::string& text : delivering_) deliver(text.c_str());
    delivering_.clear();
    if (dropped > 0)
        deliver(("Warning: " + std::to_string(dropped) + " log messages from other threads were dropped\n").c_str());
    // Keep the capacity for the next batch: steady frames must not allocate.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_.empty()) pending_.swap(delivering_);
}

void LogManager::writeFloat(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    write(buffer);
}

void LogManager::writeInt(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    write(buffer);
}

void logWrite(const std::string& text) { LogManager::instance().write(text.c_str()); }

void logPrintf(const char* format, ...) {
    char stackBuffer[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<size_t>(needed) < sizeof stackBuffer) {
        va_end(copy);
        LogManager::instance().write(stackBuffer);
        return;
    }
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(needed));
    LogManager::instance().write(text.c_str());
}

void FileLogSink::log(const char* text) {
    // A log file that cannot be opened is skipped silently: logging must never stop the engine.
    std::FILE* file = std::fopen(path_.c_str(), writtenOnce_ ? "ab" : "wb");
    if (!file) return;
    writtenOnce_ = true;
    std::fputs(text, file);
    std::fclose(file);
}

void StdoutLogSink::log(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace talven
