// A relay between a database client and a PostgreSQL server, for tests that stop or
// end the server's backend at a chosen point of a query: it listens on a Unix socket
// of its own, forwards every byte both ways and reads the protocol messages as they
// pass, so that it knows each connection's backend process and can run a test's
// action when a chosen statement or data row goes by.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kwtest {

class PgRelay {
 public:
  using Action = std::function<void(pid_t backend)>;

  // Relays to the server that `conninfo` (with `database` as its database when not
  // empty) reaches. ok() tells whether it could start; reason() why not.
  PgRelay(const std::string &conninfo, const std::string &database);
  ~PgRelay();
  PgRelay(const PgRelay &) = delete;
  PgRelay &operator=(const PgRelay &) = delete;

  bool ok() const;
  const std::string &reason() const;

  // `conninfo` with the relay's socket folder and port added: it then reaches the
  // server through the relay.
  std::string through(const std::string &conninfo) const;

  // When the `row`-th data row of a result whose column names are `columns` comes
  // from the server, runs `action` on the relay's thread before that row or anything
  // after it is forwarded. Once.
  void at_row(const std::vector<std::string> &columns, long row, Action action);
  // When a statement whose text contains `part` comes from the client, runs `action`
  // before the statement is forwarded. Once.
  void at_statement(const std::string &part, Action action);
  // Whether the action set last has run.
  bool acted() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The result columns of the two database loaders' statements, as the server names
// them: the keyword list query's and the header layout query's, for at_row.
inline const std::vector<std::string> kKeywordListColumns = {"keyword_name", "def_value"};
inline const std::vector<std::string> kHeaderLayoutColumns = {"keyword_name", "datatype",  "def_value",
                                                              "comment",      "optional",  "hdr_type",
                                                              "ftype_order",  "order_index"};

// Ends the backend `pid` with SIGTERM, as pg_terminate_backend does, and waits (at
// most 30 seconds) until the process is gone.
void terminate_backend(pid_t pid);

// Stops backends with SIGSTOP, and continues them with SIGCONT at the end of the
// scope or once `seconds` have passed since the stop, whichever comes first: a test
// that fails, or code that hangs, cannot leave the server stopped.
class BackendStopper {
 public:
  explicit BackendStopper(int seconds);
  ~BackendStopper();
  BackendStopper(const BackendStopper &) = delete;
  BackendStopper &operator=(const BackendStopper &) = delete;

  // Stops `pid`; may be called from any thread, once.
  void stop(pid_t pid);
  // Whether the time ran out and the backend had to be continued early.
  bool expired() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kwtest
