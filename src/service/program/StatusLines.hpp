#pragma once
// StatusLines turns the service's status reply into the short labelled
// lines that `vellacort-service status` prints for a person at a terminal:
// the daemon and its key, the phone's addresses, requests and credentials,
// each paired device, the cloud road, the behaviour tripwire and the
// approval latencies. Every line starts with a label padded to 10
// characters; a line that continues the one above starts with 10 spaces.
// The cloud line names the cloud folder, as a person set it up, where the
// reply names the store's container, which is for files and peers only.
//
// The reply comes over the socket, so any key may be missing or of another
// type: each then reads as its stated fallback, and rendering never fails.
// Pure; callable from any thread.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::service::StatusLines {

// render gives the status lines of `reply`, in order, without newlines.
// `cloudFolder` is the cloud folder this process names (its path), or
// nothing when none is set.
std::vector<std::string> render(const nlohmann::json& reply, const std::optional<std::string>& cloudFolder);

}  // namespace vellacort::service::StatusLines
