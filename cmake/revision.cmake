# Writes the version header: the installer's version and the source
# revision, the first 12 hexadecimal digits of the commit the tree was built
# from. Run as a script on every build, so a new commit shows without a new
# configure; the header is rewritten only when its text changes, so nothing
# recompiles otherwise. A tree outside git (an unpacked source archive) gets
# a fixed revision of the same form; a dirty tree keeps the form as well,
# since scripts and reports read the revision as 12 hexadecimal digits.
#
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../version.h -DPROJECT_VERSION=5.3.1 -P revision.cmake
set(CADRELLE_REVISION "000000000000")
if(EXISTS "${SOURCE_DIR}/.git")
  find_program(_git git)
  if(_git)
    execute_process(COMMAND ${_git} rev-parse --verify -q HEAD
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc ERROR_QUIET)
    # The full name cut to 12 digits: --short may grow past 12 to stay unique.
    if(_rc EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
      string(SUBSTRING "${_head}" 0 12 CADRELLE_REVISION)
    endif()
  endif()
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${OUTPUT} @ONLY)
