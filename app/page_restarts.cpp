/*
 * Decides from the times of recent reloads whether another is allowed, and words the notice for
 * either answer around a shared sentence on the cause.
 */
#include "app/page_restarts.h"

namespace {

std::string what_happened(PageEnd why) {
  switch (why) {
    case PageEnd::crashed:
      return "編集画面のプロセスが異常終了しました。";
    case PageEnd::out_of_memory:
      return "編集画面のプロセスがメモリーを使い切り、終了しました。";
    case PageEnd::terminated:
      return "編集画面のプロセスが終了させられました。";
  }
  return "編集画面のプロセスが終了しました。";
}

}  // namespace

PageRestarts::PageRestarts(int most_reloads, Clock::duration period)
    : most_reloads_(most_reloads), period_(period) {}

bool PageRestarts::reload_after_end(Clock::time_point now) {
  if (given_up_) return false;
  while (!reloads_.empty() && now - reloads_.front() >= period_) reloads_.pop_front();
  // With 2 reloads per 60 s and reloads at 0 and 30, an end at 60 has dropped the first and is
  // allowed; at 59 both still count and it is refused.
  if (static_cast<int>(reloads_.size()) >= most_reloads_) {
    given_up_ = true;
    return false;
  }
  reloads_.push_back(now);
  return true;
}

std::string page_reloaded_notice(PageEnd why) {
  return what_happened(why) + "画面を読み込み直しました。保存していない編集は下書きから復元できます。";
}

std::string page_given_up_message(PageEnd why) {
  return what_happened(why) +
         "短い間に何度も終了したため、読み込み直すのをやめました。保存していない編集は下書きに残っています。"
         "このウィンドウを閉じて、プログラムを起動し直してください。";
}
