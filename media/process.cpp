#include "media/process.h"

#include <gio/gio.h>

#include <memory>

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string bytes_to_string(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data == nullptr ? "" : data, size);
}

GSubprocessFlags flags_for(StreamMode standard_output, StreamMode standard_error) {
  int flags = G_SUBPROCESS_FLAGS_NONE;  // standard input: /dev/null
  if (standard_output == StreamMode::capture) flags |= G_SUBPROCESS_FLAGS_STDOUT_PIPE;
  if (standard_output == StreamMode::discard) flags |= G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  if (standard_error == StreamMode::capture) flags |= G_SUBPROCESS_FLAGS_STDERR_PIPE;
  if (standard_error == StreamMode::discard) flags |= G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  return static_cast<GSubprocessFlags>(flags);
}

// The last non-empty line of a program's error output: ffmpeg and ffprobe put
// the reason for a failure there.
std::string last_line(const std::string& text) {
  auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  auto begin = text.find_last_of("\r\n", end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end - begin + 1);
}

}  // namespace

std::string join_command(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& argument : argv) {
    if (!command.empty()) command += ' ';
    command += argument;
  }
  return command;
}

std::expected<ProcessOutput, std::string> run_process(const std::vector<std::string>& argv,
                                                      StreamMode standard_output,
                                                      StreamMode standard_error) {
  if (argv.empty()) return std::unexpected("起動するプログラムが指定されていません。");

  std::vector<const gchar*> c_argv;
  c_argv.reserve(argv.size() + 1);
  for (const auto& argument : argv) c_argv.push_back(argument.c_str());
  c_argv.push_back(nullptr);

  // A launcher copies the environment as it is now, so a PATH extended at
  // start-up reaches the child and is also used to find a bare program name.
  GError* raw_error = nullptr;
  std::unique_ptr<GSubprocess, GObjectUnref> process(
      g_subprocess_newv(c_argv.data(), flags_for(standard_output, standard_error), &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!process) {
    return std::unexpected("コマンドを起動できませんでした: " + join_command(argv) + " (" +
                           error->message + ")");
  }

  ProcessOutput output;
  const bool captures =
      standard_output == StreamMode::capture || standard_error == StreamMode::capture;
  if (captures) {
    GBytes* raw_out = nullptr;
    GBytes* raw_err = nullptr;
    raw_error = nullptr;
    const bool ok =
        g_subprocess_communicate(process.get(), nullptr, nullptr, &raw_out, &raw_err, &raw_error);
    std::unique_ptr<GBytes, GBytesUnref> out_bytes(raw_out);
    std::unique_ptr<GBytes, GBytesUnref> err_bytes(raw_err);
    error.reset(raw_error);
    if (!ok) {
      // Reading failed: still reap the child before reporting.
      g_subprocess_force_exit(process.get());
      g_subprocess_wait(process.get(), nullptr, nullptr);
      return std::unexpected("コマンドの出力を読み取れませんでした: " + join_command(argv) +
                             " (" + error->message + ")");
    }
    output.standard_output = bytes_to_string(out_bytes.get());
    output.standard_error = bytes_to_string(err_bytes.get());
  } else {
    raw_error = nullptr;
    if (!g_subprocess_wait(process.get(), nullptr, &raw_error)) {
      error.reset(raw_error);
      return std::unexpected("コマンドの終了を待てませんでした: " + join_command(argv) + " (" +
                             error->message + ")");
    }
  }

  if (g_subprocess_get_if_exited(process.get())) {
    const int status = g_subprocess_get_exit_status(process.get());
    if (status == 0) return output;
    std::string description =
        "コマンドが終了コード " + std::to_string(status) + " で失敗しました: " + join_command(argv);
    if (auto reason = last_line(output.standard_error); !reason.empty()) {
      description += " (" + reason + ")";
    }
    return std::unexpected(description);
  }
  const int signal = g_subprocess_get_if_signaled(process.get())
                         ? g_subprocess_get_term_sig(process.get())
                         : 0;
  return std::unexpected("コマンドがシグナル " + std::to_string(signal) +
                         " で終了しました: " + join_command(argv));
}
