#pragma once
// KitPhone is a phone made of the phone-side kit and nothing else: it reads
// the pairing link, offers its keys and confirms the computer's number over the
// plain LAN client, checks the computer's proof and the link's fingerprint, and
// then does everything else on the sealed road, as the phone app would:
// announce its secrets, poll its pending list, fetch and check a request,
// sign it and approve it with a sealed credential, or deny it. Its signer
// can be told to have the person cancel or fail the check.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "crypto/XWing.hpp"
#include "phone/CredentialOffer.hpp"
#include "phone/CurlHTTPClient.hpp"
#include "phone/DaemonClient.hpp"
#include "phone/PairURL.hpp"
#include "phone/Pairing.hpp"
#include "phone/SealedRoad.hpp"
#include "platform/Clock.hpp"
#include "support/TestSigner.hpp"

namespace vellacort::e2e {

class KitPhone {
 public:
  // kLooks and kLookEvery bound the phone's polling of its pending list: a
  // real phone looks again after a short while and gives up at some point.
  static constexpr int kLooks = 2000;
  static constexpr std::chrono::milliseconds kLookEvery{2};

  explicit KitPhone(std::string deviceID = "phone-a", std::string name = "Test phone")
      : deviceID_(std::move(deviceID)), name_(std::move(name)) {}

  // through makes every later exchange of this phone go through `http`
  // (which must outlive the phone's use of it); a road already open keeps
  // its own.
  void through(phone::HTTPClient& http) { network_ = &http; }
  // keepsTime makes `clock` (which must outlive the phone) the phone's own:
  // what it stamps, how long it sees a request live and when its offers
  // lapse; a road opened before keeps the clock it had.
  void keepsTime(const platform::Clock& clock) { clock_ = &clock; }

  const std::string& deviceID() const { return deviceID_; }
  phone::test::TestSigner& signer() { return *signer_; }
  const crypto::XWingPrivateKey& cloudKey() const { return *cloud_; }
  phone::SealedRoad& road() { return *road_; }
  const std::optional<phone::Pairing>& pairing() const { return pairing_; }
  const std::optional<phone::PairURL>& link() const { return link_; }

  // offer reads the link and offers this phone's keys; it gives the three
  // choices the computer answered with.
  std::vector<std::string> offer(const std::string& linkText) {
    link_ = phone::PairURL::read(linkText);
    EXPECT_TRUE(link_) << linkText;
    if (!link_) {
      return {};
    }
    client_ = phone::DaemonClient::fromAddress(link_->address(), 10, *network_);
    const auto offered = client_->pair(link_->token, deviceID_, name_, signer_->publicKeyDER(), signer_->pqPublicKey(),
                                       cloud_->publicKey().raw());
    return offered.choices;
  }

  // confirm sends the number the person picked, reads the sealed answer,
  // checks the computer's proof and opens the sealed road.
  const phone::Pairing& confirm(const std::string& code) {
    pairing_ = client_->confirm(link_->token, code, deviceID_, *cloud_, link_->fingerprint);
    EXPECT_TRUE(pairing_->verifiesProof(signer_->publicKeyDER(), signer_->pqPublicKey(), cloud_->publicKey().raw()));
    openRoad(link_->address());
    return *pairing_;
  }

  // loseKeys drops every key and the road, as a phone wiped or replaced.
  void loseKeys() {
    signer_ = std::make_unique<phone::test::TestSigner>();
    cloud_ = std::make_unique<crypto::XWingPrivateKey>(crypto::XWingPrivateKey::generate());
    road_.reset();
    pairing_.reset();
  }

  // recover takes this phone's record back with a recovery code and the
  // phone's fresh keys; with `knowsID` false it sends no device id.
  const phone::Pairing& recover(const std::string& address, const std::string& code, bool knowsID) {
    client_ = phone::DaemonClient::fromAddress(address, 10, *network_);
    pairing_ = client_->recover(knowsID ? deviceID_ : "", code, name_, signer_->publicKeyDER(), signer_->pqPublicKey(),
                                cloud_->publicKey().raw(), *cloud_);
    EXPECT_TRUE(pairing_->verifiesProof(signer_->publicKeyDER(), signer_->pqPublicKey(), cloud_->publicKey().raw()));
    openRoad(address);
    return *pairing_;
  }

  // next polls the pending list until a request this phone has not seen
  // appears, then fetches and checks it; nothing when none came in time.
  std::optional<phone::VellacortRequest> next() {
    for (int look = 0; look < kLooks; ++look) {
      for (const auto& row : road_->pending().rows) {
        if (!seen_.contains(row.id)) {
          seen_.insert(row.id);
          drawnAt_ = clock_->now();
          return road_->request(row.id);
        }
      }
      std::this_thread::sleep_for(kLookEvery);
    }
    return std::nullopt;
  }

  // approve signs `request` and approves it, with the credential `value`
  // for its secret when one is given.
  void approve(const phone::VellacortRequest& request, const std::optional<std::string>& value = std::nullopt,
               std::optional<std::int64_t> holdSeconds = std::nullopt, const std::string& kind = "bearer") {
    const crypto::Bytes binding = request.binding(*clock_);
    const crypto::Bytes signature = signer_->signature(binding);
    const crypto::Bytes pqSignature = signer_->pqSignature(binding);
    std::optional<phone::CredentialOffer> offer;
    if (value) {
      offer = phone::CredentialOffer::forRequest(request, request.credentialName().value_or(""), kind,
                                                 crypto::SecureBytes::fromText(*value),
                                                 phone::CredentialOffer::defaultLifetime, holdSeconds, *clock_);
    }
    road_->approve(request, signature, pqSignature, offer ? &*offer : nullptr, drawnAt_, phone::DrawnFrom::poll);
  }

  void deny(const phone::VellacortRequest& request) { road_->deny(request, drawnAt_, phone::DrawnFrom::poll); }

 private:
  void openRoad(const std::string& address) {
    phone::SealedRoad::Paired paired{pairing_->daemonID, pairing_->deviceID, pairing_->deviceSecret.copy(),
                                     pairing_->daemonSPKI, pairing_->daemonPQ};
    road_ = phone::SealedRoad::fromAddress(
        address, std::move(paired), crypto::XWingPrivateKey::fromSeed(cloud_->seed().view()), 10, *network_, *clock_);
    ASSERT_TRUE(road_);
  }

  std::string deviceID_;
  std::string name_;
  phone::CurlHTTPClient http_;
  phone::HTTPClient* network_ = &http_;
  const platform::Clock* clock_ = &platform::Clock::system();
  std::unique_ptr<phone::test::TestSigner> signer_ = std::make_unique<phone::test::TestSigner>();
  std::unique_ptr<crypto::XWingPrivateKey> cloud_ =
      std::make_unique<crypto::XWingPrivateKey>(crypto::XWingPrivateKey::generate());
  std::optional<phone::PairURL> link_;
  std::optional<phone::DaemonClient> client_;
  std::optional<phone::Pairing> pairing_;
  std::unique_ptr<phone::SealedRoad> road_;
  std::set<std::string> seen_;
  std::optional<double> drawnAt_;
};

}  // namespace vellacort::e2e
