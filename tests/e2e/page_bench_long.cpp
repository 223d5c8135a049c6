/*
 * Measures how the editor page copes with long videos. For each round and each length of video it
 * times a bare ffmpeg decode, then starts the program twice, without and with subtitles, and reads
 * the page's own timings and memory through a WebDriver session. A figure that could not be
 * measured stays NAN from the measurement to the printing, where it is dropped instead of ending
 * the run. Ratios are formed within one round, so a start is compared with the decode that ran
 * just before it. The program must have exited before the next start, because its processes are
 * found by executable path.
 */
#include "tests/e2e/page_bench_long.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/bench_support.h"
#include "media/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/page_bench_support.h"

namespace page_bench {

namespace {

using namespace std::chrono_literals;
using bench::Clock;
using e2e::WebDriverSession;
using nlohmann::json;

// One start of the program on a video, until the page has the whole sound.
struct LongStart {
  // Cues the page held once editable; with a subtitle file this number goes into the heading of
  // the printed table.
  int cues = 0;
  double editable_ms = NAN;     // metrics().editableAt: page start -> the cues editable
  double whole_sound_ms = NAN;  // metrics().wholeSoundAt: page start -> the whole sound drawn
  double held_mib = NAN;        // waveform.signal().bytes: the sound the page holds
  Memory memory;
};

// The two starts share one decode time, so both ratios to the decode have the same divisor.
struct LongRound {
  int round = 0;
  double decode_ms = NAN;  // the bare 4 kHz decode of the same file
  LongStart bare, cued;
};

// Holds the kept rounds only: a round in which either start threw is absent, so an index into
// `rounds` is not a round number.
struct LongFigures {
  LongVideo video;
  double seconds = NAN;
  double megabytes = NAN;
  std::vector<LongRound> rounds;
};

// Length in seconds as the container states it. ffprobe is told to print the bare number; when it
// cannot run, or prints something that std::stod rejects, the result is NAN.
double duration_of(const std::string& video) {
  auto probed = run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", video},
                            StreamMode::capture, StreamMode::capture);
  if (!probed) return NAN;
  try {
    return std::stod(probed->standard_output);
  } catch (const std::exception&) {
    return NAN;
  }
}

// Rounds to whole units, so it suits headings and not arithmetic: 90 s gives "2 min", 3599 s gives
// "60 min" and 3600 s gives "1 h". An unknown length gives "? s".
std::string length_label(double seconds) {
  char text[32];
  if (std::isnan(seconds)) return "? s";
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
  } else {
    std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
  }
  return text;
}

// Reads the whole file once, so that the page cache holds it for the
// decode and for the program alike.
void read_through(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The last block is usually shorter than the buffer: read() then fails but gcount() is above 0,
  // so the loop goes round once more and ends when nothing at all was read.
  while (file.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || file.gcount() > 0) {
  }
}

// The decode the program's waveform stands for, as bare as it gets, ms.
double bare_decode_ms(const std::string& video) {
  const std::string raw = bench::temporary_raw_path();
  const auto start = Clock::now();
  const bool decoded = bench::run_quiet({"ffmpeg", "-v", "error", "-i", video, "-vn", "-ac", "1", "-ar", "4000", "-f",
                                         "s16le", "-acodec", "pcm_s16le", "-y", raw},
                                        StreamMode::discard);
  // The clock stops before the raw file is removed, so deleting a large file does not count as
  // decoding.
  const double ms = bench::seconds_since(start) * 1e3;
  std::filesystem::remove(raw);
  return decoded ? ms : NAN;
}

// Polled until it returns something other than null: 'empty' when the page shows no video, or the
// time at which the cues became editable. A missing editor object counts as time 0, so early polls
// return null instead of failing.
constexpr char kEditableAt[] = R"JS(
  const phase = document.getElementById('app').dataset.phase;
  const at = window.mirelkaEditor === undefined ? 0 : window.mirelkaEditor.metrics().editableAt;
  return phase === 'empty' ? 'empty' : phase === 'ready' && at > 0 ? at : null;
)JS";

// Starts the program on `video` and measures until the page has the whole
// sound and its memory holds steady; waits `limit` at most for the sound.
LongStart measure_start(const std::string& video, std::chrono::seconds limit) {
  LongStart figures;
  // Taken before the program starts, so that the heap figures later come only from collections
  // logged during this start.
  const auto log_start = log_offset();
  auto session = e2e::start_driven_program({video});
  const auto deadline = Clock::now() + 120s;
  json editable;
  // The 10 ms between polls does not blur the figure, since the page records the moment itself;
  // polling only finds out that it has passed.
  while ((editable = session->execute(kEditableAt)).is_null()) {
    if (Clock::now() > deadline) throw std::runtime_error("the cues of " + video + " were not editable after 120 s");
    std::this_thread::sleep_for(10ms);
  }
  if (editable == "empty") throw std::runtime_error("the page could not open " + video);
  figures.editable_ms = editable.get<double>();
  figures.cues = session->execute("return window.mirelkaEditor.state().cues.length;").get<int>();
  dismiss_draft_question(*session);
  // A sound that is not whole within `limit` costs only this one figure, which stays NAN; the
  // memory is still measured and the round is still kept.
  try {
    figures.whole_sound_ms =
        session
            ->wait_for("const at = window.mirelkaEditor.metrics().wholeSoundAt; return at > 0 ? at : null;",
                       [](const json& at) { return at.is_number(); }, limit, "the whole sound")
            .get<double>();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", video.c_str(), error.what());
  }
  const json signal = session->execute("return window.mirelkaEditor.waveform.signal();");
  figures.held_mib = number_or_nan(signal, "bytes") / (1 << 20);
  if (signal.value("complete", false) != true) std::fprintf(stderr, "%s: the sound is not whole: %s\n", video.c_str(), signal.dump().c_str());
  try {
    // A readyState of 2 means the player has data for the current frame, so the memory is read
    // with a picture loaded. A timeout is only reported.
    session->wait_for("return document.getElementById('player').readyState >= 2;",
                      [](const json& shown) { return shown == true; }, 30s, "the first frame");
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s: %s\n", video.c_str(), error.what());
  }
  // The resident memory is read before the garbage below is made, so that garbage does not raise
  // it.
  figures.memory = steady_memory(log_start);
  // A negative heap size means that no collection was read. In that case read_page_heap has not
  // counted any collections yet either, so calling it a second time counts none twice.
  if (collections_logged() && figures.memory.js_heap_kib < 0) {
    // No collection of the page's heap was logged (a short start): some
    // short-lived garbage makes one, which tells the heap's size.
    session->execute(
        "let kept = []; for (let i = 0; i < 200; i++) { kept.push(new Array(65536).fill(i)); if (kept.length > 8) kept = []; }"
        "return kept.length;");
    // Gives the collection time to finish and to reach the log before it is read.
    std::this_thread::sleep_for(1s);
    read_page_heap(log_start, figures.memory);
  }
  // Ends the session first, then waits: the wait can only succeed once the program is gone, and
  // the next start must not find this one still running.
  session.reset();
  wait_for_program_to_exit();
  return figures;
}

// ------------------------------------------------------------- printing

template <typename Pick>
std::vector<double> per_round(const std::vector<LongRound>& rounds, Pick pick) {
  std::vector<double> values;
  for (const auto& round : rounds) {
    const double value = pick(round);
    if (!std::isnan(value)) values.push_back(value);
  }
  return values;
}

// `which` selects the bare or the cued start, so one function prints both tables. Each pick gets
// the round as well as the start, because the ratios need that round's decode time; a NAN on
// either side makes the ratio NAN and drops it.
void print_start(const LongFigures& figures, const LongStart LongRound::*which, const std::string& name) {
  const auto& rounds = figures.rounds;
  const auto of = [&](auto pick) { return per_round(rounds, [&](const LongRound& r) { return pick(r.*which, r); }); };
  std::printf("  %s:\n", name.c_str());
  print_rounds("  page start -> editable (editableAt)", of([](const LongStart& s, const LongRound&) { return s.editable_ms; }),
               "ms", "(target <= 500 ms)");
  print_rounds("    ÷ the bare decode", of([](const LongStart& s, const LongRound& r) { return s.editable_ms / r.decode_ms; }),
               "", "(target <= 0.1)", 3);
  print_rounds("  page start -> whole sound (wholeSoundAt)",
               of([](const LongStart& s, const LongRound&) { return s.whole_sound_ms; }), "ms");
  print_rounds("    ÷ the bare decode",
               of([](const LongStart& s, const LongRound& r) { return s.whole_sound_ms / r.decode_ms; }), "",
               "(target <= 1.05)", 3);
  print_rounds("  web process VmRSS", of([](const LongStart& s, const LongRound&) { return mib(s.memory.rss_kib); }),
               "MiB");
  print_rounds("  JS heap after last GC",
               of([](const LongStart& s, const LongRound&) { return mib(s.memory.js_heap_kib); }), "MiB");
  print_rounds("  sound held by the page (signal().bytes)",
               of([](const LongStart& s, const LongRound&) { return s.held_mib; }), "MiB");
}

// The longest video's memory over the shortest's, round by round.
void print_growth(const LongFigures& shortest, const LongFigures& longest) {
  std::printf("%s ÷ %s, round by round:\n", length_label(longest.seconds).c_str(), length_label(shortest.seconds).c_str());
  const auto ratio = [&](auto pick) {
    std::vector<double> values;
    for (const auto& low : shortest.rounds) {
      for (const auto& high : longest.rounds) {
        // Pairs rounds by number, not by position, since failed rounds are missing. With rounds 1
        // and 3 kept for the shortest and 1, 2 and 3 for the longest, the ratios are those of
        // rounds 1 and 3.
        const double value = high.round == low.round ? pick(high) / pick(low) : NAN;
        if (!std::isnan(value)) values.push_back(value);
      }
    }
    return values;
  };
  print_rounds("web process VmRSS, no subtitles", ratio([](const LongRound& r) { return mib(r.bare.memory.rss_kib); }),
               "", "(target <= 1.2)", 3);
  print_rounds("web process VmRSS, with the cues", ratio([](const LongRound& r) { return mib(r.cued.memory.rss_kib); }),
               "", "(target <= 1.2)", 3);
  print_rounds("JS heap, no subtitles", ratio([](const LongRound& r) { return mib(r.bare.memory.js_heap_kib); }), "",
               "(target <= 1.2)", 3);
  print_rounds("JS heap, with the cues", ratio([](const LongRound& r) { return mib(r.cued.memory.js_heap_kib); }), "",
               "(target <= 1.2)", 3);
}

}  // namespace

// Empty names are skipped before pairing, and a last name without a partner is ignored: "a:b:c"
// gives the single pair {a, b}. An unset variable gives no videos.
std::vector<LongVideo> long_videos_from_environment() {
  std::vector<LongVideo> videos;
  const char* list = std::getenv("MIRELKA_BENCH_LONG");
  if (list == nullptr) return videos;
  std::stringstream names(list);
  std::vector<std::string> parts;
  for (std::string name; std::getline(names, name, ':');) {
    if (!name.empty()) parts.push_back(name);
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) videos.push_back({parts[i], parts[i + 1]});
  return videos;
}

// Measures everything first and prints the tables at the end, with one progress line per finished
// round in between.
void measure_long_videos(const std::vector<LongVideo>& videos, int rounds) {
  std::vector<LongFigures> all;
  for (const auto& video : videos) {
    LongFigures figures;
    figures.video = video;
    figures.seconds = duration_of(video.bare);
    std::error_code error;
    figures.megabytes = static_cast<double>(std::filesystem::file_size(video.bare, error)) / 1e6;
    read_through(video.bare);
    all.push_back(std::move(figures));
  }
  // print_growth takes the first and last entries as shortest and longest, so the order comes from
  // the probed lengths and not from the caller's list.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
  // Rounds are the outer loop, so every length is visited once before any is repeated, and a slow
  // spell of the machine is not borne by one length alone.
  for (int i = 0; i < rounds; ++i) {
    for (auto& figures : all) {
      LongRound round;
      round.round = i + 1;
      // Room for the page to take a few times the bare decode.
      round.decode_ms = bare_decode_ms(figures.video.bare);
      // Five times the decode plus a minute: a decode of 40000 ms gives 60 + 200 = 260 s. When the
      // decode failed the limit is 660 s.
      const auto limit = std::chrono::seconds(60 + static_cast<long>(std::isnan(round.decode_ms) ? 600 : round.decode_ms * 5e-3));
      try {
        round.bare = measure_start(figures.video.bare, limit);
        round.cued = measure_start(figures.video.cued, limit);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "round %d with %s failed: %s\n", i + 1, length_label(figures.seconds).c_str(), error.what());
        wait_for_program_to_exit();
        continue;
      }
      std::printf("round %d, %s: decode %.0f ms; editable %.0f / %.0f ms, whole sound %.0f / %.0f ms, "
                  "web process %.1f / %.1f MiB without / with the cues\n",
                  i + 1, length_label(figures.seconds).c_str(), round.decode_ms, round.bare.editable_ms,
                  round.cued.editable_ms, round.bare.whole_sound_ms, round.cued.whole_sound_ms,
                  mib(round.bare.memory.rss_kib), mib(round.cued.memory.rss_kib));
      // Shows the progress line at once even when the output goes to a pipe or a file.
      std::fflush(stdout);
      figures.rounds.push_back(round);
    }
  }

  std::printf("\nlong videos: page start (performance.now() 0) -> the cues editable and -> the whole sound drawn, "
              "against a bare decode of the same file in the same round "
              "(ffmpeg -v error -i V -vn -ac 1 -ar 4000 -f s16le -acodec pcm_s16le -y RAW); memory once the sound is "
              "whole and the memory holds steady:\n");
  for (const auto& figures : all) {
    // A video whose rounds all failed gets no table; this also guards the front() below.
    if (figures.rounds.empty()) continue;
    const int cues = figures.rounds.front().cued.cues;
    std::printf("%s (%.0f s, %.0f MB):\n", length_label(figures.seconds).c_str(), figures.seconds, figures.megabytes);
    print_rounds("bare 4 kHz decode", per_round(figures.rounds, [](const LongRound& r) { return r.decode_ms; }), "ms");
    print_start(figures, &LongRound::bare, "no subtitles");
    print_start(figures, &LongRound::cued, "with " + std::to_string(cues) + " cues");
  }
  // Growth needs two different entries, each with at least one kept round.
  if (all.size() >= 2 && !all.front().rounds.empty() && !all.back().rounds.empty()) print_growth(all.front(), all.back());
}

}  // namespace page_bench
