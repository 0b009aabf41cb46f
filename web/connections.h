// The web server's connections: each in a thread of its own, so that a
// client that sends its request slowly holds up only itself, up to a bound
// on connections at once (past it the server takes no new connection until
// one ends); and the listening socket's options, which let no second server
// take the same port.
#pragma once

#include <httplib.h>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// At most this many connections are served at once.
constexpr std::size_t WEB_MOST_CONNECTIONS = 1024;
// A request's bytes may pause this long (seconds) before the connection is
// dropped; an idle kept-alive connection is closed after as long.
constexpr time_t WEB_READ_PAUSE_SECONDS = 2;
// Connections waiting to be taken: the HTTP library listens with room for
// five, which a burst of clients overflows (each then waits seconds to try
// again).
constexpr int WEB_LISTEN_BACKLOG = 1024;
// How long the server's end waits for the connections under way (seconds).
constexpr int WEB_END_WAIT_SECONDS = 5;

// The count of connections under way, shared by the server and each
// connection's thread (which may outlive the queue where the end's wait
// runs out).
struct ConnectionCount {
    std::size_t running = 0;
    std::mutex lock;
    std::condition_variable changed;
};

class ConnectionThreads : public httplib::TaskQueue {
public:
    ConnectionThreads(std::shared_ptr<ConnectionCount> count, std::size_t most)
        : count_(std::move(count)), most_(most) {}
    // Serves the connection in a thread of its own; waits while `most` are
    // served.
    void enqueue(std::function<void()> fn) override;
    // Waits for the connections under way, WEB_END_WAIT_SECONDS at most.
    void shutdown() override;

private:
    std::shared_ptr<ConnectionCount> count_;
    std::size_t most_;
};

// Whether every connection has ended.
bool connections_drained(ConnectionCount* count);
// The listening socket's options: an address in TIME_WAIT may be taken
// again, a port another server listens on may not.
void web_socket_options(int sock);
// The listening socket listens with room for WEB_LISTEN_BACKLOG.
void web_listen_backlog(int sock);
