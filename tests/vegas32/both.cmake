# Both plug-ins loaded into one test process, each through its own host interfaces (also under the
# sanitizers).
orv_add_test(vegas_both_plugins_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/both_plugins_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/read_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_support.cpp
          ${CMAKE_SOURCE_DIR}/tests/vegas64/test_host.cpp ${CMAKE_SOURCE_DIR}/tests/mxf_write/write_support.cpp
  LIBS quenlith_hostsdk quenlith_mxf orv_foundation_a ${CMAKE_DL_LIBS}
  DEFINES QUENLITH_VEGAS32_PATH="$<TARGET_FILE:quenlithVegas>" QUENLITH_VEGAS64_PATH="$<TARGET_FILE:QuenlithVegas90-64>"
          QUENLITH_APEX_PATH="$<TARGET_FILE:QuenlithApex>")
target_include_directories(vegas_both_plugins_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugins/vegas32
                           ${CMAKE_SOURCE_DIR}/tests/vegas64 ${CMAKE_SOURCE_DIR}/tests/mxf_write)
add_dependencies(vegas_both_plugins_tests quenlithVegas QuenlithVegas90-64 QuenlithApex)
