/*
 * Turns the program's arguments into one request and builds the texts that answer it; nothing here
 * prints or exits, so the caller does both.
 */
#include "app/command_line.h"

#include "bridge/video_paths.h"

CommandLineRequest command_line_request(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    // Whole-argument, case-sensitive match: "--version --help" gives version, while "--Help" falls
    // through to the editor.
    if (argument == "--help") return CommandLineRequest::help;
    if (argument == "--version") return CommandLineRequest::version;
  }
  return CommandLineRequest::run_editor;
}

std::string usage_text() {
  // Joined once and used in both languages, so the two lists cannot differ.
  const std::string extensions = video_extensions_joined(" ", "");
  return "使い方: mirelka [動画ファイル]\n"
         "  動画の字幕を作成・編集するエディタを開きます。動画ファイル (" + extensions + ")\n"
         "  を指定すると、その動画と隣の字幕ファイル (同じ名前の .vtt) を開きます。\n"
         "  --help     この説明を表示して終了します\n"
         "  --version  バージョンを表示して終了します\n"
         "\n"
         "Usage: mirelka [VIDEO]\n"
         "  Opens the subtitle editor. With a video file (" + extensions + "), opens that\n"
         "  video and the subtitle file beside it (the same name with .vtt).\n"
         "  --help     print this help and exit\n"
         "  --version  print the version and exit\n";
}

// Starts from a std::string because two string literals cannot be added with +.
std::string version_text() { return std::string("mirelka ") + MIRELKA_VERSION + "\n"; }
