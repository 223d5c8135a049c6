#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "media/bgm_mix.h"

// The export's music shaping as the page sends it, read strictly (these
// members are new: JSON numbers only, nothing lenient):
//   "ducking": {"depth_db": -60..0, "ramp": 0..5 seconds,
//               "cues": [[start, end], ...] seconds, 0 ≤ start ≤ end, at most kMaxDuckingCues}
//   "crossfade": 0..kMaxCrossfade seconds
// Both may be missing or null: no ducking, no crossfade. Fails with a
// description (Japanese) for the user.
std::expected<MixShaping, std::string> read_mix_shaping(const nlohmann::json& object);

inline constexpr std::size_t kMaxDuckingCues = 100'000;
inline constexpr double kMaxCrossfade = 10.0;
