cadrelle_test(buildinf_test unit/catalog/buildinf_test.cpp)

# The build file reader under the XML fuzz driver (tests/fuzz builds it with
# clang), seeded with the fixtures above, for a bounded time.
find_program(CADRELLE_FUZZ_CXX NAMES clang++-14 clang++)
if(CADRELLE_FUZZ_CXX)
  set(CADRELLE_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz test runs")
  add_test(NAME buildinf_fuzz
    COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh
            ${CMAKE_BINARY_DIR}/fuzz/buildinf_fuzz
            ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/buildinf
            ${CADRELLE_FUZZ_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz/artifacts
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  set_tests_properties(buildinf_fuzz PROPERTIES TIMEOUT 600)
endif()
