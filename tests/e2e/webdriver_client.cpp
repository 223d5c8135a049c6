#include "tests/e2e/webdriver_client.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

using nlohmann::json;

// Scripts such as get_video_info run programs; give them time.
constexpr auto kScriptTimeout = std::chrono::seconds(120);

// The W3C name of an element reference, in a reply and in a request.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";

// Collects six bits per character and takes out a byte once eight or more are waiting. In "TWFu",
// T (19) and W (22) make 19 * 64 + 22 = 1238 in 12 bits; 1238 >> 4 is 77, the letter M, and 4 bits
// wait for the next byte. Bits left at the end are dropped, so "TQ==" gives just M.
std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto index = alphabet.find(c);
    if (index == std::string::npos) continue;  // padding and line breaks
    buffer = (buffer << 6) | static_cast<unsigned>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

WebDriverSession::WebDriverSession(int driver_port, const std::string& program,
                                   const std::vector<std::string>& arguments, std::chrono::seconds start_timeout)
    : port_(driver_port) {
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", arguments}}}}}}}};
  open(capabilities, start_timeout, program + " (does it allow automation?)");
}

WebDriverSession::WebDriverSession(int driver_port, std::chrono::seconds start_timeout) : port_(driver_port) {
  open({{"capabilities", json::object()}}, start_timeout, "the program the driver is attached to");
}

void WebDriverSession::open(const json& capabilities, std::chrono::seconds start_timeout, const std::string& what) {
  json reply;
  try {
    reply = command("POST", "/session", capabilities, start_timeout);
  } catch (const std::exception& error) {
    throw std::runtime_error("WebDriver could not start a session with " + what + ": " + error.what());
  }
  id_ = reply.at("sessionId").get<std::string>();
  // The driver takes its script limit in milliseconds: 120 s is sent as 120000.
  command("POST", "/session/" + id_ + "/timeouts",
          {{"script", std::chrono::milliseconds(kScriptTimeout).count()}}, std::chrono::seconds(30));
}

WebDriverSession::~WebDriverSession() {
  try {
    command("DELETE", "/session/" + id_, json(), std::chrono::seconds(30));
  } catch (...) {
    // The program may have gone already (a test closed its window); the
    // driver forgets the session all the same.
  }
  // The callback runs even when the DELETE failed. What it throws is swallowed, because an
  // exception leaving a destructor would terminate the whole test program.
  if (on_end_) {
    try {
      on_end_();
    } catch (...) {
    }
  }
}

json WebDriverSession::execute(const std::string& script, const json& arguments) {
  return command("POST", "/session/" + id_ + "/execute/sync", {{"script", script}, {"args", arguments}},
                 kScriptTimeout);
}

json WebDriverSession::execute_async(const std::string& script, const json& arguments) {
  // The HTTP wait is 10 s longer than the driver's script limit, so a script that never calls back
  // ends in the driver's timeout error rather than in a missing answer.
  return command("POST", "/session/" + id_ + "/execute/async", {{"script", script}, {"args", arguments}},
                 kScriptTimeout + std::chrono::seconds(10));
}

json WebDriverSession::wait_for(const std::string& script, const std::function<bool(const json&)>& accept,
                                std::chrono::seconds limit, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  json last;
  while (true) {
    // The deadline is checked after the script has run, so even a zero limit gets one try and a
    // late value is still accepted. An exception from execute ends the wait at once.
    last = execute(script);
    if (accept(last)) return last;
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("timed out after " + std::to_string(limit.count()) + " s waiting for " + what +
                               "; last value: " + last.dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string WebDriverSession::screenshot_png() {
  return base64_decode(command("GET", "/session/" + id_ + "/screenshot", json(), std::chrono::seconds(60)));
}

json WebDriverSession::window_rect() {
  return command("GET", "/session/" + id_ + "/window/rect", json(), std::chrono::seconds(30));
}

json WebDriverSession::set_window_rect(int width, int height) {
  return command("POST", "/session/" + id_ + "/window/rect", {{"width", width}, {"height", height}},
                 std::chrono::seconds(30));
}

std::string WebDriverSession::current_url() {
  return command("GET", "/session/" + id_ + "/url", json(), std::chrono::seconds(30)).get<std::string>();
}

json WebDriverSession::find_element(const std::string& css_selector) {
  const json found = command("POST", "/session/" + id_ + "/element",
                             {{"using", "css selector"}, {"value", css_selector}}, std::chrono::seconds(30));
  // The reference goes back under its W3C key, the form in which switch_to_frame must send an
  // element.
  return {{kElementKey, found.at(kElementKey).get<std::string>()}};
}

void WebDriverSession::click(const std::string& css_selector) {
  const std::string element = find_element(css_selector).at(kElementKey).get<std::string>();
  // A WebDriver POST needs a JSON object as its body even without parameters; json() would be sent
  // as `null`.
  command("POST", "/session/" + id_ + "/element/" + element + "/click", json::object(), std::chrono::seconds(30));
}

void WebDriverSession::switch_to_frame(const std::string& css_selector) {
  // The selector is looked up in the current frame, so nested iframes are entered one call at a
  // time, outermost first.
  command("POST", "/session/" + id_ + "/frame", {{"id", find_element(css_selector)}}, std::chrono::seconds(30));
}

void WebDriverSession::switch_to_parent() {
  command("POST", "/session/" + id_ + "/frame/parent", json::object(), std::chrono::seconds(30));
}

void WebDriverSession::perform_actions(const json& sources) {
  command("POST", "/session/" + id_ + "/actions", {{"actions", sources}}, std::chrono::seconds(60));
  command("DELETE", "/session/" + id_ + "/actions", json::object(), std::chrono::seconds(30));
}

json WebDriverSession::command(const std::string& method, const std::string& path, const json& body,
                               std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(10);
  client.set_read_timeout(static_cast<time_t>(timeout.count()));
  client.set_write_timeout(30);
  // `body` is sent with POST only; GET and DELETE ignore it.
  httplib::Result result = method == "GET"      ? client.Get(path)
                           : method == "DELETE" ? client.Delete(path)
                                                : client.Post(path, body.dump(), "application/json");
  if (!result) {
    throw std::runtime_error(method + " " + path + ": no answer from the driver (" +
                             httplib::to_string(result.error()) + ")");
  }
  // Parsing with exceptions off turns a body that is not JSON into a discarded value, so the error
  // can quote the status and the text.
  const json reply = json::parse(result->body, nullptr, false);
  if (reply.is_discarded() || !reply.contains("value")) {
    throw std::runtime_error(method + " " + path + ": unexpected answer " + std::to_string(result->status) +
                             ": " + result->body.substr(0, 500));
  }
  // This comes after the check for `value` because a WebDriver error reply carries its code and
  // message there too.
  if (result->status != 200) {
    throw std::runtime_error(method + " " + path + ": " + reply["value"].dump().substr(0, 1000));
  }
  return reply["value"];
}

}  // namespace e2e
