// Feeds arbitrary records to one pass of the cloud road's loop, as a cloud
// the phones write to would hand them over. Each line of the input is one
// record, its fields split by tabs: name, "to", kind, body, whom it belongs
// to ("1" at the start for this computer's pair value, else another computer's) and
// its expiry. A body starting with "!" is sealed to the computer's cloud key as
// a call whose id is the name past "call-", so the pass reaches the calls'
// plaintext too. Whatever the records say, the pass ends in one of the two
// naps; no call left for this computer stays in the cloud (answered or refused,
// every one is deleted); every record of another computer is left as it was; and
// what the road wrote is its card and replies addressed to the phone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Check.hpp"
#include "crypto/P256.hpp"
#include "crypto/XWing.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/MemoryCloudStore.hpp"
#include "service/core/Service.hpp"
#include "service/fronts/CloudRoad.hpp"
#include "service/road/Devices.hpp"
#include "support/ServiceParts.hpp"

using namespace vellacort;
using vellacort::fuzz::check;

namespace {

constexpr std::size_t kMaxRecords = 16;  // a batch larger than this tells the fuzzer nothing new

service::Service& world() {
  static service::Service* made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vc-cloudroad-fuzz-XXXXXX").string();
    const service::Home home(::mkdtemp(pattern.data()));
    service::Config config = service::Config::defaults();
    config.daemonID = "vellacort-0a1b2c3d";
    auto* service = new service::Service(home, config);
    service::Device phone;
    phone.deviceID = "phone-a";
    phone.name = "fuzz";
    phone.spki = crypto::P256PrivateKey::generate().publicKey().der();
    phone.secret = service::Devices::digest(std::string(47, 'a') + "b");
    phone.cloudKey = crypto::XWingPrivateKey::generate().publicKey().raw();
    phone.pairedAt = 1;
    service::ServiceParts::devices(*service).put(phone);
    return service;
  }();
  return *made;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      return out;
    }
    text.remove_prefix(at + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  service::Service& service = world();
  const std::string pair = service.fingerprint();
  const auto cloud = kit::MemoryCloud::make();

  std::map<std::string, kit::CloudRecord> left;  // what the phones left, by name: a later put replaces
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::string_view line : split(input, '\n')) {
    if (left.size() >= kMaxRecords) {
      break;
    }
    auto fields = split(line, '\t');
    fields.resize(6);
    kit::CloudRecord record(std::string(fields[0]), fields[4].starts_with("1") ? pair : "another-mac",
                            std::string(fields[1]), std::string(fields[2]), std::string(fields[3]), 1.0,
                            static_cast<double>(fields[5].size()) * 1e12);
    if (record.body.starts_with("!")) {
      const std::string id = record.name.starts_with("call-") ? record.name.substr(5) : record.name;
      try {
        record.body = kit::CloudSeal::seal(crypto::bytesOf(record.body.substr(1)),
                                           service.identity().cloudKey().publicKey().raw(), "call", id)
                          .json();
      } catch (const std::exception&) {
        continue;
      }
    }
    cloud->put(record);
    left.insert_or_assign(record.name, record);
  }

  service::OpenedCalls opened;
  service::CloudRoad road(service, opened, cloud->store());
  const auto nap = road.pass();
  check(nap == service::CloudRoad::kShortNap || nap == service::CloudRoad::kLongNap);
  check(road.isConnected());

  for (const auto& [name, record] : left) {
    const auto now = cloud->record(name);
    if (record.pair == pair && record.to == "mac" && record.kind == "call") {
      check(!now || now->kind == "reply" || now->kind == "card");  // deleted, or a name the road wrote over
    } else if (record.pair != pair) {
      check(now.has_value());  // never deleted; only the road's own reply or card may take its name
    }
  }
  for (const auto& record : cloud->all()) {
    const auto found = left.find(record.name);
    if (found == left.end() || !(found->second == record)) {
      check(record.to == "phone" && (record.kind == "reply" || record.kind == "card") && record.pair == pair);
    }
  }
  return 0;
}
