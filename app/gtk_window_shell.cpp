#include "app/gtk_window_shell.h"

#include "app/navigation_rules.h"
#include "app/page_scripts.h"
#include "stream/stream_access.h"

namespace {

// How long a page that does not answer the close question keeps the window
// open: a hung or broken page must never trap the user.
constexpr guint kCloseAnswerSeconds = 3;

struct CloseQuestion {
  GtkWindowShell* shell;
  unsigned number;
};

struct PageMessage {
  GtkWindowShell* shell;
  std::string script;
};

}  // namespace

std::unique_ptr<WindowShell> create_window_shell() {
  // The program takes no toolkit options, so GTK is given no arguments.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  // Classic scrollbars instead of overlay ones, in this process only. The web
  // view draws overlay scrollbars that fade in and out: while the pointer
  // rests over a scrolling area (the cue list, where it often rests) the
  // engine then composites the window at every display frame, though nothing
  // changes. A classic scrollbar is drawn once, and shows where the list stands.
  GtkSettings* settings = gtk_settings_get_default();
  if (settings != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "gtk-overlay-scrolling")) {
    g_object_set(settings, "gtk-overlay-scrolling", FALSE, nullptr);
  }
  return std::make_unique<GtkWindowShell>();
}

GtkWindowShell::GtkWindowShell() : call_token_(generate_stream_token()) {}

GtkWindowShell::~GtkWindowShell() {
  // GTK's own handling again, for whatever still runs the loop.
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  if (restart_notice_ != nullptr) webkit_user_script_unref(restart_notice_);
  if (window_ == nullptr) return;
  // Destroyed with its window still open (no loop running): no handler of
  // ours may see the window go.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(web_view_, this);
  gtk_widget_destroy(window_);
}

void GtkWindowShell::open(const WindowSpec& window_spec, PageMethods methods) {
  methods_ = std::move(methods);
  page_url_ = window_spec.page_url;
  web_view_ = create_web_view(window_spec);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), window_spec.width, window_spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), window_spec.resizable);
  content_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(content_box_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_box_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  gdk_event_handler_set(on_gdk_event, this, nullptr);

  webkit_web_view_load_uri(web_view_, page_url_.c_str());
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(web_view_));
}

WebKitWebView* GtkWindowShell::create_web_view(const WindowSpec& window_spec) {
  WebKitWebContext* context = webkit_web_context_get_default();
  if (window_spec.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content_manager = webkit_user_content_manager_new();
  connect_page_calls(content_manager);
  std::vector<std::string> names;
  for (const auto& method : methods_) names.push_back(method.name);
  const std::string api_script = page_api_script(names, call_token_);
  WebKitUserScript* script =
      webkit_user_script_new(api_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager, script);
  webkit_user_script_unref(script);

  // ES modules from file:// need file access; the player calls play() with
  // sound, which the default autoplay policy refuses without a user gesture.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "allow-file-access-from-file-urls", TRUE, "enable-developer-extras", window_spec.developer_tools ? TRUE : FALSE,
      "enable-write-console-messages-to-stdout", TRUE, "media-playback-requires-user-gesture", FALSE, nullptr);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content_manager, "settings", settings, "website-policies", policies,
                                            "is-controlled-by-automation", window_spec.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(content_manager);
  g_object_unref(settings);
  g_object_unref(policies);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  return view;
}

void GtkWindowShell::run() {
  if (window_ != nullptr) gtk_main();
}

// --- Closing -------------------------------------------------------------

gboolean GtkWindowShell::on_delete_event(GtkWidget*, GdkEvent*, gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  if (self->closing_) return FALSE;
  if (!self->open_dialogs_.empty()) {
    self->cancel_dialogs_to_close();
  } else if (!self->close_question_pending_) {
    self->ask_page_before_closing();
  }
  return TRUE;  // the window stays until the page has answered
}

// The user wants the window closed while a file dialog is open: the dialogs
// are cancelled, and the close goes on once their calls have been answered.
void GtkWindowShell::cancel_dialogs_to_close() {
  close_requested_during_dialog_ = true;
  for (GtkNativeDialog* dialog : open_dialogs_) gtk_native_dialog_hide(dialog);
}

// Every event passes here first. Under a modal dialog's grab GTK drops a
// close request for the window below before any handler of the window sees
// it (gtk_main_do_event); that request is taken here instead.
void GtkWindowShell::on_gdk_event(GdkEvent* event, gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  if (event->type == GDK_DELETE && self->window_ != nullptr && !self->open_dialogs_.empty() &&
      event->any.window == gtk_widget_get_window(self->window_)) {
    self->cancel_dialogs_to_close();
    return;
  }
  gtk_main_do_event(event);
}

gboolean GtkWindowShell::on_close_after_dialog(gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  // Another dialog may have opened since, or the window gone; a second
  // request then closes it the usual way.
  if (self->window_ != nullptr && !self->closing_ && self->open_dialogs_.empty() &&
      !self->close_question_pending_) {
    self->ask_page_before_closing();
  }
  return G_SOURCE_REMOVE;
}

void GtkWindowShell::ask_page_before_closing() {
  ++close_question_;
  close_question_pending_ = true;
  dialog_during_close_question_ = false;
  const std::string body = close_question_script();
  webkit_web_view_call_async_javascript_function(web_view_, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_close_answer,
                                                 new CloseQuestion{this, close_question_});
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kCloseAnswerSeconds, on_close_timeout, new CloseQuestion{this, close_question_},
      [](gpointer question) { delete static_cast<CloseQuestion*>(question); });
}

void GtkWindowShell::on_close_answer(GObject* web_view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CloseQuestion> question(static_cast<CloseQuestion*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(web_view), result, &error);
  // Only a clear "no" keeps the window: a page that fails to answer must not
  // trap the user.
  const bool may_close = value == nullptr || !jsc_value_is_boolean(value) || jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);

  GtkWindowShell* self = question->shell;
  if (!self->close_question_pending_ || question->number != self->close_question_) return;
  self->close_question_pending_ = false;
  if (may_close) self->close_now();
}

gboolean GtkWindowShell::on_close_timeout(gpointer data) {
  const auto* question = static_cast<CloseQuestion*>(data);
  GtkWindowShell* self = question->shell;
  if (self->close_question_pending_ && question->number == self->close_question_ &&
      !self->dialog_during_close_question_) {
    self->close_question_pending_ = false;
    self->close_now();
    return G_SOURCE_REMOVE;
  }
  // The page answered (or showed a dialog) in time and the window stays: the
  // page is told that the shell's wait is over, so that whoever watches the
  // close (the end-to-end tests) waits for this moment rather than for a
  // length of time.
  if (self->window_ != nullptr) self->post_message({{"type", "close_question_timeout"}});
  return G_SOURCE_REMOVE;
}

gboolean GtkWindowShell::on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  if (self->close_question_pending_) self->dialog_during_close_question_ = true;
  return FALSE;  // WebKit shows the dialog
}

void GtkWindowShell::close_now() {
  if (window_ == nullptr) return;
  closing_ = true;
  gtk_widget_destroy(window_);
}

void GtkWindowShell::on_destroy(GtkWidget*, gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  self->window_ = nullptr;
  self->content_box_ = nullptr;
  self->web_view_ = nullptr;
  gtk_main_quit();
}

// The page (or the automation session) asked to close: no question needed.
void GtkWindowShell::on_view_close(WebKitWebView*, gpointer shell) {
  static_cast<GtkWindowShell*>(shell)->close_now();
}

// --- Staying on our page -------------------------------------------------

gboolean GtkWindowShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer shell) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* self = static_cast<GtkWindowShell*>(shell);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  switch (decide_navigation(target, self->page_url_, gesture)) {
    case NavigationVerdict::allow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      break;  // a new window is never opened, even for our own page
    case NavigationVerdict::open_in_browser:
      if (self->window_ != nullptr) {
        gtk_show_uri_on_window(GTK_WINDOW(self->window_), target.c_str(), GDK_CURRENT_TIME, nullptr);
      }
      break;
    case NavigationVerdict::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkWindowShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// --- Automation (WebDriver) ----------------------------------------------

void GtkWindowShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Mirelka");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

// The session drives the one window there is.
WebKitWebView* GtkWindowShell::on_automation_create_web_view(WebKitAutomationSession*, gpointer shell) {
  return static_cast<GtkWindowShell*>(shell)->web_view_;
}

// --- Messages to the page ------------------------------------------------

void GtkWindowShell::post_message(const nlohmann::ordered_json& message) {
  // Runs on the main thread, after everything posted before it (idle
  // callbacks of one priority run in the order they were added).
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<PageMessage> posted(static_cast<PageMessage*>(data));
        posted->shell->evaluate_in_page(posted->script);
        return G_SOURCE_REMOVE;
      },
      new PageMessage{this, page_message_script(message)});
}

void GtkWindowShell::evaluate_in_page(const std::string& script) {
  if (web_view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
