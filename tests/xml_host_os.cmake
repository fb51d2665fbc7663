cadrelle_test(tinybind_test unit/system/tinybind_test.cpp)
cadrelle_test(opsys_test unit/system/opsys_test.cpp)
cadrelle_test(reporter_test unit/driver/reporter_test.cpp)
cadrelle_test(host_test unit/system/host_test.cpp)

# Fuzz targets need clang's libFuzzer while the rest of the tree builds with
# g++: tests/fuzz is a project of its own, configured and built with
# clang++-14 as an external project of this build. The test runs the XML
# target for a bounded time; findings land in fuzz/artifacts of the build.
find_program(CADRELLE_FUZZ_CXX NAMES clang++-14 clang++)
if(CADRELLE_FUZZ_CXX)
  include(ExternalProject)
  ExternalProject_Add(fuzz_targets
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${CADRELLE_FUZZ_CXX}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DCADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(CADRELLE_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz test runs")
  add_test(NAME tinybind_fuzz
    COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh
            ${CMAKE_BINARY_DIR}/fuzz/tinybind_fuzz
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/tinybind
            ${CADRELLE_FUZZ_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz/artifacts
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  set_tests_properties(tinybind_fuzz PROPERTIES TIMEOUT 600)
  # The progress-status server's requests: any local process sends them.
  add_test(NAME status_request_fuzz
    COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh
            ${CMAKE_BINARY_DIR}/fuzz/status_request_fuzz
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/status_request
            ${CADRELLE_FUZZ_SECONDS}
            ${CMAKE_BINARY_DIR}/fuzz/artifacts
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  set_tests_properties(status_request_fuzz PROPERTIES TIMEOUT 600)
else()
  message(WARNING "clang++ not found: the fuzz targets are not built")
endif()
