// Reading the devserver's rules from JSON text.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "devserver.h"

using DevServerRules = std::map<std::string, DevServerRule>;

// The rules of a JSON object {"/path": {"status": 404, ...}, ...}. Members of a rule
// that are missing or of another type keep their defaults; unknown members are
// ignored. On text that is not such an object: false and *rules left empty.
bool ParseDevServerRules(std::string_view text, DevServerRules* rules);

// The rules in file path; none when path is empty, missing or unreadable as rules.
DevServerRules ReadDevServerRules(const std::string& path);
