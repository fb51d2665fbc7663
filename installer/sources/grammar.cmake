# The command grammar and the help printers of both command-line syntaxes.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../CommandDescription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OptionsCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Usage.cpp
)
