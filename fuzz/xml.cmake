# XML parser and configuration-delta fuzzers. The configuration library is
# rebuilt here with coverage instrumentation and sanitizers, since the
# regular dvr_config carries neither.
get_target_property(_cfg_sources dvr_config SOURCES)
get_target_property(_cfg_dir dvr_config SOURCE_DIR)
list(TRANSFORM _cfg_sources PREPEND ${_cfg_dir}/)

set(_xml_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

add_library(dvr_config_fuzz STATIC ${_cfg_sources})
target_include_directories(dvr_config_fuzz PUBLIC ${_cfg_dir})
target_link_libraries(dvr_config_fuzz PUBLIC dvr_sdk)
target_compile_options(dvr_config_fuzz PRIVATE ${_xml_fuzz_flags})

foreach(_target fuzz_xml_parse fuzz_config_delta)
  add_executable(${_target})
  target_compile_options(${_target} PRIVATE ${_xml_fuzz_flags})
  target_link_options(${_target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${_target} PRIVATE dvr_config_fuzz)
endforeach()
target_sources(fuzz_xml_parse PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/xml_parse_fuzz.cpp)
target_sources(fuzz_config_delta PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/config_delta_fuzz.cpp)

# Short smoke runs: new inputs go to a scratch corpus in the build tree, the
# checked-in seeds are only read.
foreach(_corpus xml config_delta)
  set(_scratch ${CMAKE_CURRENT_BINARY_DIR}/corpus-${_corpus})
  file(MAKE_DIRECTORY ${_scratch})
  if(_corpus STREQUAL "xml")
    set(_target fuzz_xml_parse)
  else()
    set(_target fuzz_config_delta)
  endif()
  add_test(NAME fuzz_${_corpus}_smoke
           COMMAND ${_target} -max_total_time=10 -max_len=4096
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/
                   ${_scratch} ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${_corpus})
endforeach()
