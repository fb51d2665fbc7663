# Program entry, progress-status server, customer feedback and the error
# report with its carried sender program.
set(CADRELLE_FEEDBACK_URL "" CACHE STRING
    "HTTPS address that error reports are posted to (empty: reports are kept under the log directory)")
if(CADRELLE_FEEDBACK_URL MATCHES "['\n\\\\]")
  message(FATAL_ERROR "CADRELLE_FEEDBACK_URL must not hold quotes, backslashes or line ends")
endif()

set(_sender_dir ${CMAKE_SOURCE_DIR}/data/report_sender)
set(_sender_script ${CMAKE_BINARY_DIR}/generated/send-error-report)
set(_sender_data ${CMAKE_BINARY_DIR}/generated/report_sender_data.cpp)
configure_file(${_sender_dir}/send-error-report.sh.in ${_sender_script} @ONLY)
add_custom_command(
  OUTPUT ${_sender_data}
  COMMAND ${Python3_EXECUTABLE} ${_sender_dir}/embed.py ${_sender_script} ${_sender_data}
          cadrelle_report_sender
  DEPENDS ${_sender_dir}/embed.py ${_sender_script}
  COMMENT "Embedding the error-report sender")

target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../Feedback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ReportError.cpp
  ${_sender_data})
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../StatusServer.cpp)
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../driver.cpp)
