/*
 * Shows GTK's native file choosers for opening and saving, and turns their outcome into a path, a
 * cancellation or an error. open_file and save_file both build the dialog with new_chooser, adjust
 * it, and hand it to run_chooser, which blocks until it ends and then releases it. While it runs,
 * the dialog stands in open_dialogs_, which the window's close handling uses to find and hide it.
 */
#include <filesystem>

#include "app/dialog_patterns.h"
#include "app/gtk_window_shell.h"

// The filter comes back with a floating reference, so the caller must sink it or give it to a
// chooser.
GtkFileFilter* new_gtk_file_filter(const FileFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
  for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, dialog_glob(pattern).c_str());
  return gtk_filter;
}

// The caller owns the returned dialog and passes that reference on to run_chooser.
GtkFileChooserNative* GtkWindowShell::new_chooser(const char* title, GtkFileChooserAction action,
                                                  const char* accept_label, const std::vector<FileFilter>& filters) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title, GTK_WINDOW(window_), action, accept_label, "キャンセル");
  for (const auto& filter : filters) {
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), new_gtk_file_filter(filter));
  }
  return dialog;
}

// Consumes the caller's reference: the dialog must not be used after this returns.
std::optional<std::string> GtkWindowShell::run_chooser(GtkFileChooserNative* dialog) {
  std::optional<std::string> chosen;
  open_dialogs_.push_back(GTK_NATIVE_DIALOG(dialog));
  // Hidden by a close request, the dialog ends with GTK_RESPONSE_NONE: the
  // call answers as cancelled.
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  // Removed before the check below, which would otherwise still count this dialog as open and
  // never schedule the close.
  std::erase(open_dialogs_, GTK_NATIVE_DIALOG(dialog));
  // With dialogs nested, only the last one to end schedules the close, and clearing the flag makes
  // it happen once.
  if (close_requested_during_dialog_ && open_dialogs_.empty()) {
    close_requested_during_dialog_ = false;
    // After this call's answer, which is given as soon as it returns.
    g_idle_add(on_close_after_dialog, this);
  }
  if (response == GTK_RESPONSE_ACCEPT) {
    // The name is a newly allocated string, or null when the choice has no local path; null leaves
    // the answer empty, as if cancelled.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}

std::expected<std::vector<std::string>, std::string> GtkWindowShell::open_file(
    const std::vector<FileFilter>& filters) {
  if (window_ == nullptr) return std::unexpected("ファイルを選ぶウィンドウがありません。");
  GtkFileChooserNative* dialog = new_chooser("ファイルを開く", GTK_FILE_CHOOSER_ACTION_OPEN, "開く", filters);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);

  std::vector<std::string> chosen;
  // A cancelled dialog gives an empty list, not an error.
  if (auto path = run_chooser(dialog)) chosen.push_back(std::move(*path));
  return chosen;
}

std::expected<std::optional<std::string>, std::string> GtkWindowShell::save_file(
    const std::string& suggested_path, const std::vector<FileFilter>& filters) {
  if (window_ == nullptr) return std::unexpected("ファイルを選ぶウィンドウがありません。");
  GtkFileChooserNative* dialog = new_chooser("名前を付けて保存", GTK_FILE_CHOOSER_ACTION_SAVE, "保存", filters);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  // "/v/clip.srt" splits into the folder "/v" and the name "clip.srt"; a bare "clip.srt" has an
  // empty folder, which is then not set.
  const std::filesystem::path suggested(suggested_path);
  const std::string folder = suggested.parent_path().string();
  const std::string name = suggested.filename().string();
  // A folder that is gone leaves the chooser where it would start anyway.
  if (!folder.empty()) gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  return run_chooser(dialog);
}
