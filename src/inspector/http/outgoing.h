// A response on its way out. The answering threads only decide what to send;
// the bytes go out from the connection loop without blocking, a piece at a
// time, so a client that reads slowly or not at all holds a socket and one
// piece of its file, never a thread or a copy of the whole file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "inspector/http/unique_fd.h"
#include "util/error.h"

namespace vexil {

// Bytes of a streamed file read into memory at a time, per connection.
inline constexpr size_t kFilePieceBytes = size_t{64} << 10;

struct Outgoing {
    std::string head;       // status line and headers, with the blank line
    std::string body;       // sent after the head; empty when the body is a file
    UniqueFd file;          // when open, the body: its next `file_left` bytes from the current offset
    uint64_t file_left = 0;
    // A refusal of a request whose rest may still be arriving: once sent,
    // the connection reads and drops a little of it before closing, because
    // closing with unread input makes the kernel reset the connection, which
    // can destroy the refusal before the client reads it.
    bool drain_after = false;

    // Progress.
    size_t head_sent = 0;
    size_t body_sent = 0;
    std::string piece;  // the file's bytes read but not yet sent
    size_t piece_sent = 0;
    uint64_t total_sent = 0;
};

enum class SendState { More, Done, Failed };

// Sends what the socket takes now without waiting, at most about `budget`
// bytes (so one fast reader of a large file cannot starve the others).
// More: the socket is full, or the budget is spent; call again when it is
// writable. Done: everything is out. Failed: the peer is gone, or the file
// could not be read or ended early (the response cannot be completed).
SendState send_some(int fd, Outgoing& out, size_t budget);

// The whole response on a blocking socket, waiting at most `idle` for each
// piece to be taken: for a caller that owns its connection (no loop).
Status send_blocking(int fd, Outgoing& out, std::chrono::milliseconds idle);

}  // namespace vexil
