#pragma once
// Starting the local Firebird server. With the embedded engine (plain paths)
// nothing needs to run; a "host:path" connection needs the server service.

#include <QString>

namespace qd::platform {

inline constexpr const char* kFirebirdServiceUnit = "firebird3.0";
inline constexpr int kFirebirdPort = 3050;

// Whether something accepts TCP connections on host:port within timeoutMs.
bool serverListening(const QString& host, int port, int timeoutMs);

// True when a Firebird server listens on the local port (the connection's:
// "localhost/3051" waits for 3051) already, or after "systemctl start
// firebird3.0" made it listen within maxWaitMs. Without
// systemd (or when systemctl is missing) false at once; never waits longer
// than maxWaitMs.
bool startFirebirdService(int maxWaitMs, int port = kFirebirdPort);

} // namespace qd::platform
