#include "base/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace talven {

LogManager& LogManager::instance() {
    static LogManager manager;
    return manager;
}

void LogManager::addSink(ILogSink* sink) { sinks_.push_back(sink); }

void LogManager::removeSink(ILogSink* sink) {
    auto it = std::find(sinks_.begin(), sinks_.end(), sink);
    if (it != sinks_.end()) sinks_.erase(it);
}

void LogManager::write(const char* text) {
    if (!text) return;
    for (ILogSink* sink : sinks_) sink->log(text);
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
