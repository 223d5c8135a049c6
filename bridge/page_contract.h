#pragma once

// The page's methods and messages as bridge/page_methods.json writes them
// down, for the tests of both sides: what each method is called, where it
// runs, what it takes and the members of its success reply.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/page_methods.h"

namespace page_contract {

// The table, read from the source tree (the path is a compile definition of
// the tests).
const nlohmann::json& table();

std::string thread_name(CallThread thread);

// What is wrong with a reply (or a message) as the table's members describe
// it: its keys, in order, must be the members (an optional one may be left
// out), each value of its member's type. Empty when it matches.
std::vector<std::string> mismatches(const nlohmann::ordered_json& value, const nlohmann::json& members);

}  // namespace page_contract
