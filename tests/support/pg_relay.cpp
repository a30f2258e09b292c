// The PostgreSQL relay of the tests: one thread that accepts clients on a Unix socket,
// opens a connection to the server for each, and forwards whole protocol messages.
#include "support/pg_relay.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/store_fixture.h"

namespace kwtest {

namespace {

using Clock = std::chrono::steady_clock;

// The protocol version of a plain startup message (3.0).
constexpr std::uint32_t kProtocol3 = 196608;

// Reads a big-endian number, the byte order of the protocol. memcpy is used because p may point
// anywhere in a buffer, without the alignment of a uint32_t. The bytes 00 03 00 00 give 196608,
// which is kProtocol3.
std::uint32_t be32(const char *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would end the test program.
bool write_all(int fd, const char *data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// One client with its connection to the server.
struct Pair {
  // A Pair does not close its sockets itself; serve and ~PgRelay do, so it can move within the
  // vector freely.
  int client = -1;
  int server = -1;
  std::string from_client;  // bytes not yet forwarded, starting at a message
  std::string from_server;
  bool started = false;  // the client's untyped startup message has passed
  bool raw = false;      // not a plain protocol 3 session: bytes pass unread
  // Stays 0 until the server's key data message has passed.
  pid_t backend = 0;
  bool in_result = false;  // the current result has the chosen columns
  long rows = 0;
  // Set at end of input or on a failed write; serve then drops the pair at the end of its round.
  bool closed = false;
};

}  // namespace

// What the relay thread and the test's thread share. While the thread runs, pairs belongs to
// serve, and the destructor touches it only after the join. The fields from trigger to acted are
// guarded by mu, because at_row and at_statement write them while the relay thread reads them.
struct PgRelay::State {
  TempDir dir;
  std::string port;
  std::string unix_path;   // the server's socket, or empty for TCP
  std::string tcp_host;
  bool ok = false;
  std::string reason;
  int listener = -1;
  // A pipe that lets the destructor interrupt poll, which waits without a timeout.
  int wake[2] = {-1, -1};
  std::thread thread;

  std::mutex mu;
  enum class Trigger { none, row, statement } trigger = Trigger::none;
  std::vector<std::string> columns;
  long row = 0;
  std::string part;
  Action action;
  bool acted = false;

  std::vector<Pair> pairs;

  // Opens a new connection to the real server for one client. The caller owns the descriptor; -1
  // means failure.
  int connect_server() {
    if (!unix_path.empty()) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, unix_path.c_str(), sizeof addr.sun_path - 1);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return fd;
      if (fd >= 0) ::close(fd);
      return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(tcp_host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // Tries each resolved address until one connects; a failure puts fd back to -1, which keeps
    // the loop going.
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
      if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    return fd;
  }

  // Runs the armed action of `kind` if `due` says so; the lock is not held meanwhile.
  template <class Due>
  bool run_if(Trigger kind, Due &&due, pid_t backend) {
    Action todo;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (trigger != kind || !due()) return false;
      // The action is taken and the trigger cleared under one lock, so later matches cannot run it
      // again. due reads part or row, so it is called under the lock too. The action itself runs
      // unlocked, so that acted() can be called meanwhile without blocking.
      todo = std::move(action);
      trigger = Trigger::none;
    }
    if (todo) todo(backend);
    std::lock_guard<std::mutex> lock(mu);
    // Set after the action has returned, so a true acted() means that the action is complete.
    acted = true;
    return true;
  }

  // Names must agree in number, order and spelling. The trigger must be armed before the result's
  // column description passes, or its rows are not counted.
  bool chosen_columns(const std::vector<std::string> &names) {
    std::lock_guard<std::mutex> lock(mu);
    return trigger == Trigger::row && names == columns;
  }

  // Forwards the whole messages of `p.from_client`, reading statements on the way.
  void from_client(Pair &p) {
    // pos is the end of the messages read and sent the end of those written. Whole messages
    // between them go out in one write, and an incomplete tail waits in the buffer for the next
    // call.
    std::string &buf = p.from_client;
    std::size_t pos = 0;
    std::size_t sent = 0;
    while (!p.raw) {
      if (!p.started) {
        // The startup message has no type byte: four bytes of length, which counts itself, then
        // four of protocol code.
        if (buf.size() - pos < 8) break;
        const std::uint32_t len = be32(buf.data() + pos);
        // raw also stops the parsing in from_server, since the answer to an SSL request is a
        // single byte without a length. No trigger fires on such a connection.
        if (be32(buf.data() + pos + 4) != kProtocol3) p.raw = true;  // SSL, GSS or cancel request
        if (buf.size() - pos < len) break;
        pos += len;
        p.started = true;
        continue;
      }
      if (buf.size() - pos < 5) break;
      // The length counts its own four bytes but not the type byte: with length 13 the message
      // takes 14 bytes, 9 of them body.
      const std::uint32_t len = be32(buf.data() + pos + 1);
      if (buf.size() - pos < 1 + static_cast<std::size_t>(len)) break;
      const char type = buf[pos];
      const std::string body = buf.substr(pos + 5, len - 4);
      std::string query;
      if (type == 'Q') query = body.c_str();
      if (type == 'P') query = body.c_str() + std::strlen(body.c_str()) + 1;  // after the statement name
      if (!query.empty()) {
        auto due = [&] { return query.find(part) != std::string::npos; };
        // Earlier messages go out first, so during the action the server lacks only this statement
        // and what follows it.
        if (!write_all(p.server, buf.data() + sent, pos - sent)) p.closed = true;
        sent = pos;
        run_if(Trigger::statement, due, p.backend);
      }
      pos += 1 + len;
    }
    if (p.raw) pos = buf.size();
    if (!write_all(p.server, buf.data() + sent, pos - sent)) p.closed = true;
    buf.erase(0, pos);
  }

  // Forwards the whole messages of `p.from_server`, reading the backend's process id,
  // result columns and data rows on the way.
  void from_server(Pair &p) {
    std::string &buf = p.from_server;
    std::size_t pos = 0;
    std::size_t sent = 0;
    while (!p.raw) {
      if (buf.size() - pos < 5) break;
      const std::uint32_t len = be32(buf.data() + pos + 1);
      if (buf.size() - pos < 1 + static_cast<std::size_t>(len)) break;
      const char type = buf[pos];
      const char *body = buf.data() + pos + 5;
      // Length 12 is the length field itself, the process id and a four-byte key.
      if (type == 'K' && len >= 12) p.backend = static_cast<pid_t>(be32(body));
      if (type == 'T') {
        std::vector<std::string> names;
        // The casts keep a byte above 127 from being sign-extended into the count.
        const int fields = (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
        const char *at = body + 2;
        for (int i = 0; i < fields; ++i) {
          names.emplace_back(at);
          // For keyword_name the step is 12 + 1 + 18 = 31 bytes.
          at += std::strlen(at) + 1 + 18;  // the name, then six fixed-width fields
        }
        p.in_result = chosen_columns(names);
        p.rows = 0;
      }
      if (type == 'D' && p.in_result) {
        // With row 3, the first two rows have been written to the client when the action runs, and
        // the third is still held here.
        const long n = ++p.rows;
        auto due = [&] { return n == row; };
        if (!write_all(p.client, buf.data() + sent, pos - sent)) p.closed = true;
        sent = pos;
        run_if(Trigger::row, due, p.backend);
      }
      pos += 1 + len;
    }
    if (p.raw) pos = buf.size();
    if (!write_all(p.client, buf.data() + sent, pos - sent)) p.closed = true;
    buf.erase(0, pos);
  }

  // One thread serves all connections, so an action that blocks holds up every client of this
  // relay.
  void serve() {
    for (;;) {
      // Rebuilt each round because pairs come and go. Pair k has its client at index 2 + 2k and
      // its server at 3 + 2k.
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const Pair &p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
          const int server = connect_server();
          if (server < 0) {
            ::close(client);
          } else {
            Pair p;
            p.client = client;
            p.server = server;
            pairs.push_back(std::move(p));
          }
        }
      }
      char chunk[65536];
      // A pair accepted in this round has no entry in fds yet, and the first bound stops before
      // it: with one older pair fds has 4 entries and i is only 0.
      for (std::size_t i = 0; i + 2 < fds.size() && i / 2 < pairs.size(); i += 2) {
        Pair &p = pairs[i / 2];
        // Hang-ups and errors count as well as input, since recv then reports the end.
        if (fds[i + 2].revents != 0) {
          const ssize_t n = ::recv(p.client, chunk, sizeof chunk, 0);
          if (n <= 0) {
            p.closed = true;
          } else {
            p.from_client.append(chunk, static_cast<std::size_t>(n));
            from_client(p);
          }
        }
        if (!p.closed && fds[i + 3].revents != 0) {
          const ssize_t n = ::recv(p.server, chunk, sizeof chunk, 0);
          if (n <= 0) {
            // What is left of a message goes on as it is; then the client sees the end.
            write_all(p.client, p.from_server.data(), p.from_server.size());
            p.closed = true;
          } else {
            p.from_server.append(chunk, static_cast<std::size_t>(n));
            from_server(p);
          }
        }
      }
      // Goes from the back so that erasing does not shift indexes still to be visited, and runs
      // after forwarding because erasing earlier would break the match between pairs and fds.
      for (std::size_t i = pairs.size(); i-- > 0;) {
        if (!pairs[i].closed) continue;
        ::close(pairs[i].client);
        ::close(pairs[i].server);
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
};

// The probe connection lets libpq settle host and port from conninfo and its defaults. The relay
// then listens under the socket name that libpq looks for in a folder, .s.PGSQL.<port>. An early
// return leaves ok false, a reason set and no thread running.
PgRelay::PgRelay(const std::string &conninfo, const std::string &database) : state_(std::make_unique<State>()) {
  State &s = *state_;
  std::string full = conninfo + (database.empty() ? std::string() : " dbname=" + database);
  PGconn *probe = PQconnectdb(full.c_str());
  if (PQstatus(probe) != CONNECTION_OK) {
    s.reason = std::string("cannot reach the server: ") + PQerrorMessage(probe);
    PQfinish(probe);
    return;
  }
  const std::string host = PQhost(probe);
  s.port = PQport(probe);
  PQfinish(probe);
  if (!host.empty() && host[0] == '/') {
    s.unix_path = host + "/.s.PGSQL." + s.port;
  } else {
    s.tcp_host = host;
  }

  s.listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = s.dir.path() + "/.s.PGSQL." + s.port;
  if (path.size() >= sizeof addr.sun_path) {
    s.reason = "socket path too long: " + path;
    return;
  }
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 16) != 0 || ::pipe(s.wake) != 0) {
    s.reason = std::string("cannot listen: ") + std::strerror(errno);
    return;
  }
  // Started last, once everything that serve reads is in place.
  s.thread = std::thread([&s] { s.serve(); });
  s.ok = true;
}

PgRelay::~PgRelay() {
  State &s = *state_;
  if (s.thread.joinable()) {
    const char stop = 'x';
    (void)!::write(s.wake[1], &stop, 1);
    // The join must come before the closing below, since serve still uses these descriptors until
    // it returns.
    s.thread.join();
  }
  for (const Pair &p : s.pairs) {
    ::close(p.client);
    ::close(p.server);
  }
  for (int fd : {s.listener, s.wake[0], s.wake[1]})
    if (fd >= 0) ::close(fd);
}

bool PgRelay::ok() const { return state_->ok; }
const std::string &PgRelay::reason() const { return state_->reason; }

// In a connection string the last value of a repeated key wins, so host and port are appended to
// override those in conninfo.
std::string PgRelay::through(const std::string &conninfo) const {
  return conninfo + " host=" + state_->dir.path() + " port=" + state_->port;
}

// Replaces any trigger armed earlier.
void PgRelay::at_row(const std::vector<std::string> &columns, long row, Action action) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->trigger = State::Trigger::row;
  state_->columns = columns;
  state_->row = row;
  state_->action = std::move(action);
  state_->acted = false;
}

void PgRelay::at_statement(const std::string &part, Action action) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->trigger = State::Trigger::statement;
  state_->part = part;
  state_->action = std::move(action);
  state_->acted = false;
}

bool PgRelay::acted() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->acted;
}

void terminate_backend(pid_t pid) {
  // A pid of 0 or below would signal a process group or more, not one backend.
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  // Signal 0 only asks whether the process exists; ESRCH means that it is gone.
  while (Clock::now() < end && !(::kill(pid, 0) != 0 && errno == ESRCH))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct BackendStopper::State {
  int seconds = 0;
  std::mutex mu;
  std::condition_variable changed;
  pid_t pid = 0;
  bool continued = false;
  bool expired = false;
  bool finishing = false;
  std::thread watchdog;

  void watch() {
    std::unique_lock<std::mutex> lock(mu);
    // The time limit starts at the stop, not at construction. finishing ends the wait for a
    // stopper that was never used.
    changed.wait(lock, [this] { return finishing || pid != 0; });
    if (finishing) return;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    // False means that the deadline passed with finishing still unset. The wait releases the lock,
    // so expired() and the destructor are not held up.
    if (!changed.wait_until(lock, end, [this] { return finishing; })) {
      ::kill(pid, SIGCONT);
      continued = true;
      expired = true;
    }
  }
};

BackendStopper::BackendStopper(int seconds) : state_(std::make_unique<State>()) {
  state_->seconds = seconds;
  state_->watchdog = std::thread([s = state_.get()] { s->watch(); });
}

BackendStopper::~BackendStopper() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->finishing = true;
  }
  state_->changed.notify_all();
  state_->watchdog.join();
  // The watchdog has been joined, so the state is read without the lock; continued avoids a second
  // SIGCONT.
  if (state_->pid > 0 && !state_->continued) ::kill(state_->pid, SIGCONT);
}

void BackendStopper::stop(pid_t pid) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    // Only the first valid pid is taken; later calls do nothing.
    if (state_->pid != 0 || pid <= 0) return;
    ::kill(pid, SIGSTOP);
    state_->pid = pid;
  }
  state_->changed.notify_all();
}

bool BackendStopper::expired() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->expired;
}

}  // namespace kwtest
