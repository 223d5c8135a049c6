#pragma once

#include <string_view>

// The content type of a file from its name's extension, compared without
// case; "application/octet-stream" for an extension missing from the table
// or a name without one.
std::string_view mime_type_for(std::string_view file_name);
