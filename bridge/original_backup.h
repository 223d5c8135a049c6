#pragma once

#include <expected>
#include <string>
#include <string_view>

// The original of a subtitle file that the editor converts on its first save
// (a Shift_JIS or UTF-16 file saved back as UTF-8): its bytes are kept once,
// beside it, under "<file>.<tag>.bak", where the tag names the encoding they
// are in. The backup is only ever created, never replaced: a later save, or
// one of another day, leaves the first original as it is.

// Whether the page may name an original's encoding so: "shift_jis",
// "euc-jp", "utf-16le" or "utf-16be".
bool is_original_encoding_tag(std::string_view tag);

// "<file_path>.<tag>.bak".
std::string original_backup_path(const std::string& file_path, std::string_view tag);

// Puts `bytes` at `backup_path` unless a regular file (or a link to one) is
// there already, which is left as it is and counts as kept. The bytes go to
// a temporary beside it first and are flushed to disk, and the temporary is
// renamed to the backup's name only if that name is still free, and the
// folder flushed: the backup is whole or absent, even after a crash, and
// nothing that appeared meanwhile is replaced. Anything else at the name (a
// folder, a FIFO, a link to nothing), or a failure to write, gives a
// description in Japanese naming the backup.
std::expected<void, std::string> keep_original(const std::string& backup_path, std::string_view bytes);
