#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/file_stamp.h"

// The subtitle files beside a video: the WebVTT file "<base>.vtt", read into
// cues and written back, and the list file "<base>_listJ.txt", only written.
// The page composes both texts; nothing here parses timestamps.

struct Cue {
  std::string start;               // as in the file, trimmed
  std::string end;                 // as in the file, trimmed, cue settings included
  std::string text;                // the text lines joined with one space
  std::vector<std::string> lines;  // the text lines, each trimmed
  std::string id;                  // the identifier line just before the timing line, or empty
};

// Reads cues from WebVTT text (valid UTF-8). A line holding "-->" always
// starts a cue, even without a blank line before it.
std::vector<Cue> parse_vtt_text(std::string_view text);


// The largest subtitle file that is read, bytes: far beyond any real one (ten
// hours of dense cues take a few MB), and a file of that size is refused
// with its size instead of being read whole.
inline constexpr std::uint64_t kMaxSubtitleBytes = 50'000'000;

// The WebVTT file's text exactly as stored, and what the file held then.
struct VttFileText {
  std::string text;
  FileStamp stamp;
};
// Why it could not be read, for the user; the stamp when its bytes were read
// (text that is not UTF-8), so that even such a file is not replaced after
// another program changed it, and those bytes, for the page to decode.
struct VttReadFailure {
  std::string description;
  std::optional<FileStamp> stamp;
  std::string bytes;  // as read, when `stamp` is set; empty otherwise
};
std::expected<VttFileText, VttReadFailure> read_vtt_file_text(const std::string& vtt_path);

// The WebVTT file's text exactly as stored (byte-order mark and line ends
// included), or, when it cannot be read or is not valid UTF-8, a description
// for the user; for text that is not UTF-8 it names the first bad line.
std::expected<std::string, std::string> read_vtt_text(const std::string& vtt_path);

// Reads the file as UTF-8 and gives its cues; a file that cannot be read or
// is not valid UTF-8 gives no cues and logs "[ERROR] parse_vtt_file: " and
// the description of read_vtt_text.
std::vector<Cue> parse_vtt_file(const std::string& vtt_path);

// The cues as the page receives them: objects with the keys start, end, text,
// lines, id, in this order.
nlohmann::ordered_json cues_to_json(const std::vector<Cue>& cues);

// Replaces the file's content without ever leaving it half written: the text
// goes to a hidden temporary file in the same folder (see
// media/replacement_file.h), is flushed to disk, and is renamed over the
// target (keeping an existing target's permissions; through a symbolic link,
// the link's target is replaced), and the folder is flushed. On failure the
// old file is untouched and no temporary file is left; temporaries left by a
// process killed while saving are removed by the next save of the same file.
// The description names the file and the system's reason (errno).
std::expected<void, std::string> write_file_atomically(const std::string& path,
                                                       std::string_view content);

// The bridge's save_vtt: payload is an object or the text of one, with the
// optional members vtt_path, content, listj_path, listj_content. Writes each
// file whose path and content are both non-empty, as write_file_atomically
// does, but both files are written out and flushed before either replaces
// its target: a failure while writing (a full disk) leaves both files as they
// were. An empty listj_content that is given is written too when the WebVTT
// file is (a document without cues). Optional members of the page's own:
// vtt_expected, the stamp of the WebVTT file when it was read (a changed
// file is then not replaced: the reply has "question": "changed" and
// "disk_stamp", and the success reply gives the new "vtt_stamp");
// overwrite_changed, true when the user chose to replace such a change;
// allow_links, true when the user agreed to write through symbolic links
// (without it a link gives "question": "links" and "links": [{path,
// target}]); keep_original_as, the encoding the WebVTT file was in when the
// page converted it ("shift_jis", "euc-jp", "utf-16le" or "utf-16be"; any
// other value is refused before anything is written): before the file is
// replaced, its bytes as this save reads them (those compared with
// vtt_expected, or, with overwrite_changed, the change being replaced) are
// kept as "<vtt_path>.<tag>.bak" (see keep_original; an earlier backup
// stays as it is), and the success reply names it in "backup_path" (none
// without a file to keep); a backup that
// cannot be made stops the save with both files as they were. Replies
// {"success": true} (also when nothing was written) or
// {"success": false, "error": description}, without a log line; when the
// WebVTT file was replaced and the list file then could not be, the
// description says that the WebVTT file was saved.
nlohmann::ordered_json save_vtt_files(const nlohmann::json& payload);
