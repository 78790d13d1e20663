# The event hub against what a developer would otherwise reach for
# (ZeroMQ inproc PUB/SUB) and against memcpy, the floor of its one copy.
if(NOT TARGET bench_zeromq)
  return()
endif()

add_library(bench_consumer MODULE bench_consumer_plugin.cpp)
target_link_libraries(bench_consumer PRIVATE dvr_sdk ${CMAKE_DL_LIBS})
set_target_properties(bench_consumer PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/plugins CXX_VISIBILITY_PRESET hidden)

add_executable(bench_hub hub_bench.cpp)
target_link_libraries(bench_hub PRIVATE dvr_core bench_zeromq)
set_target_properties(bench_hub PROPERTIES ENABLE_EXPORTS ON
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_hub PRIVATE
  BENCH_CONSUMER_PLUGIN="$<TARGET_FILE:bench_consumer>")
add_dependencies(bench_hub bench_consumer)
