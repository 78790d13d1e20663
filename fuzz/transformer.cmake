# Transformer fuzzer. The security library is rebuilt here with coverage
# instrumentation and sanitizers, since the regular dvr_security carries
# neither.
get_target_property(_sec_sources dvr_security SOURCES)
get_target_property(_sec_dir dvr_security SOURCE_DIR)
list(TRANSFORM _sec_sources PREPEND ${_sec_dir}/)

set(_transformer_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

add_library(dvr_security_fuzz STATIC ${_sec_sources})
target_include_directories(dvr_security_fuzz PUBLIC ${_sec_dir})
target_link_libraries(dvr_security_fuzz PUBLIC dvr_sdk ZLIB::ZLIB)
target_compile_options(dvr_security_fuzz PRIVATE ${_transformer_fuzz_flags})

add_executable(fuzz_transformer ${CMAKE_CURRENT_SOURCE_DIR}/transformer_fuzz.cpp)
target_compile_options(fuzz_transformer PRIVATE ${_transformer_fuzz_flags})
target_link_options(fuzz_transformer PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_transformer PRIVATE dvr_security_fuzz)

# Short smoke run: new inputs go to a scratch corpus in the build tree, the
# checked-in seeds are only read.
set(_transformer_scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-transformer)
file(MAKE_DIRECTORY ${_transformer_scratch})
add_test(NAME fuzz_transformer_smoke
         COMMAND fuzz_transformer -max_total_time=10 ${_transformer_scratch}
                 ${CMAKE_CURRENT_SOURCE_DIR}/corpus/transformer)
