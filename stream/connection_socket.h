#pragma once

#include <string_view>

// The descriptor of the open TCP socket whose local end is
// local_address:local_port and whose peer is remote_address:remote_port
// (numeric addresses as text, IPv4 or IPv6), or -1 when this process has
// none. A TCP connection is one such pair, so the answer is unique.
//
// Each thread remembers the last socket it found and checks it first, so
// repeated requests on one connection cost two system calls; otherwise the
// process's descriptors are searched.
int find_connection_socket(std::string_view local_address, int local_port, std::string_view remote_address,
                           int remote_port);
