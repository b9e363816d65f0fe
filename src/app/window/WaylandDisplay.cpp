/*
 * Puts two questions to a compositor at its socket file: opens makes a bare connection and closes
 * it, while seated holds a short exchange through the client library, loaded at run time. That
 * exchange asks for the registry and then a sync, and reads events itself until the sync's
 * callback comes or the time runs out. The listeners write into one Heard on seated's stack, on
 * the calling thread.
 */
#include "app/window/WaylandDisplay.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/UnixSocket.hpp"

namespace vellacort::app::WaylandDisplay {
namespace {

// The client library's own types are opaque here: its headers are not
// needed to build the app, and the library is there wherever Qt's Wayland
// plugin is.
struct Display;
struct Proxy;
struct Interface;

// The wire's request numbers of wl_display: sync and get_registry.
constexpr std::uint32_t kSync = 0;
constexpr std::uint32_t kGetRegistry = 1;

// Library holds the client library and the calls the question needs.
struct Library {
  void* handle = nullptr;
  Display* (*connect)(const char*) = nullptr;
  void (*disconnect)(Display*) = nullptr;
  Proxy* (*marshalConstructor)(Proxy*, std::uint32_t, const Interface*, ...) = nullptr;
  int (*addListener)(Proxy*, void (**)(), void*) = nullptr;
  void (*destroy)(Proxy*) = nullptr;
  int (*fd)(Display*) = nullptr;
  int (*flush)(Display*) = nullptr;
  int (*prepareRead)(Display*) = nullptr;
  int (*readEvents)(Display*) = nullptr;
  void (*cancelRead)(Display*) = nullptr;
  int (*dispatchPending)(Display*) = nullptr;
  const Interface* registry = nullptr;
  const Interface* callback = nullptr;

  // A library that does not load leaves every pointer null, and a name it lacks leaves that one
  // null, so whole must be asked before any call.
  Library() {
    handle = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return;
    }
    take(connect, "wl_display_connect");
    take(disconnect, "wl_display_disconnect");
    take(marshalConstructor, "wl_proxy_marshal_constructor");
    take(addListener, "wl_proxy_add_listener");
    take(destroy, "wl_proxy_destroy");
    take(fd, "wl_display_get_fd");
    take(flush, "wl_display_flush");
    take(prepareRead, "wl_display_prepare_read");
    take(readEvents, "wl_display_read_events");
    take(cancelRead, "wl_display_cancel_read");
    take(dispatchPending, "wl_display_dispatch_pending");
    registry = static_cast<const Interface*>(::dlsym(handle, "wl_registry_interface"));
    callback = static_cast<const Interface*>(::dlsym(handle, "wl_callback_interface"));
  }
  ~Library() {
    if (handle != nullptr) {
      ::dlclose(handle);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool whole() const {
    return handle != nullptr && connect && disconnect && marshalConstructor && addListener && destroy && fd && flush &&
           prepareRead && readEvents && cancelRead && dispatchPending && registry && callback;
  }

 private:
  template <typename Call>
  void take(Call& call, const char* name) {
    // The member's declared type is the signature the call is made with, so it must match the
    // library's own.
    call = reinterpret_cast<Call>(::dlsym(handle, name));
  }
};

// Heard is what the compositor told: whether it listed a seat, and whether
// it has listed all it offers (the sync's callback came).
struct Heard {
  bool seat = false;
  bool done = false;
};

void global(void* data, Proxy*, std::uint32_t, const char* interface, std::uint32_t) {
  if (interface != nullptr && std::strcmp(interface, "wl_seat") == 0) {
    static_cast<Heard*>(data)->seat = true;
  }
}

// Nothing to do here, but the slot must be filled: the library aborts on an event whose table
// entry is null.
void globalRemove(void*, Proxy*, std::uint32_t) {}

void done(void* data, Proxy*, std::uint32_t) { static_cast<Heard*>(data)->done = true; }

}  // namespace

bool opens(const std::string& path) {
  const auto to = platform::UnixSocket::address(path);
  if (!to) {
    return false;
  }
  const int fd = platform::UnixSocket::open();
  if (fd < 0) {
    return false;
  }
  const bool answered = platform::UnixSocket::connect(fd, *to);
  ::close(fd);
  return answered;
}

std::optional<bool> seated(const std::string& path, std::chrono::milliseconds wait) {
  const Library library;
  if (!library.whole() || path.empty() || path.front() != '/') {
    return std::nullopt;
  }
  // An absolute name is the socket itself, whatever XDG_RUNTIME_DIR says.
  Display* display = library.connect(path.c_str());
  if (display == nullptr) {
    return std::nullopt;
  }
  // The library's wl_display is itself a proxy, so requests can be made on it.
  auto* const root = reinterpret_cast<Proxy*>(display);
  Heard heard;
  // The listeners' tables, as the library calls them: wl_registry's global
  // and global_remove, wl_callback's done.
  using Event = void (*)();
  Event registryEvents[] = {reinterpret_cast<Event>(&global), reinterpret_cast<Event>(&globalRemove)};
  Event callbackEvents[] = {reinterpret_cast<Event>(&done)};
  // The registry is asked for first: the compositor handles requests in turn, so its globals
  // arrive before the sync's answer. The last nullptr holds the place of the new object's id.
  Proxy* registry = library.marshalConstructor(root, kGetRegistry, library.registry, nullptr);
  Proxy* sync = library.marshalConstructor(root, kSync, library.callback, nullptr);
  if (registry != nullptr && sync != nullptr) {
    library.addListener(registry, registryEvents, &heard);
    library.addListener(sync, callbackEvents, &heard);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!heard.done) {
      // prepareRead refuses while events stand in the queue, so those are dispatched first; once
      // it returns 0, a readEvents or cancelRead must follow.
      while (library.prepareRead(display) != 0) {
        library.dispatchPending(display);
      }
      // Requests are buffered until flushed; unsent, they would get no answer to wake poll.
      library.flush(display);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{library.fd(display), POLLIN, 0};
      // poll takes a negative timeout as no limit, so the time left is checked first: with a wait
      // of 3000 ms and 3200 ms gone, left is -200 and the loop ends.
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
          (ready.revents & POLLIN) == 0) {
        library.cancelRead(display);
        break;
      }
      if (library.readEvents(display) != 0) {
        break;
      }
      // readEvents only queues what came; the listeners run here.
      library.dispatchPending(display);
    }
  }
  // The proxies belong to the connection, so they go before it is closed.
  if (sync != nullptr) {
    library.destroy(sync);
  }
  if (registry != nullptr) {
    library.destroy(registry);
  }
  library.disconnect(display);
  // A seat heard without the sync's callback still gives nothing, as the list may have been cut
  // short.
  if (!heard.done) {
    return std::nullopt;
  }
  return heard.seat;
}

}  // namespace vellacort::app::WaylandDisplay
