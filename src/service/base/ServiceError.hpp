#pragma once
// ServiceError is the service's one error type: almost every operation
// throws it, and its sentence is what agents, the phone, the app and the
// command line are shown, unchanged, with no prefix and no case name.
#include <stdexcept>
#include <string>

namespace vellacort::service {

class ServiceError : public std::runtime_error {
 public:
  enum class Kind {
    refused,          // the service will not do what was asked; the sentence says why
    internalFailure,  // the service's own machinery failed (socket, listener, keys, files)
  };

  static ServiceError refused(const std::string& sentence) { return {Kind::refused, sentence}; }
  static ServiceError internalFailure(const std::string& sentence) { return {Kind::internalFailure, sentence}; }

  Kind kind() const { return kind_; }

 private:
  ServiceError(Kind kind, const std::string& sentence) : std::runtime_error(sentence), kind_(kind) {}
  Kind kind_;
};

}  // namespace vellacort::service
