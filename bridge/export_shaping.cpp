/*
 * Turns the page's JSON into a MixShaping, stopping at the first member that breaks a rule and
 * returning its message. Ducking is read before crossfade, and within it depth, ramp and then
 * cues, so a payload with several faults reports the earliest in that order. Every number passes
 * through finite_number, which is what keeps text, booleans and infinities out.
 */
#include "bridge/export_shaping.h"

#include <cmath>
#include <optional>

namespace {

// Integers pass and are widened, so -12 gives -12.0; "12", true and null give nothing.
std::optional<double> finite_number(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

// A member that must be a finite JSON number in [lowest, highest].
std::expected<double, std::string> number_within(const nlohmann::json& object, const char* key, double lowest,
                                                 double highest, const std::string& refusal) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(refusal);
  const auto number = finite_number(*found);
  // Both ends are allowed: for depth_db, -60 and 0 pass while -60.5 and 1 are refused.
  if (!number || *number < lowest || *number > highest) return std::unexpected(refusal);
  return *number;
}

std::expected<DuckingSettings, std::string> read_ducking(const nlohmann::json& ducking) {
  if (!ducking.is_object()) return std::unexpected("BGM を下げる設定 (ducking) の形式が正しくありません。");
  DuckingSettings settings;
  auto depth = number_within(ducking, "depth_db", -60, 0, "BGM を下げる量 (depth_db) は -60〜0 dB の数値で指定してください。");
  if (!depth) return std::unexpected(depth.error());
  settings.depth_db = *depth;
  auto ramp = number_within(ducking, "ramp", 0, 5, "BGM を下げ上げする秒数 (ramp) は 0〜5 秒の数値で指定してください。");
  if (!ramp) return std::unexpected(ramp.error());
  settings.ramp = *ramp;
  const auto cues = ducking.find("cues");
  if (cues == ducking.end() || !cues->is_array()) {
    return std::unexpected("字幕の時間 (ducking.cues) は [開始, 終了] の並びで指定してください。");
  }
  // Checked before the reserve and the loop, so an oversized list costs neither memory nor a walk
  // through it.
  if (cues->size() > kMaxDuckingCues) {
    return std::unexpected("字幕が多すぎます (" + std::to_string(cues->size()) + " 個)。BGM を下げられる字幕は " +
                           std::to_string(kMaxDuckingCues) + " 個までです。");
  }
  settings.cues.reserve(cues->size());
  for (std::size_t i = 0; i < cues->size(); ++i) {
    const auto& pair = (*cues)[i];
    // A cue of the wrong shape is replaced by null below, which finite_number refuses, so bad
    // shapes and bad numbers share one message.
    const bool two = pair.is_array() && pair.size() == 2;
    const auto start = finite_number(two ? pair[0] : nlohmann::json());
    const auto end = finite_number(two ? pair[1] : nlohmann::json());
    // An empty cue such as [2, 2] passes. Each cue is judged alone and kept in the order given.
    if (!start || !end || *start < 0 || *end < *start) {
      // Counted from 1 for the user: a fault at index 1 is reported as 2.
      return std::unexpected("字幕の時間 (ducking.cues の " + std::to_string(i + 1) +
                             " 番目) が正しくありません。開始と終了を 0 以上の秒数で、開始 ≤ 終了 となるよう指定してください。");
    }
    settings.cues.push_back({*start, *end});
  }
  return settings;
}

}  // namespace

std::expected<MixShaping, std::string> read_mix_shaping(const nlohmann::json& object) {
  MixShaping shaping;
  // Null counts as missing and leaves ducking unset; an object with an empty cue list still sets
  // it.
  if (const auto ducking = object.find("ducking"); ducking != object.end() && !ducking->is_null()) {
    auto settings = read_ducking(*ducking);
    if (!settings) return std::unexpected(settings.error());
    shaping.ducking = std::move(*settings);
  }
  if (const auto crossfade = object.find("crossfade"); crossfade != object.end() && !crossfade->is_null()) {
    const auto seconds = finite_number(*crossfade);
    if (!seconds || *seconds < 0 || *seconds > kMaxCrossfade) {
      return std::unexpected("クロスフェード (crossfade) は 0〜10 秒の数値で指定してください。");
    }
    shaping.crossfade = *seconds;
  }
  return shaping;
}
