#pragma once

#include <filesystem>
#include <string>

// Start-up services that fit the program to the machine it runs on.
//
// `root` is where the usual program directories are looked for; it is "/" in
// the program and a scratch tree in tests, so that what this machine happens to
// have installed does not decide the outcome. Paths put into PATH or returned
// never carry the root.

// Puts "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin"
// and "/sbin" in front of PATH, each one that exists and is not already an
// entry; later ones end up before earlier ones. PATH is always set afterwards.
void fix_environment_path(const std::filesystem::path& root = "/");

// The new PATH for an old one (nothing when unset), as fix_environment_path
// computes it.
std::string extended_search_path(const char* old_path, const std::filesystem::path& root = "/");

// The first of /opt/homebrew/bin/, /usr/local/bin/ and /usr/bin/ that holds an
// executable `binary_name`, as a full path; otherwise the bare name, to be
// looked up through PATH when the program is started.
std::string get_binary_path(const std::string& binary_name, const std::filesystem::path& root = "/");

// The first port from start_port on, up to max_tries of them, to which no
// connection can be made on 127.0.0.1; start_port when all are taken. It only
// connects and closes: nothing is bound.
int find_free_port(int start_port = 8080, int max_tries = 50);
