cadrelle_test(feedback_test unit/feedback_test.cpp)
