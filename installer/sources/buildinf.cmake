# The build file reader.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../BuildInfFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../BuildInfFileEnv.cpp
)
