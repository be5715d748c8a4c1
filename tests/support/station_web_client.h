#pragma once

// Clients of a station's web side for the tests: an event-stream reader on a thread of its
// own, plain requests, and raw bytes on a socket for requests no proper client sends.
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwick::test {

// The port a station listening on a free port names on stderr ("the station's page:
// http://127.0.0.1:PORT/"); 0 until the whole line is there.
inline int ListenPortIn(const std::string& err) {
    constexpr std::string_view kPage = "the station's page: http://127.0.0.1:";
    const std::size_t at = err.find(kPage);
    if (at == std::string::npos || err.find('/', at + kPage.size()) == std::string::npos) {
        return 0;
    }
    return std::stoi(err.substr(at + kPage.size()));
}

struct StreamEvent {
    std::string Name;
    std::string Data;
};

// Reads /api/events until the station ends the stream; the events as they came.
class EventStreamReader {
public:
    explicit EventStreamReader(int port) : Client_("127.0.0.1", port) {
        Client_.set_read_timeout(std::chrono::seconds(60));
        Thread_ = std::thread([this] {
            (void)Client_.Get("/api/events", [this](const char* data, std::size_t length) {
                Take(std::string(data, length));
                return !Quit_;
            });
            std::lock_guard guard(Lock_);
            Ended_ = true;
            Changed_.notify_all();
        });
    }
    ~EventStreamReader() {
        Quit_ = true;
        Client_.stop();
        Thread_.join();
    }
    EventStreamReader(const EventStreamReader&) = delete;
    EventStreamReader& operator=(const EventStreamReader&) = delete;

    // Waits until an event named name came, or the stream ended, or timeout passed.
    bool WaitFor(const std::string& name, std::chrono::seconds timeout) {
        std::unique_lock guard(Lock_);
        return Changed_.wait_for(guard, timeout, [&] { return Seen(name) || Ended_; }) &&
               Seen(name);
    }
    // Waits until the station ended the stream.
    bool WaitForEnd(std::chrono::seconds timeout) {
        std::unique_lock guard(Lock_);
        return Changed_.wait_for(guard, timeout, [&] { return Ended_; });
    }
    std::vector<StreamEvent> Events() const {
        std::lock_guard guard(Lock_);
        return Events_;
    }

private:
    bool Seen(const std::string& name) const {
        for (const StreamEvent& event : Events_) {
            if (event.Name == name) {
                return true;
            }
        }
        return false;
    }
    void Take(const std::string& text) {
        std::lock_guard guard(Lock_);
        Pending_ += text;
        for (std::size_t end = Pending_.find("\n\n"); end != std::string::npos;
             end = Pending_.find("\n\n")) {
            const std::string block = Pending_.substr(0, end + 1);
            Pending_.erase(0, end + 2);
            StreamEvent event;
            bool data = false;
            for (std::size_t start = 0; start < block.size();) {
                const std::size_t stop = block.find('\n', start);
                const std::string line = block.substr(start, stop - start);
                start = stop + 1;
                if (line.rfind("event: ", 0) == 0) {
                    event.Name = line.substr(7);
                } else if (line.rfind("data: ", 0) == 0) {
                    event.Data += (data ? "\n" : "") + line.substr(6);
                    data = true;
                }
            }
            if (!event.Name.empty()) {
                Events_.push_back(std::move(event));
            }
        }
        Changed_.notify_all();
    }

    httplib::Client Client_;
    mutable std::mutex Lock_;
    std::condition_variable Changed_;
    std::string Pending_;
    std::vector<StreamEvent> Events_;
    bool Ended_ = false;
    std::atomic<bool> Quit_{false};
    std::thread Thread_;
};

// A connected socket to 127.0.0.1:port, closed with it.
class RawConnection {
public:
    explicit RawConnection(int port) : Fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        Connected_ =
            ::connect(Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{10, 0};
        (void)::setsockopt(Fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawConnection() { ::close(Fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return Connected_; }
    bool Send(const std::string& bytes) {
        return ::send(Fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // The status of the response, 0 when none came before the connection closed.
    int Status() {
        std::string text;
        std::array<char, 1024> chunk{};
        while (text.find("\r\n") == std::string::npos) {
            const ssize_t got = ::recv(Fd_, chunk.data(), chunk.size(), 0);
            if (got <= 0) {
                break;
            }
            text.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return text.rfind("HTTP/1.1 ", 0) == 0 && text.size() >= 12 ? std::stoi(text.substr(9, 3))
                                                                    : 0;
    }

private:
    int Fd_;
    bool Connected_ = false;
};

// The status of one raw request on a connection of its own.
inline int RawStatus(int port, const std::string& request) {
    RawConnection connection(port);
    if (!connection.Connected() || !connection.Send(request)) {
        return 0;
    }
    return connection.Status();
}

} // namespace tarnwick::test
