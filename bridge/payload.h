#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Reading what the page sends with a call. A payload is a JSON object or the
// text of one; members are optional and read leniently, the way the page's
// values arrive (numbers may come as text, truth values as anything).

// The payload as an object: text is parsed first. Fails with a description
// for malformed JSON or anything that is not an object.
std::expected<nlohmann::json, std::string> parse_payload(const nlohmann::json& payload);

// A member read as a number: a JSON number; true or false as 1 and 0; or text
// holding a decimal number, white space around it allowed. A missing member
// gives `fallback`; anything else (null, an array, text without a number)
// fails with a description.
std::expected<double, std::string> read_number(const nlohmann::json& object, std::string_view key,
                                               double fallback);

// A member read as a truth value: false for false, null, 0, empty text and an
// empty array or object; true for everything else (the text "false"
// included). A missing member gives `fallback`.
bool read_truth(const nlohmann::json& object, std::string_view key, bool fallback);

// A member read as text: a missing or null member is empty; text is taken as
// it is; anything else fails with a description.
std::expected<std::string, std::string> read_text(const nlohmann::json& object, std::string_view key);
