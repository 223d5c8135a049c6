#pragma once

// The part of the editor page's benchmark about long videos: how soon the
// cues are editable and the whole sound is drawn, against a bare decode of
// the same file, and what the page holds in memory, from the shortest video
// to the longest.

#include <string>
#include <vector>

namespace page_bench {

// One length of video under two names: with no subtitle file beside it, and
// with a subtitle file (the same cues for every length).
struct LongVideo {
  std::string bare;
  std::string cued;
};

// The videos named in MIRELKA_BENCH_LONG: "BARE:CUED:BARE:CUED:...", shortest first.
std::vector<LongVideo> long_videos_from_environment();

// Starts the program `rounds` times on each name of each video, times a bare
// decode of each video in every round, and prints the figures.
void measure_long_videos(const std::vector<LongVideo>& videos, int rounds);

}  // namespace page_bench
