#pragma once
// The operating-system services the engine needs, in one place: paths, files, message boxes,
// signals, sleeping and process start.

#include <string>
#include <vector>

namespace talven::platform {

// Full path of the running executable (symbolic links resolved); empty when unknown.
std::string executablePath();
// Folder of the executable with forward slashes, ending in "/"; empty when the path has no "/".
std::string startDirectory(const std::string& executable);
// Per-user application-data folder: $XDG_DATA_HOME, else $HOME/.local/share; no trailing "/".
// Empty when neither is set.
std::string userDataFolder();

bool isRegularFile(const std::string& path);
// Creates the folder and every missing parent. True when the folder exists afterwards.
bool createDirectories(const std::string& path);
// Copies (overwriting) a file through a temporary file renamed into place, so the target is never
// left half written. False on any failure.
bool copyFile(const std::string& source, const std::string& target);

// Writes the text to stderr always; shows a modal box only when a display exists and the variable
// TALVEN_NO_MESSAGEBOX is unset, so headless runs never block.
void showErrorBox(const std::string& caption, const std::string& text);

// SIGINT and SIGTERM set a flag that the frame loop turns into an exit request; SIGPIPE is ignored,
// so a write to a closed socket or pipe fails with EPIPE instead of ending the process.
void installExitSignalHandlers();
bool exitSignalReceived();

void sleepMilliseconds(int ms);
// Milliseconds since the process started (measured from static initialisation).
double processUptimeMs();

// Starts this executable again with the given argument vector (argv[0] included), never through a
// shell, and does not wait for it. False when the process could not be started.
bool restartProcess(const std::vector<std::string>& argv);

} // namespace talven::platform
