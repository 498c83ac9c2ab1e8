#include "install/installation_note.h"

#include <unistd.h>

#include "core/files.h"
#include "core/own_folder.h"
#include "core/settings.h"

namespace {

constexpr size_t NoteLimitBytes = 8192;  // a folder's path and its line feed

std::string NotePath() {
    const std::string folder = UsableStateFolder();
    return folder.empty() ? folder : folder + InstallationNoteName;
}

}  // namespace

bool NoteInstallationInProgress(const std::string& installFolder) {
    const std::string path = NotePath();
    if (path.empty()) return false;
    return ReplaceOwnFile(path, installFolder + "\n");
}

std::string NotedInstallation() {
    const std::string path = NotePath();
    if (path.empty()) return {};
    const std::optional<std::string> text = TrustedFileText(path, NoteLimitBytes);
    if (!text || !text->ends_with('\n') || !text->starts_with('/')) return {};
    return text->substr(0, text->size() - 1);
}

void ClearInstallationNote(const std::string& installFolder) {
    if (!installFolder.empty() && NotedInstallation() == installFolder) unlink(NotePath().c_str());
}
