#pragma once
// CloudFailure words what a call of the cloud road threw, for the status
// and the journal: the road's stores, its identity and its seals carry
// sentences of their own; anything else (a library's text, such as running
// out of memory) is never shown, only that the road met a failure. The
// cloud road's loop and its notice putter (CloudLeaver) use it. Pure;
// callable from any thread.
#include <cstddef>
#include <exception>
#include <string>

namespace vellacort::service::CloudFailure {

// kErrorShown cuts a failure's text for the status and the journal.
inline constexpr std::size_t kErrorShown = 160;

// textOf is the sentence of what a call threw.
std::string textOf(const std::exception_ptr& failure);
// rejectedForGood tells whether a put failed because the store can never
// hold the record, so that trying again is no use.
bool rejectedForGood(const std::exception_ptr& failure);

}  // namespace vellacort::service::CloudFailure
