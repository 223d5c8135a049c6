// The bridge's dialog filters as the GTK chooser gets them. Needs no display.

#include <gtest/gtest.h>

#include "app/gtk_window_shell.h"
#include "bridge/api_bridge.h"

namespace {

// Remembers the filters the bridge asks for and cancels.
class RecordingDialogs : public FileDialogs {
 public:
  // Holds the filters of the latest request, so a test can read them after the bridge's call has
  // returned.
  std::vector<FileFilter> filters;
  std::expected<std::vector<std::string>, std::string> open_file(const std::vector<FileFilter>& shown) override {
    filters = shown;
    // An empty list is what GtkWindowShell::open_file returns for a cancelled dialog.
    return std::vector<std::string>{};
  }
  std::expected<std::optional<std::string>, std::string> save_file(const std::string&,
                                                                   const std::vector<FileFilter>& shown) override {
    filters = shown;
    return std::nullopt;
  }
};

// Asks the filter about a bare name, without a file on disk. A pattern is matched against the
// display name, and `contains` must declare that this field is filled in.
bool lists(GtkFileFilter* filter, const char* file_name) {
  GtkFileFilterInfo info{};
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = file_name;
  return gtk_file_filter_filter(filter, &info);
}

struct Listing {
  const char* file_name;
  // Needs one entry for each filter, because expect_filters indexes it without checking its size.
  std::vector<bool> listed;  // under each filter, in order
};

// Builds the GTK filters from the recorded ones, compares their names with the labels, and then
// tries each file name under each filter.
void expect_filters(const std::vector<FileFilter>& filters, const std::vector<std::string>& labels,
                    const std::vector<Listing>& listings) {
  // The loops below use one index for both lists, so a difference in size must end the helper
  // here.
  ASSERT_EQ(filters.size(), labels.size());
  std::vector<GtkFileFilter*> gtk_filters;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    // No chooser takes the floating reference here, so it is sunk into one that this function owns
    // and drops at the end.
    gtk_filters.push_back(GTK_FILE_FILTER(g_object_ref_sink(new_gtk_file_filter(filters[i]))));
    EXPECT_STREQ(gtk_file_filter_get_name(gtk_filters.back()), labels[i].c_str());
  }
  for (const auto& listing : listings) {
    for (std::size_t i = 0; i < gtk_filters.size(); ++i) {
      EXPECT_EQ(lists(gtk_filters[i], listing.file_name), listing.listed[i])
          << listing.file_name << " under " << labels[i];
    }
  }
  for (auto* filter : gtk_filters) g_object_unref(filter);
}

TEST(GtkFileFilters, VideoFiltersListVideosInAnyCase) {
  // Declared before the bridge, which is given its address, so that it is destroyed after it.
  RecordingDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  bridge.select_video_file();
  // "TAKE.WebM" passes the first filter through "*.[wW][eE][bB][mM]". "mp4" has no dot and
  // "notes.txt" another ending, so only the second filter lists them.
  expect_filters(dialogs.filters,
                 {"Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)", "All files (*.*)"},
                 {{"Clip.MOV", {true, true}},
                  {"take.mp4", {true, true}},
                  {"TAKE.WebM", {true, true}},
                  {"a.M4V", {true, true}},
                  {"b.mkv", {true, true}},
                  {"c.Avi", {true, true}},
                  {"notes.txt", {false, true}},
                  {"README", {false, true}},
                  {"mp4", {false, true}}});
}

TEST(GtkFileFilters, TheSaveDialogListsVideosInAnyCase) {
  RecordingDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  // The recorder ignores the suggested path, so only the filters of the save request are checked.
  bridge.select_output_file("/v/clip_mixed.mp4");
  expect_filters(dialogs.filters,
                 {"Video Files (*.mp4;*.mov;*.m4v;*.mkv;*.avi;*.webm)", "All files (*.*)"},
                 {{"Clip_mixed.MP4", {true, true}}, {"a.webm", {true, true}}, {"notes.txt", {false, true}}});
}

TEST(GtkFileFilters, AudioFiltersListMusicInAnyCase) {
  RecordingDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  bridge.select_audio_file();
  // "clip.mp4" shows that the audio filter does not let videos through: none of its four endings
  // matches, and only the second filter lists it.
  expect_filters(dialogs.filters, {"Audio Files (*.mp3;*.wav;*.m4a;*.aac)", "All files (*.*)"},
                 {{"Song.MP3", {true, true}},
                  {"a.wav", {true, true}},
                  {"b.M4A", {true, true}},
                  {"c.aac", {true, true}},
                  {"clip.mp4", {false, true}}});
}

TEST(GtkFileFilters, SubtitleFiltersListSubtitlesInAnyCase) {
  RecordingDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  bridge.select_subtitle_file();
  // In "字幕.TXT" the star takes the Japanese stem and the brackets take the capital ending. "srt"
  // alone lacks the dot that "*.srt" asks for.
  expect_filters(dialogs.filters, {"字幕ファイル (*.vtt;*.srt;*.ass;*.ssa;*.sbv;*.txt)", "すべてのファイル (*.*)"},
                 {{"clip.vtt", {true, true}},
                  {"CLIP.SRT", {true, true}},
                  {"a.Ass", {true, true}},
                  {"b.SSA", {true, true}},
                  {"c.sbv", {true, true}},
                  {"字幕.TXT", {true, true}},
                  {"clip.mp4", {false, true}},
                  {"srt", {false, true}}});
}

TEST(GtkFileFilters, TheSrtSaveDialogListsSrtFilesInAnyCase) {
  RecordingDialogs dialogs;
  ApiBridge bridge(std::nullopt, &dialogs);
  bridge.select_srt_file("/v/clip.srt");
  // There is a single filter and no entry for all files, so each row has one value and "clip.vtt"
  // is not listed at all.
  expect_filters(dialogs.filters, {"SRT 字幕 (*.srt)"},
                 {{"clip.srt", {true}}, {"CLIP.SRT", {true}}, {"clip.vtt", {false}}});
}

}  // namespace
