# The base of the printed answers and the status document.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Reporter.cpp
)
