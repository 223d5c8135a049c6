#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/ducking_envelope.h"
#include "media/process.h"

// The music-mix parameters chosen in the page.
struct MixSettings {
  double volume = 0.15;   // linear gain applied to the music
  bool loop = true;       // repeat the music without end
  double fade_in = 0.5;   // seconds at the start of the music
  double fade_out = 2.0;  // seconds before the end of the video
};

// How the music is shaped beyond the mix settings; neither changes the
// command when not in play.
struct MixShaping {
  // Lowered under the cues; none when empty.
  std::optional<DuckingSettings> ducking;
  // Seconds of crossfade wanted at the loop point; in play only for a looped
  // music shorter than the video, and then at most half the music.
  double crossfade = 0.0;
};

// Samples a second of the ducking gain signal: a ramp of 0.3 s is 300 steps,
// and three hours of video take 43 MB.
inline constexpr int kGainSignalRate = 1000;

// The crossfade in play, seconds (0: none), for a music of `music_duration`
// seconds under a video of `video_duration` (as the page's loopCrossfade).
double loop_crossfade(bool loop, double crossfade, double music_duration, double video_duration);

// Everything the mix command depends on, so that it can be built without
// running a program.
struct MixCommandInputs {
  std::string ffmpeg;       // path or bare name of ffmpeg
  std::string video_path;   // input 0
  std::string bgm_path;     // input 1
  std::string output_path;  // where ffmpeg writes, overwritten if it exists ("-y")
  MixSettings settings;
  double duration = 0.0;    // the video's length in seconds, > 0
  bool video_has_audio = false;
  // The ducking gain signal (raw f32le, mono, kGainSignalRate a second),
  // input 2, multiplied with the music; empty for none.
  std::string gain_path;
  // The crossfade at the loop point in play, seconds (loop_crossfade); 0 for
  // none, the music then looped by "-stream_loop -1" as before.
  double crossfade = 0.0;
};

// The music's filter chain: volume, then the fades that apply.
std::string build_bgm_filter_chain(const MixSettings& settings, double duration);

// The full ffmpeg argument vector, program first: the picture copied, the
// music mixed under the video's own sound (or alone), the output cut at the
// video's length. With a crossfade the loop is built in the graph: the
// music's first X seconds, then, without end, the music from X on joined by
// acrossfade to its own first X seconds (sample exact, linear in gain). With
// a gain signal the music, brought to 48 kHz stereo, is multiplied by it
// (amultiply), the signal resampled to match.

std::vector<std::string> build_bgm_mix_command(const MixCommandInputs& inputs);

// Writes a copy of the video with the music mixed into its sound track. Logs
// "[FFmpeg Command] ..." and lets ffmpeg write to the program's own output.
// ffmpeg writes to a temporary beside the target
// ("<stem>.mirelka-part-XXXXXX<extension>", see ReplacementFile), which is
// flushed and renamed over the target only when ffmpeg has succeeded: on any
// failure or cancel the temporary is removed and a file that was there keeps
// every byte. Through a symbolic link, the file it points to is replaced and
// the link stays. Fails with a description (for the user) when the video's
// length is not to be had, the output would overwrite one of the inputs, the
// output is there but no regular file, the disk fills up, or ffmpeg fails.
//
// This form replaces a file that is already at the output path.
std::expected<void, std::string> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                    const std::string& bgm_path, double volume,
                                                    bool loop, double fade_in, double fade_out,
                                                    const std::string& output_path);

// What a caller can do with a mix while it runs.
struct MixRun {
  // Stops the mix. Either way the output path is left as it was: before
  // ffmpeg has started nothing is written, after, what ffmpeg had begun is
  // removed (and a line says so).
  RunControl* control = nullptr;
  // Whether the user agreed to replace what is at the output path. Without
  // it, a path that names anything (a file, a symbolic link) is refused
  // before ffmpeg runs, and a file that appears there meanwhile is not
  // replaced either.
  bool replace_existing = false;
  // Called on the mixing thread: with 0 just before ffmpeg starts, then with
  // each position its status lines report, held within [0, duration].
  std::function<void(double seconds, double duration)> on_progress;
  // Where the private folder for the ducking gain signal is made (see
  // PrivateFolder, prefix "mirelka"); empty: the system's temporary folder.
  // The folder goes with the mix, however it ends.
  std::string temporary_parent;
};

// The same mix, stoppable and reporting its progress. Fails as cancelled when
// stopped through run.control; every other failure has the description above.
// ffmpeg's standard error still reaches the program's own, unchanged.
std::expected<void, ProcessFailure> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                       const std::string& bgm_path, double volume,
                                                       bool loop, double fade_in, double fade_out,
                                                       const std::string& output_path, const MixRun& run);

// The same mix with the music shaped: lowered under the cues and
// crossfaded at the loop point, as `shaping` says. A gain signal is written
// to a private folder of its own, removed before this returns, whatever the
// outcome.
std::expected<void, ProcessFailure> run_ffmpeg_bgm_mix(const std::string& video_path,
                                                       const std::string& bgm_path, const MixSettings& settings,
                                                       const MixShaping& shaping, const std::string& output_path,
                                                       const MixRun& run);
