// The web server's connections, each in a thread of its own under a bound.
#include "web/connections.h"

#include <sys/socket.h>
#include <chrono>
#include <thread>

void ConnectionThreads::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> hold(count_->lock);
    count_->changed.wait(hold, [this] { return count_->running < most_; });
    ++count_->running;
    hold.unlock();
    std::thread([count = count_, fn = std::move(fn)] {
        fn();
        const std::lock_guard<std::mutex> done(count->lock);
        --count->running;
        count->changed.notify_all();
    }).detach();
}

void ConnectionThreads::shutdown() {
    std::unique_lock<std::mutex> hold(count_->lock);
    count_->changed.wait_for(hold, std::chrono::seconds(WEB_END_WAIT_SECONDS), [this] { return count_->running == 0; });
}

bool connections_drained(ConnectionCount* count) {
    const std::lock_guard<std::mutex> hold(count->lock);
    return count->running == 0;
}

void web_socket_options(int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void web_listen_backlog(int sock) {
    if (sock >= 0) listen(sock, WEB_LISTEN_BACKLOG);
}
