#pragma once

#include "platform/host.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

// A hard end for one network exchange. libcurl bounds each wait, but the QUIT it sends when a
// handle is cleaned up waits a whole reply timeout of its own; this ends every wait at once.
// The exchange opens and closes its sockets through open() and close(); when the time is up, a
// watcher shuts every open one down, so whatever libcurl still waits for fails at once.
// A server that says nothing at all within `greeting` has its sockets shut down the same way: a
// port that waits for TLS when we wait for its greeting, or the other way round, is silent for
// good. Neither copied nor moved; the watcher stops with the object.
class SocketDeadline {
  public:
    SocketDeadline(std::chrono::steady_clock::time_point end, std::chrono::milliseconds greeting);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // A socket opened and closed for libcurl, watched while it is open.
    Socket open(int domain, int type, int protocol);
    int close(Socket socket);

    // Something came from the server; the greeting's bound no longer applies.
    void heard();

    // True once the time was up and the open sockets were shut down.
    bool expired() const;
    // True when they were shut down because the server never said anything.
    bool unheard() const;
    // True when the time was up before any socket was opened: the server's name never resolved.
    bool unresolved() const;
    // What is left of the budget, never below zero.
    std::chrono::milliseconds remaining() const;

  private:
    const std::chrono::steady_clock::time_point m_end;
    const std::chrono::steady_clock::time_point m_greetBy;
    mutable std::mutex m_mutex;
    std::condition_variable m_stop;
    std::set<Socket> m_sockets;
    bool m_stopping = false;
    bool m_expired = false;
    bool m_heard = false;
    bool m_opened = false;
    std::thread m_watcher;
};
