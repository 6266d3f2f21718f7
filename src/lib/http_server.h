// The bridge's HTTP server: a connection waits for its next request without a thread.
// It goes to a worker only once bytes have arrived, so idle keep-alive connections can
// never hold the bounded pool that every other client needs.
#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/pool.h"

namespace crm {

class BridgeServer : public httplib::Server {
 public:
  // `idle` is how long a connection may wait between requests; `max_requests` how many
  // one connection may make before the answer closes it.
  BridgeServer(size_t workers, std::chrono::milliseconds idle, size_t max_requests);
  ~BridgeServer() override;
  // bind_to_port with a listening queue long enough for a page's burst of connections.
  bool bind_loopback(int port);
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  struct Connection;

 private:
  // Called for each accepted socket; parks it instead of serving it on this thread.
  bool process_and_close_socket(socket_t sock) override;
  void park(std::unique_ptr<Connection> conn);
  void serve(std::unique_ptr<Connection> conn);
  void watch();

  std::chrono::milliseconds idle_;
  size_t max_requests_;
  std::atomic<bool> stopping_{false};
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::map<int, std::unique_ptr<Connection>> parked_;
  std::unique_ptr<WorkerPool> workers_;
  std::thread watcher_;
};

}  // namespace crm
