// Process entry: command line, file sources, the user's game.xml, then the application and its loop.

#include "base/Log.h"
#include "base/XMLConfigFile.h"
#include "file/File.h"
#include "main/EngineApplication.h"
#include "main/StartupSupport.h"
#include "platform/Platform.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace talven;

namespace {
constexpr const char* kDefaultAppName = "TALVEN Engine 0.4.0";
constexpr const char* kUsage =
    "Usage:\n"
    "-script startup script (mandatory)\n"
    "-name application name\n"
    "-base base file relocation path\n"
    "-key file archive key\n";
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        platform::showErrorBox(kDefaultAppName, kUsage);
        return 0;
    }
    platform::installExitSignalHandlers();

    // TALVEN_LOG_STDOUT mirrors the log on standard output, for headless runs and CI.
    StdoutLogSink stdoutSink;
    if (std::getenv("TALVEN_LOG_STDOUT")) LogManager::instance().addSink(&stdoutSink);
    const char* const* args = argv;

    std::vector<std::string> arguments(argv, argv + argc);
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        if (i) commandLine += ' ';
        commandLine += argv[i];
    }

    const std::string startDir = platform::startDirectory(platform::executablePath());
    FileSystem& files = FileSystem::instance();
    const char* base = findCommandLineOption(argc, args, "-base");
    if (base) files.addLoader(std::make_unique<NativeFileLoader>(std::string(base) + "/", 20));
    files.addLoader(std::make_unique<NativeFileLoader>(startDir, 10));

    const char* nameOption = findCommandLineOption(argc, args, "-name");
    const std::string appName = nameOption ? nameOption : kDefaultAppName;

    std::string profilePath;
    const std::string dataFolder = platform::userDataFolder();
    if (!dataFolder.empty()) profilePath = dataFolder + "/" + appName + "/";

    // The default settings come from the data folders in their search order, like every other file
    // (a game kept apart from the executable with -base ships its own game.xml).
    std::string source = startDir + "game.xml";
    if (base && !platform::isRegularFile(source) && platform::isRegularFile(std::string(base) + "/game.xml"))
        source = std::string(base) + "/game.xml";
    const std::string target = profilePath + "game.xml";
    if (!platform::isRegularFile(target)) {
        const bool folderReady = profilePath.empty() || platform::createDirectories(profilePath);
        if (!folderReady || !platform::copyFile(source, target)) {
            platform::showErrorBox(appName, "Can't copy xml config file: " + source + " to " + target);
            return 1;
        }
    }

    auto config = std::make_unique<XMLConfigFile>(target, "ConfigFile", false);
    if (!config->isLoaded()) {
        platform::showErrorBox(appName, "Can't load xml config file: " + target + "\n");
        return 1;
    }

    const char* script = findCommandLineOption(argc, args, "-script");
    if (!script) {
        platform::showErrorBox(appName, "Missing mandatory command line option:\n-script startup script\n");
        return 1;
    }

    std::string archiveKey;
    if (const char* key = findCommandLineOption(argc, args, "-key")) archiveKey = deriveArchiveKey(key);

    ApplicationStartInfo info;
    info.config = config.get();
    info.appName = appName;
    info.startDir = startDir;
    info.userProfileAppPath = profilePath;
    info.archiveKey = archiveKey.empty() ? nullptr : archiveKey.c_str();
    info.commandLine = commandLine;
    info.arguments = std::move(arguments);
    info.startupScript = script;
    {
        EngineApplication application(info);
        application.run();
    }
    config.reset();
    LogManager::instance().removeSink(&stdoutSink);
    return 0;
}
