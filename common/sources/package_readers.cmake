# Package file readers (RPM headers, Debian control fields, file facts).
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../PackageReaders.cpp
)
