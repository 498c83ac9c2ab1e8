// The devserver's rules file.
#include "rules.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace {

/* One rule from its JSON object. */
DevServerRule RuleFrom(const nlohmann::json& object) {
    DevServerRule rule;
    const auto member = [&](const char* name) { return object.contains(name) ? &object[name] : nullptr; };
    if (const auto* v = member("status"); v && v->is_number_integer()) rule.status = v->get<int>();
    if (const auto* v = member("body"); v && v->is_string()) rule.body = v->get<std::string>();
    if (const auto* v = member("redirect"); v && v->is_string()) rule.redirect = v->get<std::string>();
    if (const auto* v = member("cut"); v && v->is_boolean()) rule.cut = v->get<bool>();
    if (const auto* v = member("stall"); v && v->is_number_integer()) rule.stallSeconds = v->get<int>();
    if (const auto* v = member("delay"); v && v->is_number_integer()) rule.delayMilliseconds = v->get<int>();
    if (const auto* v = member("throttle"); v && v->is_number_integer()) rule.throttle = v->get<int64_t>();
    return rule;
}

}  // namespace

bool ParseDevServerRules(std::string_view text, DevServerRules* rules) {
    rules->clear();
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) return false;
    for (const auto& [path, rule] : document.items()) {
        if (rule.is_object()) (*rules)[path] = RuleFrom(rule);
    }
    return true;
}

DevServerRules ReadDevServerRules(const std::string& path) {
    DevServerRules rules;
    if (path.empty()) return rules;
    std::ifstream file(path, std::ios::binary);
    if (!file) return rules;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!ParseDevServerRules(text, &rules)) std::cerr << "devserver: ignoring rules file " << path << "\n";
    return rules;
}
