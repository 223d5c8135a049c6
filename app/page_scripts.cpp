#include "app/page_scripts.h"

std::string javascript_string_literal(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string page_api_script(const std::vector<std::string>& method_names, const std::string& token) {
  nlohmann::json names = method_names;
  // The reply arrives as JSON text and is parsed here: WebKitGTK 2.50 does
  // not keep the key order of an object returned through a message reply,
  // and the order of a reply's keys is part of what the page relies on.
  return R"JS((() => {
  "use strict";
  const token = )JS" + javascript_string_literal(token) + R"JS(;
  const channel = window.webkit.messageHandlers.)JS" + kPageChannelName + R"JS(;
  const post = channel.postMessage.bind(channel);
  const call = (method, args) =>
    post(JSON.stringify({ token, method, arguments: args })).then((text) => JSON.parse(text));
  const api = {};
  for (const name of )JS" + names.dump() + R"JS() {
    api[name] = (...args) => call(name, args);
  }
  Object.defineProperty(window, "mirelka", { value: Object.freeze(api), enumerable: true });
})();
)JS";
}

std::string page_message_script(const nlohmann::ordered_json& message) {
  const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent(" + javascript_string_literal(kPageMessageEvent) +
         ", { detail: JSON.parse(" + javascript_string_literal(text) + ") }));";
}

std::string close_question_script() {
  return R"JS(const ask = window.mirelka_can_close;
if (typeof ask !== "function") return true;
return (await ask()) !== false;)JS";
}

std::string page_restart_notice_script(const std::string& notice) {
  return "window.mirelka_restart_notice = " + javascript_string_literal(notice) + ";";
}
