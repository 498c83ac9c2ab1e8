// The compiled-in settings: the build's cache variables and the product's fixed names.
#pragma once

#include "settings_values.h"

inline constexpr char PlatformTag[] = "mac";
inline constexpr char PackageFileName[] = "TALVEN.zip";
inline constexpr char LauncherBundleName[] = "TalvenLauncher.app";
inline constexpr char DevMarkerPath[] = "../../dev.txt";  // relative to the bundle's Contents
inline constexpr char InterfaceFontFamily[] = "Apple SD Gothic Neo";
inline constexpr double InterfaceFontPoints = 12;
inline constexpr char ErrorTitle[] = "오류";
inline constexpr char UserLockName[] = "installer.lock";               // in the user's state folder
inline constexpr char InstallationNoteName[] = "installation";        // in the user's state folder
inline constexpr char InstalledVersionsName[] = "installed-versions";  // in the user's state folder

// The base64 Ed25519 public key the build log's signature is checked with; empty: none,
// and then a build log is taken unsigned. Defined by the build in an object of its own.
extern const char UpdatePublicKey[];
