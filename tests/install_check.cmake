# Installs the build into a scratch prefix and checks that the program and its manual page
# arrive and that the installed program runs. Called by ctest with BUILD_DIR and SCRATCH set.
file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${SCRATCH}"
                RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
include(GNUInstallDirs)
foreach(path "${CMAKE_INSTALL_BINDIR}/rpltidy" "${CMAKE_INSTALL_MANDIR}/man1/rpltidy.1")
  if(NOT EXISTS "${SCRATCH}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND "${SCRATCH}/${CMAKE_INSTALL_BINDIR}/rpltidy" --version
                OUTPUT_VARIABLE version RESULT_VARIABLE ran)
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT ran EQUAL 0 OR NOT version STREQUAL "rpltidy 3.10.0\n")
  message(FATAL_ERROR "installed rpltidy --version gave ${ran}: ${version}")
endif()
