#include "lib/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace crm {

using Clock = std::chrono::steady_clock;

// How long a worker waits for a connection's next request before it parks the connection.
constexpr time_t kLingerMicros = 2000;

struct BridgeServer::Connection {
  int fd = -1;
  std::string buffer;  // bytes read ahead of the request being parsed
  size_t pos = 0;
  size_t served = 0;
  Clock::time_point idle_since;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Runs each accepted socket's task on the listening thread: the task only parks it.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

bool wait_for(int fd, short events, time_t sec, time_t usec) {
  pollfd p{fd, events, 0};
  const int ms = static_cast<int>(sec * 1000 + usec / 1000);
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One connection's socket for the request being served, reading through its buffer so
// that bytes of a following request stay with the connection.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(BridgeServer::Connection& conn, time_t read_sec, time_t read_usec, time_t write_sec,
                   time_t write_usec)
      : c_(conn), read_sec_(read_sec), read_usec_(read_usec), write_sec_(write_sec), write_usec_(write_usec) {}

  bool is_readable() const override {
    return c_.pos < c_.buffer.size() || wait_for(c_.fd, POLLIN, read_sec_, read_usec_);
  }
  bool is_writable() const override { return wait_for(c_.fd, POLLOUT, write_sec_, write_usec_); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.pos >= c_.buffer.size()) {
      c_.buffer.clear();
      c_.pos = 0;
      if (!is_readable()) return -1;
      // Large reads (a body) go straight to the caller; small ones (header lines) are buffered.
      if (size >= kChunk) return recv_some(ptr, size);
      c_.buffer.resize(kChunk);
      const ssize_t n = recv_some(c_.buffer.data(), kChunk);
      c_.buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, c_.buffer.size() - c_.pos);
    std::memcpy(ptr, c_.buffer.data() + c_.pos, n);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(c_.fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(c_.fd, false, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  static constexpr size_t kChunk = 16 * 1024;

  ssize_t recv_some(char* ptr, size_t size) {
    for (;;) {
      const ssize_t n = ::recv(c_.fd, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  BridgeServer::Connection& c_;
  time_t read_sec_, read_usec_, write_sec_, write_usec_;
};

}  // namespace

BridgeServer::BridgeServer(size_t workers, std::chrono::milliseconds idle, size_t max_requests)
    : idle_(idle), max_requests_(max_requests), workers_(std::make_unique<WorkerPool>(workers)) {
  new_task_queue = [] { return new InlineQueue(); };
  // The Keep-Alive header says what this server does, not the library's defaults (five
  // requests), so that a client that believes it neither reconnects early nor keeps too long.
  set_keep_alive_max_count(max_requests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idle).count());
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  watcher_ = std::thread([this] { watch(); });
}

BridgeServer::~BridgeServer() {
  stop();
  stopping_ = true;
  const uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) < 0) {
    // The watcher also sees the flag at its next round.
  }
  if (watcher_.joinable()) watcher_.join();
  workers_.reset();  // requests in flight end, and their connections close
  parked_.clear();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

bool BridgeServer::bind_loopback(int port) {
  if (!bind_to_port("127.0.0.1", port)) return false;
  // The library listens with a queue of five, which a burst of connections overflows.
  ::listen(svr_sock_, SOMAXCONN);
  return true;
}

bool BridgeServer::process_and_close_socket(socket_t sock) {
  auto conn = std::make_unique<Connection>();
  conn->fd = sock;
  const int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  park(std::move(conn));
  return true;
}

void BridgeServer::park(std::unique_ptr<Connection> conn) {
  if (stopping_) return;
  conn->idle_since = Clock::now();
  const int fd = conn->fd;
  std::lock_guard<std::mutex> lock(mutex_);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return;  // closed with conn
  parked_[fd] = std::move(conn);
}

void BridgeServer::serve(std::unique_ptr<Connection> conn) {
  for (;;) {
    ConnectionStream stream(*conn, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_, write_timeout_usec_);
    const bool last = ++conn->served >= max_requests_;
    bool closed = false;
    if (!process_request(stream, last, closed, nullptr) || closed || last || stopping_) return;
    // A request sent right behind the last one may already be in the buffer.
    if (conn->pos < conn->buffer.size()) continue;
    // A page sends its next call as soon as it has an answer: waiting a moment for it here
    // saves handing the connection to the watcher and back to a worker, as long as no other
    // connection is waiting for a worker. An idle connection still gives its worker up.
    if (workers_->queued() > 0 || !wait_for(conn->fd, POLLIN, 0, kLingerMicros)) break;
  }
  park(std::move(conn));
}

void BridgeServer::watch() {
  std::vector<epoll_event> events(64);
  while (!stopping_) {
    const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), 200);
    std::vector<std::unique_ptr<Connection>> ready;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_fd_) continue;
        auto it = parked_.find(fd);
        if (it == parked_.end()) continue;
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
        std::unique_ptr<Connection> conn = std::move(it->second);
        parked_.erase(it);
        const uint32_t what = events[i].events;
        // The other side went away with nothing left to read: close without a worker.
        if ((what & (EPOLLHUP | EPOLLERR)) || ((what & EPOLLRDHUP) && !(what & EPOLLIN))) continue;
        ready.push_back(std::move(conn));
      }
      const auto now = Clock::now();
      for (auto it = parked_.begin(); it != parked_.end();) {
        if (now - it->second->idle_since < idle_) {
          ++it;
          continue;
        }
        ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
        it = parked_.erase(it);
      }
    }
    for (auto& conn : ready) {
      auto* raw = conn.release();
      workers_->post([this, raw] { serve(std::unique_ptr<Connection>(raw)); });
    }
  }
}

}  // namespace crm
