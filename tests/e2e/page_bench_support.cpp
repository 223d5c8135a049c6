/*
 * Reads the program's processes from /proc and the JavaScript heap from the collection log, and
 * prints rows of figures for the page benchmarks. The process functions each take a fresh snapshot
 * of /proc, find the newest running copy of the program in it, and count the WebKitWebProcess
 * entries that descend from that copy. Heap sizes come from a byte range of the driver's log, so a
 * caller notes log_offset() before a start and passes it on afterwards. Figures that could not be
 * read are negative in KiB and become NAN in MiB, which keeps them apart from a true zero.
 */
#include "tests/e2e/page_bench_support.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "bench/bench_support.h"
#include "tests/e2e/e2e_support.h"

namespace page_bench {

using namespace std::chrono_literals;
using bench::Clock;
using e2e::WebDriverSession;
using nlohmann::json;

double median_or_nan(const std::vector<double>& values) { return values.empty() ? NAN : bench::median(values); }

// Negative stands for "not read" and becomes NAN; 2048 KiB gives 2.0.
double mib(long kib) { return kib < 0 ? NAN : static_cast<double>(kib) / 1024.0; }

// Wall-clock time with fractions of a millisecond, not the steady clock used for the deadlines
// here.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------ processes

namespace {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  unsigned long long started = 0;    // clock ticks after boot
  unsigned long long cpu_ticks = 0;  // user and system time so far, clock ticks
  std::string exe;                   // the executable's path, when readable
};

// A snapshot that is not atomic: a process may end while the loop runs, and its stat file then
// yields no line and is skipped.
std::vector<ProcessEntry> all_processes() {
  std::vector<ProcessEntry> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ..." where the name may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    // The rest starts at field 3 of stat, so fields[n] is field n + 3. The highest index used is
    // 19, hence at least 20 entries.
    if (fields.size() < 20) continue;
    ProcessEntry process;
    process.pid = static_cast<pid_t>(std::stol(name));
    process.parent = static_cast<pid_t>(std::stol(fields[1]));
    process.started = std::stoull(fields[19]);  // field 22 of stat
    process.cpu_ticks = std::stoull(fields[11]) + std::stoull(fields[12]);  // fields 14 and 15
    std::error_code link_error;
    // The link of another user's process is often unreadable; the error code leaves the path empty
    // instead of throwing.
    process.exe = std::filesystem::read_symlink(entry.path() / "exe", link_error).string();
    found.push_back(process);
  }
  return found;
}

// Walks up from parent to parent, so a process does not count as its own descendant. The walk ends
// at pid 1, at a parent absent from the snapshot, or after 64 steps, which bounds it should the
// entries form a loop.
bool descends_from(const std::vector<ProcessEntry>& processes, pid_t pid, pid_t ancestor) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& p : processes) parent_of[p.pid] = p.parent;
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    const auto parent = parent_of.find(pid);
    if (parent == parent_of.end()) return false;
    pid = parent->second;
    if (pid == ancestor) return true;
  }
  return false;
}

// The running program started last (the driver starts one per session).
std::optional<pid_t> newest_program(const std::vector<ProcessEntry>& processes) {
  const auto program = e2e::environment().program.string();
  std::optional<ProcessEntry> newest;
  for (const auto& p : processes) {
    if (p.exe == program && (!newest || p.started > newest->started)) newest = p;
  }
  return newest ? std::optional<pid_t>(newest->pid) : std::nullopt;
}

// For "VmRSS:   51200 kB" std::stol skips the blanks and stops at the unit, giving 51200. The
// result is -1 when the process is gone or the key is absent.
long status_kib(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}


}  // namespace

// Sums over all web processes of the newest program; the descent check leaves out those of other
// WebKit applications on the machine.
Memory web_process_memory() {
  const auto processes = all_processes();
  const auto program = newest_program(processes);
  Memory memory;
  if (!program) {
    std::fprintf(stderr, "the program's process was not found\n");
    return memory;
  }
  for (const auto& p : processes) {
    if (std::filesystem::path(p.exe).filename() != "WebKitWebProcess" || !descends_from(processes, p.pid, *program)) {
      continue;
    }
    const long rss = status_kib(p.pid, "VmRSS");
    const long anon = status_kib(p.pid, "RssAnon");
    if (rss < 0) continue;
    // The max turns a negative "not read" into 0 before the first addition, so it does not lower
    // the sum.
    memory.rss_kib = std::max(0L, memory.rss_kib) + rss;
    memory.anon_kib = std::max(0L, memory.anon_kib) + anon;
    ++memory.web_processes;
  }
  if (memory.web_processes == 0) std::fprintf(stderr, "no web process of the program was found\n");
  return memory;
}

// CPU time since the processes started, so the cost of a step is the difference between two calls.
// At 100 ticks a second, 250 ticks give 2.5 s. NAN, not 0, when no process was found.
double web_process_cpu_seconds() {
  const auto processes = all_processes();
  const auto program = newest_program(processes);
  if (!program) return NAN;
  unsigned long long ticks = 0;
  int found = 0;
  for (const auto& p : processes) {
    if (std::filesystem::path(p.exe).filename() != "WebKitWebProcess" || !descends_from(processes, p.pid, *program)) {
      continue;
    }
    ticks += p.cpu_ticks;
    ++found;
  }
  return found > 0 ? static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) : NAN;
}

// Waits for every process running the program's executable, not just the newest. After 20 s it
// only warns and returns, so the caller goes on either way.
void wait_for_program_to_exit() {
  const auto program = e2e::environment().program.string();
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    const auto processes = all_processes();
    if (std::none_of(processes.begin(), processes.end(), [&](const auto& p) { return p.exe == program; })) return;
    std::this_thread::sleep_for(100ms);
  }
  std::fprintf(stderr, "the program is still running 20 s after its session ended\n");
}

// --------------------------------------------- JavaScriptCore's GC log

namespace {

std::filesystem::path driver_log() { return e2e::environment().artifacts / "driver.log"; }

}  // namespace

// True only if JSC_logGC is set to something other than "0" and the driver's log exists; otherwise
// the heap figures stay unread.
bool collections_logged() {
  const char* level = std::getenv("JSC_logGC");
  return level != nullptr && *level != '\0' && std::string_view(level) != "0" && std::filesystem::exists(driver_log());
}

// A log that does not exist yet gives 0, so a later read starts at its beginning.
std::uintmax_t log_offset() {
  std::error_code error;
  const auto size = std::filesystem::file_size(driver_log(), error);
  return error ? 0 : size;
}

std::vector<Collection> collections_between(std::uintmax_t from, std::uintmax_t to) {
  std::vector<Collection> found;
  if (to <= from) return found;
  std::ifstream log(driver_log(), std::ios::binary);
  log.seekg(static_cast<std::streamoff>(from));
  std::string text(to - from, '\0');
  log.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Cuts the text to what was really read, in case the log is shorter than the range asked for.
  text.resize(static_cast<std::size_t>(log.gcount()));
  // Captures the heap's address, its size after the collection in kB and the longest pause in ms.
  // A match cannot cross a line break, so a cycle whose line is cut off by the end of the range is
  // not counted.
  static const std::regex end_of_cycle(
      R"(\[GC<(0x[0-9a-f]+)>: [^\n]*?=> ([0-9]+)kb, p=[0-9.]+ms \(max ([0-9.]+)\)[^\n]*END\])");
  for (std::sregex_iterator it(text.begin(), text.end(), end_of_cycle), end; it != end; ++it) {
    found.push_back({(*it)[1].str(), std::stol((*it)[2].str()), std::stod((*it)[3].str())});
  }
  return found;
}

// The page's heap is the largest one collected since the program started (the
// other heaps of the process stay at a few hundred kB to 2 MB).
void read_page_heap(std::uintmax_t since, Memory& memory) {
  // With one heap logged at 900 and 800 kB and another at 5000, 30000 and 12000 kB, the second is
  // taken as the page's. The log is in time order, so the last assignment wins: js_heap_kib
  // becomes 12000, not the peak, and `collections` grows by 3. Without any collections `memory` is
  // left as it was.
  const auto all = collections_between(since, log_offset());
  std::map<std::string, long> largest;
  for (const auto& c : all) largest[c.heap] = std::max(largest[c.heap], c.after_kib);
  const auto page = std::max_element(largest.begin(), largest.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (page == largest.end()) return;
  for (const auto& c : all) {
    if (c.heap != page->first) continue;
    memory.js_heap_kib = c.after_kib;
    ++memory.collections;
  }
}

// Answers a dialog only if one is open at the moment of the call; it does not wait for one to
// appear. The question's text is reported, so an unexpected dialog shows up in the output.
void dismiss_draft_question(WebDriverSession& session) {
  const json question = session.execute(
      "const d = document.querySelector('#modal-root .dialog'); return d ? d.textContent : null;");
  if (question.is_string()) {
    std::fprintf(stderr, "the page asked: %s (answered: discard)\n", question.get<std::string>().c_str());
    session.click("#modal-root button[data-choice='discard']");
  }
}

// Samples every 500 ms until the last five lie within 1024 KiB of each other, which takes about 2
// s at least. Growth of 200 KiB a sample spreads over 800 KiB and so still counts as steady. The
// last sample is returned, not an average.
Memory steady_memory(std::uintmax_t log_start) {
  std::vector<Memory> samples;
  const auto deadline = Clock::now() + 30s;
  while (true) {
    samples.push_back(web_process_memory());
    if (samples.size() >= 5) {
      const auto last = std::vector<Memory>(samples.end() - 5, samples.end());
      const auto [low, high] = std::minmax_element(last.begin(), last.end(), [](const Memory& a, const Memory& b) {
        return a.rss_kib < b.rss_kib;
      });
      if (high->rss_kib - low->rss_kib <= 1024) break;
    }
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the web process's memory did not hold steady within 30 s; read as it was\n");
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  Memory memory = samples.back();
  if (collections_logged()) read_page_heap(log_start, memory);
  return memory;
}

// A key that is missing or holds something other than a number gives NAN.
double number_or_nan(const json& object, const std::string& key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : NAN;
}

// Prints one column per value and then the median, which is NAN for an empty list. `target` is
// dereferenced, so it must be a string, empty when there is no target.
void print_rounds(const std::string& label, const std::vector<double>& values, const char* unit,
                  const char* target, int decimals) {
  std::printf("  %-46s", label.c_str());
  for (const double value : values) std::printf(" %7.*f", decimals, value);
  std::printf("  | median %7.*f %s%s%s\n", decimals, median_or_nan(values), unit, *target ? "  " : "", target);
}

}  // namespace page_bench
