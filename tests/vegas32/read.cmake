# The read side of the 32-bit plug-in through the loaded module: recognition, read files and their
# sound streams and metadata, on clips the MXF writer made from ffmpeg's DIF frames (the fixtures are
# made once; no outside tool runs during the tests).
orv_add_test(vegas32_read_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/read_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/read_file_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/read_video_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/vegas64/test_host.cpp ${CMAKE_SOURCE_DIR}/tests/mxf_write/write_support.cpp
  LIBS quenlith_hostsdk quenlith_mxf orv_foundation_a ${CMAKE_DL_LIBS}
  DEFINES QUENLITH_VEGAS32_PATH="$<TARGET_FILE:quenlithVegas>" TEST_PREFIX vegas32_read_tests.)
target_include_directories(vegas32_read_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugins/vegas32
                           ${CMAKE_SOURCE_DIR}/tests/vegas64 ${CMAKE_SOURCE_DIR}/tests/mxf_write)
add_dependencies(vegas32_read_tests quenlithVegas)

# libFuzzer target (clang only): any bytes as a sound file, the video file or the clip XML of a clip
# the read side opens, reads and asks for its metadata.
orv_add_fuzz_target(vegas32_fuzz_read_clip
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/read_fuzz_clip.cpp ${CMAKE_SOURCE_DIR}/tests/mxf_write/write_support.cpp
  LIBS quenlith_vegas32_core orv_test_support)
if(TARGET vegas32_fuzz_read_clip)
  target_include_directories(vegas32_fuzz_read_clip PRIVATE ${CMAKE_SOURCE_DIR}/tests/mxf_write)
endif()
