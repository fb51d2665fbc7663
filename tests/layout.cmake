# The layout: includes keep the order of the source folders.
add_test(NAME include_order_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layout/check_include_order.py ${CMAKE_SOURCE_DIR})
# The checker itself, on small trees: it refuses what it must.
add_test(NAME include_order_checker_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layout/check_include_order_test.py
                 ${CMAKE_SOURCE_DIR}/tests/layout/check_include_order.py)
