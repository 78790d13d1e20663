# Fuzzers that drive a whole core with test plug-ins: the intake (records a
# plug-in could post) and the parent's byte stream. The fuzz build runs
# under the address and undefined-behaviour sanitizers; the core's own
# libraries also get coverage instrumentation here. The test plug-ins get
# none: their counters would vanish with them when the core unloads them.
foreach(_lib dvr_core dvr_plugin_host dvr_ipc dvr_search dvr_guard dvr_security dvr_config dvr_log)
  target_compile_options(${_lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

add_library(dvr_core_fuzz_harness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/core_harness.cpp)
target_include_directories(dvr_core_fuzz_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dvr_core_fuzz_harness PUBLIC dvr_core dvr_test_plugin_registry)

foreach(_name intake parent_stream)
  add_executable(fuzz_${_name} ${CMAKE_CURRENT_SOURCE_DIR}/${_name}_fuzz.cpp)
  target_link_libraries(fuzz_${_name} PRIVATE dvr_core_fuzz_harness)
  target_link_options(fuzz_${_name} PRIVATE -fsanitize=fuzzer)
  # Test plug-ins resolve the registry (and the coverage hooks) against the
  # executable.
  set_target_properties(fuzz_${_name} PROPERTIES ENABLE_EXPORTS ON)

  set(_scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-${_name})
  file(MAKE_DIRECTORY ${_scratch})
  add_test(NAME fuzz_${_name}_smoke
           COMMAND fuzz_${_name} -max_total_time=10 -max_len=4096
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
                   ${_scratch} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_name})
endforeach()
