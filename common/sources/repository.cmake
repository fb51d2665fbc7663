# Package repository with its lazily rebuilt caches, the package source base
# and the sources of installed packages (rpm, dpkg).
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PackageSource.cpp
)
