#pragma once
// The serial port as the worker uses it: opened with POSIX termios from the [comm] settings.
#include <string>

#include "config/settings.h"

namespace eq::devices::serial {

// An open port (closed on destruction). Reads are meant to follow a poll() for input.
class Port final {
public:
    Port() = default;
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // Opens and configures the port; "" on success, else the error text.
    std::string open(const config::Comm& comm);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace eq::devices::serial
