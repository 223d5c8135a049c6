#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/page_bridge.h"
#include "bridge/file_dialogs.h"

// The native window that shows the editor page, as start-up needs it. One
// implementation per platform (GTK 3 + WebKitGTK here); nothing outside app/
// sees the toolkit.

struct WindowSpec {
  std::string title;
  int width = 0;   // pixels
  int height = 0;  // pixels
  bool resizable = true;
  std::string page_url;  // the page, as a file:// URL
  bool developer_tools = false;
  // Lets a WebDriver session drive the window (end-to-end tests).
  bool automation = false;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Opens the main window on the page; the page's calls go to `methods`.
  // Should the process that runs the page end while the window stays (a
  // crash, say), the page is loaded again and told why
  // (window.mirelka_restart_notice), unless it has ended again and again
  // within a short while: the window then says so itself and stops.
  // Main thread only, once.
  virtual void open(const WindowSpec& window_spec, PageMethods methods) = 0;

  // Runs the event loop until the main window has closed. Closing first asks
  // the page whether it may (window.mirelka_can_close); a close requested
  // while a file dialog is open cancels the dialog first (its call answers
  // as cancelled) and then asks the same way.
  virtual void run() = 0;

  // The open-file dialog on the main window. Used on the main thread.
  virtual FileDialogs& file_dialogs() = 0;

  // Sends `message` to the page as a "mirelka-message" event. Any thread;
  // messages arrive in the order posted. Dropped once the window has closed.
  virtual void post_message(const nlohmann::ordered_json& message) = 0;
};

// The shell of this platform, or nothing when it cannot start (no display).
// The shell must outlive every thread that may still post to it.
std::unique_ptr<WindowShell> create_window_shell();
