// Keys in the real program: Japanese typed through a real input method
// (IBus with Anthy, which scripts/e2e starts) with the keys going through
// the X server, and keys changed in the キー設定 dialog, at once and after a
// restart.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/editor_support.h"
#include "tests/support.h"

namespace {

using namespace std::chrono_literals;
using e2e::editor_state;
using e2e::focus_main_window;
using e2e::press;
using e2e::run_command;
using e2e::start_editor;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

// The program with `variables` set, started through a script in `dir`.
std::filesystem::path program_with(const ScratchDir& dir, const std::vector<std::pair<std::string, std::string>>& variables) {
  return e2e::program_with_environment(dir.path(), variables);
}

constexpr char kTextValue[] = "return document.getElementById('edit-text').value;";
constexpr char kPaused[] = "return document.getElementById('player').paused;";
constexpr char kCueCount[] = "return window.mirelkaEditor.state().cues.length;";

json selected_text(WebDriverSession& session) {
  return session.execute("const s = window.mirelkaEditor.state(); return s.selected === null ? null : s.cues[s.selected].text;");
}

void wait_for_text_value(WebDriverSession& session, const std::string& expected, const std::string& what) {
  session.wait_for(kTextValue, [&](const json& value) { return value == expected; }, 15s,
                   what + " (\"" + expected + "\") in the text field");
}

void wait_for_cue_count(WebDriverSession& session, int count) {
  session.wait_for(kCueCount, [&](const json& n) { return n == count; }, 15s, std::to_string(count) + " cues");
}

// The IBus address of the input method that scripts/e2e started, or "".
std::string input_method_address() {
  const char* address = std::getenv("MIRELKA_E2E_IBUS_ADDRESS");
  return address == nullptr ? "" : address;
}

// The input method turns Japanese input on and off with 全角/半角, a key it
// takes before the page sees it (so no press() waiting for the page).
void toggle_japanese_input() { e2e::xdotool({"key", "Zenkaku_Hankaku"}); }

// Romaji typed into the cue's text field through the input method becomes
// its reading, Space converts it and Enter commits it: the cue's text is the
// committed Japanese, the Enter that commits is no key of the editor's, and
// Alt+P plays and pauses while the input method is on.
TEST(KeysE2E, TypesJapaneseThroughAnInputMethodAndPlaysWithTheSecondKey) {
  const std::string address = input_method_address();
  ASSERT_FALSE(address.empty()) << "scripts/e2e did not start the input method: see ibus.log and dbus.log in "
                                << e2e::environment().artifacts;
  ScratchDir dir;
  const std::string clip = dir.file("入力.mp4");
  e2e::make_playable_clip(clip, 8.0);
  const auto program = program_with(
      dir, {{"GTK_IM_MODULE", "ibus"}, {"IBUS_ADDRESS", address}, {"XDG_CONFIG_HOME", dir.file("config")}});
  const auto driven = start_editor({clip}, program);
  auto& session = *driven;
  // What the field went through, for the message of a failure.
  session.execute(R"JS(
    window.e2eComposition = [];
    const field = document.getElementById('edit-text');
    for (const name of ['compositionstart', 'compositionend']) {
      field.addEventListener(name, (e) => window.e2eComposition.push(name + ':' + e.data));
    }
    document.addEventListener('keydown', (e) => window.e2eComposition.push('keydown:' + e.key + ':' + e.keyCode), true);
  )JS");
  const auto history = [&] { return session.execute("return window.e2eComposition;").dump(); };

  focus_main_window(session);
  session.execute("document.getElementById('cue-list').focus();");
  press(session, "alt+Return");
  wait_for_cue_count(session, 1);
  ASSERT_EQ(session.execute("return document.activeElement.id;"), "edit-text");

  toggle_japanese_input();
  e2e::xdotool({"type", "--delay", "80", "nihongo"});
  wait_for_text_value(session, "にほんご", "the reading");
  e2e::xdotool({"key", "space"});
  wait_for_text_value(session, "日本語", "the conversion");
  // Until it is committed, the conversion is the input method's, not the cue's.
  EXPECT_EQ(selected_text(session), "") << history();
  e2e::xdotool({"key", "Return"});
  session.wait_for("const s = window.mirelkaEditor.state(); return s.cues[0].text;",
                   [](const json& text) { return text == "日本語"; }, 15s, "the committed text in the cue");
  // An Enter that reached the page would have broken the line, and Enter
  // with a modifier stuck would have added a cue; Alt+P, which comes after
  // it, shows that the page has had every key before it.
  EXPECT_EQ(session.execute("return document.getElementById('player').paused;"), true);
  press(session, "alt+p");
  session.wait_for(kPaused, [](const json& paused) { return paused == false; }, 15s,
                   "Alt+P to play while the input method is on");
  EXPECT_EQ(session.execute(kTextValue), "日本語") << history();
  // The page saw the commit's Enter as the input method's (key code 229,
  // which no key of the editor's answers to): the only plain Enter it saw
  // was the one of Alt+Enter.
  EXPECT_EQ(session.execute("return window.e2eComposition.filter((e) => e === 'keydown:Enter:13').length;"), 1)
      << history();
  EXPECT_EQ(session.execute(kCueCount), 1);
  EXPECT_EQ(session.execute("return document.getElementById('status-message').textContent.includes('できません');"),
            false);

  // The input method was still on: more romaji becomes kana.
  e2e::xdotool({"type", "--delay", "80", "ka"});
  wait_for_text_value(session, "日本語か", "a kana typed after Alt+P");
  e2e::xdotool({"key", "Return"});
  session.wait_for("return window.mirelkaEditor.state().cues[0].text;",
                   [](const json& text) { return text == "日本語か"; }, 15s, "the second commit in the cue");
  press(session, "alt+p");
  session.wait_for(kPaused, [](const json& paused) { return paused == true; }, 15s, "Alt+P to pause");
  toggle_japanese_input();

  ASSERT_EQ(run_command(session, "save"), true);
  EXPECT_NE(test_support::read_file(dir.file("入力.vtt")).find("\n日本語か\n"), std::string::npos);
}

// The rows of the key settings dialog that show a clash, and whether 保存 is enabled.
constexpr char kDialogClashes[] = R"JS(
  const dialog = document.getElementById('key-dialog');
  if (!dialog) return null;
  return {
    clashing: [...dialog.querySelectorAll('.key-row.conflict')].map((row) => row.dataset.command),
    saveEnabled: !dialog.querySelector("button[data-choice='save']").disabled,
  };
)JS";

void wait_for_dialog_keys(WebDriverSession& session, const std::string& command, const json& keys) {
  const std::string row = "document.querySelector(`#key-dialog .key-row[data-command='" + command + "']`)";
  try {
    session.wait_for("const row = " + row + "; return row && [...row.querySelectorAll('.key-cell[data-key]')].map((c) => c.dataset.key);",
                     [&](const json& shown) { return shown == keys; }, 15s, command + "'s keys " + keys.dump());
  } catch (const std::runtime_error&) {
    ADD_FAILURE() << "the dialog's row: " << session.execute("const row = " + row + "; return row && row.textContent;")
                  << "\nthe status: " << session.execute("return document.getElementById('status-message').textContent;");
    throw;
  }
}

// Clicks a key cell of the dialog (brought to the middle of the dialog's
// scrolled list first) and waits until it waits for a key.
void click_key_cell(WebDriverSession& session, const std::string& selector) {
  session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });", json::array({selector}));
  session.click(selector);
  session.wait_for("return document.querySelectorAll('#key-dialog .key-cell.recording').length;",
                   [](const json& count) { return count == 1; }, 15s, "the clicked key cell to wait for a key");
}

void seek(WebDriverSession& session, double seconds) {
  session.execute_async(
      "const done = arguments[arguments.length - 1]; window.mirelkaEditor.seek(arguments[0]).then(() => done(true));",
      json::array({seconds}));
}

// A key changed in キー設定 (opened with its key, driven by key presses):
// a clash there is shown on both commands and holds 保存 back; the saved key
// works at once, the old one no more, and so it stays after a restart.
TEST(KeysE2E, AKeyChangedInTheDialogWorksAtOnceAndAfterARestart) {
  ScratchDir dir;
  const std::string clip = dir.file("キー.mp4");
  e2e::make_playable_clip(clip, 6.0);
  const auto program = program_with(dir, {{"XDG_CONFIG_HOME", dir.file("config")}});
  const std::string add_cue_row = "#key-dialog .key-row[data-command='add-cue'] ";
  const std::string save_row = "#key-dialog .key-row[data-command='save'] ";
  {
    const auto driven = start_editor({clip}, program);
    auto& session = *driven;
    focus_main_window(session);
    session.execute("document.getElementById('cue-list').focus();");
    press(session, "ctrl+comma");
    session.wait_for("return document.getElementById('key-dialog') !== null;", [](const json& open) { return open == true; },
                     15s, "the key settings dialog");

    click_key_cell(session, add_cue_row + ".key-cell[data-key='Alt+Enter']");
    press(session, "alt+n");
    wait_for_dialog_keys(session, "add-cue", json::array({"Alt+N"}));

    // Ctrl+Z for saving too: both rows show the clash, and 保存 waits.
    click_key_cell(session, save_row + ".key-add");
    press(session, "ctrl+z");
    wait_for_dialog_keys(session, "save", json::array({"Ctrl+S", "Ctrl+Z"}));
    EXPECT_EQ(session.execute(kDialogClashes), (json{{"clashing", {"save", "undo"}}, {"saveEnabled", false}}));
    std::ofstream(e2e::environment().artifacts / "key-dialog-clash.png", std::ios::binary) << session.screenshot_png();
    // Backspace takes that key away again.
    click_key_cell(session, save_row + ".key-cell[data-key='Ctrl+Z']");
    press(session, "BackSpace");
    wait_for_dialog_keys(session, "save", json::array({"Ctrl+S"}));
    EXPECT_EQ(session.execute(kDialogClashes), (json{{"clashing", json::array()}, {"saveEnabled", true}}));

    session.click("#key-dialog button[data-choice='save']");
    e2e::wait_for_status(session, "キー設定を保存しました");
    EXPECT_EQ(session.execute("return document.getElementById('key-dialog');"), nullptr);
    const json settings = json::parse(test_support::read_file(dir.file("config/mirelka/settings.json")));
    EXPECT_EQ(settings["keys"], (json{{"add-cue", {"Alt+N"}}})) << settings.dump();

    // At once: Alt+N adds a cue, and Alt+Enter no more, where there is room
    // for one (as the next Alt+N shows). An added cue's command has run by
    // the time the page sees its keys let go.
    session.execute("document.getElementById('cue-list').focus();");
    press(session, "alt+n");
    wait_for_cue_count(session, 1);
    seek(session, 3.0);
    session.execute("document.getElementById('cue-list').focus();");
    press(session, "alt+Return");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session.execute(kCueCount), 1);
    press(session, "alt+n");
    wait_for_cue_count(session, 2);
    ASSERT_EQ(run_command(session, "save"), true);
  }

  // After a restart, from the settings file.
  const auto driven = start_editor({clip}, program);
  auto& session = *driven;
  wait_for_cue_count(session, 2);
  focus_main_window(session);
  session.execute("document.getElementById('cue-list').focus();");
  seek(session, 5.0);
  press(session, "alt+n");
  wait_for_cue_count(session, 3);
  // F1's list shows the key in force.
  session.execute("document.getElementById('cue-list').focus();");
  press(session, "F1");
  const std::string help =
      session.wait_for("const o = document.getElementById('help-overlay'); return o ? o.textContent : null;",
                       [](const json& text) { return text.is_string(); }, 15s, "the key list")
          .get<std::string>();
  EXPECT_NE(help.find("Alt+N再生位置に字幕を追加"), std::string::npos) << help;
  EXPECT_EQ(help.find("Alt+Enter"), std::string::npos) << help;
  press(session, "Escape");
  ASSERT_EQ(run_command(session, "save"), true);
}

}  // namespace
