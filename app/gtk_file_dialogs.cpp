#include "app/dialog_patterns.h"
#include "app/gtk_window_shell.h"

GtkFileFilter* new_gtk_file_filter(const FileFilter& filter) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
  for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, dialog_glob(pattern).c_str());
  return gtk_filter;
}

std::expected<std::vector<std::string>, std::string> GtkWindowShell::open_file(
    const std::vector<FileFilter>& filters) {
  if (window_ == nullptr) return std::unexpected("ファイルを選ぶウィンドウがありません。");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "ファイルを開く", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "開く", "キャンセル");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  for (const auto& filter : filters) {
    gtk_file_chooser_add_filter(chooser, new_gtk_file_filter(filter));  // takes the floating reference
  }

  std::vector<std::string> chosen;
  dialog_open_ = true;
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  dialog_open_ = false;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser); path != nullptr) {
      chosen.emplace_back(path);
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}
