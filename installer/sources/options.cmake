# Options: the object and its sources (defaults, rc file, environment,
# component-settings file, legacy command line).
set(CADRELLE_DEFAULT_SOURCE "http://updates.orvik.net/" CACHE STRING
    "Root of the vendor's update site: the built-in default update source")
if(CADRELLE_DEFAULT_SOURCE MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "CADRELLE_DEFAULT_SOURCE must not hold quotes, backslashes or line ends")
endif()

target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OptionsLegacy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../RcFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../OptionsStandIns.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../Options.cpp PROPERTIES
  COMPILE_DEFINITIONS "CADRELLE_DEFAULT_SOURCE=\"${CADRELLE_DEFAULT_SOURCE}\"")
