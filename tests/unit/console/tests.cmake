# The console wizard's dialogs, the component change-state machine and the
# pages.
cadrelle_test(text_dialog_test unit/console/text_dialog_test.cpp)
cadrelle_test(dialogs_test unit/console/dialogs_test.cpp)
cadrelle_test(change_state_test unit/console/change_state_test.cpp)
cadrelle_test(components_page_test unit/console/components_page_test.cpp)
cadrelle_test(releases_page_test unit/console/releases_page_test.cpp)
cadrelle_test(settings_pages_test unit/console/settings_pages_test.cpp)
cadrelle_test(page_terminal_test unit/console/page_terminal_test.cpp)
