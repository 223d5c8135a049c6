#pragma once

// The GTK 3 + WebKitGTK 4.1 window shell. Private to app/: only the shell's
// own files include this header (and with it the toolkit).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "app/page_restarts.h"
#include "app/window_shell.h"

// A dialog filter for the GTK chooser: its label, and its patterns matching
// in any letter case. Floating reference, as gtk_file_filter_new gives it.
GtkFileFilter* new_gtk_file_filter(const FileFilter& filter);

class GtkWindowShell final : public WindowShell, private FileDialogs {
 public:
  GtkWindowShell();
  ~GtkWindowShell() override;
  GtkWindowShell(const GtkWindowShell&) = delete;
  GtkWindowShell& operator=(const GtkWindowShell&) = delete;

  void open(const WindowSpec& window_spec, PageMethods methods) override;
  void run() override;
  FileDialogs& file_dialogs() override { return *this; }
  void post_message(const nlohmann::ordered_json& message) override;

 private:
  // gtk_file_dialogs.cpp
  std::expected<std::vector<std::string>, std::string> open_file(
      const std::vector<FileFilter>& filters) override;
  std::expected<std::optional<std::string>, std::string> save_file(
      const std::string& suggested_path, const std::vector<FileFilter>& filters) override;
  // A chooser on the window, with its filters; "キャンセル" declines.
  GtkFileChooserNative* new_chooser(const char* title, GtkFileChooserAction action, const char* accept_label,
                                    const std::vector<FileFilter>& filters);
  // Runs a chooser on top of the window and drops it; the chosen path, if any.
  std::optional<std::string> run_chooser(GtkFileChooserNative* dialog);

  // gtk_page_calls.cpp: the page's calls through the script message channel.
  void connect_page_calls(WebKitUserContentManager* content_manager);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer shell);
  void start_call(JSCValue* value, WebKitScriptMessageReply* reply);

  // gtk_window_shell.cpp
  WebKitWebView* create_web_view(const WindowSpec& window_spec);
  void ask_page_before_closing();
  void close_now();
  void evaluate_in_page(const std::string& script);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer shell);
  static void on_destroy(GtkWidget* window, gpointer shell);
  static void on_close_answer(GObject* web_view, GAsyncResult* result, gpointer query);
  static gboolean on_close_timeout(gpointer query);
  static gboolean on_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer shell);
  static gboolean on_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer shell);
  static GtkWidget* on_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer shell);
  static void on_view_close(WebKitWebView* web_view, gpointer shell);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer shell);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer shell);

  // gtk_page_restarts.cpp: the page's process ended while the window stays.
  static void on_web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason,
                                        gpointer shell);
  void reload_page_with_notice(const std::string& notice);
  void show_page_failure(const std::string& message);

  GtkWidget* window_ = nullptr;         // null once closed
  GtkWidget* content_box_ = nullptr;    // owned by window_: a failure bar, if any, above the web view
  WebKitWebView* web_view_ = nullptr;   // owned by window_; null once closed
  std::string page_url_;
  std::string call_token_;              // known only to the wrapper in our page
  PageMethods methods_;
  PageRestarts restarts_;
  WebKitUserScript* restart_notice_ = nullptr;  // the notice for the page loaded again, if any

  // The close question in flight: its number, and whether the page opened a
  // dialog (alert, confirm) meanwhile, in which case the user is answering and
  // no time limit applies.
  unsigned close_question_ = 0;
  bool close_question_pending_ = false;
  bool dialog_during_close_question_ = false;
  bool closing_ = false;
  // A file dialog runs its own loop on top of the window. A close request
  // meanwhile cancels the dialog (its call answers as cancelled) and, once
  // the dialog's call has been answered, goes the usual way: the page is
  // asked about unsaved work.
  std::vector<GtkNativeDialog*> open_dialogs_;  // innermost last: a call's dialog may open over another's
  bool close_requested_during_dialog_ = false;
  void cancel_dialogs_to_close();
  static void on_gdk_event(GdkEvent* event, gpointer shell);
  static gboolean on_close_after_dialog(gpointer shell);
};
