# Read by cpack before it builds a package. Without file and dpkg-shlibdeps
# CPack's Debian generator carries on with the hand-written dependencies only,
# and the package installs programs that cannot find their libraries: refuse.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(SOREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(SOREL_FILE_TOOL file)
  if(NOT SOREL_DPKG_SHLIBDEPS OR NOT SOREL_FILE_TOOL)
    message(FATAL_ERROR "the Debian package needs file and dpkg-shlibdeps (apt-get install file dpkg-dev, "
                        "or scripts/install-deps.sh) to derive its library dependencies; no package was built")
  endif()
endif()
