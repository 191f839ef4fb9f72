# Targets that build every unit test and every widget test, so that a build
# of its own (the sanitizer build) can make just those.
add_custom_target(unit_tests)
add_custom_target(widget_tests)

# mirelo_unit_test(name [OWN_MAIN] SOURCES ... LIBS ...): a GoogleTest program,
# no display. OWN_MAIN: the test brings its main (to create a QCoreApplication).
function(mirelo_unit_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest mirelo_build_options)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit)
  add_dependencies(unit_tests ${name})
endfunction()

# mirelo_widget_test(name SOURCES ... LIBS ...): a Qt Test program on the
# offscreen platform.
function(mirelo_widget_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets mirelo_build_options)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS widget)
  add_dependencies(widget_tests ${name})
endfunction()
