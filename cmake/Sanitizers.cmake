# MIRELO_SANITIZE: every target built with AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report ends the program, so a test
# cannot pass over one.
# MIRELO_FUZZ: the libFuzzer targets of fuzz/ (clang only); every library
# also carries the coverage the fuzzer steers by.
option(MIRELO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MIRELO_FUZZ "Build the libFuzzer targets (needs clang); implies MIRELO_SANITIZE" OFF)

if(MIRELO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MIRELO_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  set(MIRELO_SANITIZE ON CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(MIRELO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
