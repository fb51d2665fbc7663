# Source locations, the downloader, the file fetcher, progress values and
# the extension catalog feed.
target_sources(installer_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../SourceUrl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ProgressValue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../Downloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../CurlDownloader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../FileFetcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../ExtCatalog.cpp
)
