#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "media/signal_decode.h"
#include "media/signal_store.h"

class RunControl;

// The decode of the sound of a video that open_video opened, on a thread of
// its own, into the generation's growing signal in the store. It posts
//   {"type": "waveform_progress", "generation", "samples"}
// (the samples that can be read now: the first as soon as there are any,
// then at most one every 100 ms) and at its end
//   {"type": "waveform_done", "generation", "samples", "complete", "peaks",
//    "error"}
// with the waveform overview of the samples decoded (the reduction of
// peaks.h, as get_video_info gives it) and, when the sound was not decoded
// to its end, why, for the user (and one "[ERROR] open_video: " line).
// A decode that is stopped posts nothing more.
//
// The thread's RunControl lives from the decode's start until its last file
// is written and closed: the program's end (RunRegistry::cancel_all) waits
// for that before the store's folder is removed.
class BackgroundDecode {
 public:
  using MessageSink = std::function<void(const nlohmann::ordered_json& message)>;

  struct Job {
    std::uint64_t generation = 0;
    std::string video_path;
    SignalDecodeTarget target;  // the generation's files, kept growing in the store
    double audio_seconds = 0;   // the audio stream's own duration; 0 when unknown
  };

  // Starts the thread.
  BackgroundDecode(SignalStore& store, Job job, MessageSink post);
  ~BackgroundDecode();  // stop()
  BackgroundDecode(const BackgroundDecode&) = delete;
  BackgroundDecode& operator=(const BackgroundDecode&) = delete;

  // Stops the decode, if it still runs, and waits until the thread has ended:
  // its ffmpeg is gone and its files are closed. Any thread but its own.
  void stop();

 private:
  void run();
  bool stop_requested() const;

  SignalStore& store_;
  const Job job_;
  const MessageSink post_;
  mutable std::mutex mutex_;
  RunControl* control_ = nullptr;  // guarded by mutex_; the thread's, while it lives
  bool stop_requested_ = false;    // guarded by mutex_
  std::thread thread_;             // last: started once everything else is set
};
