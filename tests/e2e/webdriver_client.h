#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// A few lines of WebDriver over plain HTTP + JSON: enough to start a program
// through WebKitWebDriver and run scripts in its page. Every failure throws
// std::runtime_error with a description, which fails the test that called.
namespace e2e {

class WebDriverSession {
 public:
  // Asks the driver on 127.0.0.1:`driver_port` to start `program` with
  // `arguments` and attach to its window. A program that does not allow
  // automation leaves the request hanging: after `start_timeout` this fails.
  WebDriverSession(int driver_port, const std::string& program, const std::vector<std::string>& arguments,
                   std::chrono::seconds start_timeout = std::chrono::seconds(60));
  // Opens a session on a driver that was started with --target: the program
  // it drives is running already.
  explicit WebDriverSession(int driver_port, std::chrono::seconds start_timeout = std::chrono::seconds(60));
  ~WebDriverSession();  // ends the session; the driver closes the window

  // Runs `cleanup` when the session has ended (after the driver was asked to
  // end it), whether or not the driver still knew the session.
  void on_end(std::function<void()> cleanup) { on_end_ = std::move(cleanup); }
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Runs `script` as a function body in the page and gives its return value.
  nlohmann::json execute(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());

  // Runs `script` with a last argument to call with the result.
  nlohmann::json execute_async(const std::string& script,
                               const nlohmann::json& arguments = nlohmann::json::array());

  // Polls `script` until `accept` holds for its value; throws after `limit`.
  nlohmann::json wait_for(const std::string& script, const std::function<bool(const nlohmann::json&)>& accept,
                          std::chrono::seconds limit = std::chrono::seconds(60),
                          const std::string& what = "the page");

  std::string screenshot_png();  // the page's viewport as PNG bytes
  nlohmann::json window_rect();  // {"x", "y", "width", "height"}
  nlohmann::json set_window_rect(int width, int height);
  std::string current_url();
  // Clicks the first element that the CSS selector matches, as a user would
  // (the driver moves the pointer there and presses the button).
  void click(const std::string& css_selector);
  // Makes the iframe that the CSS selector first matches (in the current
  // context) the context that execute and execute_async run their scripts
  // in, until switch_to_parent.
  void switch_to_frame(const std::string& css_selector);
  void switch_to_parent();  // back to the context that holds the current frame
  // Performs W3C input actions (a list of input sources with their action
  // ticks: pointer moves, presses, keys held) and releases what they left
  // pressed.
  void perform_actions(const nlohmann::json& sources);

 private:
  nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body,
                         std::chrono::seconds timeout);
  // The W3C reference of the first element the CSS selector matches.
  nlohmann::json find_element(const std::string& css_selector);
  // Creates the session with `capabilities`; `what` names it in a failure.
  void open(const nlohmann::json& capabilities, std::chrono::seconds start_timeout, const std::string& what);

  int port_;
  std::string id_;
  std::function<void()> on_end_;
};

}  // namespace e2e
