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
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(CADRELLE_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz test runs")
  # cadrelle_fuzz_test(name seconds [dictionary]): runs the target for a
  # bounded time from its seed corpus fuzz/corpus/<name without _fuzz>.
  function(cadrelle_fuzz_test name seconds)
    string(REGEX REPLACE "_fuzz$" "" _corpus ${name})
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh /bin/sh ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_fuzz.sh
              ${CMAKE_BINARY_DIR}/fuzz/${name}
              ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_corpus}
              ${seconds}
              ${CMAKE_BINARY_DIR}/fuzz/artifacts
              ${ARGN})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  endfunction()
  cadrelle_fuzz_test(tinybind_fuzz ${CADRELLE_FUZZ_SECONDS} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  # The progress-status server's requests: any local process sends them.
  cadrelle_fuzz_test(status_request_fuzz ${CADRELLE_FUZZ_SECONDS} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  # The readers of what an update source, apt-get and the user's files hand
  # the installer, each for a shorter time.
  set(CADRELLE_READER_FUZZ_SECONDS 25 CACHE STRING "Seconds each reader's fuzz test runs")
  cadrelle_fuzz_test(apt_plan_fuzz ${CADRELLE_READER_FUZZ_SECONDS})
  cadrelle_fuzz_test(options_ini_fuzz ${CADRELLE_READER_FUZZ_SECONDS})
  foreach(_reader settings_xml_fuzz patch_list_fuzz repodata_fuzz)
    cadrelle_fuzz_test(${_reader} ${CADRELLE_READER_FUZZ_SECONDS} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/xml.dict)
  endforeach()
else()
  message(WARNING "clang++ not found: the fuzz targets are not built")
endif()
