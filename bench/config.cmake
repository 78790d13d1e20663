# XML parser throughput next to pugixml, which serves only as a yardstick
# here and is never linked into the core.
find_package(pugixml QUIET)
if(pugixml_FOUND)
  add_executable(bench_xml ${CMAKE_CURRENT_SOURCE_DIR}/xml_bench.cpp)
  target_link_libraries(bench_xml PRIVATE dvr_config pugixml::pugixml)
else()
  message(STATUS "pugixml not found: bench_xml is not built")
endif()

# The stall a save of core.xml causes the threads posting events.
add_executable(bench_config_save ${CMAKE_CURRENT_SOURCE_DIR}/config_save_bench.cpp)
target_link_libraries(bench_config_save PRIVATE dvr_core)
set_target_properties(bench_config_save PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
