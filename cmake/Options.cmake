option(QM_BUILD_TESTS "Build the unit tests" ON)
option(QM_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(QM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QM_STATIC_CLI "Link quillmere-convert with the static archives of its libraries where they are installed" ON)

# The leaks every sanitized program passes over (cmake/leaks.supp), compiled into each program so
# that tests, fuzz targets and tools need no environment for them.
if(QM_SANITIZE OR QM_BUILD_FUZZERS)
  set(QM_LEAK_SUPPRESSIONS_FILE ${CMAKE_CURRENT_LIST_DIR}/leaks.supp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QM_LEAK_SUPPRESSIONS_FILE})
  file(READ ${QM_LEAK_SUPPRESSIONS_FILE} QM_LEAK_SUPPRESSIONS)
  set(QM_SANITIZER_DEFAULTS ${CMAKE_BINARY_DIR}/sanitizer_defaults.cpp)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/sanitizer_defaults.cpp.in ${QM_SANITIZER_DEFAULTS} @ONLY)
endif()

# Warnings for our own targets only; call on every target we define.
function(qm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  get_target_property(type ${target} TYPE)
  if(QM_SANITIZER_DEFAULTS AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${QM_SANITIZER_DEFAULTS})
  endif()
endfunction()

# Numbers read from documents reach integer conversions and divisions: UBSan checks those too
# (neither is part of "undefined" in every compiler).
set(QM_UBSAN_CHECKS undefined,float-cast-overflow,float-divide-by-zero)

if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,${QM_UBSAN_CHECKS} -fno-omit-frame-pointer -fno-sanitize-recover=${QM_UBSAN_CHECKS})
  add_link_options(-fsanitize=address,${QM_UBSAN_CHECKS})
endif()

if(QM_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QM_BUILD_FUZZERS needs clang 16 or later (CXX=clang++-16)")
  endif()
  # Every UBSan finding ends the run, so that the fuzzer keeps the input.
  add_compile_options(-fsanitize=fuzzer-no-link,address,${QM_UBSAN_CHECKS} -fno-omit-frame-pointer
                      -fno-sanitize-recover=${QM_UBSAN_CHECKS})
  # libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full;
  # clang before 17 implements what <expected> needs but reports an older value.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
  add_link_options(-fsanitize=address,${QM_UBSAN_CHECKS})
endif()
