#pragma once
// VectorRegisters clears the processor's vector registers on the calling
// thread, for code that has just had a secret pass through them. Copying,
// decrypting and reading a secret leave pieces of it in those registers
// after every buffer that held it is wiped, and from there they reach
// memory nobody wipes: a thread started next inherits the registers, and
// the dynamic linker's first call of a library function, like a signal
// frame, saves all of them on that thread's stack. The service calls it
// once a credential is opened and once its value is copied into the held
// table, before anything there can start a thread.
// Callable from any thread; it changes only the calling thread's registers.

namespace vellacort::crypto::VectorRegisters {

// wipe zeroes every vector register the calling code may have left a
// secret in: on x86-64 all of XMM/YMM 0-15 and, where the processor has
// AVX-512, ZMM 16-31 (the library's copy routines use them); on arm64 the
// registers a call may clobber, v0-v7 and v16-v31 (the callee-saved
// v8-v15 belong to the callers and are restored by them). Elsewhere it
// does nothing. Never fails.
void wipe() noexcept;

// WipedOnExit wipes them when it goes out of scope. Declared first in a
// function that handles a secret, it runs last, after the function's own
// buffers are wiped, on every way out, a throw included.
class WipedOnExit {
 public:
  WipedOnExit() = default;
  ~WipedOnExit() { wipe(); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
};

}  // namespace vellacort::crypto::VectorRegisters
