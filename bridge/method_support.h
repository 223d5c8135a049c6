#pragma once

#include <exception>
#include <string>
#include <vector>

#include "bridge/api_bridge.h"
#include "bridge/file_dialogs.h"

// What the bridge's methods share, in the files that define them: the reply
// shapes, the guard that keeps failures from escaping, and the checks and
// filters that more than one method uses.
namespace method_support {

ApiBridge::Reply failure(const std::string& description);

// A cancelled dialog: success false and nothing else.
ApiBridge::Reply cancelled();

// Runs a method's body so that no failure escapes to the page: anything
// thrown becomes a failure reply carrying its description.
template <typename Body>
ApiBridge::Reply replying(Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("予期しないエラーが発生しました。");
  }
}

// Something that is there but is no regular file (a FIFO, a device, a
// socket, a folder). ffprobe and ffmpeg opening a FIFO that nobody writes to
// would wait for ever, and the call with them; such paths are refused first.
bool names_other_than_a_file(const std::string& path);
std::string not_a_file(const std::string& path);

// The path made absolute against the working directory, as text (the path
// itself when that fails): how the files chosen in a dialog are remembered
// and looked up.
std::string absolute_text(const std::string& path);

// The open and save dialogs' filters for videos.
const std::vector<FileFilter>& video_filters();

}  // namespace method_support
