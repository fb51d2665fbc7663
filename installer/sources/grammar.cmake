# Help printers of the option syntax and the command grammar.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Usage.cpp
)
