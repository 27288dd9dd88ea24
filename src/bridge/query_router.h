#pragma once

// The sharing of one analysis engine between clients, without any input or output of its own:
// requests come in as lines from clients and answers as lines from the engine, and the router
// says which lines go where.
//
// Every analysis query gets an id of the bridge's own before it reaches the engine, so that no
// client can see, terminate or starve another's queries, whatever ids the clients choose. The
// queries wait in the bridge, per client, and go to the engine a few at a time (the engine's
// slots): the next one comes from the client with the fewest queries at the engine, taking
// turns on ties, and within a client the highest priority first, then the earliest. The
// actions terminate and terminate_all act on the asking client's queries only; query_version,
// query_models and clear_cache go through to the engine.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace dovella::bridge {

using json = nlohmann::ordered_json;
using ClientId = std::uint64_t;

struct RouterLimits {
  std::size_t engine_slots = 16;  // analysis queries at the engine at once, all clients together
  std::size_t max_queued = 2000;  // one client's queries waiting in the bridge
};

// The top level of a JSON object line, read without parsing the rest: answers are large and
// only their id and a few flags matter here.
struct AnswerFields {
  bool object = false;                              // the line is a JSON object
  std::optional<std::pair<std::size_t, std::size_t>> id;  // where the id's string (quotes included) is
  std::string id_text;                              // the id, when it has no escapes
  bool error = false, warning = false, during_search = false, results = false;
  static AnswerFields read(std::string_view line);
};

class QueryRouter {
 public:
  using ToEngine = std::function<void(std::string line)>;
  using ToClient = std::function<void(ClientId client, std::string line)>;

  QueryRouter(RouterLimits limits, ToEngine to_engine, ToClient to_client);

  void add_client(ClientId client);
  // Forgets a client that left: its waiting queries go, and those at the engine are
  // terminated (their slots come free once the engine has answered them). Returns how many
  // queries that ended.
  std::size_t remove_client(ClientId client);
  // One message of a client: a request, or several a line each. Each request that breaks the
  // protocol gets an error line; returns how many did.
  int from_client(ClientId client, std::string_view message);
  // One line of the engine's output.
  void from_engine(std::string_view line);

  // Told of every request refused, with the error line's text.
  void on_refusal(std::function<void(ClientId, const std::string&)> handler) { on_refusal_ = std::move(handler); }

  std::size_t waiting(ClientId client) const;
  std::size_t at_engine(ClientId client) const;
  std::size_t at_engine() const { return at_engine_total_; }

 private:
  struct Query {
    std::string client_id;
    json request;
    std::vector<int> turns;  // the turns still to be answered
  };
  struct Client {
    // Best first: the highest priority, then the earliest.
    std::map<std::pair<long long, std::uint64_t>, Query> waiting;
    std::size_t at_engine = 0;
    std::uint64_t last_served = 0;
  };
  enum class Kind { analysis, action, terminate };
  struct Forwarded {
    Kind kind;
    ClientId client;
    std::string client_id;
    int turns_left = 0;
    bool orphan = false;  // its client has left
  };

  bool handle_request(ClientId client, Client& state, json request);
  void reply(ClientId client, const json& line) { to_client_(client, line.dump(-1, ' ', false, json::error_handler_t::replace)); }
  void error(ClientId client, const std::string& text, const json* id, const char* field = nullptr);
  // Ends the client's queries named `client_id` (all of them when absent), for the given
  // turns (all when empty).
  void terminate(ClientId client, Client& state, const std::optional<std::string>& client_id,
                 const std::vector<int>& turns);
  void forward_terminate(const std::string& engine_id, const std::vector<int>& turns);
  void dispatch();
  std::string next_engine_id();

  RouterLimits limits_;
  ToEngine to_engine_;
  ToClient to_client_;
  std::function<void(ClientId, const std::string&)> on_refusal_;
  std::map<ClientId, Client> clients_;
  std::unordered_map<std::string, Forwarded> forwarded_;  // by the engine's id
  std::size_t at_engine_total_ = 0;
  std::uint64_t engine_ids_ = 0, arrivals_ = 0, services_ = 0;
};

}  // namespace dovella::bridge
