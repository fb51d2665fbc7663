# Resolution of this machine's Debian index (converted to package cache
# records by convert_debian_index.py) into its installed set.
add_executable(resolve_debian ${CMAKE_CURRENT_LIST_DIR}/resolve_debian.cpp)
target_link_libraries(resolve_debian PRIVATE installer_core)
target_compile_definitions(resolve_debian PRIVATE CADRELLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
