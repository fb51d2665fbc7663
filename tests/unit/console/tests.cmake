# The console wizard's dialogs.
cadrelle_test(text_dialog_test unit/console/text_dialog_test.cpp)
cadrelle_test(dialogs_test unit/console/dialogs_test.cpp)
