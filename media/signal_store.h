#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/private_folder.h"

// The decoded sound of the current video, kept for the page's zoomable
// waveform: the file that the waveform overview is reduced from (4000
// samples a second, mono, signed 16-bit little-endian; see decode_peaks),
// served from disk, never held in memory.
//
// The files live in a folder of this process's own (mode 0700) in the
// system's temporary directory, "mirelka-XXXXXX", made when the first file
// is, each file under a name of its own (mode 0600). The folder is held
// locked while the process lives (see PrivateFolder), so that the folders of
// runs that were killed can be told apart and removed (remove_stale_folders). Only the latest signal is kept: each video
// opened starts a new generation, which removes the file kept so far, and a
// generation's signal is found only while it is the latest, so a request
// naming an earlier one never gets a later video's sound.
//
// A signal is either kept whole at once (get_video_info decodes before it
// keeps), or kept while it is still being decoded into, with the waveform's
// level files beside it (signal_levels.h): then the store knows how many
// samples can be read so far and whether the decode has ended, and a
// request reads no further than that.
//
// Safe to use from several threads.
class SignalStore {
 public:
  // `parent`: where the folder is made; empty for the system's temporary
  // directory.
  explicit SignalStore(std::string parent = "");
  ~SignalStore();  // remove_all()
  SignalStore(const SignalStore&) = delete;
  SignalStore& operator=(const SignalStore&) = delete;

  // A generation's signal as it can be read now.
  struct Signal {
    std::string raw_path;                  // empty: the video has no sound
    std::vector<std::string> level_paths;  // level 0, 1, ...; empty when there are none
    // Whole samples in the raw file that may be read; nothing for a signal
    // kept whole (all of its file).
    std::optional<std::uint64_t> decoded_samples;
    bool ended = true;  // no more samples will come
  };

  // One generation's signal while it is made. Whatever it does not keep is
  // removed when it goes; a generation left without a signal has none.
  class Pending {
   public:
    Pending(Pending&& other) noexcept;
    Pending& operator=(Pending&&) = delete;
    Pending(const Pending&) = delete;
    ~Pending();

    std::uint64_t generation() const { return generation_; }

    // Creates the empty file to decode into and gives its path; fails with a
    // description when the folder or the file cannot be made (or the store
    // has been cleared for good).
    std::expected<std::string, std::string> create_file();

    // Creates `count` empty level files beside the file of create_file (which
    // comes first) and gives their paths; on failure none is left.
    std::expected<std::vector<std::string>, std::string> create_level_files(std::size_t count);

    // Makes the file the generation's signal, if the generation is still
    // the latest (otherwise removes it). Level files are not part of it.
    void keep_file();

    // Makes the file and the level files the generation's signal while they
    // are still written to, if the generation is still the latest (otherwise
    // removes them): nothing of it can be read until record_decoded says so.
    // False when it was not kept.
    bool keep_growing();

    // The video has no sound, or its decode failed: the generation's signal
    // is empty. Removes the file, if one was created.
    void keep_empty();

   private:
    friend class SignalStore;
    Pending(SignalStore& store, std::uint64_t generation) : store_(&store), generation_(generation) {}
    SignalStore* store_;
    std::uint64_t generation_;
    std::string raw_path_;                  // empty until create_file()
    std::vector<std::string> level_paths_;  // empty until create_level_files()
  };

  // Starts the next generation: the signal kept so far is removed, and until
  // the new one is kept no generation has a signal.
  Pending begin_next();

  // The signal of `generation`: its file's path, or an empty path when it is
  // empty; nothing when that generation is not the latest or has no signal yet.
  std::optional<std::string> find(std::uint64_t generation) const;

  // The same, with how much of it can be read now.
  std::optional<Signal> find_signal(std::uint64_t generation) const;

  // Whether `generation` is the one begun last.
  bool is_latest(std::uint64_t generation) const;

  // For a signal kept growing: `samples` whole samples are now in its raw
  // file and, for the blocks they fill, in its level files. Ignored for a
  // generation that is not the latest.
  void record_decoded(std::uint64_t generation, std::uint64_t samples);

  // The decode of a signal kept growing has ended with `samples` samples
  // written (the levels' last partial blocks too): nothing more will come.
  void record_end(std::uint64_t generation, std::uint64_t samples);

  // The level files of a growing signal could not be written: they are
  // removed and the signal has none.
  void drop_levels(std::uint64_t generation);

  // The private folder, or empty before the first file was made.
  std::string folder() const;

  // Removes the kept file and the folder with everything in it. Files are
  // no longer made afterwards: the program calls this on its way out.
  void remove_all();

  // Removes the folders that stores of runs that were killed left in
  // `parent` (empty: the system's temporary directory), never one that a
  // running store holds; gives how many were removed.
  static int remove_stale_folders(const std::string& parent = "");

 private:
  std::expected<std::string, std::string> create_file_locked(std::uint64_t generation);
  bool publish(std::uint64_t generation, Signal signal);  // false when not kept

  const std::string parent_;
  mutable std::mutex mutex_;
  std::optional<PrivateFolder> folder_;  // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_
  std::uint64_t latest_ = 0;             // guarded by mutex_; 0: none begun
  std::optional<Signal> kept_;           // guarded by mutex_; the latest's signal
};
