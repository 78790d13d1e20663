# Round trips between a plug-in and the parent through the core, against a
# raw socketpair echo between two threads (the floor).
add_library(ipc_pinger MODULE ${CMAKE_CURRENT_LIST_DIR}/ipc_pinger_plugin.cpp)
target_link_libraries(ipc_pinger PRIVATE dvr_sdk Threads::Threads)
set_target_properties(ipc_pinger PROPERTIES PREFIX "" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/plugins CXX_VISIBILITY_PRESET hidden)

add_executable(bench_ipc ${CMAKE_CURRENT_LIST_DIR}/ipc_bench.cpp)
target_link_libraries(bench_ipc PRIVATE dvr_core dvr_ipc ${CMAKE_DL_LIBS})
set_target_properties(bench_ipc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_ipc PRIVATE IPC_PINGER_PLUGIN="$<TARGET_FILE:ipc_pinger>")
add_dependencies(bench_ipc ipc_pinger)
