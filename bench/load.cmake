# The hub at a recorder's load (64 video and 64 audio streams, a consumer
# keeping every payload 200 ms): delay to the consumers and CPU per frame,
# against the same load through ZeroMQ inproc PUB/SUB.
if(NOT TARGET bench_zeromq)
  return()
endif()

add_library(load_consumer MODULE load_consumer_plugin.cpp)
target_link_libraries(load_consumer PRIVATE dvr_sdk Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(load_consumer PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/plugins CXX_VISIBILITY_PRESET hidden)

add_executable(bench_load load_bench.cpp)
target_link_libraries(bench_load PRIVATE dvr_core bench_zeromq Threads::Threads ${CMAKE_DL_LIBS})
set_target_properties(bench_load PROPERTIES ENABLE_EXPORTS ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_load PRIVATE
  LOAD_CONSUMER_PLUGIN="$<TARGET_FILE:load_consumer>")
add_dependencies(bench_load load_consumer)
