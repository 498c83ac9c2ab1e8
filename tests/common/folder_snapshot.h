// What a folder holds, for tests that compare trees and look for staging folders.
#pragma once

#include <map>
#include <string>
#include <vector>

// Everything under path, links not followed: relative name -> kind, mode and content
// (a link's target), so that two snapshots are equal only for byte-for-byte equal trees.
// Empty when nothing is at path.
std::map<std::string, std::string> Snapshot(const std::string& path);

// The names of the staging folders (by their prefix) in folder; empty when it cannot be listed.
std::vector<std::string> StagingFolders(const std::string& folder);
