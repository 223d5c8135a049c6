// Keeps what a failed end-to-end test leaves for whoever reads the failure:
// with MIRELKA_E2E_FAILURES set (scripts/test sets it under its reports),
// each failed test gets a folder there named after it, holding a screenshot
// of the screen as the test ended and the part of the driver's log (with the
// program's output) written while the test ran.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/process.h"
#include "tests/e2e/e2e_support.h"

namespace {

class FailureKeeper : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { log_start_ = e2e::driver_log_size(); }

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const char* where = std::getenv("MIRELKA_E2E_FAILURES");
    if (where == nullptr || *where == '\0' || !test.result()->Failed()) return;
    const std::filesystem::path folder =
        std::filesystem::path(where) / (std::string(test.test_suite_name()) + "." + test.name());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    if (const char* display = std::getenv("DISPLAY")) {
      (void)run_process({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", display, "-frames:v", "1",
                         (folder / "screen.png").string()},
                        StreamMode::discard, StreamMode::discard);
    }
    std::ifstream log(e2e::driver_log(), std::ios::binary);
    if (!log) return;
    log.seekg(static_cast<std::streamoff>(log_start_));
    std::ofstream kept(folder / "program.log", std::ios::binary);
    kept << log.rdbuf();
  }

 private:
  std::uintmax_t log_start_ = 0;
};

// Registered before main runs; GoogleTest owns the listener from then on.
[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureKeeper);
  return true;
}();

}  // namespace
