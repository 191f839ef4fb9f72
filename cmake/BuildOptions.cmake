# Settings shared by every target of the project: the language level, the
# warnings, and no implicit byte/text conversions in Qt code.
add_library(mirelo_build_options INTERFACE)
target_compile_features(mirelo_build_options INTERFACE cxx_std_20)
target_compile_options(mirelo_build_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
target_compile_definitions(mirelo_build_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII)

# Release code at -O2, as the distributions build it: -O3's unrolled and
# vectorised copies make the resident program larger (about 140 kB of code)
# for no gain its benchmarks can measure.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
