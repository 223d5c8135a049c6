// The window shell itself, through the shell probe (the real GTK shell with
// test methods), driven by WebKitWebDriver under Xvfb.

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"
#include "tests/support.h"

namespace {

using e2e::environment;
using e2e::WebDriverSession;
using nlohmann::json;
using test_support::ScratchDir;

class ShellE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(dir_.file("probe.html"),
                             "<!doctype html><meta charset=utf-8><title>probe</title><p>shell probe</p>");
    session_ = std::make_unique<WebDriverSession>(
        environment().driver_port, environment().probe.string(),
        std::vector<std::string>{"--automation", dir_.file("probe.html")});
  }

  ScratchDir dir_;
  std::unique_ptr<WebDriverSession> session_;
};

TEST_F(ShellE2E, MessagesPostedDuringACallReachThePageBeforeItsReply) {
  const json seen = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const seen = [];
    window.addEventListener("mirelka-message", (e) => seen.push(JSON.stringify(e.detail)));
    window.mirelka.count_with_progress(3).then((reply) => { seen.push("reply " + JSON.stringify(reply)); done(seen); });
  )JS");
  EXPECT_EQ(seen, json::array({R"({"type":"progress","step":1})", R"({"type":"progress","step":2})",
                               R"({"type":"progress","step":3})", R"(reply {"success":true,"steps":3})"}));
}

// A call on a worker thread that waits for a call on the main thread: only
// answered if worker calls leave the window's loop free.
TEST_F(ShellE2E, WorkerCallsLeaveTheWindowResponsive) {
  const json replies = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const waiting = window.mirelka.wait_for_release();
    const releasing = window.mirelka.release();
    Promise.all([waiting, releasing]).then((r) => done(r.map((x) => JSON.stringify(x))));
  )JS");
  EXPECT_EQ(replies, json::array({R"({"success":true,"released":true})", R"({"success":true})"}));
}

TEST_F(ShellE2E, EveryCallIsAnsweredOnceEvenWhenItFails) {
  const json outcomes = session_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const outcome = (p) => p.then((r) => "answered " + JSON.stringify(r), (e) => "rejected " + e.message);
    Promise.all([outcome(window.mirelka.fail_on_worker()), outcome(window.mirelka.fail_on_main()),
                 outcome(window.mirelka.count_with_progress(0))]).then(done);
  )JS");
  EXPECT_EQ(outcomes, json::array({"rejected fail_on_worker: worker failure", "rejected fail_on_main: main failure",
                                   R"(answered {"success":true,"steps":0})"}));
  // The page's API holds exactly the shell's methods, under their own names.
  EXPECT_EQ(session_->execute("return Object.keys(window.mirelka);"),
            json::array({"count_with_progress", "wait_for_release", "release", "fail_on_worker", "fail_on_main"}));
}

// The positive control of ProgramE2E.DeveloperToolsStayClosed: with the
// tools allowed, the same steps open the inspector.
TEST(ShellE2EWithDeveloperTools, TheContextMenuOpensTheInspector) {
  ScratchDir dir;
  test_support::write_file(dir.file("probe.html"), "<!doctype html><meta charset=utf-8><title>probe</title><p>probe</p>");
  WebDriverSession session(environment().driver_port, environment().probe.string(),
                           std::vector<std::string>{"--automation", "--developer-tools", dir.file("probe.html")});
  const auto window = e2e::wait_for_window("^Mirelka shell probe$");
  EXPECT_TRUE(e2e::inspector_opens_from_context_menu(window, std::chrono::seconds(30)));
}

}  // namespace
