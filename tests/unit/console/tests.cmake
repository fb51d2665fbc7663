# The console wizard: the component change-state machine and the pages.
cadrelle_test(change_state_test unit/console/change_state_test.cpp)
