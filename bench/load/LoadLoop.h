#pragma once
// A single-threaded epoll loop over many non-blocking loopback TCP links, for
// driving the reference server with load. Each link buffers what it still has
// to write and what it has read; its owner reacts in onData/onClosed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

double nowSeconds();

struct Link {
    int fd = -1;
    bool connected = false;
    std::string in;       // read, not yet consumed by the owner
    std::string out;      // still to write
    std::size_t sent = 0; // of `out`
    double mark = 0;      // the owner's timestamp (seconds)
    int step = 0;         // the owner's state
    int id = 0;
    bool reading = true; // false: leaves what the server sends unread
    std::function<void(Link&)> onConnected;
    std::function<void(Link&)> onData;
    std::function<void(Link&)> onClosed; // the peer closed or the link failed
};

class LoadLoop {
public:
    explicit LoadLoop(uint16_t port);
    ~LoadLoop();
    LoadLoop(const LoadLoop&) = delete;
    LoadLoop& operator=(const LoadLoop&) = delete;

    // Starts connecting, from the loopback address `from` when given, with a
    // receive buffer of `receiveBuffer` bytes when given; nullptr when no
    // socket could be made.
    Link* open(const char* from = nullptr, int receiveBuffer = 0);
    // Stops reading the link (a peer that never reads).
    void stopReading(Link& link);
    void send(Link& link, const std::string& bytes);
    // Closes with a reset, so no TIME_WAIT piles up over thousands of links.
    void close(Link& link);
    // Handles events until done() holds or the deadline (seconds) passes;
    // returns done().
    bool run(const std::function<bool()>& done, double deadline);
    std::size_t openLinks() const { return m_links.size(); }
    int failures() const { return m_failures; }

private:
    void flush(Link& link);
    void watch(Link& link);
    void fail(Link& link);
    uint16_t m_port;
    int m_epoll;
    int m_failures = 0;
    std::unordered_map<int, std::unique_ptr<Link>> m_links;
};
