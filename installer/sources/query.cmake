# The unattended driver's catalog queries: selectors, the shared driver
# operations and the catalog listings.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Selectors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../DriverHelpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../UnattendedDriver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ReleasesReporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ProductsReporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OSListReporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../InstallationTypesReporter.cpp
)
