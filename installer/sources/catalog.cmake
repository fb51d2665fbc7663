# The product catalog: records, the catalog reader and its filters, the
# release compatibility check, the build file guard, the build configuration
# sources and the installer-version demand.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../BuildList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Addon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Product.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Release.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../BuildManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ReleasesCompatibilityChecker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ProductInf3FileGuard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SourceConfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../SelfUpgrade.cpp
)
