// Measures the editor page in the real program under Xvfb, driven by
// WebKitWebDriver as the end-to-end tests drive it.
//
//   mirelka_page_bench [--rounds N] VIDEO_WITH_SUBTITLES VIDEO_WITHOUT_SUBTITLES [VIDEO_WITH_FEW_CUES]
//
// Run by scripts/bench-page, which starts Xvfb and the driver and generates
// the inputs: a long video with a large subtitle file beside it, the same
// video under a name with no subtitle file, and under a third name with a
// few cues. Each round starts the program once on each, and measures:
//   - the page's own time from the video's reply (open_video) to an
//     interactive page (metrics().replyToReady), and the wall time from the
//     session request to the ready page, and the processor time the web
//     process took until then;
//   - keys typed into the cue text through the X server: from the page's
//     keydown to the frame that shows the change (and from sending the key);
//   - undo: its synchronous part and the time until the next frame;
//   - the web process's processor time while nothing happens and the pointer
//     rests over the cue list;
//   - the same typing and undo with a few cues: what the engine and the
//     display take anyway, for comparison;
//   - the resident memory of the program's web process with and without the
//     cues, once the first frame shows, the waveform has the whole sound and
//     the memory holds steady;
//     and, when JavaScriptCore logs its collections (JSC_logGC=1, which
//     scripts/bench-page sets), the page's JavaScript heap after the last one.
// Then, with the videos named in MIRELKA_BENCH_LONG, the long videos' figures
// (page_bench_long.h); MIRELKA_BENCH_ONLY=long measures those alone.
// Prints per-round values and medians; never fails on a figure.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/e2e/page_bench_long.h"
#include "tests/e2e/page_bench_support.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;
using bench::median;
using e2e::WebDriverSession;
using nlohmann::json;
using namespace page_bench;

// The keys typed into the middle cue (the 2,501st of 5,000): bursts of
// letters, a key every 100 ms, with a pause longer than the page's typing
// group (1 s) between bursts, so that each burst is one undo step.
constexpr int kBursts = 10;
constexpr char kBurst[] = "abc";
constexpr int kKeyDelayMs = 100;
constexpr auto kPauseBetweenBursts = 1300ms;
constexpr int kUndoSamples = 10;

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // Nearest rank: the smallest value with at least `fraction` of them at or below it.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double maximum(const std::vector<double>& values) {
  return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

// -------------------------------------------------------------- the page

struct Started {
  std::unique_ptr<WebDriverSession> session;
  std::uintmax_t log_start = 0;
  double wall_to_ready_ms = NAN;
  double request_to_page_ms = NAN;  // session request -> the page's time origin
  double page_to_reply_ms = NAN;    // the page's time origin -> the video's reply (open_video)
  double web_cpu_ms = NAN;          // processor time of the web process from its start to ready
  std::map<std::string, double> metrics;  // the page's own timings of the load
};

// Starts the program on `video` and waits, polling every 10 ms, until the
// page says it is ready.
Started start_until_ready(const std::string& video) {
  Started started;
  started.log_start = log_offset();
  const auto start = Clock::now();
  const double start_epoch = epoch_ms();
  started.session = e2e::start_driven_program({video});
  const auto deadline = start + 120s;
  json seen;
  while (true) {
    seen = started.session->execute(
        "return [window.mirelkaEditor !== undefined && document.getElementById('app').dataset.phase,"
        " performance.now(), performance.timeOrigin];");
    if (seen[0] == "ready") break;
    if (seen[0] == "empty") throw std::runtime_error("the page could not open " + video);
    if (Clock::now() > deadline) throw std::runtime_error("the page was not ready after 120 s");
    std::this_thread::sleep_for(10ms);
  }
  started.wall_to_ready_ms = bench::seconds_since(start) * 1e3;
  started.web_cpu_ms = web_process_cpu_seconds() * 1e3;
  const json metrics = started.session->execute("return window.mirelkaEditor.metrics();");
  for (const auto& [name, value] : metrics.items()) {
    if (value.is_number()) started.metrics[name] = value.get<double>();
  }
  started.request_to_page_ms = seen[2].get<double>() - start_epoch;
  if (started.metrics.contains("replyToReady")) {
    // The page's clock when the poll saw it ready, less the page's own time
    // from the reply to ready: when the reply came, within one poll.
    started.page_to_reply_ms = seen[1].get<double>() - started.metrics.at("replyToReady");
  }
  return started;
}

// The memory is read once the player shows the video's first frame (it
// streams the rest as it plays), the waveform has the whole sound, and the
// memory has held steady (within 1 MiB over 2 s).
Memory settled_memory(WebDriverSession& session, std::uintmax_t log_start) {
  try {
    session.wait_for(
        "const m = window.mirelkaEditor.metrics();"
        "return document.getElementById('player').readyState >= 2 && m['waveform.signalComplete'] > 0;",
        [](const json& done) { return done == true; }, 90s, "the first frame and the waveform's whole sound");
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  return steady_memory(log_start);
}

// Records, for every key typed into the page, the time from its first
// keydown listener (capturing, on the document) to: the end of the input
// event's handling (the page's own listener runs on the field, before this
// one on the document), the first animation frame after it, the end of that
// frame's rendering (a task queued from inside the frame runs once the
// frame's style, layout and painting are done), and the frame after that.
// The start is the listener's time, not the event's time stamp: in WebKitGTK
// 2.50 a keydown's timeStamp runs ahead of performance.now() by a few to
// some 18 ms, the same for every key of a run (it comes out later than the
// listener that sees it), so it is recorded only to show that. The listener's time on the epoch's clock lets the
// benchmark add the time from sending the key.
constexpr char kInstallKeyTimer[] = R"JS(
  window.__pageBenchKeys = [];
  let pending = null;
  document.addEventListener("keydown", (event) => {
    if (event.key.length !== 1) return;
    const now = performance.now();
    pending = { key: event.key, start: now, epoch: performance.timeOrigin + now, stampAhead: event.timeStamp - now };
  }, true);
  document.addEventListener("input", () => {
    if (!pending) return;
    const key = pending;
    pending = null;
    key.handled = performance.now() - key.start;
    requestAnimationFrame(() => {
      key.frame = performance.now() - key.start;
      setTimeout(() => { key.rendered = performance.now() - key.start; }, 0);
      requestAnimationFrame(() => {
        key.nextFrame = performance.now() - key.start;
        window.__pageBenchKeys.push(key);
      });
    });
    window.__pageBenchWhenListed(key.start, (ms) => { key.listed = ms; });
  });
  // Calls `done` with the time since `start` at which a frame with the
  // selected cue's row showing the field's text had been rendered (null
  // when twenty frames did not show it).
  window.__pageBenchWhenListed = (start, done) => {
    const field = document.getElementById("edit-text");
    let frames = 0;
    const look = () => requestAnimationFrame(() => setTimeout(() => {
      const row = document.querySelector(".cue-row.selected .c-text");
      if (row && row.textContent === field.value) done(performance.now() - start);
      else if (++frames < 20) look();
      else done(null);
    }, 0));
    look();
  };
  return true;
)JS";

// One undo through the page's command: its synchronous part, the time until
// the promise resolved, and until the frame after it has been rendered.
constexpr char kTimedUndo[] = R"JS(
  const done = arguments[arguments.length - 1];
  const begin = performance.now();
  const running = window.mirelkaEditor.run("undo");
  const sync = performance.now() - begin;
  running.then((applied) => {
    const resolved = performance.now() - begin;
    requestAnimationFrame(() => {
      setTimeout(() => {
        const rendered = performance.now() - begin;
        const length = document.getElementById("edit-text").value.length;
        window.__pageBenchWhenListed(begin, (listed) => done({ applied, sync, resolved, rendered, listed, length }));
      }, 0);
    });
  });
)JS";

struct Load {
  double wall_to_ready_ms = NAN;
  double request_to_page_ms = NAN;
  double page_to_reply_ms = NAN;
  double web_cpu_ms = NAN;
  std::map<std::string, double> metrics;
  Memory memory;

  double metric(const std::string& name) const { return metrics.contains(name) ? metrics.at(name) : NAN; }
};

struct Typing {
  int cues = 0;
  std::vector<double> key_handled, key_frame, key_rendered, key_next_frame, key_frame_rendering, key_listed;
  std::vector<double> key_sent_to_listener, key_sent_to_rendered, key_stamp_ahead;
  int keys_typed = 0;
  int collections_while_typing = 0;
  double longest_pause_while_typing_ms = NAN;
  std::vector<double> undo_sync, undo_resolved, undo_rendered, undo_listed;
  int undos_applied = 0;
};

struct WaveformFigures {
  double ready_ms = NAN;        // reply -> the detail view drawn with its sound
  double asked_ms = NAN;        // reply -> the first piece of the sound asked for
  double answered_ms = NAN;     // reply -> its answer's head in the page
  double first_bytes_ms = NAN;  // reply -> the first piece of the sound in the page
  double fine_mean = NAN, fine_max = NAN;    // repaint while playing at 10 ms per pixel
  double whole_mean = NAN, whole_max = NAN;  // repaint while playing with the whole video in view
  double drag_mean = NAN, drag_max = NAN;    // one move of an edge drag
  int drag_moves = 0;
};

struct Round {
  Load with_cues, without_cues;
  Typing typing, few_cues, field_alone;
  WaveformFigures waveform;
  double idle_cpu_ms_per_s = NAN;  // web process, nothing happening, the pointer over the cue list
};

// The web process's processor time while the page has nothing to do and the
// pointer rests over the middle of the cue list, where a user's pointer often
// rests: a page (or the engine, for a scrollbar) that keeps drawing shows here.
double idle_cpu_over_list(WebDriverSession& session) {
  const json box = session.execute(R"JS(
    const r = document.getElementById('cue-list').getBoundingClientRect();
    document.activeElement?.blur();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  )JS");
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::xdotool({"mousemove", "--window", window, std::to_string(box[0].get<int>()), std::to_string(box[1].get<int>())});
  std::this_thread::sleep_for(2s);
  const double before = web_process_cpu_seconds();
  constexpr auto kSpan = 5s;
  std::this_thread::sleep_for(kSpan);
  return (web_process_cpu_seconds() - before) * 1e3 / std::chrono::duration<double>(kSpan).count();
}

// The waveform with the long video and its cues: how soon the detail view
// shows the sound, its repaint while playing at the finest and the widest
// zoom, and the moves of a drag of a cue's edge in the middle of the video.
void measure_waveform(WebDriverSession& session, WaveformFigures& figures) {
  const json metrics = session.wait_for("const m = window.mirelkaEditor.metrics(); return m['waveform.readyAfterReply'] > 0 ? m : null;",
                                        [](const json& m) { return m.is_object(); }, 60s, "the waveform to be ready");
  figures.ready_ms = number_or_nan(metrics, "waveform.readyAfterReply");
  // The pieces of the first answer, where the page still times them.
  figures.asked_ms = number_or_nan(metrics, "waveform.signalAsked");
  figures.answered_ms = number_or_nan(metrics, "waveform.signalAnswered");
  figures.first_bytes_ms = number_or_nan(metrics, "waveform.signalFirstBytes");
  session.wait_for("return window.mirelkaEditor.waveform.signal().state;", [](const json& s) { return s == "ready"; }, 60s,
                   "the whole signal");
  const auto play_for = [&](double start, double spp, double& mean, double& worst) {
    session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(arguments[0]).then(() => done(true));",
                          json::array({start}));
    session.execute("window.mirelkaEditor.waveform.setView(arguments[0], arguments[1]);", json::array({start, spp}));
    session.execute("document.getElementById('player').play(); window.mirelkaEditor.waveform.resetRepaints();");
    std::this_thread::sleep_for(4s);
    const json m = session.execute("document.getElementById('player').pause(); return window.mirelkaEditor.metrics();");
    mean = number_or_nan(m, "waveform.repaintMean");
    worst = number_or_nan(m, "waveform.repaintMax");
  };
  play_for(3600.0, 0.01, figures.fine_mean, figures.fine_max);
  play_for(3600.0, 1e9, figures.whole_mean, figures.whole_max);

  // The middle cue at 10 ms per pixel; its end edge dragged 20 px later in
  // 20 moves (short of the next cue, which lies 30 px or more away).
  const json cue = session.execute("const s = window.mirelkaEditor.state(); return s.cues[Math.floor(s.cues.length / 2)];");
  const double start = cue["start"].get<double>() - 1.0;
  session.execute("window.mirelkaEditor.waveform.setView(arguments[0], 0.01);", json::array({start}));
  session.execute_async("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  const json view = session.execute("return window.mirelkaEditor.waveform.view();");
  const int x0 = static_cast<int>(std::lround(view["left"].get<double>() + (cue["end"].get<double>() - start) / 0.01));
  const int y = static_cast<int>(view["top"].get<double>() + view["rulerHeight"].get<double>() + 60);
  json pointer = json::array({json{{"type", "pointerMove"}, {"x", x0}, {"y", y}, {"duration", 0}},
                              json{{"type", "pointerDown"}, {"button", 0}}});
  for (int i = 1; i <= 20; ++i) pointer.push_back({{"type", "pointerMove"}, {"x", x0 + i}, {"y", y}, {"duration", 20}});
  pointer.push_back({{"type", "pointerUp"}, {"button", 0}});
  session.perform_actions(json::array({json{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}},
                                            {"actions", pointer}}}));
  const json after = session.execute("return window.mirelkaEditor.metrics();");
  figures.drag_mean = number_or_nan(after, "waveform.dragStepMean");
  figures.drag_max = number_or_nan(after, "waveform.dragStepMax");
  const json moved = session.execute("const s = window.mirelkaEditor.state(); return s.cues[Math.floor(s.cues.length / 2)];");
  figures.drag_moves = static_cast<int>(std::lround((moved["end"].get<double>() - cue["end"].get<double>()) / 0.01));
  session.execute_async("const done = arguments[arguments.length - 1]; window.mirelkaEditor.run('undo').then(done);");
}

Load load(Started& started) {
  Load result;
  result.wall_to_ready_ms = started.wall_to_ready_ms;
  result.request_to_page_ms = started.request_to_page_ms;
  result.page_to_reply_ms = started.page_to_reply_ms;
  result.web_cpu_ms = started.web_cpu_ms;
  result.metrics = started.metrics;
  return result;
}

void measure_without_cues(const std::string& video, Round& round) {
  auto started = start_until_ready(video);
  auto& session = *started.session;
  round.without_cues = load(started);
  dismiss_draft_question(session);
  round.without_cues.memory = settled_memory(session, started.log_start);
  started.session.reset();
  wait_for_program_to_exit();
}

// Leaves nothing on screen but the cue's text field: every other element
// that neither holds the field nor lies inside it goes out of the layout.
// Typing there shows what the engine takes for a keystroke on this machine
// whatever the page around the field is.
constexpr char kTextFieldAlone[] = R"JS(
  const field = document.getElementById('edit-text');
  for (const el of document.querySelectorAll('body *')) {
    if (el !== field && !el.contains(field) && !field.contains(el)) el.style.display = 'none';
  }
  field.focus();
  return true;
)JS";

// `prepare`, when given, runs once the field has the focus, before the keys.
void type_and_undo(WebDriverSession& session, Typing& round, const char* prepare = nullptr) {
  round.cues = session.execute("return window.mirelkaEditor.state().cues.length;").get<int>();
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::xdotool({"windowfocus", "--sync", window});
  std::this_thread::sleep_for(200ms);
  session.execute(
      "window.mirelkaEditor.select(arguments[0]);"
      "const field = document.getElementById('edit-text');"
      "field.focus(); field.setSelectionRange(field.value.length, field.value.length);",
      json::array({round.cues / 2}));
  std::this_thread::sleep_for(300ms);
  if (prepare != nullptr) {
    session.execute(prepare);
    std::this_thread::sleep_for(300ms);
  }
  const auto length_before = session.execute("return document.getElementById('edit-text').value.length;").get<int>();
  session.execute(kInstallKeyTimer);
  const auto log_before = log_offset();
  // One xdotool run a key, so that each key's sending time is known (on the
  // epoch's clock, as the page's listener time is given).
  std::vector<double> sent;
  std::string letters;
  for (int burst = 0; burst < kBursts; ++burst) {
    for (const char letter : std::string_view(kBurst)) {
      const auto start = Clock::now();
      sent.push_back(epoch_ms());
      letters += letter;
      e2e::xdotool({"key", std::string(1, letter)});
      std::this_thread::sleep_until(start + std::chrono::milliseconds(kKeyDelayMs));
    }
    std::this_thread::sleep_for(kPauseBetweenBursts);
  }
  if (collections_logged()) {
    const auto collections = collections_between(log_before, log_offset());
    round.collections_while_typing = static_cast<int>(collections.size());
    for (const auto& c : collections) {
      round.longest_pause_while_typing_ms = std::isnan(round.longest_pause_while_typing_ms)
                                                ? c.longest_pause_ms
                                                : std::max(round.longest_pause_while_typing_ms, c.longest_pause_ms);
    }
  }
  const json keys = session.execute("return window.__pageBenchKeys;");
  const auto length_after = session.execute("return document.getElementById('edit-text').value.length;").get<int>();
  const int expected = kBursts * static_cast<int>(sizeof kBurst - 1);
  if (length_after - length_before != expected || static_cast<int>(keys.size()) != expected) {
    std::fprintf(stderr, "typed %d keys: the field grew by %d characters and %zu keys were timed\n", expected,
                 length_after - length_before, keys.size());
  }
  round.keys_typed = static_cast<int>(keys.size());
  // Keys pair with their sending times in order, as long as none went missing.
  std::string seen;
  for (const auto& key : keys) seen += key.at("key").get<std::string>();
  const bool paired = seen == letters;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const json& key = keys[i];
    round.key_handled.push_back(key.at("handled").get<double>());
    round.key_frame.push_back(key.at("frame").get<double>());
    round.key_next_frame.push_back(key.at("nextFrame").get<double>());
    round.key_stamp_ahead.push_back(key.at("stampAhead").get<double>());
    const double to_listener = key.at("epoch").get<double>() - sent[std::min(i, sent.size() - 1)];
    if (paired) round.key_sent_to_listener.push_back(to_listener);
    if (key.contains("rendered")) {
      round.key_rendered.push_back(key.at("rendered").get<double>());
      round.key_frame_rendering.push_back(key.at("rendered").get<double>() - key.at("frame").get<double>());
      if (paired) round.key_sent_to_rendered.push_back(to_listener + key.at("rendered").get<double>());
    }
    if (key.contains("listed") && key.at("listed").is_number()) round.key_listed.push_back(key.at("listed").get<double>());
  }

  int length = length_after;
  for (int i = 0; i < kUndoSamples; ++i) {
    const json undo = session.execute_async(kTimedUndo);
    const bool applied = undo.at("applied").get<bool>();
    const int now = undo.at("length").get<int>();
    if (!applied || now >= length) {
      std::fprintf(stderr, "undo %d: applied=%d, text length %d -> %d\n", i + 1, applied, length, now);
    }
    length = now;
    round.undos_applied += applied ? 1 : 0;
    round.undo_sync.push_back(undo.at("sync").get<double>());
    round.undo_resolved.push_back(undo.at("resolved").get<double>());
    round.undo_rendered.push_back(undo.at("rendered").get<double>());
    if (undo.at("listed").is_number()) round.undo_listed.push_back(undo.at("listed").get<double>());
    std::this_thread::sleep_for(100ms);
  }
  // Everything typed is undone: the page removes its draft within a second.
  std::this_thread::sleep_for(1500ms);
}

void measure_with_cues(const std::string& video, Round& round) {
  auto started = start_until_ready(video);
  auto& session = *started.session;
  round.with_cues = load(started);
  dismiss_draft_question(session);
  round.with_cues.memory = settled_memory(session, started.log_start);
  measure_waveform(session, round.waveform);
  type_and_undo(session, round.typing);
  round.idle_cpu_ms_per_s = idle_cpu_over_list(session);
  started.session.reset();
  wait_for_program_to_exit();
}

// Typing and undo in a fresh start of the program with `video`, once the
// player is quiet again (as above); `prepare` as for type_and_undo. With
// few cues and with the field alone these are the floors the figures with
// the long file compare with.
void measure_typing(const std::string& video, Typing& typing, const char* prepare = nullptr) {
  auto started = start_until_ready(video);
  auto& session = *started.session;
  dismiss_draft_question(session);
  settled_memory(session, started.log_start);
  type_and_undo(session, typing, prepare);
  started.session.reset();
  wait_for_program_to_exit();
}

// The music preview: a file chosen through the real dialog (xdotool, as a
// user would), from the dialog's answer to a decoded, playable preview, as
// the page times it; and of that, reading the file's bytes.
struct MusicFigures {
  std::string file;
  double megabytes = NAN;
  std::vector<double> ready_ms, complete_ms, transfer_ms;
};

void measure_music(const std::string& video, MusicFigures& figures) {
  auto started = start_until_ready(video);
  auto& session = *started.session;
  dismiss_draft_question(session);
  settled_memory(session, started.log_start);  // the player quiet, as for the other figures
  session.click("#music-choose");
  e2e::answer_open_dialog(figures.file);
  const json state = session.wait_for("const s = window.mirelkaEditor.music.state(); return s.musicReady ? s : null;",
                                      [](const json& s) { return s.is_object(); }, 120s, "the music to be decoded");
  const json metrics = session.execute("return window.mirelkaEditor.metrics();");
  figures.ready_ms.push_back(metrics["music.musicReady"].get<double>());
  figures.transfer_ms.push_back(metrics["music.musicTransfer"].get<double>());
  figures.complete_ms.push_back(metrics["music.musicComplete"].get<double>());
  figures.megabytes = metrics["music.musicBytes"].get<double>() / 1e6;
  started.session.reset();
  wait_for_program_to_exit();
}

// ------------------------------------------------------------- printing

template <typename Pick>
std::vector<double> per_round(const std::vector<Round>& rounds, Pick pick) {
  std::vector<double> values;
  for (const auto& round : rounds) {
    const double value = pick(round);
    if (!std::isnan(value)) values.push_back(value);
  }
  return values;
}

template <typename Pick>
std::vector<double> pooled(const std::vector<Round>& rounds, Pick pick) {
  std::vector<double> values;
  for (const auto& round : rounds) {
    const std::vector<double>& some = pick(round);
    values.insert(values.end(), some.begin(), some.end());
  }
  return values;
}

void print_distribution(const char* label, const std::vector<double>& values, const char* target = "") {
  std::printf("  %-46s median %6.1f  p95 %6.1f  max %6.1f ms  (%zu)%s%s\n", label, median_or_nan(values),
              percentile(values, 0.95), maximum(values), values.size(), *target ? "  " : "", target);
}

void print_loads(const std::vector<Round>& rounds, const Load Round::*which, const char* target) {
  auto of = [&](auto field) { return per_round(rounds, [&](const Round& r) { return (r.*which).*field; }); };
  print_rounds("the video's reply -> ready (page's metric)",
               per_round(rounds, [&](const Round& r) { return (r.*which).metric("replyToReady"); }), "ms", target);
  print_rounds("session request -> ready (wall)", of(&Load::wall_to_ready_ms), "ms");
  print_rounds("  session request -> page starts", of(&Load::request_to_page_ms), "ms");
  print_rounds("  page starts -> the video's reply", of(&Load::page_to_reply_ms), "ms");
  // While the back end decodes the sound, whatever the page keeps the engine
  // doing (drawing a busy cover, say) takes a processor from the decode.
  print_rounds("web process CPU time from its start to ready", of(&Load::web_cpu_ms), "ms");
  // Any other timings the page keeps of its load, under its own names.
  std::map<std::string, bool> names;
  for (const auto& round : rounds) {
    for (const auto& [name, value] : (round.*which).metrics) {
      // wholeSoundAt is 0 when the page is first ready: the long videos' figures time it.
      if (name != "replyToReady" && name != "wholeSoundAt" && !name.starts_with("waveform.") && !name.starts_with("music.")) {
        names[name] = true;
      }
    }
  }
  for (const auto& [name, unused] : names) {
    print_rounds("page metric " + name, per_round(rounds, [&](const Round& r) { return (r.*which).metric(name); }),
                 "ms");
  }
}

// Keystrokes and undo of one kind of start, all rounds pooled.
void print_typing(const std::vector<Round>& rounds, const Typing Round::*which, bool with_targets) {
  auto pooled_of = [&](std::vector<double> Typing::*field) {
    return pooled(rounds, [&](const Round& r) -> const std::vector<double>& { return (r.*which).*field; });
  };
  const Typing& first = rounds.front().*which;
  std::printf("  keys typed into cue %d of %d through the X server, one every %d ms:\n", first.cues / 2 + 1,
              first.cues, kKeyDelayMs);
  print_distribution("keydown -> frame rendered", pooled_of(&Typing::key_rendered),
                     with_targets ? "(target < 16 ms)" : "");
  print_distribution("keydown -> input handled by the page", pooled_of(&Typing::key_handled));
  print_distribution("keydown -> next animation frame begins", pooled_of(&Typing::key_frame));
  print_distribution("  that frame: rAF -> rendered", pooled_of(&Typing::key_frame_rendering));
  print_distribution("keydown -> the frame after (double rAF)", pooled_of(&Typing::key_next_frame));
  print_distribution("keydown -> the list's row shows it, rendered", pooled_of(&Typing::key_listed));
  print_distribution("xdotool started -> keydown (with its start-up)", pooled_of(&Typing::key_sent_to_listener));
  print_distribution("xdotool started -> frame rendered", pooled_of(&Typing::key_sent_to_rendered));
  print_distribution("(keydown's timeStamp ahead of performance.now)", pooled_of(&Typing::key_stamp_ahead));
  if (collections_logged()) {
    print_rounds("JS collections while typing, per round", per_round(rounds, [&](const Round& r) {
                   return static_cast<double>((r.*which).collections_while_typing);
                 }),
                 "");
    print_rounds("  their longest pause", per_round(rounds, [&](const Round& r) {
                   return (r.*which).longest_pause_while_typing_ms;
                 }),
                 "ms");
  }
  std::printf("  undo (window.mirelkaEditor.run('undo')), %d after the typing:\n", kUndoSamples);
  print_distribution("synchronous part of the call", pooled_of(&Typing::undo_sync),
                     with_targets ? "(target < 16 ms)" : "");
  print_distribution("call -> promise resolved", pooled_of(&Typing::undo_resolved));
  print_distribution("call -> next frame rendered", pooled_of(&Typing::undo_rendered),
                     with_targets ? "(target < 16 ms)" : "");
  print_distribution("call -> the list's row shows it, rendered", pooled_of(&Typing::undo_listed));
  int applied = 0, samples = 0;
  for (const auto& round : rounds) {
    applied += (round.*which).undos_applied;
    samples += static_cast<int>((round.*which).undo_sync.size());
  }
  if (applied != samples) std::printf("  (%d of %d undos applied)\n", applied, samples);
}

void print_typing_report(const std::vector<Round>& rounds, bool with_floor) {
  std::printf("\ntyping and undo with %d cues (all rounds):\n", rounds.front().typing.cues);
  print_typing(rounds, &Round::typing, true);
  if (with_floor) {
    std::printf("\nthe same with %d cues: the page's work for the number of cues left out:\n",
                rounds.front().few_cues.cues);
    print_typing(rounds, &Round::few_cues, false);
    std::printf("\nthe same with nothing on screen but the text field: what the engine and the display take anyway:\n");
    print_typing(rounds, &Round::field_alone, false);
  }
  std::printf("\nThe page's clock (performance.now) ticks in whole milliseconds in this engine.\n");
}

void print_report(const std::vector<Round>& rounds, bool with_floor) {
  std::printf("\nload, per round (each a fresh start of the program); %d cues:\n", rounds.front().typing.cues);
  print_loads(rounds, &Round::with_cues, "(target < 300 ms)");
  std::printf("the same video without a subtitle file:\n");
  print_loads(rounds, &Round::without_cues, "");

  print_rounds("web process CPU while idle, the pointer over the cue list, per second",
               per_round(rounds, [](const Round& r) { return r.idle_cpu_ms_per_s; }), "ms");

  std::printf("\nweb process memory, once the first frame shows, the waveform has the whole sound and the memory holds steady:\n");
  auto memory = [&](auto pick) { return per_round(rounds, pick); };
  print_rounds("VmRSS, video without subtitles",
               memory([](const Round& r) { return mib(r.without_cues.memory.rss_kib); }), "MiB");
  print_rounds("VmRSS, video and the cues", memory([](const Round& r) { return mib(r.with_cues.memory.rss_kib); }),
               "MiB");
  print_rounds("VmRSS difference: the cues' cost", memory([](const Round& r) {
                 return mib(r.with_cues.memory.rss_kib) - mib(r.without_cues.memory.rss_kib);
               }),
               "MiB", "(target < 50 MB)");
  print_rounds("  RssAnon difference (not file-backed)", memory([](const Round& r) {
                 return mib(r.with_cues.memory.anon_kib) - mib(r.without_cues.memory.anon_kib);
               }),
               "MiB");
  if (collections_logged()) {
    print_rounds("JS heap after last GC, without subtitles",
                 memory([](const Round& r) { return mib(r.without_cues.memory.js_heap_kib); }), "MiB");
    print_rounds("JS heap after last GC, with the cues",
                 memory([](const Round& r) { return mib(r.with_cues.memory.js_heap_kib); }), "MiB");
    print_rounds("JS heap difference", memory([](const Round& r) {
                   return mib(r.with_cues.memory.js_heap_kib) - mib(r.without_cues.memory.js_heap_kib);
                 }),
                 "MiB");
  } else {
    std::printf("  (no JavaScript heap figures: set JSC_logGC=1 for the driver, as scripts/bench-page does)\n");
  }
  int processes = 0;
  for (const auto& round : rounds) {
    processes = std::max({processes, round.with_cues.memory.web_processes, round.without_cues.memory.web_processes});
  }
  if (processes > 1) std::printf("  (the program had %d web processes; their memory is summed)\n", processes);

  std::printf("\nwaveform with the 2-hour video and %d cues:\n", rounds.front().typing.cues);
  const auto wave = [&](double WaveformFigures::*field) {
    return per_round(rounds, [&](const Round& r) { return r.waveform.*field; });
  };
  print_rounds("reply -> detail view shows the sound", wave(&WaveformFigures::ready_ms), "ms", "(target < 150 ms)");
  print_rounds("  of which: reply -> first piece of the sound asked for", wave(&WaveformFigures::asked_ms), "ms");
  print_rounds("            reply -> its answer's head in the page", wave(&WaveformFigures::answered_ms), "ms");
  print_rounds("            reply -> its bytes in the page", wave(&WaveformFigures::first_bytes_ms), "ms");
  print_rounds("repaint playing at 10 ms/px, mean", wave(&WaveformFigures::fine_mean), "ms", "(target < 4 ms)");
  print_rounds("  worst", wave(&WaveformFigures::fine_max), "ms");
  print_rounds("repaint playing, whole video in view, mean", wave(&WaveformFigures::whole_mean), "ms", "(target < 4 ms)");
  print_rounds("  worst", wave(&WaveformFigures::whole_max), "ms");
  print_rounds("edge drag, one move, mean", wave(&WaveformFigures::drag_mean), "ms", "(target < 8 ms)");
  print_rounds("  worst", wave(&WaveformFigures::drag_max), "ms");
  print_rounds("  the edge moved (pixels at 10 ms/px; 20 expected)",
               per_round(rounds, [](const Round& r) { return static_cast<double>(r.waveform.drag_moves); }), "px");

  print_typing_report(rounds, with_floor);
}

}  // namespace

int main(int argc, char** argv) {
  const auto [rounds, files] = bench::parse_arguments(argc, argv);
  if (files.size() < 2 || files.size() > 3 || rounds < 1) {
    std::fprintf(stderr, "usage: %s [--rounds N] VIDEO_WITH_SUBTITLES VIDEO_WITHOUT_SUBTITLES [VIDEO_WITH_FEW_CUES]\n",
                 argv[0]);
    return 2;
  }
  const bool with_floor = files.size() == 3;
  const char* only = std::getenv("MIRELKA_BENCH_ONLY");
  const bool typing_only = only != nullptr && std::string_view(only) == "typing";
  const bool long_only = only != nullptr && std::string_view(only) == "long";
  const auto long_videos = long_videos_from_environment();
  const char* long_rounds_text = std::getenv("MIRELKA_BENCH_LONG_ROUNDS");
  const int long_rounds = long_rounds_text != nullptr ? std::atoi(long_rounds_text) : std::min(rounds, 3);
  if (long_only) {
    if (long_videos.empty()) {
      std::fprintf(stderr, "MIRELKA_BENCH_ONLY=long: no videos named in MIRELKA_BENCH_LONG\n");
      return 2;
    }
    std::printf("long videos in the real program (%s), %d rounds\n", e2e::environment().program.c_str(), long_rounds);
    measure_long_videos(long_videos, long_rounds);
    return 0;
  }
  std::printf("editor page in the real program (%s): %s, %d rounds\n", e2e::environment().program.c_str(),
              std::filesystem::path(files[0]).filename().c_str(), rounds);
  std::vector<Round> results;
  for (int i = 0; i < rounds; ++i) {
    Round round;
    try {
      if (typing_only) {
        measure_typing(files[0], round.typing);
        if (with_floor) {
          measure_typing(files[2], round.few_cues);
          measure_typing(files[2], round.field_alone, kTextFieldAlone);
        }
        results.push_back(std::move(round));
        continue;
      }
      measure_without_cues(files[1], round);
      measure_with_cues(files[0], round);
      if (with_floor) {
        measure_typing(files[2], round.few_cues);
        measure_typing(files[2], round.field_alone, kTextFieldAlone);
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "round %d failed: %s\n", i + 1, error.what());
      wait_for_program_to_exit();
      continue;
    }
    std::printf("round %d: %d cues ready %.0f ms after the reply (%.0f ms wall); %d keys, %d undos; "
                "web process %.1f / %.1f MiB without / with the cues\n",
                i + 1, round.typing.cues, round.with_cues.metric("replyToReady"), round.with_cues.wall_to_ready_ms,
                round.typing.keys_typed, round.typing.undos_applied, mib(round.without_cues.memory.rss_kib),
                mib(round.with_cues.memory.rss_kib));
    std::fflush(stdout);
    results.push_back(std::move(round));
  }
  if (results.empty()) {
    std::fprintf(stderr, "no round completed\n");
    return 1;
  }
  if (typing_only) {
    print_typing_report(results, with_floor);
    return 0;
  }
  print_report(results, with_floor);

  // Music files for the preview figure, named in MIRELKA_BENCH_MUSIC (separated by ":").
  std::vector<MusicFigures> music;
  if (const char* list = std::getenv("MIRELKA_BENCH_MUSIC"); list != nullptr && *list != '\0') {
    std::stringstream names(list);
    for (std::string name; std::getline(names, name, ':');) {
      MusicFigures figures;
      figures.file = name;
      music.push_back(std::move(figures));
    }
  }
  if (!music.empty()) {
    std::printf("\nmusic preview: the dialog's answer -> playable (a long file's beginning decoded first; the page's metric):\n");
  }
  for (auto& figures : music) {
    for (int i = 0; i < rounds; ++i) {
      try {
        measure_music(files[1], figures);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "music %s failed: %s\n", figures.file.c_str(), error.what());
        wait_for_program_to_exit();
      }
    }
    const std::string name = std::filesystem::path(figures.file).filename().string();
    print_rounds(name + " (" + std::to_string(static_cast<int>(std::lround(figures.megabytes))) + " MB) ready",
                 figures.ready_ms, "ms");
    print_rounds("  of which reading the bytes", figures.transfer_ms, "ms");
    print_rounds("  the whole file decoded", figures.complete_ms, "ms");
  }
  if (!long_videos.empty()) {
    std::printf("\n");
    measure_long_videos(long_videos, long_rounds);
  }
  return 0;
}
