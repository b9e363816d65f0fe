#pragma once
// CurlMemory gives libcurl allocators that zero every block before it goes
// back to the heap. libcurl builds each request head (a credential's header
// line in it), copies a small body (a form with a code or a token) and
// gathers each answer in buffers of its own, grows them by reallocation
// and frees them as they are: without this, every call would leave its
// secrets in freed memory for as long as nothing happened to reuse it.
// libcurl takes its allocators only at its first global initialisation, so
// this is the one initialisation of libcurl in the program: CurlHandle
// calls it before every handle it opens, for every client (the broker's
// upstream calls, the phone kit's roads, the app's updater), so whichever
// client comes first, libcurl wipes for all of them. Code outside this
// system that starts libcurl first leaves libcurl on the heap's own
// allocators, which this cannot change: what must stay wiped whoever
// started libcurl (the phone's OAuth forms) goes through WipedExchange.
// Callable from any thread; only the first call does anything.
namespace vellacort::platform::CurlMemory {

// install initialises libcurl for the process with the wiping allocators;
// later calls do nothing.
void install();

}  // namespace vellacort::platform::CurlMemory
