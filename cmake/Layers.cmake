# vantrelle_layer(name [DIR dir] DEPS ...) makes the static library vt_<name>
# from every .cpp under src/<name> (or DIR), not descending into folders that
# are layers of their own.
function(vantrelle_layer name)
  cmake_parse_arguments(L "" "DIR" "DEPS" ${ARGN})
  if(NOT L_DIR)
    set(L_DIR src/${name})
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${L_DIR}/*.cpp)
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${L_DIR}/*.h)
  if(NOT _srcs)
    set(_srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(vt_${name} STATIC ${_srcs} ${_hdrs})
  target_include_directories(vt_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vt_${name} PUBLIC ${L_DEPS})
  target_compile_options(vt_${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# vantrelle_tests(layer DEPS ...) makes one GoogleTest executable per layer
# from tests/<layer>/*.cpp and the shared test support.
function(vantrelle_tests layer)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(test_${layer} ${_srcs})
  target_link_libraries(test_${layer} PRIVATE ${T_DEPS} vt_testsupport GTest::gtest GTest::gmock)
  target_compile_options(test_${layer} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  gtest_discover_tests(test_${layer}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # Only one variable survives gtest_discover_tests' property list; the
    # harness and folder paths are compiled into the test support instead.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               LABELS ${layer})
endfunction()
