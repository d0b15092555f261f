#pragma once
// The one error type of the database engine. what() is the text a caller shows: for errors the
// server reports "Error <code>: <message>", otherwise the client's or the engine's own text.
#include <stdexcept>
#include <string>

namespace eq::db {

class Error final : public std::runtime_error {
public:
    explicit Error(const std::string& text, unsigned code = 0, std::string serverMessage = {})
        : std::runtime_error(text), code_(code), serverMessage_(std::move(serverMessage)) {}

    // The MySQL error number (0 for errors of the engine itself).
    unsigned code() const { return code_; }
    // The server's message without the "Error <code>: " head (empty for engine errors).
    const std::string& serverMessage() const { return serverMessage_; }
    // True when the connection to the server was lost or refused.
    bool connectionLost() const;
    // True when the server gave a statement up over a lock that another transaction held: the
    // deadlock victim (1213), the lock-wait time-out (1205), and the auto-increment value that
    // could not be read (1467: InnoDB's answer when the wait for a table's auto-increment lock
    // is the deadlock). Nothing was wrong with the work itself: run again, it may well succeed.
    bool lockConflict() const;

private:
    unsigned code_;
    std::string serverMessage_;
};

}  // namespace eq::db
