#pragma once
// ServiceParts reaches a Service's parts themselves, to change them, for
// the tests, benchmarks and fuzz targets that arrange what no front can
// make: a phone paired without the ceremony, a list of secrets, a request
// stored in a given state, an allowance already open, a key read back to
// check a signature. The service lets only this class in; what its fronts
// may change, they change through its own calls.
#include "service/core/Service.hpp"

namespace vellacort::service {

class ServiceParts {
 public:
  static Identity& identity(Service& service) { return *service.identity_; }
  static Devices& devices(Service& service) { return service.devices_; }
  static Pairing& pairing(Service& service) { return service.pairing_; }
  static Store& store(Service& service) { return service.store_; }
  static Credentials& credentials(Service& service) { return service.credentials_; }
  static SecretNames& secrets(Service& service) { return service.secrets_; }
  static Nudges& nudges(Service& service) { return service.nudges_; }
  static Tripwire& tripwire(Service& service) { return service.tripwire_; }
  static Allowances& allowances(Service& service) { return service.allowances_; }
};

}  // namespace vellacort::service
