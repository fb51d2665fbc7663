# Source locations, progress values, the downloader, the file fetcher and the
# extension catalog feed, against loopback HTTP/HTTPS/FTP servers and a proxy.
cadrelle_test(download_progress_value_test unit/download/download_progress_value_test.cpp)
cadrelle_test(download_source_url_test unit/download/download_source_url_test.cpp)
cadrelle_test(download_curl_test unit/download/download_curl_test.cpp)
cadrelle_test(download_fetcher_test unit/download/fetcher_test.cpp)
cadrelle_test(download_ext_catalog_test unit/download/download_ext_catalog_test.cpp)
cadrelle_test(download_progress_render_test unit/download/download_progress_render_test.cpp)
