# Settings shared by every target of the project: the language level, the
# warnings, and no implicit byte/text conversions in Qt code.
add_library(mirelo_build_options INTERFACE)
target_compile_features(mirelo_build_options INTERFACE cxx_std_20)
target_compile_options(mirelo_build_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
target_compile_definitions(mirelo_build_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII)
