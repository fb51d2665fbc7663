# Dependency resolver: passes and restarts, choice among resolvers, blacklist,
# problem reports; the comparison levels and indirect checks in files of
# their own.
target_sources(common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../PkgManager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PkgManagerReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PkgManagerChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PkgManagerIndirect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../PkgManagerTrials.cpp
)
