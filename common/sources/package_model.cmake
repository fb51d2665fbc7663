# Package model: versions, dependencies with the MD5 operations, packages,
# cache records and the component record.
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Dependency.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PkgCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Component.cpp
)
