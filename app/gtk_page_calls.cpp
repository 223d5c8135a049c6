#include <memory>
#include <thread>

#include "app/gtk_window_shell.h"
#include "app/page_scripts.h"

// The page's calls: each message arrives on the main thread with a reply
// object that must be answered exactly once. The call itself runs later,
// from the main loop (dialogs) or on a worker thread of its own (programs,
// files), and its outcome is handed back to the main thread to answer.

namespace {

// A call on its way: what it needs to answer, and its outcome once known.
struct PendingCall {
  WebKitScriptMessageReply* reply;  // one reference, dropped when answered
  JSCContext* context;              // one reference: the reply value is made in it
  const PageMethod* method;
  nlohmann::json arguments;
  MessagePoster post;
  CallOutcome outcome;

  ~PendingCall() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

void answer(PendingCall& call) {
  if (call.outcome) {
    // The reply goes to the page as JSON text; the wrapper parses it there.
    JSCValue* text = jsc_value_new_string(call.context, call.outcome->c_str());
    webkit_script_message_reply_return_value(call.reply, text);
    g_object_unref(text);
  } else {
    webkit_script_message_reply_return_error_message(call.reply, call.outcome.error().c_str());
  }
}

gboolean answer_on_main_thread(gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  answer(*call);
  return G_SOURCE_REMOVE;
}

gboolean run_on_main_thread(gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  call->outcome = run_page_call(*call->method, call->arguments, call->post);
  answer(*call);
  return G_SOURCE_REMOVE;
}

void refuse(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

}  // namespace

void GtkWindowShell::connect_page_calls(WebKitUserContentManager* content_manager) {
  // Main world, so that our page's scripts see window.mirelka. Other frames
  // see the channel too, but not the token that the wrapper carries.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, kPageChannelName,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kPageChannelName;
  g_signal_connect(content_manager, signal.c_str(), G_CALLBACK(on_script_message), this);
}

gboolean GtkWindowShell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer shell) {
  static_cast<GtkWindowShell*>(shell)->start_call(value, reply);
  return TRUE;
}

void GtkWindowShell::start_call(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    refuse(reply, "Refused: the message does not come from the application's page");
    return;
  }
  char* text = jsc_value_to_string(value);
  const char* view_url = web_view_ != nullptr ? webkit_web_view_get_uri(web_view_) : nullptr;
  auto call = read_page_call(text, call_token_, view_url != nullptr ? view_url : "", page_url_);
  g_free(text);
  if (!call) {
    refuse(reply, call.error());
    return;
  }
  const PageMethod* method = find_page_method(methods_, call->method);
  if (method == nullptr) {
    refuse(reply, unknown_method_message(call->method));
    return;
  }

  auto* pending = new PendingCall{webkit_script_message_reply_ref(reply),
                                  JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                                  method,
                                  std::move(call->arguments),
                                  [this](const nlohmann::ordered_json& message) { post_message(message); },
                                  std::unexpected("not run")};
  if (method->thread == CallThread::main) {
    // Not inside this signal: a dialog's nested loop would run while WebKit
    // is still delivering the message.
    g_idle_add(run_on_main_thread, pending);
    return;
  }
  // The thread lives until the call has ended, and a call ends only after
  // every program it ran has ended. The runner relies on that: it sets each
  // child to be killed when the thread that started it ends, which is then
  // only when the whole program dies.
  std::thread([pending] {
    pending->outcome = run_page_call(*pending->method, pending->arguments, pending->post);
    g_idle_add(answer_on_main_thread, pending);
  }).detach();
}
