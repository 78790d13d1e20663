# Security benchmarks: the primitives and the transformer next to the
# reference library (used here only, never by the core).
find_package(OpenSSL REQUIRED)

add_executable(bench_crypto ${CMAKE_CURRENT_LIST_DIR}/security_crypto_bench.cpp)
target_link_libraries(bench_crypto PRIVATE dvr_security OpenSSL::Crypto)

add_executable(bench_transformer ${CMAKE_CURRENT_LIST_DIR}/security_transformer_bench.cpp)
target_link_libraries(bench_transformer PRIVATE dvr_security OpenSSL::Crypto ZLIB::ZLIB)
