// Implementation details: the journal fields that quote a record name or an
// envelope id come from the cloud, so they are cut to their first 80 or 64
// Unicode scalars before the journal cuts and cleans them further.
#include "service/fronts/CloudAnswer.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "kit/CloudEnvelope.hpp"
#include "kit/CloudSeal.hpp"
#include "kit/Utf8.hpp"
#include "service/core/Service.hpp"
#include "service/road/CloudCall.hpp"

namespace vellacort::service {

namespace {

constexpr std::size_t kRecordShown = 80;    // characters of a refused record's name in the journal
constexpr std::size_t kEnvelopeShown = 64;  // characters of a refused envelope's id in the journal
// Anyone who may write to the folder can leave records that are refused, so
// they are journaled as refusals are, counted; the folder is where all of
// them come from.
constexpr const char* kRefused = "cloud-refused";
constexpr const char* kFolder = "cloud";
// kLateLeewayMs: how far past a call's "answer_by" it is still carried out.
constexpr double kLateLeewayMs = 10000.0;

std::string firstScalars(std::string_view text, std::size_t count) {
  std::string out;
  std::size_t taken = 0;
  kit::Utf8::forEachScalar(text, [&](char32_t, std::string_view bytes) {
    if (taken < count) {
      out += bytes;
      ++taken;
    }
  });
  return out;
}

double nowMs(const Service& service) { return static_cast<double>(service.clock().nowMillis()); }

}  // namespace

CloudAnswer::CloudAnswer(Service& service, OpenedCalls& opened)
    : service_(service), opened_(opened), routes_(service, opened) {}

bool CloudAnswer::late(const std::string& device, double putAt, double answerBy) {
  const double after = nowMs(service_) - putAt;  // the clocks' difference included
  auto& found = found_[device];
  double promptest = after;
  for (const double earlier : found) {
    promptest = std::min(promptest, earlier);
  }
  found.push_back(after);
  if (found.size() > kPromptCalls) {
    found.pop_front();
  }
  return after - promptest > std::max(0.0, answerBy - putAt) + kLateLeewayMs;
}

std::optional<kit::CloudRecord> CloudAnswer::answer(const kit::CloudRecord& call, const Claim& claim) {
  std::exception_ptr unclaimed;
  auto answered = reply(call, claim, unclaimed);
  if (unclaimed) {
    std::rethrow_exception(unclaimed);
  }
  return answered;
}

std::optional<kit::CloudRecord> CloudAnswer::reply(const kit::CloudRecord& call, const Claim& claim,
                                                   std::exception_ptr& unclaimed) {
  try {
    kit::CloudEnvelope envelope;
    try {
      envelope = kit::CloudEnvelope::fromJson(call.body);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (envelope.kind != "call" || envelope.id.empty()) {
      return std::nullopt;
    }
    if (!CloudCall::bound(call, envelope)) {
      service_.recordRefusal(kRefused, kFolder, "binding",
                             {{"record", firstScalars(call.name, kRecordShown)}, {"why", "binding"}});
      return std::nullopt;
    }
    const crypto::Digest box = OpenedCalls::boxOf(envelope);
    if (auto cached = replies_.find(box)) {
      return CloudCall::reply(call, envelope.id, std::move(*cached), nowMs(service_));
    }

    const auto refuse = [&](const char* why) {
      service_.recordRefusal(kRefused, kFolder, why,
                             {{"envelope", firstScalars(envelope.id, kEnvelopeShown)}, {"why", why}});
      return std::nullopt;
    };
    if (opened_.opened(box)) {
      return refuse("repeated");
    }
    std::optional<CloudCall::Opened> opened;
    try {
      opened = CloudCall::read(kit::CloudSeal::open(envelope, service_.identity().cloudKey()).view());
    } catch (const std::exception&) {
      opened.reset();
    }
    if (!opened) {
      return refuse("seal");
    }

    std::optional<Device> phone;
    if (const auto deviceID = opened->deviceID(); deviceID && opened->secret) {
      const crypto::SecureBytes& secret = *opened->secret;
      phone = service_.devices().authenticate(
          *deviceID, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
    }
    opened->secret.reset();
    if (!phone) {
      return refuse("device");
    }
    // The phone gave up on the call and withdrew it (its record's removal
    // may come later than the call, or not at all, on a failing folder):
    // found past the end of the phone's wait, it is not carried out.
    if (const auto putAt = opened->putAt(), answerBy = opened->answerBy();
        putAt && answerBy && late(phone->deviceID, *putAt, *answerBy)) {
      return refuse("late");
    }
    const auto method = opened->method();
    const auto path = opened->path();
    if (!method || !path) {
      return std::nullopt;
    }
    try {
      switch (claim(envelope.id)) {
        case Taken::claimed:
          break;
        case Taken::withdrawn:
          return refuse("withdrawn");
        case Taken::dropped:
          return std::nullopt;
      }
    } catch (...) {
      unclaimed = std::current_exception();
      return std::nullopt;
    }
    switch (opened_.first(box)) {
      case OpenedCalls::Seen::first:
        break;
      case OpenedCalls::Seen::repeated:
        return refuse("repeated");  // the LAN road took a copy meanwhile
      case OpenedCalls::Seen::full:
        return refuse("full");
    }

    if (auto offered = opened->replyKey(); offered && offered != phone->cloudKey) {
      try {
        service_.setCloudKey(phone->deviceID, *offered);
      } catch (const std::exception&) {
        // The registry journals a key it could not save; the phone holds the
        // new key's private half, so the reply still goes to it.
      }
      phone->cloudKey = std::move(offered);
    }
    if (!phone->cloudKey) {
      return std::nullopt;
    }

    const RouteResult result = routes_.dispatch(*method, *path, opened->body(), phone, "cloud");
    service_.record(
        "cloud",
        {{"call", *method + " " + *path}, {"device", phone->deviceID}, {"status", std::to_string(result.status)}});

    std::string body;
    try {
      body = kit::CloudSeal::seal(crypto::bytesOf(CloudCall::replyText(result)), *phone->cloudKey, "reply", envelope.id)
                 .json();
    } catch (const std::exception&) {
      return std::nullopt;
    }
    replies_.remember(box, body);
    return CloudCall::reply(call, envelope.id, std::move(body), nowMs(service_));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vellacort::service
