# Removes what `cmake --install` put in place, as its install_manifest.txt in the build folder
# lists it (run by the target uninstall, as root when the install needed root). Folders are
# left: others' files may share them (share/man/man1, the completions' folders).
set(manifest ${CMAKE_BINARY_DIR}/install_manifest.txt)
if(NOT EXISTS ${manifest})
  message(FATAL_ERROR "${manifest} is not there: nothing was installed from this build folder")
endif()
file(STRINGS ${manifest} files)
foreach(file IN LISTS files)
  if(IS_SYMLINK "$ENV{DESTDIR}${file}" OR EXISTS "$ENV{DESTDIR}${file}")
    message(STATUS "Removing $ENV{DESTDIR}${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
  else()
    message(STATUS "Already gone: $ENV{DESTDIR}${file}")
  endif()
endforeach()
