/*
 * Turns a loosely typed JSON payload into typed values or an error text for the reply.
 * parse_payload runs first and yields the object; the read functions then look up one member each
 * and share no state. Failures come back as std::unexpected, with the offending value rendered by
 * shown().
 */
#include "bridge/payload.h"

#include "bridge/text.h"
#include "common/number_format.h"

namespace {

std::string shown(const nlohmann::json& value) {
  // With the default strict handler, dump throws on invalid UTF-8, which would turn an error
  // report into an exception.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The result stays within 80 bytes: 81 bytes become the first 77 plus three dots.
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_payload(const nlohmann::json& payload) {
  nlohmann::json object = payload;
  if (payload.is_string()) {
    try {
      object = nlohmann::json::parse(payload.get_ref<const std::string&>());
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(std::string("送られたデータを JSON として読めません: ") + error.what());
    }
  }
  // Checked after parsing, so the text "[1, 2]" is refused just like an array passed directly.
  if (!object.is_object()) {
    return std::unexpected("送られたデータがオブジェクトではありません: " + shown(object));
  }
  return object;
}

std::expected<double, std::string> read_number(const nlohmann::json& object, std::string_view key,
                                               double fallback) {
  const auto member = object.find(key);
  if (member == object.end()) return fallback;
  if (member->is_boolean()) return member->get<bool>() ? 1.0 : 0.0;
  if (member->is_number()) return member->get<double>();
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    // Bytes that are not UTF-8 skip trimming and parsing and fall through to the shared error
    // below.
    if (is_valid_utf8(text)) {
      if (auto number = parse_decimal(trim_unicode_space(text))) return *number;
    }
  }
  return std::unexpected(std::string(key) + " を数値に変換できません: " + shown(*member));
}

bool read_truth(const nlohmann::json& object, std::string_view key, bool fallback) {
  const auto member = object.find(key);
  if (member == object.end()) return fallback;
  switch (member->type()) {
    case nlohmann::json::value_t::null:
      return false;
    case nlohmann::json::value_t::boolean:
      return member->get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return member->get<double>() != 0.0;
    case nlohmann::json::value_t::string:
      return !member->get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return !member->empty();
    // Binary and discarded values end up here.
    default:
      return true;
  }
}

std::expected<std::string, std::string> read_text(const nlohmann::json& object, std::string_view key) {
  const auto member = object.find(key);
  // Null counts as missing here, whereas read_number fails on it.
  if (member == object.end() || member->is_null()) return std::string();
  if (member->is_string()) return member->get<std::string>();
  return std::unexpected(std::string(key) + " は文字列でなければなりません: " + shown(*member));
}
