# Run-time options of the sanitizer builds, given to every test (and to the
# programs the tests start, which inherit them). Suppressions name system
# libraries only.
set(TOLVEY_SANITIZER_ENV "")
set(_supp ${CMAKE_CURRENT_LIST_DIR})
if(TOLVEY_SANITIZE STREQUAL "address")
  # GCC 12 with -fsanitize=address reports maybe-uninitialized values inside
  # libstdc++'s std::regex; the plain build keeps the warning for our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  set(TOLVEY_SANITIZER_ENV
    "ASAN_OPTIONS=string_prepend:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:"
    "LSAN_OPTIONS=string_prepend:suppressions=${_supp}/lsan.supp:print_suppressions=0:"
    # UBSan only prints and goes on by default: a report must fail the test.
    "UBSAN_OPTIONS=string_prepend:print_stacktrace=1:halt_on_error=1:suppressions=${_supp}/ubsan.supp:")
elseif(TOLVEY_SANITIZE STREQUAL "thread")
  set(TOLVEY_SANITIZER_ENV
    "TSAN_OPTIONS=string_prepend:suppressions=${_supp}/tsan.supp:print_suppressions=0:second_deadlock_stack=1:")
endif()
