#pragma once

#include <string>

// Whether `path` names something on the file system (of any kind; a broken
// symbolic link names nothing). An empty path names nothing.
bool path_exists(const std::string& path);
