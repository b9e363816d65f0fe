#pragma once
// Heap gives freed memory back to the system after a task that used a lot
// of it for a moment, such as checking a large offered profile: the C
// library keeps what it freed for reuse, so without this the service's
// resident memory stays at the high-water mark of its largest task.
// Callable from any thread.
namespace vellacort::platform::Heap {

// giveBackFreed returns to the system what the heap holds free, in every
// arena, where the C library can (glibc); elsewhere it does nothing.
void giveBackFreed();

}  // namespace vellacort::platform::Heap
