// What a launcher bundle's Contents/Info.plist says, read as the system reads it
// (platform/property_list.h): the program it starts, and the version it is.
#pragma once

#include <string>

// True when the Info.plist in the Contents folder open at contents names in
// CFBundleExecutable a plain file name (no "/", not "." or "..") that is, in the
// Contents/MacOS folder open at programs, an executable regular file itself, not a link:
// a bundle the system can start. False otherwise, an Info.plist that is no regular file
// or no property list included. Only reads.
bool BundleExecutableNamed(int contents, int programs);

// The version the launcher bundle in installFolder (ending with "/") says it is: the
// CFBundleShortVersionString of its Info.plist read with VersionValue, when it is a plain
// decimal (IsPlainDecimal). 0 when there is no bundle, its Info.plist is no property list
// of a regular file naming one, or the text is no plain decimal. The
// bundle's own name may be a link, as the swap allows; its Info.plist may not.
double LauncherVersionInPlace(const std::string& installFolder);
