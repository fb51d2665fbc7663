# XML binding layer, host facts and operating-system detection.
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tinybind.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Opsys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../HostUtils.cpp
)
