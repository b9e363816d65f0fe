/*
 * Both functions rethrow the stored exception and let the catch clauses sort it by type, so the
 * pointer must not be null: rethrowing a null one is undefined.
 */
#include "service/fronts/CloudFailure.hpp"

#include "crypto/CryptoError.hpp"
#include "kit/CloudEnvelope.hpp"
#include "kit/CloudError.hpp"
#include "platform/CloudDatabase.hpp"
#include "service/base/Identity.hpp"

namespace vellacort::service::CloudFailure {

std::string textOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const kit::CloudError& e) {
    return e.what();
  } catch (const platform::CloudDatabaseError& e) {
    return e.what();
  } catch (const IdentityError& e) {
    return e.what();
  } catch (const crypto::CryptoError& e) {
    return e.what();
  } catch (const kit::SealedError& e) {
    return e.what();
  } catch (...) {
    return "the cloud road met a failure it cannot describe";
  }
}

bool rejectedForGood(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const kit::CloudError& e) {
    return e.which() == kit::CloudError::Case::rejected;
  } catch (...) {
    // Whatever is not a CloudError counts as worth another try, so the leaver reports it through
    // its failure callback.
    return false;
  }
}

}  // namespace vellacort::service::CloudFailure
