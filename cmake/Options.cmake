option(QM_BUILD_TESTS "Build the unit tests" ON)
option(QM_BUILD_FUZZERS "Build the libFuzzer targets (needs clang)" OFF)
option(QM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QM_STATIC_CLI "Link quillmere-convert with the static archives of its libraries where they are installed" ON)

# Warnings for our own targets only; call on every target we define.
function(qm_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QM_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QM_BUILD_FUZZERS needs clang 16 or later (CXX=clang++-16)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # libstdc++ 12 offers std::expected only when the compiler reports C++20 concepts in full;
  # clang before 17 implements what <expected> needs but reports an older value.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()
