# Install lock, progress record, command runners, file operations.
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SystemCmd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Exec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../fileops.cpp
)
