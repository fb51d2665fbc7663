# Web backend benchmarks (W1 to W3): ping exchanges, a 1 MB log answer and
# the component tree answer of 2,000 components, beside the python stub
# backend and xmllint.
add_executable(web_backend_bench ${CMAKE_CURRENT_LIST_DIR}/web_backend_bench.cpp)
target_link_libraries(web_backend_bench PRIVATE installer_core)
target_compile_definitions(web_backend_bench PRIVATE CADRELLE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
