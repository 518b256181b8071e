#pragma once
// Ports on the loopback interface for the private test servers.
#include <sys/types.h>

#include <QtGlobal>

// A port that was free a moment ago (a server that finds it taken retries on another one).
quint16 freeLoopbackPort();
// True when something accepts a TCP connection on 127.0.0.1:port.
bool loopbackPortAccepts(quint16 port);
// True when process pid itself holds a socket listening on TCP port (Linux: /proc); a server
// that found its port taken may wait for it without listening, while another process answers.
bool processListensOn(pid_t pid, quint16 port);
