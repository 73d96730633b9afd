# The 32-bit host's interface declarations, and the plug-in's registration and render side driven
# through the loaded module by the older host's objects (host32_support).
orv_add_test(hostsdk32_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_interfaces32_test.cpp
  LIBS quenlith_hostsdk)

# Loads a saved render template through the plug-in in a process of its own and prints what the
# plug-in then holds: the render tests run it to read back what another process saved.
add_executable(vegas32-template-reader
  ${CMAKE_CURRENT_SOURCE_DIR}/template_reader.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_registry.cpp
  ${CMAKE_SOURCE_DIR}/tests/vegas64/test_host.cpp)
target_include_directories(vegas32-template-reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/vegas64)
target_link_libraries(vegas32-template-reader PRIVATE quenlith_hostsdk orv_test_support ${CMAKE_DL_LIBS})
target_compile_definitions(vegas32-template-reader PRIVATE QUENLITH_VEGAS32_PATH="$<TARGET_FILE:quenlithVegas>")
add_dependencies(vegas32-template-reader quenlithVegas)

orv_add_test(vegas32_render_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host32_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_registry.cpp ${CMAKE_SOURCE_DIR}/tests/vegas64/test_host.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/registration_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/render_target_test.cpp
  LIBS quenlith_hostsdk ${CMAKE_DL_LIBS}
  DEFINES QUENLITH_VEGAS32_PATH="$<TARGET_FILE:quenlithVegas>"
          TEMPLATE_READER_PATH="$<TARGET_FILE:vegas32-template-reader>")
target_include_directories(vegas32_render_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/vegas64)
add_dependencies(vegas32_render_tests quenlithVegas vegas32-template-reader)

# The registration routine's roots and values, linked directly.
orv_add_test(vegas32_render_core_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/registration_core_test.cpp
  LIBS quenlith_vegas32_core)
