#pragma once
// CurlMemory gives libcurl allocators that zero every block before it goes
// back to the heap. libcurl builds each request head, the credential's
// header line in it, in buffers of its own, grows them by reallocation and
// frees them as they are: without this, every performed call would leave
// the credential in freed memory for as long as nothing happened to reuse
// it. libcurl takes its allocators only at its first global initialisation,
// so `install` must come before any other use of libcurl in the process:
// the service calls it at start, and CurlUpstream before its first call.
// Callable from any thread; only the first call does anything.
namespace vellacort::service::CurlMemory {

// install initialises libcurl for the process with the wiping allocators;
// later calls do nothing. A libcurl that is already initialised keeps the
// allocators it has, which is why the service calls this first.
void install();

}  // namespace vellacort::service::CurlMemory
