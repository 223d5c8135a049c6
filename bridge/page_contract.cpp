/*
 * Loads the method table and compares JSON values with the member lists in it. mismatches collects
 * every difference as text instead of stopping at the first, and asks has_type about each value
 * that is present.
 */
#include "bridge/page_contract.h"

#include <fstream>
#include <stdexcept>

namespace page_contract {

using nlohmann::json;
using nlohmann::ordered_json;

const json& table() {
  // Parsed once, on the first call. If the lambda throws, the static stays uninitialised and the
  // next call tries again.
  static const json read = [] {
    std::ifstream file(MIRELKA_PAGE_CONTRACT);
    if (!file) throw std::runtime_error(std::string("cannot read ") + MIRELKA_PAGE_CONTRACT);
    return json::parse(file);
  }();
  return read;
}

std::string thread_name(CallThread thread) { return thread == CallThread::main ? "main" : "worker"; }

namespace {

bool has_type(const ordered_json& value, const std::string& type) {
  if (type == "true") return value.is_boolean() && value.get<bool>();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  if (type == "string|null") return value.is_string() || value.is_null();
  if (type == "object|null") return value.is_object() || value.is_null();
  // A misspelt type in the table throws, so it cannot pass as a match.
  throw std::invalid_argument("no such type in the table: " + type);
}

}  // namespace

std::vector<std::string> mismatches(const ordered_json& value, const json& members) {
  if (!value.is_object()) return {"not an object: " + value.dump()};
  std::vector<std::string> expected;
  std::vector<std::string> found;
  std::vector<std::string> wrong;
  for (const auto& member : members) {
    const std::string name = member["name"];
    const bool optional = member.value("optional", false);
    if (!optional || value.contains(name)) expected.push_back(name);
    if (value.contains(name) && !has_type(value[name], member["type"])) {
      wrong.push_back(name + " is not " + member["type"].get<std::string>() + ": " + value[name].dump());
    }
  }
  for (const auto& item : value.items()) found.push_back(item.key());
  // ordered_json keeps insertion order, so order counts: with members a, b (optional) and c, the
  // value {c, a} gives "keys ["c","a"], not ["a","c"]", placed ahead of the type complaints.
  if (found != expected) wrong.insert(wrong.begin(), "keys " + json(found).dump() + ", not " + json(expected).dump());
  return wrong;
}

}  // namespace page_contract
