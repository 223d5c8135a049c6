#include "app/dialog_patterns.h"
#include "app/gtk_window_shell.h"

std::expected<std::vector<std::string>, std::string> GtkWindowShell::open_file(
    const std::vector<FileFilter>& filters) {
  if (window_ == nullptr) return std::unexpected("ファイルを選ぶウィンドウがありません。");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "ファイルを開く", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "開く", "キャンセル");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.label.c_str());
    for (const auto& pattern : filter.patterns) {
      gtk_file_filter_add_pattern(gtk_filter, dialog_glob(pattern).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }

  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser); path != nullptr) {
      chosen.emplace_back(path);
      g_free(path);
    }
  }
  g_object_unref(dialog);
  return chosen;
}
