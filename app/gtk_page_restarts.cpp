// The page's process ended without the window closing: the page is loaded
// again with a notice for the user, or, when it keeps ending, the window says
// so above the dead page and leaves it.

#include "app/gtk_window_shell.h"
#include "app/page_scripts.h"
#include "common/log.h"

namespace {

PageEnd page_end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return PageEnd::crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageEnd::out_of_memory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return PageEnd::terminated;
}

}  // namespace

void GtkWindowShell::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                               gpointer shell) {
  auto* self = static_cast<GtkWindowShell*>(shell);
  // The window going takes its page's process with it: nothing to recover.
  if (self->window_ == nullptr || self->closing_) return;
  // A close question in flight has lost the page that was to answer it: the
  // window stays, and a new request asks the page loaded again.
  self->close_question_pending_ = false;
  const PageEnd why = page_end_of(reason);
  if (self->restarts_.reload_after_end(PageRestarts::Clock::now())) {
    const std::string notice = page_reloaded_notice(why);
    log_error("web-process-terminated", notice);
    self->reload_page_with_notice(notice);
  } else {
    const std::string message = page_given_up_message(why);
    log_error("web-process-terminated", message);
    self->show_page_failure(message);
  }
}

// The notice reaches the page as a value set before its own scripts run;
// only the latest notice is given.
void GtkWindowShell::reload_page_with_notice(const std::string& notice) {
  WebKitUserContentManager* content_manager = webkit_web_view_get_user_content_manager(web_view_);
  if (restart_notice_ != nullptr) {
    webkit_user_content_manager_remove_script(content_manager, restart_notice_);
    webkit_user_script_unref(restart_notice_);
  }
  const std::string script = page_restart_notice_script(notice);
  restart_notice_ = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_manager, restart_notice_);
  // Reloaded, not loaded anew: a second entry in the view's history would
  // keep the page's window.close() from closing the window.
  webkit_web_view_reload(web_view_);
}

// A bar above the page, drawn by the toolkit: the page cannot show anything.
void GtkWindowShell::show_page_failure(const std::string& message) {
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_ERROR);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_box_pack_start(GTK_BOX(content_box_), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(content_box_), bar, 0);
  gtk_widget_show_all(bar);
}
