#include "install/installation_note.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "core/files.h"
#include "core/own_folder.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/c_numbers.h"
#include "platform/places.h"

namespace {

constexpr size_t NoteLimitBytes = 8192;  // a folder's path and two short fields
constexpr char NoteTag[] = "TALVEN installation note 2\n";

std::string NotePath() {
    return StateFilePath(UsableStateFolder(), InstallationNoteName);
}

std::string NoteText(const std::string& installFolder, double version, const std::string& bundle) {
    return NoteTag + LengthPrefixedField("folder", installFolder) + LengthPrefixedField("version", WriteCNumber(version)) +
           LengthPrefixedField("bundle", bundle);
}

bool WriteNote(const std::string& text) {
    const std::string path = NotePath();
    if (path.empty()) return false;
    return ReplaceOwnFile(path, text);
}

/* "DEVICE:INODE" in decimal as NoteSwapInProgress writes it; nullopt for anything else. */
std::optional<FileIdentity> ReadIdentity(const std::string& text) {
    FileIdentity identity{};
    int length = 0;
    if (std::sscanf(text.c_str(), "%" SCNu64 ":%" SCNu64 "%n", &identity.device, &identity.inode, &length) != 2 ||
        static_cast<size_t>(length) != text.size() || text.find_first_not_of("0123456789:") != std::string::npos) {
        return std::nullopt;
    }
    return identity;
}

}  // namespace

bool NoteInstallationInProgress(const std::string& installFolder) {
    return WriteNote(NoteText(installFolder, 0, ""));
}

bool NoteSwapInProgress(const std::string& installFolder, double version, const FileIdentity& stagedBundle) {
    return WriteNote(NoteText(installFolder, version,
                              std::to_string(stagedBundle.device) + ":" + std::to_string(stagedBundle.inode)));
}

InstallationNote ReadInstallationNote() {
    const std::string path = NotePath();
    if (path.empty()) return {};
    const std::optional<std::string> text = TrustedFileText(path, NoteLimitBytes);
    if (!text) return {};
    InstallationNote note;
    if (!text->starts_with(NoteTag)) {
        // An older build's note: the folder alone.
        if (!text->ends_with('\n') || !text->starts_with('/')) return {};
        note.installFolder = text->substr(0, text->size() - 1);
        return note;
    }
    std::string_view rest = std::string_view(*text).substr(std::string_view(NoteTag).size());
    std::string folder;
    std::string version;
    std::string bundle;
    if (!ReadLengthPrefixedField(&rest, "folder", &folder) || !ReadLengthPrefixedField(&rest, "version", &version) ||
        !ReadLengthPrefixedField(&rest, "bundle", &bundle) || !rest.empty() || !folder.starts_with('/')) {
        return {};
    }
    note.installFolder = folder;
    note.version = ReadCNumber(version.c_str());
    if (!bundle.empty()) note.stagedBundle = ReadIdentity(bundle);
    // A bundle field that cannot be read is no note to act on: the folder alone is kept,
    // which recovery treats as knowing no new bundle.
    if (!note.stagedBundle) note.version = 0;
    return note;
}

std::string NotedInstallation() {
    return ReadInstallationNote().installFolder;
}

void ClearInstallationNote(const std::string& installFolder) {
    // An unreadable note also reads as empty, so without the first test an empty installFolder
    // would match it and unlink it.
    if (!installFolder.empty() && NotedInstallation() == installFolder) unlink(NotePath().c_str());
}
