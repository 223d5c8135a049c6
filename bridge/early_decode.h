#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bridge/api_bridge.h"
#include "media/probe.h"

// What a decode begun before the page asked for it reports, kept until a
// page takes the decode over: the last progress and the end, if they came,
// are handed on then, and everything after goes straight through.
class LatePoster {
 public:
  void post(const ApiBridge::Reply& message);
  // From now on messages go to `target`; what came before goes there first.
  void attach(const ApiBridge::MessageSink& target);

 private:
  std::mutex mutex_;
  ApiBridge::MessageSink target_;           // guarded by mutex_
  std::optional<ApiBridge::Reply> progress_;  // guarded by mutex_
  std::optional<ApiBridge::Reply> done_;      // guarded by mutex_
};

// Which file a path named when it was looked at: another file put in its
// place, or the file changed since, is not the one decoded.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Nothing when the path names no regular file.
std::optional<FileIdentity> identify_file(const std::string& path);

// A decode start_decode_early began, until open_video takes it.
struct ApiBridge::EarlyDecode {
  std::string path;
  FileIdentity identity;
  std::uint64_t generation = 0;
  MediaProbe probed;
  std::shared_ptr<LatePoster> poster;
};
