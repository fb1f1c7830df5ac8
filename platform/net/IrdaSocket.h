// Infrared, emulated on local (AF_UNIX) stream sockets so that both infrared
// roles of the device link are real code paths.
//
// The "air" is one folder per user:
//   $PLX_IRDA_DIR when set, else $XDG_RUNTIME_DIR/vesk-palmlink/irda, else
//   /tmp/vesk-palmlink-<uid>/irda. It is created with mode 0700 when missing.
// A listener binds a socket file named by its service name (the decimal port
// text, "9035") in that folder; the file is removed when the listener closes.
// The infrared device list is the set of socket files present, sorted by
// name. A device offers the one service its file is named after: connecting
// to a device for another service fails, as a peer without that service
// refuses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Socket.h"
#include "TcpSocket.h"

namespace plx::net {

std::string DefaultIrdaFolder();

// Creates the stream socket, binds <folder>/<serviceName> and listens. A
// file left behind by a listener that is gone is replaced; a live listener
// on the same name makes this a bind failure.
ListenStatus ListenIrda(const std::string& folder, const std::string& serviceName, int backlog,
                        Socket& out);

// The devices in range; nullopt when the folder cannot be read.
std::optional<std::vector<std::string>> EnumerateIrdaDevices(const std::string& folder);

// Connects to a listed device for a service; invalid on failure.
Socket ConnectIrda(const std::string& folder, const std::string& device,
                   const std::string& serviceName);

}  // namespace plx::net
