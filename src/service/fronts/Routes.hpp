#pragma once
// Routes is the one table every call of a phone ends in. Three roads lead
// to it: plain requests from the LAN listener (`handle`, road "lan"); the
// sealed route POST /v1/sealed (`sealed`), which opens a call sealed end to
// end to the computer's cloud key, finds the phone from the device id and
// secret inside it, dispatches the inner call for that phone and seals the
// answer back to the phone's cloud key; and the cloud loop, which calls
// `dispatch` with the phone it found and the road "cloud".
//
// Under "require_sealed" (the default) only the health check, the computer's
// card, pairing, recovery and the sealed route answer in the clear. Each
// route checks its body, calls one service operation and shapes the answer
// {"ok": ..., ...}; a failure is {"ok": false, "error": <sentence>} with
// 400, 404 or 500, and nothing is ever thrown out of `handle`, `dispatch`
// or `sealed`.
//
// Keeps no state beyond the service and the memory of opened sealed calls
// it shares with the cloud road (OpenedCalls, which guards itself), so many
// connection threads and the cloud loop call it at once; the service's
// objects guard their own state.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/road/Devices.hpp"
#include "service/road/OpenedCalls.hpp"
#include "service/road/Pairing.hpp"
#include "service/road/RouteResult.hpp"

namespace vellacort::service {

class Service;

class Routes : public RouteHandler {
 public:
  // openInTheClear are the routes, "<method> <path>", a phone may call
  // outside a sealed call when "require_sealed" holds.
  static const std::set<std::string, std::less<>>& openInTheClear();

  // Routes keeps the service and the memory of opened sealed calls, which
  // must outlive it; it builds nothing else.
  Routes(Service& service, OpenedCalls& opened);

  // handle is the LAN gate: the sealed-road check, then the sealed route or
  // the table, as the road "lan" with no phone known, for a call from the
  // address `from` (empty: the road stands for it). Its answer says it came
  // from a phone when the sealed route opened a paired phone's first use of
  // its box, or when a plain route that only a paired phone's secret,
  // signature or code passes answered 200.
  RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body,
                     const std::string& from) override;
  RouteResult handle(const std::string& method, const std::string& path, const nlohmann::json& body) {
    return handle(method, path, body, {});
  }

  // dispatch is the route table; `device` is the phone the road already
  // identified (nothing on the plain LAN road), `road` is "lan" or "cloud"
  // and `from` where the call came from, when the road knows more than its
  // name. Method and path are compared exactly.
  RouteResult dispatch(const std::string& method, const std::string& path, const nlohmann::json& body,
                       const std::optional<Device>& device, std::string_view road, std::string_view from = {});

  // sealed answers one sealed call: the reply envelope's object with 200,
  // or a refusal in the clear. A call opened before in this run, on either
  // road, is refused.
  RouteResult sealed(const nlohmann::json& body, std::string_view road, std::string_view from = {});

  // authenticated is `device` when the road gave one, else the phone whose
  // "device_id" and "device_secret" the body names, or nothing.
  std::optional<Device> authenticated(const nlohmann::json& body, const std::optional<Device>& device);

  // keys reads the keys a pairing or recovery offer carries: "public_key"
  // (required), "public_key_pq" and "cloud_public_key" (absent when missing
  // or not base64). Throws PairError with the sentence for the phone.
  static OfferedKeys keys(const nlohmann::json& body);

 private:
  RouteResult health();
  RouteResult card();
  RouteResult pending(const std::optional<Device>& device);
  RouteResult pair(const nlohmann::json& body, std::string_view from);
  RouteResult confirm(const nlohmann::json& body, std::string_view from);
  RouteResult recover(const nlohmann::json& body, std::string_view from);
  RouteResult approve(const nlohmann::json& body, const std::optional<Device>& device, std::string_view road);
  RouteResult deny(const nlohmann::json& body, std::string_view road);
  RouteResult endAllowance(const nlohmann::json& body, const std::optional<Device>& device);
  RouteResult cloudKey(const nlohmann::json& body, const std::optional<Device>& device);
  RouteResult announce(const nlohmann::json& body, const std::optional<Device>& device);
  RouteResult nudgeSeen(const nlohmann::json& body, const std::optional<Device>& device);
  RouteResult request(const std::string& id);
  // wrap answers a pairing or recovery with its sealed answer.
  static RouteResult wrap(const Pairing::Paired& paired);

  Service& service_;
  OpenedCalls& opened_;  // the sealed calls opened in this run, on both roads
};

}  // namespace vellacort::service
