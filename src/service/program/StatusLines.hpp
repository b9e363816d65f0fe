#pragma once
// StatusLines turns the service's status reply into the short labelled
// lines that `vellacort-service status` prints for a person at a terminal:
// the daemon and its key, the phone's addresses, requests and credentials,
// each paired device, the cloud road, the behaviour tripwire and the
// approval latencies. Every line starts with a label padded to 10
// characters; a line that continues the one above starts with 10 spaces.
// The cloud line names the cloud folder the service uses, as a person set
// it up (the reply's cloud "folder"), never the store's container, which is
// for files and peers only: the terminal asking may have another folder, or
// none, in its environment.
//
// The reply comes over the socket, so any key may be missing or of another
// type: each then reads as its stated fallback, and rendering never fails.
// Pure; callable from any thread.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vellacort::service::StatusLines {

// render gives the status lines of `reply`, in order, without newlines.
std::vector<std::string> render(const nlohmann::json& reply);

}  // namespace vellacort::service::StatusLines
