# The console wizard's dialogs, the component change-state machine and the
# pages.
cadrelle_test(text_dialog_test unit/console/text_dialog_test.cpp)
cadrelle_test(dialogs_test unit/console/dialogs_test.cpp)
cadrelle_test(change_state_test unit/console/change_state_test.cpp)
cadrelle_test(components_page_test unit/console/components_page_test.cpp)
cadrelle_test(releases_page_test unit/console/releases_page_test.cpp)
cadrelle_test(settings_pages_test unit/console/settings_pages_test.cpp)
cadrelle_test(page_terminal_test unit/console/page_terminal_test.cpp)

# The dialogs on a real terminal (tmux): the runner shows one dialog, the
# script types into it and reads the screen.
add_executable(console_runner ${CMAKE_CURRENT_SOURCE_DIR}/unit/console/console_runner.cpp)
target_link_libraries(console_runner PRIVATE installer_core)
target_include_directories(console_runner PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
cadrelle_script_test(console_terminal_test ${CMAKE_CURRENT_SOURCE_DIR}/blackbox/console_terminal_test.sh)
set_property(TEST console_terminal_test APPEND PROPERTY ENVIRONMENT "CONSOLE_RUNNER=$<TARGET_FILE:console_runner>")
