// Work that survives: a draft waiting for the user's answer stays on disk
// whatever happens meanwhile, and a page whose process dies comes back on
// the same video with its draft. The real program under Xvfb, its page
// process killed as a crash would end it.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::choose;
using e2e::drafts_of;
using e2e::environment;
using e2e::start_editor;
using e2e::wait_for_dialog;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

const std::string kOriginal = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕\n";
const std::string kEdited = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n元の字幕XYZ\n";
constexpr char kDraftQuestion[] = "保存されていない下書きがあります";

std::string read(const std::string& path) { return test_support::read_file(path); }

// A clip with one cue beside it.
std::string clip_with_cue(const ScratchDir& dir, const std::string& name) {
  const std::string clip = dir.file(name + ".mp4");
  e2e::make_playable_clip(clip, 4.0);
  test_support::write_file(dir.file(name + ".vtt"), kOriginal);
  return clip;
}

// Appends "XYZ" to the first cue's text from the keyboard, as a user types.
void type_into_first_cue(WebDriverSession& session) {
  session.wait_for("return window.mirelkaEditor.state().selected;", [](const json& index) { return index == 0; }, 30s,
                   "the first cue to be selected");
  e2e::focus_main_window(session);
  e2e::press(session, "Return");  // into the selected cue's text
  e2e::press(session, "End");
  e2e::type_text(session, "XYZ");
}

// Waits until the video's one draft holds `text`.
void wait_for_draft(const std::string& video_name, const std::string& text) {
  e2e::wait_until([&] {
    const auto drafts = drafts_of(video_name);
    return drafts.size() == 1 && read(drafts.front()) == text;
  }, 30s, "the draft of " + video_name + " to hold the edit");
}

// The number of questions on screen.
int questions(WebDriverSession& session) {
  return session.execute("return document.querySelectorAll('#modal-root .dialog').length;").get<int>();
}

// Leaves a draft of `clip` as a crash would: the program is killed (no chance
// to save or ask) once the edit has reached the draft.
void leave_draft_by_killing(const std::string& clip, const std::string& video_name) {
  {
    const auto driven = start_editor({clip});
    type_into_first_cue(*driven);
    wait_for_draft(video_name, kEdited);
    const pid_t program = e2e::program_for(clip);
    ASSERT_GT(program, 0);
    ::kill(program, SIGKILL);
  }
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
}

// While the question about a draft is open, the draft stays on disk; closing
// asks (Escape takes back only that question), and closing without an answer
// leaves the draft for the next start; 破棄 then removes it.
TEST(RecoveryE2E, ADraftWaitingForItsAnswerIsKeptAndClosingAsksFirst) {
  ScratchDir dir;
  const std::string clip = clip_with_cue(dir, "waiting");
  leave_draft_by_killing(clip, "waiting.mp4");
  ASSERT_EQ(drafts_of("waiting.mp4").size(), 1u);
  const std::string draft = drafts_of("waiting.mp4").front();
  {
    const auto driven = start_editor({clip});
    auto& session = *driven;
    wait_for_dialog(session, kDraftQuestion);
    // Long past the draft writer's own delays, counted by the page's own
    // timers (so it comes after any of them set while the video loaded),
    // and a call through the back end after them: the draft is as it was.
    session.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 2000);");
    const json reply = e2e::reply_of(e2e::call_page(session, "load_draft", json::array({clip})));
    EXPECT_EQ(reply["exists"], true);
    EXPECT_EQ(reply["content"], kEdited);
    EXPECT_EQ(read(draft), kEdited);

    const auto window = e2e::wait_for_window(e2e::kMainWindowName);
    e2e::request_close(window);
    wait_for_dialog(session, "下書きの確認が済んでいません");
    EXPECT_EQ(questions(session), 2);
    // Escape answers the question on top, the one about closing, alone.
    e2e::focus_main_window(session);
    e2e::press(session, "Escape");
    session.wait_for("return document.querySelectorAll('#modal-root .dialog').length;",
                     [](const json& count) { return count == 1; }, 30s, "the question about closing to go");
    wait_for_dialog(session, kDraftQuestion);
    EXPECT_FALSE(e2e::find_windows(e2e::kMainWindowName).empty());

    e2e::request_close(window);
    wait_for_dialog(session, "下書きの確認が済んでいません");
    // From the keyboard: the focus starts on キャンセル, the arrow moves it to
    // 閉じる. Return goes without waiting for the page, which goes with it.
    e2e::press(session, "Left");
    EXPECT_EQ(session.execute("return document.activeElement.dataset.choice;"), "close");
    e2e::xdotool({"key", "Return"});
    e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
  }
  ASSERT_EQ(drafts_of("waiting.mp4").size(), 1u);
  EXPECT_EQ(read(draft), kEdited);
  EXPECT_EQ(read(dir.file("waiting.vtt")), kOriginal);

  const auto driven = start_editor({clip});
  auto& session = *driven;
  wait_for_dialog(session, kDraftQuestion);
  choose(session, "discard");
  e2e::wait_until([&] { return drafts_of("waiting.mp4").empty(); }, 30s, "the draft to be removed after 破棄");
  EXPECT_EQ(session.execute("return window.mirelkaEditor.state().cues[0].text;"), "元の字幕");
}

// Polls `script` in the page until `accept` holds. While the page is being
// loaded again, the driver's commands may fail: such failures are waited
// through, until the deadline.
json wait_through_reload(WebDriverSession& session, const std::string& script,
                         const std::function<bool(const json&)>& accept, const std::string& what) {
  json last;
  std::string last_error;
  try {
    e2e::wait_until([&] {
      try {
        last = session.execute(script);
        return accept(last);
      } catch (const std::runtime_error& error) {
        last_error = error.what();
        return false;
      }
    }, 60s, what);
  } catch (const std::runtime_error& timeout) {
    throw std::runtime_error(std::string(timeout.what()) + " (last value " + last.dump() + ", last error: " + last_error + ")");
  }
  return last;
}

// The driver ends a session whose page process died, and leaves the program
// running; returns once it has.
void wait_for_session_to_end(WebDriverSession& session) {
  e2e::wait_until([&] {
    try {
      session.execute("return true;");
      return false;
    } catch (const std::runtime_error& error) {
      return std::string(error.what()).find("invalid session id") != std::string::npos;
    }
  }, 60s, "the driver to end the session whose page died");
}

// The page's process is killed after an edit has reached the draft: the
// window loads the page again on the same video, says why, and offers the
// draft, whose restoring brings the typed text back.
TEST(RecoveryE2E, AfterThePageProcessDiesThePageComesBackWithTheDraft) {
  ScratchDir dir;
  const std::string clip = clip_with_cue(dir, "crash");
  const auto driven = start_editor({clip});
  type_into_first_cue(*driven);
  wait_for_draft("crash.mp4", kEdited);

  const pid_t program = e2e::program_for(clip);
  ASSERT_GT(program, 0);
  const auto killed = e2e::web_processes_of(program);
  ASSERT_EQ(killed.size(), 1u);
  ::kill(killed.front(), SIGKILL);
  wait_for_session_to_end(*driven);

  e2e::AttachedDriver attached(program);
  auto& session = attached.session();
  const std::string notice = "編集画面のプロセスが異常終了しました。画面を読み込み直しました。";
  const json question = wait_through_reload(
      session, "return document.querySelector('#modal-root .dialog')?.textContent ?? null;",
      [](const json& text) { return text.is_string() && text.get<std::string>().find(kDraftQuestion) != std::string::npos; },
      "the page loaded again to offer the draft");
  EXPECT_NE(question.get<std::string>().find(notice), std::string::npos) << question;
  const json status = session.execute("return document.getElementById('status-message').textContent;");
  EXPECT_NE(status.get<std::string>().find(notice), std::string::npos) << status;
  EXPECT_EQ(session.execute("return document.getElementById('file-name').textContent;"), "crash.mp4");
  const auto now_running = e2e::web_processes_of(program);
  ASSERT_EQ(now_running.size(), 1u);
  EXPECT_NE(now_running.front(), killed.front());
  std::ofstream(environment().artifacts / "page-loaded-again.png", std::ios::binary) << session.screenshot_png();

  choose(session, "restore");
  const json state = session.execute("return window.mirelkaEditor.state();");
  EXPECT_EQ(state["cues"][0]["text"], "元の字幕XYZ");
  EXPECT_EQ(state["dirty"], true);
  EXPECT_EQ(read(dir.file("crash.vtt")), kOriginal);

  // The page loaded again guards the close as the first one did.
  e2e::request_close(e2e::wait_for_window(e2e::kMainWindowName));
  wait_for_dialog(session, "閉じる前に字幕を保存しますか");
  e2e::focus_main_window(session);
  e2e::press(session, "Right");  // from 保存 to 保存しない
  EXPECT_EQ(session.execute("return document.activeElement.dataset.choice;"), "discard");
  e2e::xdotool({"key", "Return"});
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
}

// A page that dies again as soon as it is back is loaded again twice, then
// the window says so itself and stops; it still closes on request, and the
// draft stays.
TEST(RecoveryE2E, APageThatKeepsDyingIsNotLoadedAgainForEver) {
  ScratchDir dir;
  const std::string clip = clip_with_cue(dir, "loop");
  const auto log_start = e2e::driver_log_size();
  const auto driven = start_editor({clip});
  type_into_first_cue(*driven);
  wait_for_draft("loop.mp4", kEdited);
  const pid_t program = e2e::program_for(clip);
  ASSERT_GT(program, 0);

  // What this program printed (the driver's log holds the output of every
  // program it started).
  const auto times_logged = [&](const std::string& text) {
    const std::string log = read(e2e::driver_log().string()).substr(log_start);
    int count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  };
  std::vector<pid_t> killed;
  for (int round = 1; round <= 3; ++round) {
    // Each time once the page is up again: a process that dies while it is
    // still being started takes the whole program down with it (the
    // engine's own abort, not ours).
    e2e::wait_until([&] { return times_logged("Mirelka page ready") >= round; }, 60s,
                    "the page to be up, time " + std::to_string(round));
    const auto running = e2e::web_processes_of(program);
    ASSERT_EQ(running.size(), 1u);
    ASSERT_EQ(std::ranges::find(killed, running.front()), killed.end());
    ::kill(running.front(), SIGKILL);
    killed.push_back(running.front());
    e2e::wait_until([&] { return times_logged("[ERROR] web-process-terminated:") >= round; }, 60s,
                    "the window to note end " + std::to_string(round));
  }
  EXPECT_EQ(times_logged("画面を読み込み直しました。"), 2);
  EXPECT_EQ(times_logged("読み込み直すのをやめました。"), 1);
  const auto window = e2e::wait_for_window(e2e::kMainWindowName);
  e2e::save_screen("page-given-up");

  e2e::request_close(window);
  e2e::wait_for_no_window(e2e::kMainWindowName, 30s);
  ASSERT_EQ(drafts_of("loop.mp4").size(), 1u);
  EXPECT_EQ(read(drafts_of("loop.mp4").front()), kEdited);
}

}  // namespace
