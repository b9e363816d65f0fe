#pragma once
// UnixSocket holds the few calls every local-socket user here needs, so the
// socket's address is built in one place and every write is safe against a
// peer that has gone: the service's listener binds with it, and the socket
// client connects and talks with it.
//
// The path limit is the service's own: 103 bytes, the longest path every
// platform the service runs on can hold with its terminating zero. Linux
// could take 107, but a home whose socket works here must work everywhere,
// and a limit checked here means no path is ever cut short or silently
// turned into an abstract-namespace name (a path field that starts with a
// zero byte names no file on Linux).
//
// Stateless; callable from any thread.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellacort::platform::UnixSocket {

// kMaxPath is the most bytes a socket path may have, not counting the
// terminating zero.
constexpr std::size_t kMaxPath = 103;

// Address is a filled-in socket address and the length to pass with it.
struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
};

// address builds the address of the socket file at `path`: the whole
// structure zero-filled, the family, and the path's bytes with a zero after
// them. It gives nothing when the path is empty, longer than kMaxPath
// bytes, or holds a zero byte, because none of those names the file asked
// for.
std::optional<Address> address(std::string_view path);

// open makes an AF_UNIX stream socket that is closed across exec, or gives
// -1 with errno set.
int open();

// connect connects the socket `fd` to `to`, finishing the connect when a
// signal interrupts it. It returns false with errno set when the connect
// fails; the caller still owns and closes `fd`.
bool connect(int fd, const Address& to);

// sendAll writes every byte of `bytes` to `fd`, repeating after partial
// writes and interruptions. It uses MSG_NOSIGNAL, so a peer that has closed
// makes it return false instead of raising SIGPIPE. It also returns false
// when a write fails or writes nothing.
bool sendAll(int fd, std::string_view bytes);

// receive reads at most `size` bytes from `fd` into `into`, retrying when a
// signal interrupts the read. It returns the count read, 0 when the peer has
// closed, or -1 with errno set when the read fails.
long receive(int fd, char* into, std::size_t size);

}  // namespace vellacort::platform::UnixSocket
