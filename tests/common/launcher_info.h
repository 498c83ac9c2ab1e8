// The Info.plist of a launcher bundle as a build writes one, in the system's XML form, for
// the tests' bundles: the staged bundle's check reads it as a property list.
#pragma once

#include <string>

// An Info.plist whose CFBundleExecutable is executable (Contents/MacOS/<executable> is
// the program it starts) and whose CFBundleShortVersionString is version.
inline std::string LauncherInfoPlist(const std::string& version, const std::string& executable = "TalvenLauncher") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
           "</dict>\n</plist>\n";
}
