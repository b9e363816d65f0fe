# With VELLACORT_SANITIZE every target, third-party code included, is built
# with ASan and UBSan so a fault anywhere in a test run stops it.
if(VELLACORT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Every symbol is bound as the program starts, as the hardened build
  # binds them: the loader, binding one at its first call, saves every
  # vector register on the stack, and a test that scans memory for a secret
  # would find a copy the code under test left in a register a moment before.
  add_link_options(LINKER:-z,now)
endif()
if(VELLACORT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELLACORT_FUZZ needs clang (configure with CC=clang-14 CXX=clang++-14)")
  endif()
  # An undefined-behaviour report stops the target as a crash does, so the
  # input is kept and the run fails; in recover mode it would print and go on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# With VELLACORT_TSAN every target is built with ThreadSanitizer, and
# tests/CMakeLists.txt then defines only the concurrency tests. TSan cannot
# share a process with ASan or with the fuzzer's instrumentation.
if(VELLACORT_TSAN)
  if(VELLACORT_SANITIZE OR VELLACORT_FUZZ)
    message(FATAL_ERROR "VELLACORT_TSAN cannot be combined with VELLACORT_SANITIZE or VELLACORT_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
