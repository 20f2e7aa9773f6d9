# Debian's flags for a package of the target's architecture (optimisation and hardening: stack
# protector, fortified functions, read-only relocations bound at start), without debug
# information, which the package would strip. The release build uses them, so that the programs
# CI tests are the ones it packages.
find_program(TONKEL_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(_tonkel_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(_tonkel_deb_arch amd64)
else()
  message(FATAL_ERROR "TONKEL_DEBIAN_FLAGS: no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
function(_tonkel_buildflags what out)
  # From the source folder: the file prefix map it adds is that folder's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${_tonkel_deb_arch}
                    ${TONKEL_DPKG_BUILDFLAGS} --get ${what}
                  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
_tonkel_buildflags(CPPFLAGS _tonkel_cpp)
_tonkel_buildflags(CXXFLAGS _tonkel_cxx)
_tonkel_buildflags(LDFLAGS _tonkel_ld)
string(REGEX REPLACE "(^| )-g( |$)" " " _tonkel_cxx "${_tonkel_cxx}")
string(APPEND CMAKE_CXX_FLAGS " ${_tonkel_cpp} ${_tonkel_cxx}")
# The optimisation level is Debian's, not the build type's.
set(CMAKE_CXX_FLAGS_RELEASE "")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${_tonkel_ld} -Wl,-z,now")
message(STATUS "tonkel: Debian's ${_tonkel_deb_arch} flags: ${CMAKE_CXX_FLAGS} | ${CMAKE_EXE_LINKER_FLAGS}")
