#pragma once
// Ports on the loopback interface for the private servers the tests start.

namespace qdtest {

// A port nobody listens on at the moment of asking (bound and released);
// throws std::runtime_error when no socket can be had.
int freeLoopbackPort();

// Whether something accepts a TCP connection on 127.0.0.1:port.
bool loopbackAnswers(int port);

} // namespace qdtest
