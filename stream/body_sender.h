#pragma once

#include <chrono>
#include <optional>

#include "stream/range_body.h"

// Sends a response body straight to a connected, blocking socket: text
// pieces with send(2), file pieces with sendfile(2) from `file`, so the
// file's bytes go from the page cache to the socket without passing through
// this process. Sets the socket's send timeout (SO_SNDTIMEO) to
// `stall_timeout`, the longest wait for the peer to take more bytes, or, given
// nothing, keeps the one the socket has (the stream server's sockets have 5 s).
//
// True when every byte was sent. False when the peer went away, the socket
// stalled, or the file ended early (it shrank); the caller must then drop
// the connection, since the answer's Content-Length was not met.
bool send_body_to_socket(int socket, int file, const ResponseBody& body,
                         std::optional<std::chrono::milliseconds> stall_timeout = std::chrono::seconds(5));
