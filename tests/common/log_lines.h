// The run log's lines as the tests read them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The event text of a log line: what follows its time stamp (local time in the form
// 2026-12-15T13:05:09.042+09:00) and one space. nullopt when the line does not begin so.
std::optional<std::string> TextAfterStamp(std::string_view line);

// True when text matches pattern as a whole: "{n}" stands for one or more digits, "{f}"
// for digits, a point and two digits, "{*}" for any run of characters (none included);
// every other character stands for itself.
bool MatchesPattern(std::string_view text, std::string_view pattern);
