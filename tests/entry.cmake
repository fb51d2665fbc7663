cadrelle_test(feedback_test unit/feedback_test.cpp)
cadrelle_test(reporterror_test unit/reporterror_test.cpp)
cadrelle_test(statusserver_test unit/statusserver_test.cpp)
