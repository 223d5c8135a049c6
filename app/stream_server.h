#pragma once

#include "stream/stream_server.h"

// The body of the stream server's thread: serves on 127.0.0.1 at `port` until
// the process ends, quietly. When the port cannot be bound, or the server
// stops, prints one line "[HTTP Server Error] <description>" and returns; the
// window goes on without the stream.
void start_stream_server(StreamServer& server, int port);
