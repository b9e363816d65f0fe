#pragma once
// DirCloudSubscriptions is the directory cloud's file of saved query
// subscriptions, "subscriptions.json" at the folder's root, and the rules
// DirCloudStore applies to them: two subscriptions of one query, and
// whether a subscription fires for a record. A damaged file counts as none
// saved, and the next save writes it whole again. Pure functions over the
// folder; the caller holds the folder's lock to write.
#include <filesystem>
#include <vector>

#include "platform/CloudDatabase.hpp"

namespace vellacort::platform::DirCloudSubscriptions {

std::vector<CloudQuerySubscription> read(const std::filesystem::path& root);
// write saves `subscriptions` whole; invalidArguments for text that is not UTF-8.
void write(const std::filesystem::path& root, const std::vector<CloudQuerySubscription>& subscriptions);
bool sameQuery(const CloudQuerySubscription& a, const CloudQuerySubscription& b);
// holds tells whether `record` is of the subscription's type and every
// condition holds for its text fields.
bool holds(const CloudQuerySubscription& subscription, const CloudDatabaseRecord& record);

}  // namespace vellacort::platform::DirCloudSubscriptions
