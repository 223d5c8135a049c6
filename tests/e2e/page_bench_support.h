#pragma once

// What the parts of the editor page's benchmark (mirelka_page_bench) share:
// the program's web process (memory, processor time), the page's JavaScript
// heap from JavaScriptCore's log, the page's answers, and the printing.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/webdriver_client.h"

namespace page_bench {

// Now on the epoch's clock, ms.
double epoch_ms();

double median_or_nan(const std::vector<double>& values);
// KiB as MiB; NaN for an unknown (negative) size.
double mib(long kib);
// object[key] when it is a number, else NaN (a metric the page does not give).
double number_or_nan(const nlohmann::json& object, const std::string& key);

struct Memory {
  long rss_kib = -1;   // VmRSS of the web process
  long anon_kib = -1;  // its RssAnon, the part not backed by files
  int web_processes = 0;
  long js_heap_kib = -1;  // the page's heap after its last collection (from the log)
  int collections = 0;    // collections of that heap seen since the start
};

// The resident memory of the web process(es) of the program started last.
Memory web_process_memory();

// The processor time the web process(es) of the program started last have
// taken since they started, seconds.
double web_process_cpu_seconds();

// After a session ends the driver closes the window; the next start waits
// until the program has gone, so that the machine is quiet again and the
// next program is the only one.
void wait_for_program_to_exit();

// With JSC_logGC=1 every collection of every JavaScript heap ends with a
// line "[GC<heap>: ... => SIZEkb, p=...ms (max PAUSEms), cycle ...ms END]"
// on the web process's standard error, which the driver's log collects.
struct Collection {
  std::string heap;
  long after_kib = 0;
  double longest_pause_ms = 0;
};
bool collections_logged();
// The driver's log's size now: where the lines of what follows begin.
std::uintmax_t log_offset();
std::vector<Collection> collections_between(std::uintmax_t from, std::uintmax_t to);
// The page's heap after the last collection logged since `since`, into `memory`.
void read_page_heap(std::uintmax_t since, Memory& memory);

// The web process's memory once it has held steady (within 1 MiB over 2 s;
// read as it is after 30 s), with the page's heap when collections are logged.
Memory steady_memory(std::uintmax_t log_start);

// A question the page asks at start (a draft left by an earlier round) is
// answered by throwing the draft away.
void dismiss_draft_question(e2e::WebDriverSession& session);

// One line: a label, the value of each round, their median and a target,
// with `decimals` digits after the point.
void print_rounds(const std::string& label, const std::vector<double>& values, const char* unit,
                  const char* target = "", int decimals = 1);

}  // namespace page_bench
