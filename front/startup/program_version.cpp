#include "front/startup/program_version.h"

#include "archive/kaldo.h"
#include "front/startup/app_mode.h"

namespace tarnwick {

std::string VersionText(std::string_view program, std::string_view version,
                        std::string_view buildMark) {
    std::string text = std::string(program) + " " + std::string(version);
    text += buildMark.empty() ? " (no build mark)" : " (build " + std::string(buildMark) + ")";
    return text;
}

std::string WindowBuildMark(const std::filesystem::path& executable) {
    CKaldo archive;
    const AppModeDecision mode = DetectMode(executable, archive);
    return mode.AppMode == kAppModeNormal ? BuildMarkOfExecutable(executable) : mode.BuildMark;
}

} // namespace tarnwick
