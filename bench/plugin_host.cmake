# Event matching cost per plug-in and event, over a realistic kind mix.
add_executable(bench_consumer_match ${CMAKE_CURRENT_LIST_DIR}/consumer_match_bench.cpp)
target_link_libraries(bench_consumer_match PRIVATE dvr_plugin_host dvr_test_plugin_registry)
set_target_properties(bench_consumer_match PROPERTIES ENABLE_EXPORTS ON)
