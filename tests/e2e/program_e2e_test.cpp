// The real program under Xvfb, driven through WebKitWebDriver.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "media/process.h"
#include "stream/loopback_listener.h"
#include "stream/stream_access.h"
#include "tests/e2e/e2e_support.h"
#include "tests/http/loopback_http.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::call_page;
using e2e::environment;
using e2e::keys_of;
using e2e::reply_of;
using e2e::WebDriverSession;
using nlohmann::json;
using nlohmann::ordered_json;
using test_support::ScratchDir;

// Starts the program through the driver and waits until its page has run its
// script (the session may begin while the page is still loading).
std::unique_ptr<WebDriverSession> start_program(const std::vector<std::string>& arguments) {
  auto session = e2e::start_driven_program(arguments);
  session->wait_for("return window.mirelkaEditor !== undefined;", [](const json& ready) { return ready == true; },
                    60s, "the page's script");
  return session;
}

int port_of(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  return std::stoi(url.substr(prefix.size(), url.find('/', prefix.size()) - prefix.size()));
}

// Asks the port a stream URL names for the file's first bytes: only the
// program that made the URL (its token is random) answers with them.
void expect_url_serves_file(const std::string& url, const std::string& path) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_of(url));
  ASSERT_TRUE(url.starts_with(origin + "/")) << url;
  const auto answer = http_exchange(port_of(url), "GET", url.substr(origin.size()), {"Range: bytes=0-99"});
  ASSERT_TRUE(answer.has_value()) << url << ": " << answer.error();
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body, test_support::read_file(path).substr(0, 100));
}

// Holds ports with listening sockets of this test. A program of an earlier
// test may still be closing on one of them: each is tried until `limit`.
std::optional<std::vector<ListeningSocket>> hold_ports(int first, int count, std::chrono::seconds limit) {
  std::vector<ListeningSocket> held;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (int port = first; port < first + count;) {
    auto socket = listen_on_loopback(port);
    if (socket) {
      held.push_back(std::move(*socket));
      ++port;
    } else if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(200ms);
    }
  }
  return held;
}

const std::vector<std::string> kVideoInfoKeys = {"success",    "video_path", "filename",     "duration",
                                                 "stream_url", "peaks",      "subtitles",    "vtt_path",
                                                 "listj_path", "vtt_text",   "vtt_error",    "vtt_stamp",
                                                 "waveform_url", "waveform_rate", "vtt_data",    "source"};

// Every port of the range is held: the program says so in one line, and
// the window stays.
TEST(ProgramE2E, WhenNoPortCanBeBoundItIsReportedAndTheWindowStays) {
  const auto held = hold_ports(8080, 50, 60s);
  if (!held) GTEST_SKIP() << "a port from 8080 to 8129 stays in use by another program";

  ScratchDir dir;
  const std::string output = dir.file("output.txt");
  e2e::ChildProgram program({environment().program.string()}, output);
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (test_support::read_file(output).find("Mirelka page ready") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << test_support::read_file(output);
    std::this_thread::sleep_for(200ms);
  }
  const std::string printed = test_support::read_file(output);
  EXPECT_EQ(test_support::count_lines_starting_with(printed, "[HTTP Server Error] "), 1) << printed;
  EXPECT_NE(printed.find("[HTTP Server Error] cannot listen on 127.0.0.1:8080-8129: Address already in use\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(e2e::find_windows(e2e::kMainWindowName).empty());
  e2e::request_close(window);
  EXPECT_EQ(program.wait_for_exit(60s), std::optional<int>(0));
}

TEST(ProgramE2E, OpensTheVideoFromTheCommandLineAndPlaysIt) {
  ScratchDir dir;
  const std::string clip = dir.file("動画 clip.mp4");
  e2e::make_playable_clip(clip, 6.0);
  const auto driven = start_program({clip});
  auto& session = *driven;

  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  auto name = run_process({"xdotool", "getwindowname", window}, StreamMode::capture, StreamMode::capture);
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->standard_output, "Mirelka (統合完全版 v37)\n");
  const json rect = session.window_rect();
  EXPECT_EQ(rect["width"], 1280);
  EXPECT_EQ(rect["height"], 850);

  const auto info = reply_of(call_page(session, "get_video_info"));
  EXPECT_EQ(keys_of(info), kVideoInfoKeys);
  EXPECT_EQ(info["success"], true);
  EXPECT_EQ(info["video_path"], clip);
  EXPECT_EQ(info["filename"], "動画 clip.mp4");
  EXPECT_NEAR(info["duration"].get<double>(), 6.0, 0.2);
  const std::string url = info["stream_url"];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(port_of(url)) + "/stream?path=" +
                              percent_encode_path(clip) + "&token="))
      << url;
  expect_url_serves_file(url, clip);
  ASSERT_EQ(info["peaks"].size(), 1200u);
  double loudest = 0.0;
  for (const auto& peak : info["peaks"]) {
    EXPECT_GE(peak.get<double>(), 0.0);
    EXPECT_LE(peak.get<double>(), 1.0);
    loudest = std::max(loudest, peak.get<double>());
  }
  EXPECT_GT(loudest, 0.3);
  EXPECT_EQ(info["subtitles"], json::array());
  EXPECT_EQ(info["vtt_path"], dir.file("動画 clip.vtt"));
  EXPECT_EQ(info["listj_path"], dir.file("動画 clip_listJ.txt"));

  // The page sets its player to the stream URL on load.
  session.wait_for("const v = document.getElementById('player'); return v.src === " + json(url).dump() +
                       " && v.readyState;",
                   [](const json& state) { return state.is_number() && state.get<int>() >= 3; }, 60s,
                   "the player to have enough data");
  const json started = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const v = document.getElementById("player");
    v.muted = false;
    v.play().then(() => done({ ok: true, at: v.currentTime }), (e) => done({ ok: false, error: String(e) }));
  )JS");
  ASSERT_EQ(started["ok"], true) << started.dump();
  const double from = started["at"].get<double>();
  session.wait_for("return document.getElementById('player').currentTime;",
                   [from](const json& time) { return time.get<double>() > from + 0.5; }, 60s,
                   "the player's time to advance");

  const std::string png = session.screenshot_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(environment().artifacts / "main-window.png", std::ios::binary) << png;

  // The window can be resized.
  const json resized = session.set_window_rect(1000, 700);
  EXPECT_EQ(resized["width"], 1000);
  EXPECT_EQ(resized["height"], 700);
}

TEST(ProgramE2E, SavesBothSubtitleFilesAndReadsThemBack) {
  ScratchDir dir;
  const std::string clip = dir.file("take.v2.mp4");
  e2e::make_playable_clip(clip, 2.0);
  const auto driven = start_program({clip});
  auto& session = *driven;
  const auto info = reply_of(call_page(session, "get_video_info"));
  const std::string vtt = "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nこんにちは\n";
  const std::string listj = "こんにちは\n";

  // The payload as an object, and as the text of one.
  const json payload = {{"vtt_path", info["vtt_path"]},
                        {"listj_path", info["listj_path"]},
                        {"content", vtt},
                        {"listj_content", listj}};
  for (const json& sent : {payload, json(payload.dump())}) {
    std::filesystem::remove(dir.file("take.v2.vtt"));
    std::filesystem::remove(dir.file("take.v2_listJ.txt"));
    const auto saved = reply_of(call_page(session, "save_vtt", json::array({sent})));
    EXPECT_EQ(saved["success"], true) << saved.dump();
    EXPECT_EQ(test_support::read_file(dir.file("take.v2.vtt")), vtt);
    EXPECT_EQ(test_support::read_file(dir.file("take.v2_listJ.txt")), listj);
  }

  const auto cues = reply_of(call_page(session, "parse_vtt_file", json::array({info["vtt_path"]})));
  ASSERT_EQ(cues.size(), 1u);
  const auto cue_keys = keys_of(cues[0]);
  ASSERT_GE(cue_keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(cue_keys.begin(), cue_keys.begin() + 3),
            (std::vector<std::string>{"start", "end", "text"}));
  EXPECT_EQ(cues[0]["start"], "00:00:00.000");
  EXPECT_EQ(cues[0]["end"], "00:00:01.500");
  EXPECT_EQ(cues[0]["text"], "こんにちは");
  const auto reloaded = reply_of(call_page(session, "get_video_info"));
  EXPECT_EQ(reloaded["subtitles"], ordered_json(cues));

  // A path that is not text is a mistake of the page: the call is refused.
  const auto refused = call_page(session, "parse_vtt_file", json::array({42}));
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.text.find("parse_vtt_file"), std::string::npos) << refused.text;
}

TEST(ProgramE2E, ExportsAPlayableMixedFile) {
  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  const std::string music = dir.file("music.wav");
  e2e::make_playable_clip(clip, 3.0);
  e2e::make_tone(music, 1.0);
  const auto driven = start_program({clip});
  auto& session = *driven;

  const auto audio = reply_of(call_page(session, "get_audio_base64", json::array({music})));
  EXPECT_EQ(keys_of(audio), (std::vector<std::string>{"success", "data"}));
  // Decoded by GLib, the reply is the file's bytes.
  const std::string data = audio["data"].get<std::string>();
  gsize length = 0;
  guchar* glib_decoded = g_base64_decode(data.c_str(), &length);
  const std::string bytes(reinterpret_cast<const char*>(glib_decoded), length);
  g_free(glib_decoded);
  const std::string file = test_support::read_file(music);
  ASSERT_GT(file.size(), 1000u);
  EXPECT_TRUE(bytes == file) << bytes.size() << " bytes decoded, " << file.size() << " in the file";
  EXPECT_EQ(data.size(), (file.size() + 2) / 3 * 4);

  const auto exported =
      reply_of(call_page(session, "export_video_with_bgm", json::array({{{"bgm_path", music}, {"volume", 0.3}}})));
  EXPECT_EQ(keys_of(exported), (std::vector<std::string>{"success", "output_path", "message"}));
  EXPECT_EQ(exported["success"], true) << exported.dump();
  EXPECT_EQ(exported["output_path"], dir.file("clip_mixed.mp4"));
  EXPECT_EQ(exported["message"], "BGM付き動画の書き出しが完了しました。");

  const std::string mixed = dir.file("clip_mixed.mp4");
  EXPECT_EQ(test_support::probe({"-show_entries", "stream=codec_type", "-of", "csv=p=0", mixed}), "video\naudio");
  auto decoded = run_process({"ffmpeg", "-v", "error", "-i", mixed, "-f", "null", "-"}, StreamMode::capture,
                             StreamMode::capture);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->standard_error, "");
}

TEST(ProgramE2E, WithoutAVideoGetVideoInfoSaysSo) {
  ScratchDir dir;
  test_support::write_file(dir.file("notes.txt"), "not a video");
  std::filesystem::create_directory(dir.file("take.mp4"));
  test_support::write_file(dir.file(".mp4"), "no extension");
  // None of these names a video: an option, an empty argument, a text file,
  // a directory with a video's name, a file named only ".mp4", a missing file.
  const auto driven = start_program({"-v", "", dir.file("notes.txt"), dir.file("take.mp4"), dir.file(".mp4"),
                                dir.file("missing.mp4")});
  auto& session = *driven;
  const auto answer = call_page(session, "get_video_info");
  ASSERT_TRUE(answer.resolved) << answer.text;
  EXPECT_EQ(answer.text, R"({"success":false,"error":"動画ファイルが指定されていません。"})");
}

TEST(ProgramE2E, ThePortMovesOnWhen8080IsTaken) {
  // This test's own listener on 8080, once a program of an earlier test
  // has let go of it.
  const auto held = hold_ports(8080, 1, 60s);
  if (!held) GTEST_SKIP() << "8080 stays in use by another program";

  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  e2e::make_playable_clip(clip, 2.0);
  const auto driven = start_program({clip});
  auto& session = *driven;
  const auto info = reply_of(call_page(session, "get_video_info"));
  // A later port of the range (which one depends on what else is running),
  // and one the program itself serves.
  const std::string url = info["stream_url"];
  EXPECT_GT(port_of(url), 8080);
  EXPECT_LE(port_of(url), 8129);
  expect_url_serves_file(url, clip);
  // The player reaches the stream on that port.
  session.wait_for("return document.getElementById('player').readyState;",
                   [](const json& state) { return state.get<int>() >= 3; }, 60s, "the player to load the stream");
}

TEST(ProgramE2E, AVideoChosenInTheDialogBecomesTheCurrentVideo) {
  ScratchDir dir;
  const std::string clip = dir.file("Clip.MOV");
  e2e::make_playable_clip(clip, 2.0);
  const auto driven = start_program({});
  auto& session = *driven;
  session.execute(R"JS(
    window.dialogAnswer = null;
    window.mirelka.select_video_file().then((reply) => { window.dialogAnswer = JSON.stringify(reply); });
  )JS");

  e2e::answer_open_dialog(clip);

  const json answer = session.wait_for("return window.dialogAnswer;", [](const json& v) { return v.is_string(); },
                                       60s, "the dialog's answer");
  EXPECT_EQ(answer.get<std::string>(), ordered_json({{"success", true}, {"path", clip}}).dump());
  const auto info = reply_of(call_page(session, "get_video_info"));
  EXPECT_EQ(info["video_path"], clip);
}

TEST(ProgramE2E, OnlyOurPageReachesNativeCode) {
  const auto driven = start_program({});
  auto& session = *driven;
  // A frame of another origin calls the native channel directly, with a
  // well-formed call whose token (the one thing such a frame cannot know) is
  // guessed, and the shell must refuse it for that token. A script of the
  // frame's own would fall under the page's content policy (no inline
  // script), so the driver runs the script in the frame (Switch To Frame).
  // The frame is sandboxed, so its origin is opaque ("null"). The script
  // first reports where it runs: in a frame, not the top page; of another
  // origin (reaching into our page is a SecurityError); in the document the
  // frame was given. Only with all of that does the outcome count, and the
  // outcome required is the refusal: the channel is there in every frame of
  // the view (the shell registers it in the main world, which frames share),
  // so "no channel" would mean the script ran somewhere else, an answer that
  // the token goes unchecked, and no answer that nothing ran at all.
  const json loaded = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const frame = document.createElement("iframe");
    frame.id = "other-origin";
    frame.sandbox = "allow-scripts";
    frame.srcdoc = "<p id='inside'>another origin</p>";
    frame.addEventListener("load", () => done("loaded"), { once: true });
    document.body.appendChild(frame);
  )JS");
  ASSERT_EQ(loaded, "loaded");
  session.switch_to_frame("#other-origin");
  const json from_frame = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const inside = document.getElementById("inside");
    const where = {
      top: window === window.top,
      origin: self.origin,
      text: inside ? inside.textContent : null,
      our_page: (() => { try { return typeof parent.mirelka; } catch (e) { return e.name; } })(),
    };
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirelka;
    if (!channel) {
      done({ ...where, outcome: "no channel" });
      return;
    }
    channel.postMessage(JSON.stringify({ token: "guessed", method: "get_video_info", arguments: [] }))
      .then((r) => done({ ...where, outcome: "answered: " + r }), (e) => done({ ...where, outcome: "rejected: " + e.message }));
  )JS");
  session.switch_to_parent();
  EXPECT_EQ(from_frame, (json{{"top", false},
                              {"origin", "null"},
                              {"text", "another origin"},
                              {"our_page", "SecurityError"},
                              {"outcome", "rejected: Refused: the message does not come from the application's page"}}))
      << from_frame.dump();
  EXPECT_EQ(session.execute("return window === window.top && typeof window.mirelka;"), "object")
      << "back in our page";

  // Our own page's scripts, posting without the wrapper, are refused too, and
  // so is a message that is not a call at all.
  const json direct = session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const channel = window.webkit.messageHandlers.mirelka;
    const outcome = (p) => p.then((r) => "answered: " + r, (e) => "rejected: " + e.message);
    Promise.all([outcome(channel.postMessage(JSON.stringify({ method: "get_video_info", arguments: [] }))),
                 outcome(channel.postMessage({ method: "get_video_info" }))]).then(done);
  )JS");
  ASSERT_EQ(direct.size(), 2u);
  for (const auto& outcome : direct) EXPECT_TRUE(outcome.get<std::string>().starts_with("rejected: Refused")) << outcome;
  // The wrapper still works.
  EXPECT_TRUE(call_page(session, "get_video_info").resolved);

  // The window does not navigate away: not by script, not to a dropped file.
  const std::string page_url = session.current_url();
  session.execute(R"JS(
    window.stillHere = true;
    const link = document.createElement("a");
    link.href = "file:///etc/hostname";
    document.body.appendChild(link);
    link.click();
    setTimeout(() => { location.href = "file:///etc/hostname"; }, 100);
  )JS");
  // Give a navigation ample time to happen; none may.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(session.execute("return window.stillHere === true;"), true);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(session.current_url(), page_url);
}

// A file dragged from another window and dropped on ours reaches the page's
// drag events but never replaces the page.
TEST(ProgramE2E, AFileDroppedOnTheWindowDoesNotReplaceThePage) {
  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  e2e::make_playable_clip(clip, 2.0);
  const std::string dropped = dir.file("dropped.mp4");
  e2e::make_playable_clip(dropped, 1.0);
  const auto driven = start_program({clip});
  auto& session = *driven;
  const std::string page_url = session.current_url();
  session.execute(R"JS(
    window.stillHere = true;
    window.sawDrag = false;
    document.addEventListener("dragenter", () => { window.sawDrag = true; });
  )JS");
  const auto main_window = e2e::wait_for_window(e2e::kMainWindowName);

  const std::string source_log = dir.file("drag-source.log");
  e2e::ChildProgram source({environment().drag_source.string(), dropped}, source_log);
  const auto source_window = e2e::wait_for_window("^Mirelka drag source$");
  // Press on the source and move a few pixels at a time until the source
  // says that its drag has begun (GTK starts one after some motion), then on
  // over the page until the page sees the drag, and release there.
  e2e::xdotool({"mousemove", "--window", source_window, "100", "60"});
  e2e::xdotool({"mousedown", "1"});
  for (int step = 1; test_support::read_file(source_log).find("drag-begin") == std::string::npos; ++step) {
    ASSERT_LE(step, 45) << "the source started no drag: " << test_support::read_file(source_log);
    e2e::xdotool({"mousemove", "--window", source_window, std::to_string(100 - step * 2), "60"});
  }
  for (int step = 1; session.execute("return window.sawDrag === true;") != true; ++step) {
    ASSERT_LE(step, 40) << "the page saw no drag";
    e2e::xdotool({"mousemove", "--window", main_window, std::to_string(300 + step * 10), "300"});
  }
  e2e::xdotool({"mouseup", "1"});

  // The page stays.
  std::this_thread::sleep_for(3s);  // time for a navigation that must not happen
  EXPECT_EQ(session.execute("return window.stillHere === true;"), true);
  EXPECT_EQ(session.current_url(), page_url);
}

// A web link the user clicks opens in the system browser (scripts/e2e makes
// a recorder the default browser); the window stays on our page, and a
// navigation that no user asked for opens nothing.
TEST(ProgramE2E, WebLinksOpenInTheSystemBrowser) {
  const auto opened = environment().artifacts / "opened-links.txt";
  std::filesystem::remove(opened);
  const auto driven = start_program({});
  auto& session = *driven;
  const std::string page_url = session.current_url();
  session.execute(R"JS(
    const link = document.createElement("a");
    link.id = "web-link";
    link.href = "https://example.com/help?topic=subtitles";
    link.textContent = "help";
    link.style = "position: fixed; left: 20px; top: 20px; font-size: 40px; z-index: 10000";
    document.body.appendChild(link);
  )JS");
  session.click("#web-link");
  std::string recorded;
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       recorded.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(200ms)) {
    std::ifstream file(opened);
    recorded.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_EQ(recorded, "https://example.com/help?topic=subtitles\n");
  EXPECT_EQ(session.current_url(), page_url);

  session.execute(R"JS(window.stillHere = true; location.href = "https://example.com/elsewhere";)JS");
  std::this_thread::sleep_for(2s);  // time for a navigation or a launch that must not happen
  EXPECT_EQ(session.execute("return window.stillHere === true;"), true);
  std::ifstream file(opened);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "https://example.com/help?topic=subtitles\n");
}

// The page's context menu offers no way into the web inspector (the shell
// tests show that the same steps open it when the tools are allowed).
TEST(ProgramE2E, DeveloperToolsStayClosed) {
  const auto driven = start_program({});
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  EXPECT_FALSE(e2e::inspector_opens_from_context_menu(window));
}

// Closing asks the page first; only its "no" keeps the window (the editor's
// own question about unsaved work is tested with the editor).
TEST(ProgramE2E, ClosingAsksThePageFirst) {
  struct Case {
    const char* name;
    const char* page_setup;  // run in the page before the close request
  };
  const std::vector<Case> cases = {
      {"nothing unsaved", ""},
      {"no answer at all", "window.mirelka_can_close = () => new Promise(() => {});"},
      {"no handler", "delete window.mirelka_can_close;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto driven = start_program({});
    auto& session = *driven;
    session.execute(c.page_setup);
    const auto window = e2e::wait_for_window(e2e::kMainWindowName);
    e2e::request_close(window);
    e2e::wait_for_no_window(e2e::kMainWindowName, 60s);
  }
}

// Started directly, as a user would: console lines of the page reach standard
// output, the server stays quiet, and closing the window ends the program
// with status 0.
TEST(ProgramE2E, RunsAndExitsCleanlyWithoutTheDriver) {
  ScratchDir dir;
  const std::string clip = dir.file("clip.mp4");
  e2e::make_playable_clip(clip, 2.0);
  const std::string output = dir.file("output.txt");
  e2e::ChildProgram program({environment().program.string(), clip}, output);
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (test_support::read_file(output).find("Mirelka page ready") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << test_support::read_file(output);
    std::this_thread::sleep_for(200ms);
  }
  e2e::request_close(window);
  EXPECT_EQ(program.wait_for_exit(60s), std::optional<int>(0));
  const std::string printed = test_support::read_file(output);
  EXPECT_EQ(printed.find("/stream"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("[HTTP Server Error]"), std::string::npos) << printed;
}

TEST(ProgramE2E, WithoutADisplayItSaysWhatIsMissingAndExits1) {
  ScratchDir dir;
  const std::string output = dir.file("output.txt");
  e2e::ChildProgram program({environment().program.string()}, output, /*without_display=*/true);
  EXPECT_EQ(program.wait_for_exit(60s), std::optional<int>(1));
  const std::string printed = test_support::read_file(output);
  EXPECT_TRUE(printed.starts_with("エラー: 必要なライブラリ")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
}

// Automation is off unless asked for: the driver's session request is never
// answered, and the client gives up with a clear message.
TEST(ProgramE2E, WithoutTheAutomationFlagItCannotBeDriven) {
  try {
    WebDriverSession session(environment().driver_port, environment().program.string(), {}, 15s);
    ADD_FAILURE() << "a session started without --automation";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("does it allow automation?"), std::string::npos) << error.what();
  }
  // The program the driver started is still there, undriven; close it like a
  // user would, which also ends the driver's wait.
  e2e::request_close(e2e::wait_for_window(e2e::kMainWindowName));
  e2e::wait_for_no_window(e2e::kMainWindowName);
  // The driver takes new sessions afterwards.
  const auto driven = start_program({});
  EXPECT_TRUE(call_page(*driven, "get_video_info").resolved);
}

}  // namespace
