/*
 * Keeps a thread-local pointer to the innermost pass's memory: Carried swaps its own in and puts
 * the former back, so they must end in reverse order on their own thread.
 */
#include "platform/CloudPass.hpp"

#include <algorithm>
#include <utility>

namespace vellacort::platform {
namespace {

thread_local std::shared_ptr<CloudPass::Memory> underWay;

}  // namespace

bool CloudPass::Memory::holds(const std::string& root, const std::vector<std::string>& groups) const {
  // A pass carried to another thread shares this memory, hence the lock.
  const std::lock_guard lock(mutex_);
  const auto found = sound_.find(root);
  // With no groups this is true once the root was remembered, false before.
  return found != sound_.end() && std::all_of(groups.begin(), groups.end(), [&](const std::string& group) {
           return found->second.count(group) != 0;
         });
}

void CloudPass::Memory::remember(const std::string& root, const std::vector<std::string>& groups) {
  const std::lock_guard lock(mutex_);
  sound_[root].insert(groups.begin(), groups.end());
}

void CloudPass::Memory::forget(const std::string& root) {
  const std::lock_guard lock(mutex_);
  sound_.erase(root);
}

CloudPass::CloudPass() : carried_(std::make_shared<Memory>()) {}

CloudPass::~CloudPass() = default;

std::shared_ptr<CloudPass::Memory> CloudPass::current() { return underWay; }

CloudPass::Carried::Carried(std::shared_ptr<Memory> pass) : outer_(std::exchange(underWay, std::move(pass))) {}

CloudPass::Carried::~Carried() { underWay = std::move(outer_); }

}  // namespace vellacort::platform
