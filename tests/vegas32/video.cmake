# The video stream (and a sound stream) with a stand-in read file, the codec driver registered in the driver table of a
# private registry store, and a stand-in for the system's DV decoder (vegas32_video_tests); its
# pictures and start times against ffmpeg and ffprobe (vegas32_video_oracle_tests, plain build only:
# the code it reaches is the first program's).
add_library(Vegas32DvTestDriver SHARED ${CMAKE_CURRENT_SOURCE_DIR}/dv_test_driver.cpp)
target_link_libraries(Vegas32DvTestDriver PRIVATE winapi)

foreach(program vegas32_video_tests vegas32_video_oracle_tests)
  if(program STREQUAL "vegas32_video_tests")
    set(sources ${CMAKE_CURRENT_SOURCE_DIR}/video_stream_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/audio_stream_test.cpp)
    set(plain "")
  else()
    set(sources ${CMAKE_CURRENT_SOURCE_DIR}/video_oracle_test.cpp)
    set(plain PLAIN_ONLY)
  endif()
  orv_add_test(${program} ${plain}
    SOURCES ${sources} ${CMAKE_CURRENT_SOURCE_DIR}/video_test_support.cpp
            ${CMAKE_SOURCE_DIR}/tests/mxf_write/write_support.cpp
    LIBS quenlith_vegas32_core quenlith_engine ${CMAKE_DL_LIBS}
    DEFINES QUENLITH_APEX_PATH="$<TARGET_FILE:QuenlithApex>" DV_TEST_DRIVER_PATH="$<TARGET_FILE:Vegas32DvTestDriver>")
  target_include_directories(${program} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/mxf_write)
  add_dependencies(${program} QuenlithApex Vegas32DvTestDriver)
endforeach()

# libFuzzer target (clang only): any bytes as a clip (a file as it stands, or a descriptor and essence
# built from fields), opened by the essence reader and by the video stream.
orv_add_fuzz_target(vegas32_fuzz_clip_open
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/vegas32_fuzz_clip_open.cpp
  LIBS quenlith_vegas32_core orv_test_support)
if(TARGET vegas32_fuzz_clip_open)
  target_include_directories(vegas32_fuzz_clip_open PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()

# The video stream through the loaded module, reached as the host reaches it from the read-file
# class, its frames and the clip's times against the codec and ffprobe.
orv_add_test(vegas32_video_host_tests PLAIN_ONLY
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_host_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/read_support.cpp ${CMAKE_CURRENT_SOURCE_DIR}/host32_support.cpp
          ${CMAKE_SOURCE_DIR}/tests/vegas64/test_host.cpp ${CMAKE_SOURCE_DIR}/tests/mxf_write/write_support.cpp
  LIBS quenlith_hostsdk quenlith_mxf quenlith_engine orv_foundation_a ${CMAKE_DL_LIBS}
  DEFINES QUENLITH_VEGAS32_PATH="$<TARGET_FILE:quenlithVegas>" QUENLITH_APEX_PATH="$<TARGET_FILE:QuenlithApex>")
target_include_directories(vegas32_video_host_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/plugins/vegas32
                           ${CMAKE_SOURCE_DIR}/tests/vegas64 ${CMAKE_SOURCE_DIR}/tests/mxf_write)
add_dependencies(vegas32_video_host_tests quenlithVegas QuenlithApex)
