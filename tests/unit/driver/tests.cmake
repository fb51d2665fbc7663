# The reporters of a loaded run and the action-time report.
cadrelle_test(run_reporters_test unit/driver/run_reporters_test.cpp)
cadrelle_test(packages_reporter_test unit/driver/packages_reporter_test.cpp)
cadrelle_test(time_report_test unit/driver/time_report_test.cpp)

# Smoke run of the reporter benchmarks: small sizes, counts checked, no time
# judged.
add_executable(reporters_bench_smoke ${CMAKE_SOURCE_DIR}/bench/reporters_bench.cpp)
target_link_libraries(reporters_bench_smoke PRIVATE installer_core)
add_test(NAME reporters_bench_smoke COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh $<TARGET_FILE:reporters_bench_smoke> --smoke)

# The driver helpers.
cadrelle_test(driver_helpers_test unit/driver/driver_helpers_test.cpp)
cadrelle_test(patch_driver_test unit/driver/patch_driver_test.cpp)

# The unattended installation through the executable, with real apt and dpkg.
cadrelle_script_test(install_cli_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_cli_test.sh)
cadrelle_script_test(install_interrupted_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_interrupted_test.sh)
cadrelle_script_test(install_cancel_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_cancel_test.sh)
# Planted files and links, another user's settings file, and a source
# password, against whole installations.
cadrelle_script_test(install_hostile_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/install_hostile_test.sh)
cadrelle_test(run_installation_test unit/driver/run_installation_test.cpp)

# The console wizard's page moves with scripted dialogs and a stand-in
# package system.
cadrelle_test(wizard_moves_test unit/driver/wizard_moves_test.cpp)

# The launch, stop and announcement of the web server child.
cadrelle_test(web_launch_test unit/driver/web_launch_test.cpp)
# The web backend loop driven over its socket by the framed client: the test
# host runs driver::web_ui with a launcher that starts no web server child;
# the installations use real apt-get and dpkg on the sample source.
add_executable(web_backend_host ${CMAKE_SOURCE_DIR}/tests/servers/web_backend_host.cpp)
target_link_libraries(web_backend_host PRIVATE installer_core)
if(NOT CADRELLE_TSAN_COPY)
  # The thread-sanitized copy (below) runs on the sample that this build made.
  add_dependencies(web_backend_host sample_source)
endif()
# Three entries: the loop alone, the whole installations (each client
# request starts Python, so a polled installation takes minutes on a loaded
# machine) and the self-upgrade restart into a stand-in installer served
# over loopback HTTP.
foreach(mode IN ITEMS loop install selfupgrade)
  set(arg "")
  if(mode STREQUAL "install")
    set(arg "--installation")
  elseif(mode STREQUAL "selfupgrade")
    set(arg "--self-upgrade")
  endif()
  add_test(NAME web_backend_${mode}_test
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_backend_loop_test.py ${arg})
  set_tests_properties(web_backend_${mode}_test PROPERTIES TIMEOUT 1200 ENVIRONMENT
    "WEB_BACKEND_HOST=$<TARGET_FILE:web_backend_host>;CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# The threads of the backend under ThreadSanitizer: the test build builds
# the host once more with -fsanitize=thread in a configuration of its own
# (build-test/tsan, as the fuzz targets have theirs), and the --threads
# scenario runs on it: progress polled during an installation with tree and
# icon reads, a cancel, and locale changes during a self-upgrade download.
# ThreadSanitizer cannot share a program with the address sanitizer, hence
# the copy; only the host and what it links are built there. On request:
# cmake -DCADRELLE_TSAN_TEST=ON build-test, then ctest -R web_backend_threads.
if(CADRELLE_TSAN_TEST AND NOT CADRELLE_TSAN_COPY)
  include(ExternalProject)
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(_tsan_build $(MAKE) web_backend_host)  # shares the outer make's jobs
  else()
    set(_tsan_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target web_backend_host)
  endif()
  ExternalProject_Add(tsan_web_backend_host
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/tsan
    CMAKE_ARGS -DCADRELLE_TSAN_COPY=ON -DCADRELLE_TESTS=ON
               -DCMAKE_BUILD_TYPE=RelWithDebInfo
               "-DCMAKE_CXX_FLAGS=-fsanitize=thread -fno-omit-frame-pointer"
               "-DCMAKE_C_FLAGS=-fsanitize=thread"
               "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread"
               "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
               -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
               -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
    BUILD_COMMAND ${_tsan_build}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  add_test(NAME web_backend_threads_test
           COMMAND ${CMAKE_SOURCE_DIR}/tests/nsrun.sh ${Python3_EXECUTABLE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/web_backend_loop_test.py --threads)
  set_tests_properties(web_backend_threads_test PROPERTIES TIMEOUT 1800 ENVIRONMENT
    "WEB_BACKEND_HOST=${CMAKE_BINARY_DIR}/tsan/tests/web_backend_host;CADRELLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};TSAN_OPTIONS=halt_on_error=0 second_deadlock_stack=1")
endif()
