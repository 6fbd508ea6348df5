// Loopback sockets for tests: a free port, a port that refuses connections, one that takes
// them and never answers, and a connect probe, all on 127.0.0.1. Any thread; a failure gives port 0 or false, never a test failure.
#pragma once

#include <string>

#include "platform/guards.h"

// A port free on 127.0.0.1 when asked (another program may take it before it is used); 0 on failure.
int Loopback_Free_Port();
// True when something accepts connections on 127.0.0.1:port.
bool Loopback_Accepts(int port);

// A loopback port that refuses connections: bound for as long as the object lives, never listening.
class Loopback_Closed_Port {
public:
    Loopback_Closed_Port();
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
    int port() const { return port_; }

private:
    Fd_Guard fd_;
    int port_ = 0;
};

// A loopback port whose connections are completed by the kernel (it listens) but never
// answered: a peer that has gone silent. Listening for as long as the object lives.
class Loopback_Silent_Port {
public:
    Loopback_Silent_Port();
    int port() const { return port_; }
    // The bytes the first waiting client has sent (accepted now); "" when none connected.
    std::string Received();

private:
    Fd_Guard fd_;
    int port_ = 0;
};
