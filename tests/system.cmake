cadrelle_test(lock_test unit/system/lock_test.cpp)
cadrelle_test(progress_test unit/system/progress_test.cpp)
cadrelle_test(systemcmd_test unit/system/systemcmd_test.cpp)
cadrelle_test(exec_test unit/system/exec_test.cpp)
cadrelle_test(fileops_test unit/system/fileops_test.cpp)

# The same child set-up on a kernel without CLOSE_RANGE_CLOEXEC: a preloaded
# shim makes close_range fail. The shim stays outside the sanitizers, which
# then must not insist on coming first among the preloaded libraries.
add_library(no_close_range_shim SHARED unit/system/no_close_range_shim.c)
target_compile_options(no_close_range_shim PRIVATE -fno-sanitize=all)
target_link_options(no_close_range_shim PRIVATE -fno-sanitize=all)
target_link_libraries(no_close_range_shim PRIVATE ${CMAKE_DL_LIBS})
cadrelle_test(child_descriptors_test unit/system/child_descriptors_test.cpp)
set_tests_properties(child_descriptors_test PROPERTIES ENVIRONMENT
  "LD_PRELOAD=$<TARGET_FILE:no_close_range_shim>;ASAN_OPTIONS=verify_asan_link_order=0")
