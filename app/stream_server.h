#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "stream/loopback_listener.h"
#include "stream/stream_endpoint.h"
#include "stream/stream_server.h"

// The stream server's start-up: its port is chosen, bound and listening on
// the main thread before anything can name it, and served once the bridge
// its routes read from exists.

// Tells which port of [start_port, start_port + max_tries) to try;
// find_free_port (runtime_env.h) in the program.
using PortProbe = std::function<int(int start_port, int max_tries)>;

// Asks `probe` for a port from `first_port`, binds it on 127.0.0.1 and
// listens; when that fails (someone took the port after the probe), asks
// again from the next port, and so on up to first_port + port_count - 1.
// Fails with a description when no port of the range could be bound.
std::expected<ListeningSocket, std::string> claim_loopback_port(int first_port, int port_count,
                                                                const PortProbe& probe);

// Claims the stream's port as above, from 8080 through 8129, and sets
// SERVER_PORT to it. When none can be bound, prints one line
// "[HTTP Server Error] <description>", sets SERVER_PORT to 0 (a URL naming
// it reaches no server) and gives nothing; the window goes on without the
// stream.
std::optional<ListeningSocket> claim_stream_port(const PortProbe& probe, int first_port = 8080,
                                                 int port_count = 50);

// Serves the stream routes on the claimed socket until the server goes,
// quietly. When the server cannot start, prints one line
// "[HTTP Server Error] <description>", sets SERVER_PORT to 0 and gives
// nothing.
std::unique_ptr<StreamServer> start_stream_server(ListeningSocket socket, MediaSources sources, std::string token);
