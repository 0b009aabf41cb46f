// Clients that hold connections to a local server open, each sending its
// request a byte a second: slower than any browser, within the pause a
// request may take between its bytes. The web tests and the web bench
// measure the page beside them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

class SlowClients {
public:
    // `count` connections to 127.0.0.1:`port`, each with a request's first line.
    SlowClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                send(s, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL) == 16)
                ++started_;
            sockets_.push_back(s);
        }
        drip_ = std::thread([this] {
            while (dripping_) {
                for (const int s : sockets_) send(s, "X", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
        });
    }
    ~SlowClients() {
        dripping_ = false;
        drip_.join();
        for (const int s : sockets_) close(s);
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;
    // How many connected and sent their first line.
    int started() const { return started_; }

private:
    std::vector<int> sockets_;
    int started_ = 0;
    std::atomic<bool> dripping_{true};
    std::thread drip_;
};
